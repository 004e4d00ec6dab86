// The regular-expression compiler (two passes over one parser) and the backtracking matcher.
#include "reg_program.h"

#include <algorithm>
#include <cstring>

#include "platform/text.h"

using namespace regop;

namespace {

// Characters that end a run of ordinary characters.
constexpr const char* kMeta = "^$.[()|?+*\\";

bool isRepeat(char c) { return c == '*' || c == '+' || c == '?'; }

bool isWordChar(char c) {
  return c == '_' || platform::isAlnum1252(static_cast<unsigned char>(c));
}

// Whether the assertion op (^, $, \< or \>) holds at at, in the subject that starts at bol.
inline bool holdsAt(unsigned char op, const char* at, const char* bol) {
  switch (op) {
    case kBol:
      return at == bol;
    case kEol:
      return *at == '\0';
    case kWordA:
      return isWordChar(*at) && (at == bol || !isWordChar(at[-1]));
    default:
      return !isWordChar(*at);
  }
}

// The node after node in code, or 0 when it has none or the offset leads outside the program.
std::size_t nodeNext(const std::vector<unsigned char>& code, std::size_t node) {
  if (node == 0 || node + kNodeSize > code.size()) return 0;
  const std::size_t offset = (static_cast<std::size_t>(code[node + 1]) << 8) | code[node + 2];
  if (offset == 0) return 0;
  if (code[node] == kBack) return offset < node ? node - offset : 0;
  return node + offset < code.size() ? node + offset : 0;
}

// The opcode at node, or a value no node has when node lies outside the program.
constexpr unsigned char kNoOp = 0xFF;
unsigned char opAt(const std::vector<unsigned char>& code, std::size_t node) {
  return node != 0 && node < code.size() ? code[node] : kNoOp;
}

const char* operandText(const std::vector<unsigned char>& code, std::size_t node) {
  return reinterpret_cast<const char*>(code.data() + node + kNodeSize);
}

// A group boundary passed on the way to a match. Boundaries are only written to the slots once
// the whole match succeeds, the latest first, and a slot already written keeps its value; so a
// group repeated by a loop reports its last pass, as the recursive form of this engine does.
struct GroupMark {
  int slot;
  bool isEnd;
  const char* at;
};

// A point to come back to when the rest of the match fails: the next alternative of a BRANCH,
// or a shorter run of a STAR or PLUS.
struct Choice {
  bool isRepeat;
  char nextChar;          // repeat: the character the rest must start with, or 0 for any
  std::size_t node;       // branch: the next alternative's BRANCH; repeat: the STAR/PLUS node
  const char* save;       // subject position at the choice
  std::ptrdiff_t count;   // repeat: the next run length to try
  std::ptrdiff_t min;     // repeat: the shortest run allowed
  std::size_t marks;      // group marks that stay valid when coming back here
};

using Slots = std::array<const char*, CRegProgram::kSlotCount>;

// Runs a program at one subject position. Works with an explicit stack of choices instead of
// recursion, so a long subject cannot exhaust the thread's stack; the stack is capped by
// CRegProgram::kMaxBacktrack, and the work of all positions of one execute by
// CRegProgram::kMaxSteps. Lives for one execute on the caller's thread.
class Matcher {
 public:
  Matcher(const CRegProgram& program, const char* bol, std::vector<Choice>& choices, std::vector<GroupMark>& marks)
      : program_(program), code_(program.code()), bol_(bol), choices_(choices), marks_(marks) {}

  // The end of the match that starts at at, or null; errorCode is set when the program is
  // damaged or the backtracking limit was reached.
  const char* run(const char* at, int& errorCode);
  // Writes the group marks of the last successful run into empty slots.
  void applyMarks(Slots& starts, Slots& ends) const;
  std::uint64_t steps() const { return steps_; }

 private:
  bool step(std::size_t& scan, const char*& at, int& errorCode);
  bool backtrack(std::size_t& scan, const char*& at);
  bool stepRepeat(std::size_t scan, std::size_t next, const char*& at, int& errorCode);
  bool resumeRepeat(Choice& choice, const char*& at);
  std::ptrdiff_t repeatCount(std::size_t node, const char* at, int& errorCode);
  bool roomForMore() const {
    return choices_.size() + marks_.size() < CRegProgram::kMaxBacktrack;
  }

  bool inSet(std::size_t node, char c) const {
    return CRegProgram::inSet(program_.nodeSet(node), static_cast<unsigned char>(c));
  }

