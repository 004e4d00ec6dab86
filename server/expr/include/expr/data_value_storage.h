// The variable store of the expression language, and the whole interface through which the
// alarm server reaches the language: set and read variables, check and evaluate expressions,
// expand text templates with expressions between "{{" and "}}".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "expr/process_data.h"
#include "expr/scanner.h"
#include "foundation/crit_sect_guard.h"

namespace expr {

struct CValue;
class CompiledExpression;

// Shared between threads: the window thread evaluates, connection threads set variables.
// Every read and change of the variables takes the value lock; a whole evaluation or check
// takes the evaluator lock, always before the value lock. A kept text that reaches nothing but
// the variables runs under the value lock alone instead (see evaluatePure).
class CDataValueStorage {
 public:
  // Deeper nested EVAL calls give the empty text instead of evaluating.
  static constexpr int kMaxEvalDepth = 16;
  // The variables of a received line (PublishLine).
  static constexpr std::string_view kLineVariable = "$MESSAGE";
  static constexpr std::string_view kFieldArray = "$MSGFIELD";
  static constexpr std::string_view kPortVariable = "$INPORT";

  CDataValueStorage();
  ~CDataValueStorage();
  CDataValueStorage(const CDataValueStorage&) = delete;
  CDataValueStorage& operator=(const CDataValueStorage&) = delete;

  // Sets a variable; with external references on, a DDE reference is poked and an OPC
  // reference written instead.
  void SetValue(std::string_view name, std::string_view value);
  void SetValue(std::string_view name, int32_t value);
  // Sets the variable itself, never through to process data.
  void SetVariable(std::string_view name, std::string_view value);
  void SetVariable(std::string_view name, int32_t value);
  void RemoveVariable(std::string_view name);
  // Removes every element name[...] of an array.
  void RemoveArray(std::string_view name);
  // RemoveArray, then name[1], name[2], ... set to the elements in order, under one lock: the
  // alarm server republishes the fields of every line it receives this way.
  void replaceArray(std::string_view name, std::span<const std::string> elements);
  // Sets every variable of this store into other.
  void CopyTo(CDataValueStorage& other) const;

  // A line received from port: "$MESSAGE" is set to the line, the array "$MSGFIELD" replaced by
  // its fields separated by ';' (quoted stretches kept whole; no element when the line has no
  // ';'), and "$INPORT" set to port, as one change under the value lock. Every reader sees
  // exactly that, but the variables are written only when something changes one of these
  // names or copies the store; until then the line is held as it came and reads of these names
  // are answered from it (the fields split at the first read), so that a line nobody reads
  // costs two copies. A later line replaces one still held.
  void PublishLine(std::string_view line, std::string_view port);

  // In this order: a system variable, a variable, a DDE or OPC reference (external references
  // on), an environment variable. False and out unchanged when none has the name.
  bool GetValue(std::string_view name, std::string& out);

  // Evaluates expression; true with the value as text in result. On an error false, result
  // unchanged, "$ERROR" and errorText (when given) hold the message with " @" and the position.
  // A text that would grow beyond kMaxTextLength is such an error (kTextTooLongMessage).
  // An empty expression gives true and leaves result unchanged.
  bool Evaluate(std::string_view expression, std::string& result, std::string* errorText = nullptr);
  bool EvaluateInteger(std::string_view expression, int32_t& result);
  bool EvaluateReal(std::string_view expression, double& result);
  // Expression texts evaluated more than once are compiled and kept (at most a few thousand);
  // this drops them, e.g. when the configuration is read again and its texts change.
  void ForgetCompiledExpressions();

  // Parses without reading, writing or starting anything. 0 when correct, else the error
  // position (the expression's length for an error at position 0). With showError the error
  // is also shown through the error box.
  int CheckExpression(std::string_view expression, bool showError);
  // 0 when every expression of the template is correct, else the position of the first error
  // counted from the start of the template.
  int CheckExpressionSyntax(std::string_view text);

