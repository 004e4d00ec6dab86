#include "expr/data_value_storage.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "compiled_expression.h"
#include "expr/live_process_data.h"
#include "expr/parser.h"
#include "expr/scanner.h"
#include "expr/template.h"
#include "expr/value.h"
#include "foundation/reg_pattern.h"
#include "platform/text.h"

namespace expr {
namespace {

constexpr int kParserStack = 150;
constexpr std::string_view kErrorVariable = "$ERROR";

std::size_t tokenBufferFor(std::string_view text) { return text.size() * 2 + 4; }

std::string hex8(uint32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08X", code);
  return buffer;
}

std::string ddeName(std::string_view service, std::string_view topic, std::string_view item) {
  std::string text = "DDE('";
  text.append(service).append("','").append(topic).append("','").append(item).append("')");
  return text;
}

std::string opcName(std::string_view server, std::string_view item) {
  std::string text = "OPC('";
  text.append(server).append("','").append(item).append("')");
  return text;
}

// A hash of the whole text, eight bytes at a time: cheaper than the standard one for the texts of
// expressions, and good enough for hints that are checked by nothing but themselves.
std::size_t quickHash(std::string_view text) {
  uint64_t hash = text.size() * 0x9E3779B97F4A7C15ull;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  // The last bytes: the text's last eight (overlapping the words above), or of a short text each.
  uint64_t rest = 0;
  if (text.size() >= 8) {
    std::memcpy(&rest, text.data() + text.size() - 8, 8);
  } else {
    for (std::size_t k = 0; k < text.size(); ++k) rest |= uint64_t{static_cast<unsigned char>(text[k])} << (8 * k);
  }
  hash = (hash ^ rest) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<std::size_t>(hash ^ (hash >> 29));
}

// A section held for one scope, as CCritSectGuard holds it but without the guard's own record of
// the thread it holds it for: on the pure evaluation's path that record costs about a tenth of
// the whole evaluation. Unlock leaves the section only for the thread that holds it, as the
// guard's does.
class SectionHold {
 public:
  explicit SectionHold(CCriticalSection& section) : section_(section) { section_.Lock(); }
  ~SectionHold() { section_.Unlock(); }
  SectionHold(const SectionHold&) = delete;
  SectionHold& operator=(const SectionHold&) = delete;