  const CRegProgram& program_;
  const std::vector<unsigned char>& code_;
  const char* bol_;
  std::vector<Choice>& choices_;
  std::vector<GroupMark>& marks_;
  std::uint64_t steps_ = 0;  // over every run of this matcher
};

const char* Matcher::run(const char* at, int& errorCode) {
  choices_.clear();
  marks_.clear();
  std::size_t scan = 1;  // the first node after the magic byte
  // Nodes are counted in a local and the budget is checked where the match turns back: a run
  // that only moves forward is bounded by the program and the subject, and a check on every
  // node would slow the ordinary matches.
  std::uint64_t nodes = 0;
  for (;;) {
    if (scan == 0 || scan + kNodeSize > code_.size()) {
      errorCode = regerr::kCorruptedPointers;
      break;
    }
    if (code_[scan] == kEnd) {
      steps_ += nodes;
      return at;
    }
    ++nodes;
    const bool ok = step(scan, at, errorCode);
    if (errorCode != 0) break;
    if (!ok) {
      if (steps_ + nodes > CRegProgram::kMaxSteps) {
        errorCode = regerr::kBacktrackLimit;
        break;
      }
      if (!backtrack(scan, at)) break;
    }
  }
  steps_ += nodes;
  return nullptr;
}

void Matcher::applyMarks(Slots& starts, Slots& ends) const {
  for (auto mark = marks_.rbegin(); mark != marks_.rend(); ++mark) {
    const char*& slot = mark->isEnd ? ends[static_cast<std::size_t>(mark->slot)]
                                    : starts[static_cast<std::size_t>(mark->slot)];
    if (slot == nullptr) slot = mark->at;
  }
}

// Matches the node at scan; on success moves scan to the node to run next.
bool Matcher::step(std::size_t& scan, const char*& at, int& errorCode) {
  const unsigned char op = code_[scan];
  const std::size_t next = program_.nextNode(scan);
  const char* operand = operandText(code_, scan);
  switch (op) {
    case kBol:
    case kEol:
    case kWordA:
    case kWordZ:
      if (!holdsAt(op, at, bol_)) return false;
      break;
    case kAny:
      if (*at == '\0') return false;
      ++at;
      break;
    case kExactly: {
      // The subject ends at its NUL, which no literal holds: a compare stops there at the latest.
      const std::size_t length = program_.literalLength(scan);
      if (*at != *operand || std::strncmp(operand, at, length) != 0) return false;
      at += length;
      break;
    }
    case kAnyOf:
    case kAnyBut:
      if (!inSet(scan, *at)) return false;
      ++at;
      break;
    case kNothing:
    case kBack:
      break;
    case kBranch:
      // A lone alternative needs no choice point.
      if (opAt(code_, next) == kBranch) {
        if (!roomForMore()) {
          errorCode = regerr::kBacktrackLimit;
          return false;
        }
        choices_.push_back({false, '\0', next, at, 0, 0, marks_.size()});
      }
      scan = scan + kNodeSize;
      return true;
    case kStar:
    case kPlus:
      if (!stepRepeat(scan, next, at, errorCode)) return false;
      break;
    default:
      if (op > kOpen && op < kOpen + CRegProgram::kSlotCount) {
        marks_.push_back({op - kOpen, false, at});
      } else if (op > kClose && op < kClose + CRegProgram::kSlotCount) {
        marks_.push_back({op - kClose, true, at});
      } else {
        errorCode = regerr::kCorruptedOpcode;
        return false;
      }
      if (!roomForMore()) {
        errorCode = regerr::kBacktrackLimit;
        return false;
      }
      break;
  }
  scan = next;
  return true;
}

// STAR and PLUS are greedy: take the longest run, then give back one character at a time.
bool Matcher::stepRepeat(std::size_t scan, std::size_t next, const char*& at, int& errorCode) {
  Choice choice{true, '\0', scan, at, 0, code_[scan] == kPlus ? 1 : 0, marks_.size()};
  // When a literal follows, only run lengths after which it can start are worth trying.
  if (opAt(code_, next) == kExactly) choice.nextChar = *operandText(code_, next);
  choice.count = repeatCount(scan + kNodeSize, at, errorCode);
  if (errorCode != 0 || !resumeRepeat(choice, at)) return false;
  // Giving back from a possessive run cannot lead to a match: no point to come back to.
  if (choice.count >= choice.min && !program_.possessive(scan)) {
    if (!roomForMore()) {
      errorCode = regerr::kBacktrackLimit;
      return false;
    }
    choices_.push_back(choice);
  }
  return true;
}

bool Matcher::resumeRepeat(Choice& choice, const char*& at) {
  // Counted once at the end: a counter updated inside the loop slows every greedy run.
  const std::ptrdiff_t first = choice.count;
  bool found = false;
  while (choice.count >= choice.min) {
    const char* candidate = choice.save + choice.count;
    --choice.count;
    if (choice.nextChar == '\0' || *candidate == choice.nextChar) {
      at = candidate;
      found = true;
      break;
    }
  }
  steps_ += static_cast<std::uint64_t>(first - choice.count);
  return found;
}

// Returns to the latest choice that still has something to try; false when none is left.
bool Matcher::backtrack(std::size_t& scan, const char*& at) {
  while (!choices_.empty()) {
    Choice& choice = choices_.back();
    marks_.resize(choice.marks);
    if (!choice.isRepeat) {
      const std::size_t alternative = choice.node;
      at = choice.save;
      const std::size_t following = program_.nextNode(alternative);
      if (opAt(code_, following) == kBranch) {
        choice.node = following;
      } else {
        choices_.pop_back();
      }
      scan = alternative + kNodeSize;
      return true;
    }
    if (resumeRepeat(choice, at)) {
      scan = program_.nextNode(choice.node);
      if (choice.count < choice.min) choices_.pop_back();
      return true;
    }
    choices_.pop_back();
  }
  return false;
}

// How many characters from at the one-character operand at node matches in a row.
std::ptrdiff_t Matcher::repeatCount(std::size_t node, const char* at, int& errorCode) {
  const char* operand = operandText(code_, node);
  const char* scan = at;
  switch (opAt(code_, node)) {
    case kAny:
      scan += std::strlen(at);
      break;
    case kExactly:
      while (*scan != '\0' && *scan == *operand) ++scan;
      break;
    case kAnyOf:
    case kAnyBut:
      while (inSet(node, *scan)) ++scan;
      break;
    default:
      errorCode = regerr::kBadRepeatCall;
      return 0;
  }
  steps_ += static_cast<std::uint64_t>(scan - at);
  return scan - at;
}

}  // namespace