  // Template expressions: the next one at or after from (start is its "{{" counted from from,
  // length that of the text between the braces); the empty text when there is none.
  static std::string FindNextExpression(std::string_view text, int& from, int& start, int& length);
  static bool HasExpression(std::string_view text);
  // How an expansion went: every expression gave its value; one failed, or read process data
  // that failed (its value is the empty text, the rest of the text stands); or a text grew beyond
  // kMaxTextLength, and the text is emptied, as no part of it may go out as if it were whole.
  enum class Expansion { Complete, ExpressionFailed, TextTooLong };
  // Replaces every expression by its value (a failed one by nothing), for at most passes
  // passes; with html the expression is read as HTML and its value written as HTML. errorText
  // (when given) receives the first failure's message; "$ERROR" holds the last evaluation's, as
  // each evaluation clears it first.
  Expansion ExpandTemplate(std::string& text, bool html, int passes, std::string* errorText = nullptr);
  // Expands the source file (HTML, one pass) into the target file; false when a file cannot
  // be opened or the text grew too long (the target is then left as it was).
  bool ExpandTemplateFile(const std::string& sourcePath, const std::string& targetPath);

  void ClearError();
  void SetError(std::string_view text);
  std::string GetLastError() const;

  // Process data: each failure is reported with SetError and returns false.
  bool ReadDdeValue(std::string_view service, std::string_view topic, std::string_view item, std::string& out);
  bool WriteDdeValue(std::string_view service, std::string_view topic, std::string_view item,
                     std::string_view value);
  bool ExecuteDdeCommand(std::string_view service, std::string_view topic, std::string_view command);
  bool ReadOpcValue(std::string_view server, std::string_view node, std::string_view item, std::string& out);
  bool WriteOpcValue(std::string_view server, std::string_view node, std::string_view item,
                     std::string_view value);

  // On from construction: names in the DDE and OPC reference forms reach process data.
  void SetExternalReferences(bool on) { externalReferences_ = on; }
  bool ExternalReferences() const { return externalReferences_; }
  // The backend of I/O points, DDE and OPC; null restores the one that has none. Set by the
  // owner before other threads use the store.
  void SetProcessData(std::shared_ptr<ProcessData> backend);
  ProcessData& processData() { return *processData_; }
  // Where errors are shown when a check asks for it (the application's error message box).
  void SetErrorBox(ErrorBox box) { errorBox_ = std::move(box); }

  // For EVAL: evaluates text against a copy of this store's variables at the given nesting
  // depth; the value as text, empty beyond kMaxEvalDepth or on failure.
  std::string evaluateNested(std::string_view text, int depth);

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;

  // The line of PublishLine while its variables are not written yet: it hides what variables_
  // holds under its names (see pendingValueLocked).
  struct PendingLine {
    bool held = false;
    bool split = false;  // fields holds the line's fields, the first fieldCount of it
    std::string line;
    std::string port;
    std::vector<std::string> fields;  // may hold more, from an earlier line: kept for their room
    size_t fieldCount = 0;
  };
  // What a held line says of a name: not one of its names, or one it sets (with the value), or
  // an element of "$MSGFIELD" it has removed.
  enum class Pending { Untouched, Set, Removed };

  // With the value lock held: sets a variable, and removes an array's elements keeping their
  // nodes for reuse.
  void setLocked(std::string_view name, std::string_view value);
  void insertLocked(std::string_view name, std::string_view suffix, std::string_view value);
  void eraseLocked(Map::iterator it, bool keepNode);
  void removeArrayLocked(std::string_view name);
  void replaceArrayLocked(std::string_view name, std::span<const std::string> elements);
  // Counts a variable that came or went under its array's name (the text before its first '[').
  void countElementLocked(std::string_view variable, bool added);
  // With the value lock held: the held line's answer for name.
  Pending pendingValueLocked(std::string_view name, std::string& out);
  // Writes the held line's variables, before a change that touches one of its names (of a
  // variable, or with asArray of an array's elements) is made.
  void publishPendingLocked();
  void publishPendingBefore(std::string_view name, bool asArray);
  // The line's fields into the first elements of fields (reusing their room); their number.
  static size_t splitLine(std::string_view line, std::vector<std::string>& fields);
  // With the value lock held: the variable's own value in place (valid until a variable is
  // removed), null when it is not set; no system variable, process data or environment.
  std::string* findVariableLocked(std::string_view name);

