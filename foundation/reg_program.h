// The compiled form of a regular expression and the two-pass compiler that builds it.
//
// Program format: the magic byte, then nodes of three bytes (opcode, 16-bit offset to the next
// node, high byte first, 0 for none; a BACK node's offset counts backwards) followed by their
// operand (a NUL-terminated set or literal where the opcode has one). Stored programs keep this
// layout so that offsets and opcodes stay comparable across versions.
//
// Internal to the foundation library; CRegPattern is the public handle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace regop {
inline constexpr unsigned char kMagic = 0x9C;
inline constexpr unsigned char kEnd = 0;       // end of the program: a match
inline constexpr unsigned char kBol = 1;       // start of the subject
inline constexpr unsigned char kEol = 2;       // end of the subject
inline constexpr unsigned char kAny = 3;       // any one character
inline constexpr unsigned char kAnyOf = 4;     // one character of the set
inline constexpr unsigned char kAnyBut = 5;    // one character not in the set
inline constexpr unsigned char kBranch = 6;    // an alternative; chained with its siblings
inline constexpr unsigned char kBack = 7;      // loop back; offset counts backwards
inline constexpr unsigned char kExactly = 8;   // a literal
inline constexpr unsigned char kNothing = 9;   // matches the empty text
inline constexpr unsigned char kStar = 10;     // greedy run of a one-character operand, 0 or more
inline constexpr unsigned char kPlus = 11;     // the same, 1 or more
inline constexpr unsigned char kWordA = 12;    // start of a word
inline constexpr unsigned char kWordZ = 13;    // end of a word
inline constexpr unsigned char kOpen = 20;     // kOpen + n opens group n (1..9)
inline constexpr unsigned char kClose = 30;    // kClose + n closes group n (1..9)
inline constexpr std::size_t kNodeSize = 3;
}  // namespace regop

// Error codes of the engine; GetRegErrorText gives their texts.
namespace regerr {
inline constexpr int kNullExecArgument = 1;
inline constexpr int kCorruptedRegexp = 2;
inline constexpr int kRegexpCorruption = 3;
inline constexpr int kCorruptedPointers = 4;
inline constexpr int kBadRepeatCall = 5;
inline constexpr int kCorruptedOpcode = 6;
inline constexpr int kNullSubstituteArgument = 7;
inline constexpr int kDamagedRegexpForSubstitute = 8;
inline constexpr int kDamagedMatchString = 9;
inline constexpr int kNullCompileArgument = 10;
inline constexpr int kTooBig = 11;
inline constexpr int kTooManyGroups = 12;
inline constexpr int kUnterminatedGroup = 13;
inline constexpr int kUnmatchedGroup = 14;
inline constexpr int kJunkOnEnd = 15;
inline constexpr int kEmptyRepeatOperand = 16;
inline constexpr int kNestedRepeat = 17;
inline constexpr int kInvalidRange = 18;
inline constexpr int kUnmatchedSet = 19;
inline constexpr int kUnexpectedAtomEnd = 20;
inline constexpr int kRepeatFollowsNothing = 21;
inline constexpr int kTrailingBackslash = 22;
inline constexpr int kEmptyLiteral = 23;
inline constexpr int kNullRegexp = 24;
// Ours, outside the table: the match needed more saved backtracking points, or more steps,
// than we allow.
inline constexpr int kBacktrackLimit = 100;
}  // namespace regerr

// One compiled program with the slots of its last match. Shared between CRegPattern copies
// (on their one thread) through a reference-counted pointer; a handle copies it before it
// matches on a shared one.
class CRegProgram {
 public:
  static constexpr int kSlotCount = 10;
  // Programs of this size or more are refused: node offsets are 15-bit.
  static constexpr std::size_t kMaxSize = 0x7FFF;
  // Saved backtracking points (pending alternatives, pending repeats and pending group marks)
  // one match may hold: 2^18, at most about 12 MB. A loop over a group such as "(a|b)*" costs
  // up to four per subject character, so it can run over some 60 000 characters; runs of one
  // character ("a*", "[0-9]+", ".*") cost one point whatever their length. A match that needs
  // more fails as a whole rather than report a match it did not prove.
  static constexpr std::size_t kMaxBacktrack = 1u << 18;
  // Work one execute may do, over all start positions: one unit per node tried or resumed and
  // one per character a STAR or PLUS scans or gives back. Nested repeats such as "(a+)+b" take
  // time exponential in the subject's length when they fail; this bounds a failing match to a
  // fraction of a second. Ordinary matches of lines and references need a few hundred units.
  static constexpr std::uint64_t kMaxSteps = 10'000'000;