// ---- Program access ---------------------------------------------------------------------------

std::size_t CRegProgramAccessor::nextNode(std::size_t node) const {
  return code_ == nullptr ? 0 : nodeNext(*code_, node);
}

// ---- Parser -----------------------------------------------------------------------------------

bool CRegCompilerBase::run() {
  emitByte(kMagic);
  int flags = 0;
  parseAlternatives(false, flags);
  flags_ = flags;
  return !failed();
}

// alternatives: branch ("|" branch)*, inside a group when inGroup.
std::size_t CRegCompilerBase::parseAlternatives(bool inGroup, int& flags) {
  flags = kHasWidth;
  std::size_t ret = 0;
  int group = 0;
  if (inGroup) {
    if (groups_ >= CRegProgram::kSlotCount) {
      fail(regerr::kTooManyGroups);
      return 0;
    }
    group = groups_++;
    ret = emitNode(static_cast<unsigned char>(kOpen + group));
  }
  for (bool first = true;; first = false) {
    if (!first) ++at_;  // past "|"
    int branchFlags = 0;
    const std::size_t branch = parseBranch(branchFlags);
    if (failed()) return 0;
    if (ret != 0) {
      setTail(ret, branch);
    } else {
      ret = branch;
    }
    if ((branchFlags & kHasWidth) == 0) flags &= ~kHasWidth;
    flags |= branchFlags & kSpStart;
    if (*at_ != '|') break;
  }
  const std::size_t ender = emitNode(static_cast<unsigned char>(inGroup ? kClose + group : kEnd));
  setTail(ret, ender);
  for (std::size_t branch = ret; branch != 0; branch = nextNode(branch)) {
    setOperandTail(branch, ender);
  }

  if (inGroup) {
    if (*at_ != ')') {
      fail(regerr::kUnmatchedGroup);
      return 0;
    }
    ++at_;
  } else if (*at_ != '\0') {
    fail(*at_ == ')' ? regerr::kUnmatchedGroup : regerr::kJunkOnEnd);
    return 0;
  }
  return ret;
}

// branch: a BRANCH node whose operand is the chain of its pieces (NOTHING when empty).
std::size_t CRegCompilerBase::parseBranch(int& flags) {
  flags = kWorst;
  const std::size_t ret = emitNode(kBranch);
  std::size_t chain = 0;
  while (*at_ != '\0' && *at_ != '|' && *at_ != ')') {
    int pieceFlags = 0;
    const std::size_t latest = parsePiece(pieceFlags);
    if (failed()) return 0;
    flags |= pieceFlags & kHasWidth;
    if (chain == 0) {
      flags |= pieceFlags & kSpStart;
    } else {
      setTail(chain, latest);
    }
    chain = latest;
  }
  if (chain == 0) emitNode(kNothing);
  return ret;
}

// piece: atom, optionally followed by "*", "+" or "?".
std::size_t CRegCompilerBase::parsePiece(int& flags) {
  int atomFlags = 0;
  const std::size_t ret = parseAtom(atomFlags);
  if (failed()) return 0;
  const char op = *at_;
  if (!isRepeat(op)) {
    flags = atomFlags;
    return ret;
  }
  // A loop over something that can match nothing would never end.
  if ((atomFlags & kHasWidth) == 0 && op != '?') {
    fail(regerr::kEmptyRepeatOperand);
    return 0;
  }
  flags = op == '*' ? (kWorst | kSpStart) : op == '+' ? (kWorst | kHasWidth | kSpStart) : kWorst;
  emitRepeat(op, ret, atomFlags);
  ++at_;
  if (isRepeat(*at_)) {
    fail(regerr::kNestedRepeat);
    return 0;
  }
  return ret;
}

