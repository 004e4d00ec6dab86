// CRegPattern, the handle the rest of the system uses, and the wildcard translation.
#include "foundation/reg_pattern.h"

#include <array>

#include "platform/text.h"
#include "reg_program.h"

namespace {

constexpr const char* kBacktrackLimitText = "backtracking limit exceeded";

// The backtracking limit has no entry in the table of GetRegErrorText, so its text is supplied
// here.
std::string errorText(int code) {
  return code == regerr::kBacktrackLimit ? kBacktrackLimitText : GetRegErrorText(code);
}

// Out-of-range numbers, negative or too large, all read the last slot instead of indexing past the
// arrays.
int clampSlot(int n) {
  return n < 0 || n >= CRegProgram::kSlotCount ? CRegProgram::kSlotCount - 1 : n;
}

// Appends c as a set of its two cases when it has a partner of the other case.
void appendFolded(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  const unsigned char upper = platform::toUpper1252(byte);
  const unsigned char lower = platform::toLower1252(byte);
  if (upper == lower) {
    out += c;
    return;
  }
  // Upper case first: 'a' becomes "[Aa]", and a digit such as '5' is copied as it is.
  out += '[';
  out += static_cast<char>(upper);
  out += static_cast<char>(lower);
  out += ']';
}

// Rewrites every letter outside a set in square brackets as a set of both its cases; sets are
// copied as written, following the compiler's reading of where a set ends. An escaped letter
// becomes the set too (a backslash before "[" would make the set literal text).
std::string foldCase(const char* pattern) {
  std::string out;
  const char* p = pattern;
  while (*p != '\0') {
    if (*p == '[') {
      out += *p++;
      // The same order the compiler uses: an optional '^', then a leading ']' or '-' taken
      // literally, so "[]a]" is copied whole.
      if (*p == '^') out += *p++;
      if (*p == ']' || *p == '-') out += *p++;
      while (*p != '\0' && *p != ']') out += *p++;
      if (*p == ']') out += *p++;
    } else if (*p == '\\' && p[1] != '\0') {
      // Only cased letters lose their backslash: "\a" becomes "[Aa]", while "\." and the word
      // assertions "\<" and "\>" stay escaped.
      const auto escaped = static_cast<unsigned char>(p[1]);
      if (platform::toUpper1252(escaped) != platform::toLower1252(escaped)) {
        appendFolded(out, p[1]);
      } else {
        out += p[0];
        out += p[1];
      }
      p += 2;
    } else {
      appendFolded(out, *p++);
    }
  }
  return out;
}

}  // namespace

CRegPattern::CRegPattern() = default;

CRegPattern::CRegPattern(const char* pattern, bool ignoreCase) {
  if (ignoreCase && pattern != nullptr) {
    // The folded text is compiled; the program never sees the original pattern. A null pattern
    // goes to the compiler as it is, which records the null-argument error.
    program_ = std::make_shared<CRegProgram>(foldCase(pattern).c_str());
  } else {
    program_ = std::make_shared<CRegProgram>(pattern);
  }
}

CRegPattern::CRegPattern(const CRegPattern& other) = default;
CRegPattern& CRegPattern::operator=(const CRegPattern& other) = default;
CRegPattern::CRegPattern(CRegPattern&& other) noexcept = default;
CRegPattern& CRegPattern::operator=(CRegPattern&& other) noexcept = default;
CRegPattern::~CRegPattern() = default;

void CRegPattern::makeProgramPrivate() {
  // Copies share one compiled program; since a run stores its match in the program, a shared one
  // is copied before matching so other copies keep their results.
  if (program_ && program_.use_count() > 1) program_ = std::make_shared<CRegProgram>(*program_);
}

bool CRegPattern::IsValid() const { return program_ && program_->isValid(); }