  // Compiles pattern (null gives the error "NULL argument to regcomp").
  explicit CRegProgram(const char* pattern);

  bool isValid() const { return errorCode_ == 0 && !code_.empty(); }
  int errorCode() const { return errorCode_; }

  // Clears every slot, then looks for the leftmost match in subject. Returns true on a match;
  // otherwise errorCode receives a code when the failure was not a plain mismatch.
  bool execute(const char* subject, int& errorCode);

  // Builds replacement from the slots; false with errorCode set on failure.
  bool substitute(const char* replacement, std::string& out, int& errorCode) const;

  // Units of work the last execute did (see kMaxSteps).
  std::uint64_t lastSteps() const { return lastSteps_; }

  // Number of leading set slots minus one, as of the last execute (-1 before any).
  int groupCount() const { return groupCount_; }
  const char* slotStart(int n) const { return start_[static_cast<std::size_t>(n)]; }
  const char* slotEnd(int n) const { return end_[static_cast<std::size_t>(n)]; }

  // The bytes one node of a set matches, as 256 bits (bit 0, the subject's end, never set).
  using ByteSet = std::array<std::uint64_t, 4>;
  static bool inSet(const ByteSet& set, unsigned char c) { return (set[c >> 6] >> (c & 63)) & 1; }
  // The byte set of the ANYOF or ANYBUT node at node.
  const ByteSet& nodeSet(std::size_t node) const { return sets_[setOf_[node]]; }
  // The node after node (0 for none), looked up instead of decoded at every step.
  std::size_t nextNode(std::size_t node) const { return nextOf_[node]; }
  // The length of the literal of the EXACTLY node at node.
  std::size_t literalLength(std::size_t node) const { return setOf_[node]; }

  // Reused from one execute to the next, so that a match allocates nothing once warm.
  struct Scratch;

  // True when the STAR or PLUS at node never needs to give characters back: what follows it
  // cannot start with a character the run takes (or always matches once the run is taken whole),
  // so the matcher keeps no backtracking point for it.
  bool possessive(std::size_t node) const { return possessive_[node] != 0; }
  // True when the program has no alternatives and no repeat that gives back: it then runs as
  // one straight sequence of steps, with no backtracking points and no group marks.
  bool straight() const { return !straight_.empty(); }
  // For tests: matches the slow way only, keeping a backtracking point for every repeat and
  // alternative, to compare the shortcuts against.
  void disableShortcuts();

  // For tests and diagnostics.
  const std::vector<unsigned char>& code() const { return code_; }
  int firstChar() const { return firstChar_; }
  bool anchored() const { return anchored_; }
  const std::string& mustHave() const { return mustHave_; }
  // True when every match starts with a byte of firstSet() (known from the program).
  bool hasFirstSet() const { return hasFirstSet_; }
  const ByteSet& firstSet() const { return firstSet_; }

 private:
  void analyse(int flags);
  void buildSets();
  bool collectFirst(std::size_t scan, ByteSet& set, int depth) const;
  void findPossessive();
  bool excludes(std::size_t scan, const ByteSet& run, int depth) const;
  void buildStraight();
  // One step of a straight program (see straight()).
  struct StraightStep {
    unsigned char op;         // the node's opcode
    unsigned char operandOp;  // STAR and PLUS: the operand's opcode
    char nextChar;            // STAR and PLUS: the literal character that must follow, or 0
    std::uint16_t index;      // set nodes: index in sets_; EXACTLY: literal length
    std::uint32_t operand;    // offset of the literal or of the repeat's operand character
    std::uint32_t ordinal;    // nodes run up to and including this one (END: before it)
  };
  using Slots = std::array<const char*, kSlotCount>;
  const char* runStraight(const char* at, const char* bol, Slots& starts, Slots& ends,
                          std::uint64_t& steps, int& errorCode) const;

  std::vector<unsigned char> code_;  // empty when compiling failed
  int firstChar_ = -1;               // byte every match starts with, or -1
  bool anchored_ = false;            // the pattern starts with "^"
  std::string mustHave_;             // literal every match contains, or empty
  bool hasFirstSet_ = false;
  ByteSet firstSet_{};               // bytes a match can start with, when hasFirstSet_
  std::vector<ByteSet> sets_;        // the byte sets of the set nodes
  // Per program offset: for a set node its index in sets_, for an EXACTLY node its length.
  std::vector<std::uint16_t> setOf_;
  std::vector<std::uint16_t> nextOf_;  // per program offset of a node: the node after it, or 0
  std::vector<std::uint8_t> possessive_;   // per program offset: 1 for a possessive repeat
  std::vector<StraightStep> straight_;     // the steps of a straight program, else empty
  // The match buffers; a copy of the program starts without, so that no two programs share them.
  struct ScratchHolder {
    ScratchHolder() = default;
    ScratchHolder(const ScratchHolder&) {}
    ScratchHolder& operator=(const ScratchHolder&) { return *this; }
    std::shared_ptr<Scratch> buffers;
  };
  ScratchHolder scratch_;
  std::array<const char*, kSlotCount> start_{};
  std::array<const char*, kSlotCount> end_{};
  int groupCount_ = -1;
  std::uint64_t lastSteps_ = 0;
  int errorCode_ = 0;  // compile result
};