void CRegCompilerBase::emitRepeat(char op, std::size_t operand, int operandFlags) {
  const bool simple = (operandFlags & kSimple) != 0;
  if (op == '*' && simple) {
    insertNode(kStar, operand);
  } else if (op == '*') {
    // x* becomes BRANCH(x BACK) BRANCH(NOTHING); BACK leads to the first BRANCH again.
    insertNode(kBranch, operand);
    setOperandTail(operand, emitNode(kBack));
    setOperandTail(operand, operand);
    setTail(operand, emitNode(kBranch));
    setTail(operand, emitNode(kNothing));
  } else if (op == '+' && simple) {
    insertNode(kPlus, operand);
  } else if (op == '+') {
    // x+ becomes x BRANCH(BACK) BRANCH(NOTHING); BACK leads to x again.
    const std::size_t loop = emitNode(kBranch);
    setTail(operand, loop);
    setTail(emitNode(kBack), operand);
    setTail(loop, emitNode(kBranch));
    setTail(operand, emitNode(kNothing));
  } else {
    // x? becomes BRANCH(x) BRANCH(NOTHING).
    insertNode(kBranch, operand);
    setTail(operand, emitNode(kBranch));
    const std::size_t nothing = emitNode(kNothing);
    setTail(operand, nothing);
    setOperandTail(operand, nothing);
  }
}

std::size_t CRegCompilerBase::parseAtom(int& flags) {
  flags = kWorst;
  const char c = *at_++;
  switch (c) {
    case '^':
      return emitNode(kBol);
    case '$':
      return emitNode(kEol);
    case '.':
      flags |= kHasWidth | kSimple;
      return emitNode(kAny);
    case '[':
      return parseSet(flags);
    case '(': {
      int groupFlags = 0;
      const std::size_t ret = parseAlternatives(true, groupFlags);
      if (failed()) return 0;
      flags |= groupFlags & (kHasWidth | kSpStart);
      return ret;
    }
    case '\0':
    case '|':
    case ')':
      --at_;  // the callers stop at these, so this is never reached
      fail(regerr::kUnexpectedAtomEnd);
      return 0;
    case '?':
    case '+':
    case '*':
      fail(regerr::kRepeatFollowsNothing);
      return 0;
    case '\\': {
      const char escaped = *at_;
      if (escaped == '\0') {
        fail(regerr::kTrailingBackslash);
        return 0;
      }
      ++at_;
      if (escaped == '<') return emitNode(kWordA);
      if (escaped == '>') return emitNode(kWordZ);
      const std::size_t ret = emitNode(kExactly);
      emitByte(static_cast<unsigned char>(escaped));
      emitByte(0);
      flags |= kHasWidth | kSimple;
      return ret;
    }
    default:
      --at_;
      return parseLiteralRun(flags);
  }
}

// A set after "[": "^" first complements it, "]" or "-" first is literal, "a-z" is a range.
std::size_t CRegCompilerBase::parseSet(int& flags) {
  std::size_t ret = 0;
  if (*at_ == '^') {
    ret = emitNode(kAnyBut);
    ++at_;
  } else {
    ret = emitNode(kAnyOf);
  }
  if (*at_ == ']' || *at_ == '-') emitByte(static_cast<unsigned char>(*at_++));
  while (*at_ != '\0' && *at_ != ']') {
    if (*at_ != '-') {
      emitByte(static_cast<unsigned char>(*at_++));
      continue;
    }
    ++at_;
    if (*at_ == ']' || *at_ == '\0') {
      emitByte('-');
      continue;
    }
    // The start of the range is already in the set.
    int from = static_cast<unsigned char>(at_[-2]) + 1;
    const int to = static_cast<unsigned char>(*at_);
    if (from > to + 1) {
      fail(regerr::kInvalidRange);
      return 0;
    }
    for (; from <= to; ++from) emitByte(static_cast<unsigned char>(from));
    ++at_;
  }
  emitByte(0);
  if (*at_ != ']') {
    fail(regerr::kUnmatchedSet);
    return 0;
  }
  ++at_;
  flags |= kHasWidth | kSimple;
  return ret;
}

// A run of ordinary characters. When a repeat follows a run of several, its last character
// becomes an atom of its own so that the repeat applies to it alone.
std::size_t CRegCompilerBase::parseLiteralRun(int& flags) {
  std::size_t length = std::strcspn(at_, kMeta);
  if (length == 0) {
    fail(regerr::kEmptyLiteral);
    return 0;
  }
  if (length > 1 && isRepeat(at_[length])) --length;
  flags |= kHasWidth;
  if (length == 1) flags |= kSimple;
  const std::size_t ret = emitNode(kExactly);
  for (; length > 0; --length) emitByte(static_cast<unsigned char>(*at_++));
  emitByte(0);
  return ret;
}

// ---- The two passes ---------------------------------------------------------------------------