 private:
  CCriticalSection& section_;
};

// The error text of an evaluation ended by an exception.
std::string internalError(const char* what) {
  std::string message = "Internal";
  if (what != nullptr && *what) message.append(": ").append(what);
  return message;
}

std::string_view stripEnclosing(std::string_view text, char quote) {
  if (text.size() >= 2 && text.front() == quote && text.back() == quote) return text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

CDataValueStorage::CDataValueStorage() : processData_(std::make_shared<LiveProcessData>()) {}

CDataValueStorage::~CDataValueStorage() = default;

// ---- Variables --------------------------------------------------------------------------------

void CDataValueStorage::SetValue(std::string_view name, std::string_view value) {
  if (externalReferences_) {
    std::string a, b, c;
    if (parseDdeName(name, a, b, c)) {
      WriteDdeValue(a, b, c, value);
      return;
    }
    if (parseOpcName(name, a, b, c)) {
      WriteOpcValue(a, b, c, value);
      return;
    }
  }
  SetVariable(name, value);
}

void CDataValueStorage::SetValue(std::string_view name, int32_t value) { SetValue(name, std::to_string(value)); }

void CDataValueStorage::SetVariable(std::string_view name, std::string_view value) {
  CCritSectGuard guard(&valueLock_, true);
  publishPendingBefore(name, false);
  setLocked(name, value);
}

void CDataValueStorage::setLocked(std::string_view name, std::string_view value) {
  const auto it = variables_.find(name);
  if (it != variables_.end()) {
    it->second.assign(value);
  } else {
    insertLocked(name, {}, value);
  }
}

// Adds a variable that does not exist yet, named name + suffix, in a spare node when there is one.
void CDataValueStorage::insertLocked(std::string_view name, std::string_view suffix, std::string_view value) {
  if (suffix.empty() && name == kErrorVariable) errorMayBeSet_.store(true, std::memory_order_release);
  if (spareNodes_.empty()) {
    std::string key;
    key.reserve(name.size() + suffix.size());
    key.append(name).append(suffix);
    countElementLocked(key, true);
    variables_.emplace(std::move(key), std::string(value));
    return;
  }
  auto node = std::move(spareNodes_.back());
  spareNodes_.pop_back();
  node.key().assign(name).append(suffix);
  node.mapped().assign(value);
  countElementLocked(node.key(), true);
  variables_.insert(std::move(node));
}

void CDataValueStorage::eraseLocked(Map::iterator it, bool keepNode) {
  constexpr size_t kMaxSpareNodes = 64;
  countElementLocked(it->first, false);
  if (keepNode && spareNodes_.size() < kMaxSpareNodes) {
    spareNodes_.push_back(variables_.extract(it));
  } else {
    variables_.erase(it);
  }
}

void CDataValueStorage::countElementLocked(std::string_view variable, bool added) {
  const std::size_t bracket = variable.find('[');
  if (bracket == std::string_view::npos) return;
  const std::string_view array = variable.substr(0, bracket);
  const auto it = elementCounts_.find(array);
  if (added) {
    if (it != elementCounts_.end()) {
      ++it->second;
    } else {
      elementCounts_.emplace(std::string(array), 1);
    }
  } else if (it != elementCounts_.end() && --it->second == 0) {
    elementCounts_.erase(it);
  }
}

void CDataValueStorage::SetVariable(std::string_view name, int32_t value) { SetVariable(name, std::to_string(value)); }

void CDataValueStorage::RemoveVariable(std::string_view name) {
  CCritSectGuard guard(&valueLock_, true);
  publishPendingBefore(name, false);
  const auto it = variables_.find(name);
  if (it != variables_.end()) eraseLocked(it, false);
}

void CDataValueStorage::RemoveArray(std::string_view name) {
  CCritSectGuard guard(&valueLock_, true);
  publishPendingBefore(name, true);
  removeArrayLocked(name);
}

void CDataValueStorage::removeArrayLocked(std::string_view name) {
  const auto isElement = [name](std::string_view variable) {
    return variable.size() > name.size() && variable[name.size()] == '[' && variable.starts_with(name);
  };
  if (name.find('[') == std::string_view::npos) {
    // Every element of the array has name as the text before its first '[', so the count tells
    // how many there are; the usual ones, name[1] ... name[n], are looked up one by one.
    const auto count = elementCounts_.find(name);
    if (count == elementCounts_.end()) return;
    std::size_t left = count->second;
    for (size_t i = 1; left > 0; ++i) {
      char index[24] = "[";
      char* end = std::to_chars(index + 1, index + sizeof index - 1, i).ptr;
      *end++ = ']';
      probe_.assign(name).append(index, static_cast<size_t>(end - index));
      const auto it = variables_.find(probe_);
      if (it == variables_.end()) break;
      eraseLocked(it, true);
      --left;
    }
    if (left == 0) return;
  }
  for (auto it = variables_.begin(); it != variables_.end();) {
    if (isElement(it->first)) {
      eraseLocked(it++, true);
    } else {
      ++it;
    }
  }
}

std::string* CDataValueStorage::findVariableLocked(std::string_view name) {
  const auto it = variables_.find(name);
  return it == variables_.end() ? nullptr : &it->second;
}

void CDataValueStorage::replaceArray(std::string_view name, std::span<const std::string> elements) {
  CCritSectGuard guard(&valueLock_, true);
  publishPendingBefore(name, true);
  replaceArrayLocked(name, elements);
}

void CDataValueStorage::replaceArrayLocked(std::string_view name, std::span<const std::string> elements) {
  removeArrayLocked(name);
  // No element is left, so each one is added without looking for it first.
  for (size_t i = 0; i < elements.size(); ++i) {
    char index[24] = "[";
    char* end = std::to_chars(index + 1, index + sizeof index - 1, i + 1).ptr;
    *end++ = ']';
    insertLocked(name, std::string_view(index, static_cast<size_t>(end - index)), elements[i]);
  }
}

void CDataValueStorage::CopyTo(CDataValueStorage& other) const {
  // A snapshot first, so that the two stores' value locks are never held together.
  std::vector<std::pair<std::string, std::string>> entries;
  {
    CCritSectGuard guard(&valueLock_, true);
    entries.assign(variables_.begin(), variables_.end());
    if (pending_.held) {
      // What the held line would have written, in place of what it hides.
      std::erase_if(entries, [](const auto& entry) {
        const std::string_view name = entry.first;
        return name == kLineVariable || name == kPortVariable ||
               (name.size() > kFieldArray.size() && name[kFieldArray.size()] == '[' && name.starts_with(kFieldArray));
      });
      std::vector<std::string> fields;
      size_t count = 0;
      if (pending_.split) {
        count = pending_.fieldCount;
        fields.assign(pending_.fields.begin(), pending_.fields.begin() + static_cast<std::ptrdiff_t>(count));
      } else {
        count = splitLine(pending_.line, fields);
      }
      entries.emplace_back(kLineVariable, pending_.line);
      for (size_t i = 0; i < count; ++i) {
        entries.emplace_back(std::string(kFieldArray) + "[" + std::to_string(i + 1) + "]", std::move(fields[i]));
      }
      entries.emplace_back(kPortVariable, pending_.port);
    }
  }
  for (const auto& [name, value] : entries) other.SetVariable(name, value);
}

// ---- The received line ------------------------------------------------------------------------

size_t CDataValueStorage::splitLine(std::string_view line, std::vector<std::string>& fields) {
  // SplitQuotedList(line, fields, ';', true) for a line with ';', into strings kept from line to
  // line: the text up to a NUL, cut at every ';' outside double quotes, each field without one
  // '"' at its start and one at its end.
  if (line.find(';') == std::string_view::npos) return 0;
  line = line.substr(0, line.find('\0'));
  if (line.empty()) return 0;
  size_t count = 0;
  for (size_t pos = 0;;) {
    size_t end = pos;
    for (bool quoted = false; end < line.size(); ++end) {
      if (line[end] == '"') {
        quoted = !quoted;
      } else if (!quoted && line[end] == ';') {
        break;
      }
    }
    std::string_view field = line.substr(pos, end - pos);
    if (!field.empty() && field.front() == '"') field.remove_prefix(1);
    if (!field.empty() && field.back() == '"') field.remove_suffix(1);
    if (count < fields.size()) {
      fields[count].assign(field);
    } else {
      fields.emplace_back(field);
    }
    ++count;
    if (end >= line.size()) return count;
    pos = end + 1;
  }
}

void CDataValueStorage::PublishLine(std::string_view line, std::string_view port) {
  SectionHold lock(valueLock_);
  pending_.line.assign(line);
  if (pending_.port != port) pending_.port.assign(port);  // mostly the same source as before
  pending_.split = false;
  pending_.held = true;
}

CDataValueStorage::Pending CDataValueStorage::pendingValueLocked(std::string_view name, std::string& out) {
  if (!pending_.held || name.size() < kPortVariable.size() || name[0] != '$') return Pending::Untouched;
  if (name == kLineVariable) {
    out = pending_.line;
    return Pending::Set;
  }
  if (name == kPortVariable) {
    out = pending_.port;
    return Pending::Set;
  }
  if (name.size() <= kFieldArray.size() || name[kFieldArray.size()] != '[' || !name.starts_with(kFieldArray)) {
    return Pending::Untouched;
  }
  if (!pending_.split) {
    pending_.fieldCount = splitLine(pending_.line, pending_.fields);
    pending_.split = true;
  }
  // Only the names the array is written with: "[", the number without sign or leading zero, "]".
  const std::string_view index = name.substr(kFieldArray.size() + 1);
  if (index.size() < 2 || index.back() != ']' || index[0] == '0') return Pending::Removed;
  size_t number = 0;
  const auto [end, error] = std::from_chars(index.data(), index.data() + index.size() - 1, number);
  if (error != std::errc() || end != index.data() + index.size() - 1) return Pending::Removed;
  if (number < 1 || number > pending_.fieldCount) return Pending::Removed;
  out = pending_.fields[number - 1];
  return Pending::Set;
}

void CDataValueStorage::publishPendingLocked() {
  if (!pending_.held) return;
  pending_.held = false;
  if (!pending_.split) pending_.fieldCount = splitLine(pending_.line, pending_.fields);
  setLocked(kLineVariable, pending_.line);
  replaceArrayLocked(kFieldArray, std::span(pending_.fields).first(pending_.fieldCount));
  setLocked(kPortVariable, pending_.port);
}

void CDataValueStorage::publishPendingBefore(std::string_view name, bool asArray) {
  if (!pending_.held) return;
  // Changes elsewhere leave the line held: they cannot change what it hides or sets.
  const bool fieldArray = name.starts_with(kFieldArray) &&
                          (asArray ? name.size() == kFieldArray.size() || name[kFieldArray.size()] == '['
                                   : name.size() > kFieldArray.size() && name[kFieldArray.size()] == '[');
  if (fieldArray || (!asArray && (name == kLineVariable || name == kPortVariable))) publishPendingLocked();
}

bool CDataValueStorage::GetValue(std::string_view name, std::string& out) {
  if (!name.empty() && name[0] == '$' && GetSystemVariable(name, out)) return true;
  {
    SectionHold lock(valueLock_);
    const Pending pending = pendingValueLocked(name, out);
    if (pending == Pending::Set) return true;
    if (pending == Pending::Untouched) {
      const auto it = variables_.find(name);
      if (it != variables_.end()) {
        out = it->second;
        return true;
      }
    }
  }
  if (externalReferences_) {
    std::string a, b, c;
    if (parseDdeName(name, a, b, c)) return ReadDdeValue(a, b, c, out);
    if (parseOpcName(name, a, b, c)) return ReadOpcValue(a, b, c, out);
  }
  const std::string key(name);
  if (const char* value = std::getenv(key.c_str())) {
    out = platform::utf8ToCp1252(value);
    return true;
  }
  return false;
}

// ---- Errors -----------------------------------------------------------------------------------

void CDataValueStorage::ClearError() {
  // Every evaluation starts here: without an error to clear it takes no lock.
  if (!errorMayBeSet_.load(std::memory_order_acquire)) return;
  CCritSectGuard guard(&valueLock_, true);
  // "$ERROR" is never one of a held line's names: the line stays held.
  const auto it = variables_.find(kErrorVariable);
  if (it != variables_.end()) eraseLocked(it, false);
  lastError_.clear();
  errorMayBeSet_.store(false, std::memory_order_release);
}

void CDataValueStorage::SetError(std::string_view text) {
  CCritSectGuard guard(&valueLock_, true);
  setLocked(kErrorVariable, text);
  lastError_ = text;
  errorMayBeSet_.store(true, std::memory_order_release);
}

std::string CDataValueStorage::GetLastError() const {
  CCritSectGuard guard(&valueLock_, true);
  return lastError_;
}

// ---- Evaluation -------------------------------------------------------------------------------

CDataValueStorage::Outcome CDataValueStorage::evaluateValue(std::string_view expression, CValue& value,
                                                             std::string* errorText, int depth) {
  if (compileTexts_) {
    const std::size_t hash = quickHash(expression);
    std::atomic<std::size_t>& hint = impureHints_[hash % kImpureHints];
    if (hint.load(std::memory_order_relaxed) != hash) {
      const PureRun pure = evaluatePure(expression, value, errorText, depth, hint, hash);
      switch (pure) {
        case PureRun::Done: return Outcome::Done;
        case PureRun::Failed: return Outcome::Failed;
        case PureRun::TextTooLong: return Outcome::TextTooLong;
        case PureRun::NotPure: break;
      }
    }
  }
  CCritSectGuard guard(&evaluatorLock_, true);
  ClearError();
  std::string message;
  Outcome failure = Outcome::Failed;
  try {
    if (const CompiledExpression* compiled = compiledOf(expression)) {
      // Trees forgotten meanwhile stay alive until the outermost run is over.
      struct Running {
        CDataValueStorage& store;
        explicit Running(CDataValueStorage& s) : store(s) { ++store.running_; }
        ~Running() {
          if (--store.running_ == 0) store.retired_.clear();
        }
      } running(*this);
      compiled->run(*this, depth, value);
      return Outcome::Done;
    }
    yy_scan scanner(tokenBufferFor(expression));
    scanner.bind(expression);
    CExpressionParser parser(kParserStack);
    parser.bind(this, depth);
    parser.parse(scanner);
    if (!scanner.hasError()) {
      value = parser.result();
      return Outcome::Done;
    }
    message = scanner.errorText();
    if (scanner.errorPosition() >= 0) message += " @" + std::to_string(scanner.errorPosition());
  } catch (const TextTooLong& e) {
    message = e.what();
    failure = Outcome::TextTooLong;
  } catch (const std::exception& e) {
    message = internalError(e.what());
  } catch (...) {
    message = internalError(nullptr);
  }
  SetError(message);
  if (errorText) *errorText = message;
  return failure;
}

// Why a pure run under the value lock alone gives what the run under the evaluator lock gives:
// - The tree reaches nothing but this store's variables (and the environment for a name that is
//   not set) and takes no other lock, so the one order evaluator lock -> value lock stays: this
//   run holds no lock when it starts, and only the value lock (again, recursively) inside.
// - It runs only while no other thread holds the evaluator lock, checked with the value lock
//   held. A thread that takes the evaluator lock after the check cannot read or change a variable
//   (nor clear an error: a pure run sets none) before this run has let the value lock go, so the
//   run falls wholly before or after every other evaluation, as if it had taken the evaluator
//   lock: evaluations still never interleave. The evaluating thread itself (an evaluation reached
//   from inside another) holds the evaluator lock and may run one, as it always could.
// - Against SetVariable and the other single operations of other threads an evaluation never was
//   atomic: they could come between any two of its steps. A run with none of them in between is
//   one of those interleavings.
// - The kept texts change only with both locks held, so this lookup under the value lock sees
//   them whole, and no tree is freed while a run holds the value lock.
CDataValueStorage::PureRun CDataValueStorage::evaluatePure(std::string_view expression, CValue& value,
                                                           std::string* errorText, int depth,
                                                           std::atomic<std::size_t>& hint, std::size_t hash) {
  SectionHold hold(valueLock_);
  const uint32_t evaluating = evaluatorLock_.owner();
  if (evaluating != 0 && evaluating != currentThreadId()) return PureRun::NotPure;
  const CompiledExpression* tree;
  if (lastPure_ != nullptr && lastPure_->first == expression) {
    tree = lastPure_->second.tree.get();
  } else {
    const auto it = compiled_.find(expression);
    if (it == compiled_.end()) return PureRun::NotPure;
    if (!it->second.pure) {
      if (it->second.compiled) hint.store(hash, std::memory_order_relaxed);
      return PureRun::NotPure;
    }
    lastPure_ = &*it;
    tree = it->second.tree.get();
  }
  ClearError();  // enters the value lock again only when there is an error to clear
  std::string message;
  PureRun failure = PureRun::Failed;
  try {
    tree->runLocked(*this, depth, value);
    return PureRun::Done;
  } catch (const TextTooLong& e) {
    message = e.what();
    failure = PureRun::TextTooLong;
  } catch (const std::exception& e) {  // out of memory: nothing else a pure tree does throws
    message = internalError(e.what());
  } catch (...) {
    message = internalError(nullptr);
  }
  SetError(message);
  if (errorText) *errorText = message;
  return failure;
}

const CompiledExpression* CDataValueStorage::compiledOf(std::string_view expression) {
  constexpr std::size_t kMaxRemembered = 4096;
  if (!compileTexts_) return nullptr;
  if (lastCompiled_ != nullptr && lastCompiled_->first == expression) return lastCompiled_->second.tree.get();
  auto it = compiled_.find(expression);
  if (it == compiled_.end()) {
    CCritSectGuard guard(&valueLock_, true);  // evaluatePure reads the kept texts under it
    if (compiled_.size() >= kMaxRemembered) forgetCompiledLocked();
    compiled_.emplace(std::string(expression), KeptText{});
    return nullptr;
  }
  KeptText& kept = it->second;
  if (!kept.compiled) {
    // Built without the value lock: the scanner may read the locale.
    std::unique_ptr<CompiledExpression> tree = CompiledExpression::compile(expression);
    CCritSectGuard guard(&valueLock_, true);
    kept.pure = tree != nullptr && tree->pure();
    kept.tree = std::move(tree);
    kept.compiled = true;
  }
  lastCompiled_ = &*it;
  return kept.tree.get();
}

void CDataValueStorage::forgetCompiledLocked() {
  lastCompiled_ = nullptr;
  lastPure_ = nullptr;
  if (running_ > 0) {
    retired_.push_back(std::move(compiled_));
    compiled_ = CompiledMap();
  } else {
    compiled_.clear();
  }
}

void CDataValueStorage::ForgetCompiledExpressions() {
  CCritSectGuard guard(&evaluatorLock_, true);
  CCritSectGuard valueGuard(&valueLock_, true);
  forgetCompiledLocked();
}

bool CDataValueStorage::Evaluate(std::string_view expression, std::string& result, std::string* errorText) {
  return evaluateText(expression, result, errorText) == Outcome::Done;
}

CDataValueStorage::Outcome CDataValueStorage::evaluateText(std::string_view expression, std::string& result,
                                                            std::string* errorText) {
  if (expression.empty()) return Outcome::Done;
  CValue value;
  if (const Outcome outcome = evaluateValue(expression, value, errorText, 0); outcome != Outcome::Done) return outcome;
  if (value.isString()) {
    result = std::move(value.text);
  } else {
    result = value.asString();
  }
  return Outcome::Done;
}

bool CDataValueStorage::EvaluateInteger(std::string_view expression, int32_t& result) {
  if (expression.empty()) return true;
  CValue value;
  if (evaluateValue(expression, value, nullptr, 0) != Outcome::Done) return false;
  result = value.asInteger();
  return true;
}

bool CDataValueStorage::EvaluateReal(std::string_view expression, double& result) {
  if (expression.empty()) return true;
  CValue value;
  if (evaluateValue(expression, value, nullptr, 0) != Outcome::Done) return false;
  result = value.asReal();
  return true;
}

std::string CDataValueStorage::evaluateNested(std::string_view text, int depth) {
  if (depth > kMaxEvalDepth || text.empty()) return "";
  CDataValueStorage copy;
  copy.compileTexts_ = false;
  CopyTo(copy);
  copy.processData_ = processData_;
  copy.externalReferences_ = externalReferences_;
  CValue value;
  if (copy.evaluateValue(text, value, nullptr, depth) != Outcome::Done) return "";
  return value.asString();
}

int CDataValueStorage::CheckExpression(std::string_view expression, bool showError) {
  CCritSectGuard guard(&evaluatorLock_, true);
  if (expression.empty()) return 0;
  yy_scan scanner(tokenBufferFor(expression));
  scanner.bind(expression, showError ? &errorBox_ : nullptr);
  CExpressionParser parser(kParserStack);
  parser.bind(nullptr);
  parser.setSkipping(true);
  std::string message;
  int position = 0;
  try {
    parser.parse(scanner);
    if (!scanner.hasError()) return 0;
    message = scanner.errorText();
    position = scanner.errorPosition();
    if (position >= 0) message += " @" + std::to_string(position);
  } catch (const TextTooLong& e) {  // a text built while checking, by literals alone
    message = e.what();
  } catch (const std::exception& e) {
    message = internalError(e.what());
  }
  SetError(message);
  return position > 0 ? position : static_cast<int>(expression.size());
}

// ---- Process data -----------------------------------------------------------------------------

void CDataValueStorage::SetProcessData(std::shared_ptr<ProcessData> backend) {
  processData_ = backend ? std::move(backend) : std::make_shared<ProcessData>();
}

bool CDataValueStorage::ReadDdeValue(std::string_view service, std::string_view topic, std::string_view item,
                                     std::string& out) {
  if (service.empty() || topic.empty() || item.empty()) return false;
  uint32_t error = 0;
  if (processData_->ddeRequest(service, topic, item, out, error)) return true;
  SetError("Der Wert " + ddeName(service, topic, item) + " konnte nicht gelesen werden (" + hex8(error) + ")");
  return false;
}

bool CDataValueStorage::WriteDdeValue(std::string_view service, std::string_view topic, std::string_view item,
                                      std::string_view value) {
  if (service.empty() || topic.empty() || item.empty()) return false;
  uint32_t error = 0;
  if (processData_->ddePoke(service, topic, item, value, error)) return true;
  SetError("Der Wert " + ddeName(service, topic, item) + " konnte nicht gesetzt werden (" + hex8(error) + ")");
  return false;
}

bool CDataValueStorage::ExecuteDdeCommand(std::string_view service, std::string_view topic,
                                          std::string_view command) {
  if (service.empty() || topic.empty() || command.empty()) return false;
  uint32_t error = 0;
  if (processData_->ddeExecute(service, topic, command, error)) return true;
  std::string message = "Das DDE-Kommando \"";
  message.append(service).append("|").append(topic).append("(").append(command).append(")\"");
  message.append(" konnte nicht ausgef\xFC" "hrt werden (").append(hex8(error)).append(")");
  SetError(message);
  return false;
}

bool CDataValueStorage::ReadOpcValue(std::string_view server, std::string_view node, std::string_view item,
                                     std::string& out) {
  std::string errorText;
  if (processData_->opcRead(server, node, item, out, errorText)) return true;
  std::string message = "Der Wert " + opcName(server, item) + " konnte nicht gelesen werden";
  if (!errorText.empty()) message += ", " + errorText;
  SetError(message);
  return false;
}

bool CDataValueStorage::WriteOpcValue(std::string_view server, std::string_view node, std::string_view item,
                                      std::string_view value) {
  std::string errorText;
  if (processData_->opcWrite(server, node, item, value, errorText)) return true;
  std::string message = "Der Wert " + opcName(server, item) + " konnte nicht gesetzt werden";
  if (!errorText.empty()) message += ", " + errorText;
  SetError(message);
  return false;
}

// Names of the forms service|topic!item and DDE('service','topic','item').
bool CDataValueStorage::parseDdeName(std::string_view name, std::string& service, std::string& topic,
                                     std::string& item) const {
  const std::size_t bar = name.find('|');
  if (bar != std::string_view::npos && name.find('!', bar) != std::string_view::npos) {
    std::string_view link = name;
    if (link.size() >= 2 && (link.front() == '"' || link.front() == '\'') && link.back() == link.front()) {
      link = link.substr(1, link.size() - 2);
    }
    const std::size_t b = link.find('|');
    const std::size_t bang = b == std::string_view::npos ? b : link.find('!', b);
    if (bang == std::string_view::npos) return false;
    service = link.substr(0, b);
    topic = stripEnclosing(link.substr(b + 1, bang - b - 1), '\'');
    item = stripEnclosing(link.substr(bang + 1), '\'');
    return true;
  }
  if (name.substr(0, 5) != "DDE('") return false;
  CRegPattern pattern("^DDE\\('([^']+)','([^']+)','([^']+)'\\)$");
  const std::string subject(name);
  if (!pattern.Match(subject.c_str())) return false;
  service = pattern.GetGroupText(1);
  topic = pattern.GetGroupText(2);
  item = pattern.GetGroupText(3);
  return true;
}

// Names of the forms OPC('server','item') and server[@node]::item.
bool CDataValueStorage::parseOpcName(std::string_view name, std::string& server, std::string& node,
                                     std::string& item) const {
  if (name.substr(0, 5) == "OPC('") {
    CRegPattern pattern("^OPC\\('([^']+)','([^']+)'\\)$");
    const std::string subject(name);
    if (pattern.Match(subject.c_str())) {
      server = pattern.GetGroupText(1);
      item = pattern.GetGroupText(2);
      node.clear();
      return true;
    }
  }
  if (name.find("::") == std::string_view::npos || name.find(' ') != std::string_view::npos) return false;
  const std::string_view plain = stripEnclosing(name, '"');
  const std::size_t colons = plain.find("::");
  if (colons == std::string_view::npos) return false;
  std::string_view host = plain.substr(0, colons);
  item = plain.substr(colons + 2);
  const std::size_t at = host.find('@');
  if (at != std::string_view::npos) {
    node = host.substr(at + 1);
    host = host.substr(0, at);
  } else {
    node.clear();
  }
  server = host;
  return true;
}

}  // namespace expr