  enum class Outcome { Done, Failed, TextTooLong };
  Outcome evaluateValue(std::string_view expression, CValue& value, std::string* errorText, int depth);
  // Evaluate, telling a text over kMaxTextLength from other failures.
  Outcome evaluateText(std::string_view expression, std::string& result, std::string* errorText);
  enum class PureRun { Done, Failed, TextTooLong, NotPure };
  // A kept pure text run under one hold of the value lock; NotPure (nothing done) for any other
  // text, or while another thread evaluates. hint is the text's place in impureHints_, set here
  // when the text is found not pure; hash its quickHash.
  PureRun evaluatePure(std::string_view expression, CValue& value, std::string* errorText, int depth,
                       std::atomic<std::size_t>& hint, std::size_t hash);
  // With the evaluator lock held: the tree of an expression text, compiled at its second
  // evaluation; null the first time and for a text with an error, which are parsed instead.
  const CompiledExpression* compiledOf(std::string_view expression);
  // With both locks held.
  void forgetCompiledLocked();
  bool parseDdeName(std::string_view name, std::string& service, std::string& topic, std::string& item) const;
  bool parseOpcName(std::string_view name, std::string& server, std::string& node, std::string& item) const;

  friend class CompiledExpression;  // runs pure trees on the *Locked functions

  mutable CCriticalSection evaluatorLock_;
  mutable CCriticalSection valueLock_;
  Map variables_;
  // Nodes of removed array elements, reused for the next new variables: an array that is
  // emptied and filled again for every line costs no allocation.
  std::vector<Map::node_type> spareNodes_;
  // How many variables have a '[' in their name, by the text before the first one: an array
  // whose elements are name[1] ... name[n] is emptied without looking at other variables.
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> elementCounts_;
  std::string probe_;  // the element names looked for, reused
  PendingLine pending_;
  std::string lastError_;
  // False only while neither "$ERROR" nor a last error is set (changed under the value lock).
  std::atomic<bool> errorMayBeSet_{false};
  // Expression texts and their trees (see compiledOf). A text is compiled when it comes again:
  // one evaluated only once costs no more than its parse. Message texts are the same line after
  // line, so this stays small; a bound keeps it so. Changed only with both locks held (evaluator,
  // then value), so either lock suffices to read it: the evaluator lock for compiledOf, the value
  // lock for evaluatePure.
  struct KeptText {
    std::unique_ptr<CompiledExpression> tree;  // null: not compiled (yet), or the text has an error
    bool compiled = false;
    bool pure = false;  // tree->pure(), read without following the pointer
  };
  using CompiledMap = std::unordered_map<std::string, KeptText, NameHash, std::equal_to<>>;
  CompiledMap compiled_;
  // The entry used last: while one text is evaluated again and again it is found without hashing.
  // Under the evaluator lock (set to null with both locks held).
  const CompiledMap::value_type* lastCompiled_ = nullptr;
  // The same for evaluatePure, under the value lock (set to null with both locks held).
  const CompiledMap::value_type* lastPure_ = nullptr;
  // Hashes (quickHash) of kept texts found not pure, by hash modulo their number: such a text goes
  // straight to the evaluator lock without taking the value lock to look itself up first. A
  // text's purity never changes, so a hint is never wrong; a pure text whose hash meets one merely
  // runs the evaluator's way.
  static constexpr std::size_t kImpureHints = 64;
  std::array<std::atomic<std::size_t>, kImpureHints> impureHints_{};
  // Trees forgotten while one of them ran (an evaluation that reached back into this store), freed
  // once none runs. Under the evaluator lock: a pure run holds the value lock from its lookup to
  // its end, so nothing is forgotten while it runs.
  std::vector<CompiledMap> retired_;
  int running_ = 0;
  // Off in EVAL's copy of the store, which evaluates one text once.
  bool compileTexts_ = true;
  bool externalReferences_ = true;
  std::shared_ptr<ProcessData> processData_;
  ErrorBox errorBox_;
};

}  // namespace expr