std::size_t CRegValidator::emitNode(unsigned char) {
  size_ += kNodeSize;
  return 1;  // any position but 0: nothing is linked while counting
}

CRegCompiler::CRegCompiler(const char* pattern, std::size_t size)
    : CRegCompilerBase(pattern), capacity_(size) {
  buffer_.reserve(size);
  code_ = &buffer_;
}

std::vector<unsigned char> CRegCompiler::take() {
  if (failed() || overflow_ || buffer_.size() != capacity_) return {};
  return std::move(buffer_);
}

void CRegCompiler::emitByte(unsigned char b) {
  if (buffer_.size() >= capacity_) {
    overflow_ = true;
    return;
  }
  buffer_.push_back(b);
}

std::size_t CRegCompiler::emitNode(unsigned char op) {
  const std::size_t at = buffer_.size();
  if (at + kNodeSize > capacity_) {
    overflow_ = true;
    return 0;
  }
  buffer_.insert(buffer_.end(), {op, 0, 0});
  return at;
}

void CRegCompiler::insertNode(unsigned char op, std::size_t operand) {
  if (buffer_.size() + kNodeSize > capacity_ || operand > buffer_.size()) {
    overflow_ = true;
    return;
  }
  const unsigned char node[kNodeSize] = {op, 0, 0};
  buffer_.insert(buffer_.begin() + static_cast<std::ptrdiff_t>(operand), node, node + kNodeSize);
}

void CRegCompiler::setTail(std::size_t chain, std::size_t target) {
  if (chain == 0 || target == 0 || chain + kNodeSize > buffer_.size()) return;
  std::size_t last = chain;
  // The walk cannot be longer than the program; the bound only guards against a broken chain.
  for (std::size_t steps = 0; steps < buffer_.size(); ++steps) {
    const std::size_t next = nodeNext(buffer_, last);
    if (next == 0) break;
    last = next;
  }
  const std::size_t offset = buffer_[last] == kBack ? last - target : target - last;
  buffer_[last + 1] = static_cast<unsigned char>((offset >> 8) & 0xFF);
  buffer_[last + 2] = static_cast<unsigned char>(offset & 0xFF);
}

void CRegCompiler::setOperandTail(std::size_t branch, std::size_t target) {
  if (opAt(buffer_, branch) != kBranch) return;
  setTail(branch + kNodeSize, target);
}

// ---- Program ----------------------------------------------------------------------------------

CRegProgram::CRegProgram(const char* pattern) {
  if (pattern == nullptr) {
    errorCode_ = regerr::kNullCompileArgument;
    return;
  }
  CRegValidator validator(pattern);
  if (!validator.run()) {
    errorCode_ = validator.error();
    return;
  }
  if (validator.size() >= kMaxSize) {
    errorCode_ = regerr::kTooBig;
    return;
  }
  CRegCompiler compiler(pattern, validator.size());
  compiler.run();
  code_ = compiler.take();
  if (code_.empty()) {
    errorCode_ = regerr::kCorruptedRegexp;
    return;
  }
  buildSets();
  findPossessive();
  buildStraight();
  analyse(compiler.flags());
}

void CRegProgram::disableShortcuts() {
  std::fill(possessive_.begin(), possessive_.end(), 0);
  straight_.clear();
}

struct CRegProgram::Scratch {
  std::vector<Choice> choices;
  std::vector<GroupMark> marks;
};

// The byte set of every ANYOF and ANYBUT node, looked up by a bit test instead of a search of
// the operand for every subject byte. Nodes lie one after another, each followed by its operand
// where it has one.
void CRegProgram::buildSets() {
  setOf_.assign(code_.size(), 0);
  nextOf_.assign(code_.size(), 0);
  sets_.clear();
  for (std::size_t node = 1; node + kNodeSize <= code_.size();) {
    const unsigned char op = code_[node];
    nextOf_[node] = static_cast<std::uint16_t>(nodeNext(code_, node));
    const std::size_t operand = node + kNodeSize;
    if (op == kAnyOf || op == kAnyBut) {
      ByteSet set{};
      for (const char* c = operandText(code_, node); *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        set[byte >> 6] |= std::uint64_t{1} << (byte & 63);
      }
      if (op == kAnyBut) {
        for (auto& word : set) word = ~word;
        set[0] &= ~std::uint64_t{1};  // the subject's end matches no set
      }
      setOf_[node] = static_cast<std::uint16_t>(sets_.size());
      sets_.push_back(set);
    }
    const bool hasOperand = op == kExactly || op == kAnyOf || op == kAnyBut;
    const std::size_t length = hasOperand ? std::strlen(operandText(code_, node)) : 0;
    if (op == kExactly) setOf_[node] = static_cast<std::uint16_t>(length);  // programs stay below 32 KB
    node = operand + (hasOperand ? length + 1 : 0);
  }
}