bool CRegPattern::Match(const char* subject) {
  error_.clear();
  // Only the pointer is kept: group offsets and texts refer into this subject, which must stay
  // unchanged until they are read.
  subject_ = subject;
  if (!program_) {
    error_ = GetRegErrorText(regerr::kNullExecArgument);
    return false;
  }
  makeProgramPrivate();
  int code = 0;
  if (program_->execute(subject, code)) return true;
  // A code of 0 means an ordinary failure to match, which leaves no error text.
  if (code != 0) error_ = errorText(code);
  return false;
}

int CRegPattern::GetGroupCount() const { return program_ ? program_->groupCount() : -1; }

int CRegPattern::GetGroupStart(int n) const {
  if (!program_) return -1;
  const char* start = program_->slotStart(clampSlot(n));
  if (start == nullptr || subject_ == nullptr) return -1;
  // The offset from the start of the last subject, for example 4 for a group starting at "c" in
  // "abc c".
  return static_cast<int>(start - subject_);
}

int CRegPattern::GetGroupLength(int n) const {
  if (!program_) return -1;
  const char* start = program_->slotStart(clampSlot(n));
  const char* end = program_->slotEnd(clampSlot(n));
  // A group that did not take part in the match has length 0, not -1.
  if (start == nullptr || end == nullptr || end < start) return 0;
  return static_cast<int>(end - start);
}

std::string CRegPattern::GetGroupText(int n) const {
  if (!program_) {
    // error_ is written from a const method, so it must be mutable; a missing program yields empty
    // text.
    error_ = GetRegErrorText(regerr::kNullRegexp);
    return {};
  }
  const char* start = program_->slotStart(clampSlot(n));
  const char* end = program_->slotEnd(clampSlot(n));
  if (start == nullptr || end == nullptr || end < start) return {};
  return std::string(start, end);
}

std::string CRegPattern::Substitute(const char* replacement) const {
  error_.clear();
  if (!program_) {
    error_ = GetRegErrorText(regerr::kNullSubstituteArgument);
    return {};
  }
  std::string out;
  int code = 0;
  // The output may be partly built when an error occurs; it is returned either way.
  if (!program_->substitute(replacement, out, code)) error_ = errorText(code);
  return out;
}

std::string CRegPattern::GetErrorText() const {
  // A compile error takes precedence over the error of the last Match or Substitute.
  if (program_ && program_->errorCode() != 0) return errorText(program_->errorCode());
  return error_;
}

std::string WildcardToRegex(const char* wildcard) {
  std::string out = "^";
  // A null wildcard yields "^$", which matches only the empty text.
  for (const char* p = wildcard; p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case '$':
      case '(':
      case ')':
      case '+':
      case '.':
      case '[':
      case '\\':
      case ']':
      case '^':
      case '|':
        out += '\\';
        out += *p;
        break;
      case '*':
        // Each wildcard becomes a group of its own, so "*.txt" gives "^(.*)\.txt$" and group 1
        // holds the title; each one uses a slot of the group limit.
        out += "(.*)";
        break;
      case '?':
        out += "(.)";
        break;
      default:
        out += *p;
        break;
    }
  }
  out += '$';
  return out;
}

const char* GetRegErrorText(int code) {
  static constexpr std::array<const char*, 25> kTexts = {
      "Unknown error",
      "NULL argument to regexec",
      "corrupted regexp",
      "regexp corruption",
      "corrupted pointers",
      "internal error: bad call of regrepeat",
      "corrupted opcode",
      "NULL parm to regsub",
      "damaged regexp fed to regsub",
      "damaged match string",
      "NULL argument to regcomp",
      "regexp too big",
      "too many ()",
      "unterminated ()",
      "unmatched ()",
      "internal error: junk on end",
      "*+ operand could be empty",
      "nested *?+",
      "invalid [] range",
      "unmatched []",
      "internal error: \\0|) unexpected",
      "?+* follows nothing",
      "trailing \\",
      "internal error: strcspn 0",
      "NULL regexp",
  };
  // Zero, negative and unknown codes all read the first entry, "Unknown error".
  if (code <= 0 || code >= static_cast<int>(kTexts.size())) return kTexts[0];
  return kTexts[static_cast<std::size_t>(code)];
}
