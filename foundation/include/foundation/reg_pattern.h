// Compiled regular expressions: a compact backtracking engine with ten match slots (slot 0 the
// whole match, slots 1 to 9 the groups), substitution from the last match, and the translation of
// file-style wildcards into patterns.
//
// Syntax: alternatives with "|", pieces with "*", "+" or "?", atoms "^" (start of the subject),
// "$" (end of the subject), ".", sets in "[...]" (leading "^" complements; a leading "]" or "-" is
// literal; "a-z" ranges), groups "(...)" (at most nine), "\<" and "\>" (start and end of a word;
// word characters are letters, digits and "_"), "\" before any other character takes it
// literally. Patterns and subjects are Windows-1252 bytes; matching is byte-wise.
//
// A CRegPattern belongs to the thread that created it; copies share their compiled program and
// belong to that thread too.
#pragma once

#include <memory>
#include <string>

class CRegProgram;

class CRegPattern {
 public:
  // A handle without a program: it never matches, group queries answer -1.
  CRegPattern();
  // Compiles pattern. With ignoreCase every letter outside a set in square brackets matches
  // both of its cases; sets stay as written. A null or invalid pattern gives a handle whose
  // IsValid() is false and whose GetErrorText() says why.
  explicit CRegPattern(const char* pattern, bool ignoreCase = false);

  // Copies share the compiled program; the first Match on a shared program gives the handle
  // a private copy, so a match never changes what another handle reports.
  CRegPattern(const CRegPattern& other);
  CRegPattern& operator=(const CRegPattern& other);
  CRegPattern(CRegPattern&& other) noexcept;
  CRegPattern& operator=(CRegPattern&& other) noexcept;
  ~CRegPattern();

  // True when a program exists and compiled without error.
  bool IsValid() const;

  // Matches subject (NUL-terminated) at the leftmost position where the pattern matches.
  // Clears the error text and every group slot first. The slots point into subject, which must
  // stay alive and unchanged while groups are read or substituted. False for no match, for an
  // invalid pattern, for a null subject, and when the match would need more backtracking or
  // more work than the engine allows (about 10^7 steps, a fraction of a second; then
  // GetErrorText() says "backtracking limit exceeded"). Below that budget the answer is exact.
  bool Match(const char* subject);

  // The number of groups of the last match (leading set slots minus one); -1 without a program
  // or when the last match failed.
  int GetGroupCount() const;
  // Offset in the subject and length of slot n; a number outside 0..9 is taken as 9. Both are
  // -1 without a program; a slot that the last match did not set has start -1 and length 0.
  int GetGroupStart(int n) const;
  int GetGroupLength(int n) const;
  // The text of slot n (numbers outside 0..9 taken as 9); empty when the slot is not set, and
  // empty with the error "NULL regexp" without a program.
  std::string GetGroupText(int n) const;

  // Builds replacement from the last match: "&" and "\0" insert the whole match, "\1" to "\9"
  // a group, "\&" and "\\" a literal "&" or "\". On failure the result is empty and
  // GetErrorText() says why.
  std::string Substitute(const char* replacement) const;

  // The program's compile error if any, else the error of the last operation on this handle.
  std::string GetErrorText() const;

 private:
  void makeProgramPrivate();

  std::shared_ptr<CRegProgram> program_;
  const char* subject_ = nullptr;  // subject of the last match; not owned
  mutable std::string error_;
};

// Turns a file-style wildcard ("*" any run, "?" one character) into an anchored pattern whose
// groups hold what each "*" and "?" matched. A null wildcard is taken as empty.
std::string WildcardToRegex(const char* wildcard);

// The text of an engine error code; "Unknown error" for a code it does not know.
const char* GetRegErrorText(int code);