// Marks the STAR and PLUS nodes whose run the matcher never needs to shorten.
void CRegProgram::findPossessive() {
  possessive_.assign(code_.size(), 0);
  for (std::size_t node = 1; node + kNodeSize <= code_.size(); ++node) {
    // nextOf_ is 0 at offsets inside operands, so their bytes are never taken for nodes.
    const unsigned char op = code_[node];
    if ((op != kStar && op != kPlus) || nextOf_[node] == 0) continue;
    const std::size_t operand = node + kNodeSize;
    ByteSet run{};
    switch (opAt(code_, operand)) {
      case kAny:
        for (auto& word : run) word = ~std::uint64_t{0};
        run[0] &= ~std::uint64_t{1};
        break;
      case kExactly: {
        const auto byte = static_cast<unsigned char>(*operandText(code_, operand));
        run[byte >> 6] |= std::uint64_t{1} << (byte & 63);
        break;
      }
      case kAnyOf:
      case kAnyBut:
        run = nodeSet(operand);
        break;
      default:
        continue;
    }
    if (excludes(nextOf_[node], run, 0)) possessive_[node] = 1;
  }
}

// True when giving back characters of a run over the bytes run (the subject's end never among
// them) can never let the program from scan on match: every way on either takes or tests a
// character first that no byte of run passes, or reaches the end of the program through nodes
// that always pass (then the run taken whole already matches). Conservative: false when unsure.
bool CRegProgram::excludes(std::size_t scan, const ByteSet& run, int depth) const {
  if (depth > 32) return false;
  const auto disjoint = [&run](const ByteSet& set) {
    for (std::size_t i = 0; i < set.size(); ++i) {
      if ((set[i] & run[i]) != 0) return false;
    }
    return true;
  };
  const unsigned char op = opAt(code_, scan);
  const std::size_t next = nodeNext(code_, scan);
  switch (op) {
    case kEnd:
    case kEol:
      return true;
    case kExactly:
      return !inSet(run, static_cast<unsigned char>(*operandText(code_, scan)));
    case kAnyOf:
    case kAnyBut:
      return disjoint(nodeSet(scan));
    case kStar:
    case kPlus: {
      const std::size_t operand = scan + kNodeSize;
      bool first = false;
      switch (opAt(code_, operand)) {
        case kExactly:
          first = !inSet(run, static_cast<unsigned char>(*operandText(code_, operand)));
          break;
        case kAnyOf:
        case kAnyBut:
          first = disjoint(nodeSet(operand));
          break;
        default:
          return false;
      }
      if (!first) return false;
      return op == kPlus || excludes(next, run, depth + 1);
    }
    case kBranch:
      for (std::size_t branch = scan; opAt(code_, branch) == kBranch; branch = nodeNext(code_, branch)) {
        if (!excludes(branch + kNodeSize, run, depth + 1)) return false;
      }
      return true;
    case kBack:
    case kNothing:
      return next != 0 && excludes(next, run, depth + 1);
    default:
      if ((op > kOpen && op < kOpen + kSlotCount) || (op > kClose && op < kClose + kSlotCount))
        return next != 0 && excludes(next, run, depth + 1);
      return false;  // start of the subject or of a word, end of a word: no use
  }
}

// Lays out a program without alternatives, loops or repeats that give back as a list of steps.
void CRegProgram::buildStraight() {
  straight_.clear();
  std::vector<StraightStep> steps;
  std::uint32_t ordinal = 0;
  std::size_t scan = 1;
  for (std::size_t guard = 0; guard < code_.size(); ++guard) {
    const unsigned char op = opAt(code_, scan);
    if (op == kNoOp || scan + kNodeSize > code_.size()) return;
    if (op == kEnd) {
      steps.push_back({kEnd, 0, '\0', 0, 0, ordinal});
      straight_ = std::move(steps);
      return;
    }
    ++ordinal;
    const std::size_t next = nextOf_[scan];
    StraightStep step{op, 0, '\0', 0, 0, ordinal};
    switch (op) {
      case kBranch:
        if (opAt(code_, next) == kBranch) return;
        scan += kNodeSize;  // a lone alternative: on into its operand
        continue;
      case kNothing:
        scan = next;
        continue;
      case kStar:
      case kPlus: {
        if (!possessive(scan)) return;
        const std::size_t operand = scan + kNodeSize;
        step.operandOp = code_[operand];
        if (step.operandOp == kAnyOf || step.operandOp == kAnyBut) step.index = setOf_[operand];
        step.operand = static_cast<std::uint32_t>(operand + kNodeSize);
        if (opAt(code_, next) == kExactly) step.nextChar = *operandText(code_, next);
        break;
      }
      case kExactly:
        step.index = setOf_[scan];
        step.operand = static_cast<std::uint32_t>(scan + kNodeSize);
        break;
      case kAnyOf:
      case kAnyBut:
        step.index = setOf_[scan];
        break;
      case kBol:
      case kEol:
      case kAny:
      case kWordA:
      case kWordZ:
        break;
      default:
        if (!(op > kOpen && op < kOpen + kSlotCount) && !(op > kClose && op < kClose + kSlotCount)) return;
        break;
    }
    steps.push_back(step);
    if (next == 0) return;
    scan = next;
  }
}