// Records the first error a compiler pass meets.
class CRegErrorHandler {
 public:
  virtual ~CRegErrorHandler() = default;
  int error() const { return error_; }
  bool failed() const { return error_ != 0; }

 protected:
  void fail(int code) {
    if (error_ == 0) error_ = code;
  }

 private:
  int error_ = 0;
};

// How a compiler pass writes the program. Node positions are offsets into the program; 0 means
// no node (offset 0 holds the magic byte).
class CRegProgramAccessor {
 public:
  virtual ~CRegProgramAccessor() = default;

 protected:
  virtual void emitByte(unsigned char b) = 0;
  virtual std::size_t emitNode(unsigned char op) = 0;
  // Moves the operand at position operand three bytes up and puts a node of op in its place.
  virtual void insertNode(unsigned char op, std::size_t operand) = 0;
  // Points the last node of the chain that starts at chain to target.
  virtual void setTail(std::size_t chain, std::size_t target) = 0;
  // When branch is a BRANCH node, points the last node of its operand chain to target.
  virtual void setOperandTail(std::size_t branch, std::size_t target) = 0;

  // The node after node, or 0; always 0 while only counting.
  std::size_t nextNode(std::size_t node) const;

  std::vector<unsigned char>* code_ = nullptr;  // null while only counting
};

// The recursive-descent parser both passes share.
class CRegCompilerBase : public CRegErrorHandler, public CRegProgramAccessor {
 public:
  // Bits of what a parsed piece can do.
  static constexpr int kWorst = 0;
  static constexpr int kHasWidth = 1;  // never matches the empty text
  static constexpr int kSimple = 2;    // one character wide: STAR and PLUS can repeat it
  static constexpr int kSpStart = 4;   // starts with an operand repeated by "*" or "+"

  // Parses the whole pattern; false on a syntax error (see error()). flags() then holds the
  // bits of the top level.
  bool run();
  int flags() const { return flags_; }

 protected:
  explicit CRegCompilerBase(const char* pattern) : pattern_(pattern), at_(pattern) {}

 private:
  std::size_t parseAlternatives(bool inGroup, int& flags);
  std::size_t parseBranch(int& flags);
  std::size_t parsePiece(int& flags);
  std::size_t parseAtom(int& flags);
  std::size_t parseSet(int& flags);
  std::size_t parseLiteralRun(int& flags);
  void emitRepeat(char op, std::size_t operand, int operandFlags);

  const char* pattern_;
  const char* at_;
  int groups_ = 1;
  int flags_ = 0;
};

// First pass: checks the syntax and counts the program's size.
class CRegValidator : public CRegCompilerBase {
 public:
  explicit CRegValidator(const char* pattern) : CRegCompilerBase(pattern) {}
  std::size_t size() const { return size_; }

 protected:
  void emitByte(unsigned char) override { ++size_; }
  std::size_t emitNode(unsigned char) override;
  void insertNode(unsigned char, std::size_t) override { size_ += regop::kNodeSize; }
  void setTail(std::size_t, std::size_t) override {}
  void setOperandTail(std::size_t, std::size_t) override {}

 private:
  std::size_t size_ = 0;
};

// Second pass: emits the program into a buffer of the size the first pass counted.
class CRegCompiler : public CRegCompilerBase {
 public:
  CRegCompiler(const char* pattern, std::size_t size);
  // The program; empty unless run() succeeded and filled exactly the counted size.
  std::vector<unsigned char> take();

 protected:
  void emitByte(unsigned char b) override;
  std::size_t emitNode(unsigned char op) override;
  void insertNode(unsigned char op, std::size_t operand) override;
  void setTail(std::size_t chain, std::size_t target) override;
  void setOperandTail(std::size_t branch, std::size_t target) override;

 private:
  std::vector<unsigned char> buffer_;
  std::size_t capacity_;
  bool overflow_ = false;
};