// Runs a straight program at at. Counts its work as the general matcher does for the same
// nodes, so the step budget means the same; the group boundaries go straight into starts and
// ends, each boundary being passed once.
const char* CRegProgram::runStraight(const char* at, const char* bol, Slots& starts, Slots& ends,
                                     std::uint64_t& steps, int& errorCode) const {
  const unsigned char* code = code_.data();
  for (const StraightStep& step : straight_) {
    switch (step.op) {
      case kEnd:
        steps += step.ordinal;
        return at;
      case kBol:
      case kEol:
      case kWordA:
      case kWordZ:
        if (!holdsAt(step.op, at, bol)) goto fail;
        continue;
      case kAny:
        if (*at == '\0') goto fail;
        ++at;
        continue;
      case kExactly: {
        const char* literal = reinterpret_cast<const char*>(code + step.operand);
        // Most literals between fields are one character: no call for those.
        if (*at != *literal || (step.index > 1 && std::strncmp(literal + 1, at + 1, step.index - 1u) != 0))
          goto fail;
        at += step.index;
        continue;
      }
      case kAnyOf:
      case kAnyBut:
        if (!inSet(sets_[step.index], static_cast<unsigned char>(*at))) goto fail;
        ++at;
        continue;
      case kStar:
      case kPlus: {
        const char* end = at;
        if (step.operandOp == kAny) {
          end += std::strlen(at);
        } else if (step.operandOp == kExactly) {
          const char c = static_cast<char>(code[step.operand]);
          while (*end != '\0' && *end == c) ++end;
        } else {
          const ByteSet& set = sets_[step.index];
          while (inSet(set, static_cast<unsigned char>(*end))) ++end;
        }
        const std::ptrdiff_t count = end - at;
        const std::ptrdiff_t min = step.op == kPlus ? 1 : 0;
        steps += static_cast<std::uint64_t>(count);
        if (count < min) goto fail;
        if (step.nextChar != '\0' && *end != step.nextChar) {
          steps += static_cast<std::uint64_t>(count - min + 1);  // what giving back costs
          goto fail;
        }
        steps += 1;
        at = end;
        continue;
      }
      default:
        if (step.op > kClose) {
          ends[static_cast<std::size_t>(step.op - kClose)] = at;
        } else {
          starts[static_cast<std::size_t>(step.op - kOpen)] = at;
        }
        continue;
    }
  fail:
    steps += step.ordinal;
    if (steps > kMaxSteps) errorCode = regerr::kBacktrackLimit;
    return nullptr;
  }
  errorCode = regerr::kCorruptedPointers;
  return nullptr;
}

// Adds to set the bytes a match of the program from scan on can start with; false when that is
// not known or the rest can match the empty text (then every position must be tried).
bool CRegProgram::collectFirst(std::size_t scan, ByteSet& set, int depth) const {
  if (depth > 32) return false;
  const unsigned char op = opAt(code_, scan);
  const std::size_t next = nodeNext(code_, scan);
  switch (op) {
    case kExactly: {
      const auto byte = static_cast<unsigned char>(*operandText(code_, scan));
      set[byte >> 6] |= std::uint64_t{1} << (byte & 63);
      return byte != 0;
    }
    case kAnyOf:
    case kAnyBut: {
      const ByteSet& own = nodeSet(scan);
      for (std::size_t i = 0; i < own.size(); ++i) set[i] |= own[i];
      return true;
    }
    case kPlus:
      return collectFirst(scan + kNodeSize, set, depth + 1);
    case kStar:
      return collectFirst(scan + kNodeSize, set, depth + 1) && collectFirst(next, set, depth + 1);
    case kBranch:
      if (opAt(code_, next) != kBranch) return collectFirst(scan + kNodeSize, set, depth + 1);
      for (std::size_t branch = scan; opAt(code_, branch) == kBranch; branch = nodeNext(code_, branch)) {
        if (!collectFirst(branch + kNodeSize, set, depth + 1)) return false;
      }
      return true;
    case kNothing:
    case kWordA:
    case kWordZ:
      return collectFirst(next, set, depth + 1);
    default:
      if ((op > kOpen && op < kOpen + kSlotCount) || (op > kClose && op < kClose + kSlotCount))
        return collectFirst(next, set, depth + 1);
      return false;  // the end, "^", "$", ".", a loop back: no use
  }
}

// Finds what lets execute skip hopeless positions: the bytes a match can start with; with a
// single top-level alternative, a leading literal gives the first character and a leading "^"
// anchors the match; when the
// pattern starts with a repeat, the longest literal of the top level must occur somewhere.
void CRegProgram::analyse(int flags) {
  const std::size_t first = 1;
  ByteSet set{};
  hasFirstSet_ = collectFirst(first, set, 0);
  if (hasFirstSet_) firstSet_ = set;
  if (opAt(code_, nodeNext(code_, first)) != kEnd) return;
  std::size_t scan = first + kNodeSize;
  if (opAt(code_, scan) == kExactly) {
    firstChar_ = static_cast<unsigned char>(*operandText(code_, scan));
  } else if (opAt(code_, scan) == kBol) {
    anchored_ = true;
  }
  if ((flags & CRegCompilerBase::kSpStart) == 0) return;
  std::size_t longest = 0;
  for (; scan != 0; scan = nodeNext(code_, scan)) {
    if (opAt(code_, scan) != kExactly) continue;
    const std::size_t length = std::strlen(operandText(code_, scan));
    if (length >= longest) {
      longest = length;
      mustHave_ = operandText(code_, scan);
    }
  }
}

bool CRegProgram::execute(const char* subject, int& errorCode) {
  errorCode = 0;
  start_.fill(nullptr);
  end_.fill(nullptr);
  groupCount_ = -1;
  lastSteps_ = 0;
  if (subject == nullptr) {
    errorCode = regerr::kNullExecArgument;
    return false;
  }
  if (code_.empty()) {
    errorCode = regerr::kCorruptedRegexp;
    return false;
  }
  if (code_[0] != kMagic) {
    errorCode = regerr::kRegexpCorruption;
    return false;
  }
  if (!scratch_.buffers) scratch_.buffers = std::make_shared<Scratch>();
  Matcher matcher(*this, subject, scratch_.buffers->choices, scratch_.buffers->marks);
  std::uint64_t straightSteps = 0;
  // Tries one position; on a match fills the slots.
  auto tryAt = [&](const char* at) {
    if (!straight_.empty()) {
      Slots starts{};
      Slots ends{};
      const char* matchEnd = runStraight(at, subject, starts, ends, straightSteps, errorCode);
      if (matchEnd == nullptr) return false;
      start_ = starts;
      end_ = ends;
      start_[0] = at;
      end_[0] = matchEnd;
      return true;
    }
    const char* matchEnd = matcher.run(at, errorCode);
    if (matchEnd == nullptr) return false;
    matcher.applyMarks(start_, end_);
    start_[0] = at;
    end_[0] = matchEnd;
    return true;
  };
  bool found = false;
  if (!mustHave_.empty() && std::strstr(subject, mustHave_.c_str()) == nullptr) {
    found = false;
  } else if (anchored_) {
    found = tryAt(subject);
  } else if (firstChar_ >= 0) {
    for (const char* at = std::strchr(subject, firstChar_);
         at != nullptr && !found && errorCode == 0; at = std::strchr(at + 1, firstChar_)) {
      found = tryAt(at);
    }
  } else if (hasFirstSet_) {
    // Only where a match can start; a match takes a byte, so the subject's end is no start.
    for (const char* at = subject; *at != '\0' && !found && errorCode == 0; ++at) {
      if (inSet(firstSet_, static_cast<unsigned char>(*at))) found = tryAt(at);
    }
  } else {
    // Every position, the end of the subject included.
    for (const char* at = subject; !found && errorCode == 0; ++at) {
      found = tryAt(at);
      if (*at == '\0') break;
    }
  }
  int set = 0;
  while (set < kSlotCount && start_[static_cast<std::size_t>(set)] != nullptr &&
         end_[static_cast<std::size_t>(set)] != nullptr) {
    ++set;
  }
  groupCount_ = set - 1;
  lastSteps_ = matcher.steps() + straightSteps;
  return found && errorCode == 0;
}

bool CRegProgram::substitute(const char* replacement, std::string& out, int& errorCode) const {
  out.clear();
  errorCode = 0;
  if (replacement == nullptr) {
    errorCode = regerr::kNullSubstituteArgument;
    return false;
  }
  if (code_.empty() || code_[0] != kMagic) {
    errorCode = regerr::kDamagedRegexpForSubstitute;
    return false;
  }
  for (const char* source = replacement; *source != '\0';) {
    char c = *source++;
    int slot = -1;
    if (c == '&') {
      slot = 0;
    } else if (c == '\\' && *source >= '0' && *source <= '9') {
      slot = *source++ - '0';
    }
    if (slot < 0) {
      if (c == '\\' && (*source == '\\' || *source == '&')) c = *source++;
      out += c;
      continue;
    }
    const char* start = start_[static_cast<std::size_t>(slot)];
    const char* end = end_[static_cast<std::size_t>(slot)];
    if (start == nullptr || end == nullptr || end <= start) continue;
    // A NUL inside a group means the subject changed after the match.
    if (std::memchr(start, '\0', static_cast<std::size_t>(end - start)) != nullptr) {
      out.clear();
      errorCode = regerr::kDamagedMatchString;
      return false;
    }
    out.append(start, end);
  }
  return true;
}
