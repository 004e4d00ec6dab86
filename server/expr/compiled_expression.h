// An expression text read once into a tree and then evaluated as often as wanted: message texts
// and templates are the same line after line, so the store keeps one tree per text instead of
// scanning and parsing the text again for every evaluation.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "expr/value.h"

namespace expr {

class CDataValueStorage;

// Built and run under the store's evaluator lock, on the evaluating thread; never changed once
// built.
class CompiledExpression {
 public:
  // The tree of text. Null when the text has an error of any kind (scanner, syntax, assignment
  // to a "$" name, nesting): such a text is parsed again at every evaluation, so that its error,
  // position and the effects it has before the error stay exactly those of the parse.
  static std::unique_ptr<CompiledExpression> compile(std::string_view text);
  ~CompiledExpression();

  // Evaluates on store with EVAL nested depth levels deep; result is the value of the last
  // statement that produced one, integer 0 when none did. Variables, process data and functions
  // are reached through store in the order the parse reaches them; a function's failure is
  // thrown as the parse throws it.
  void run(CDataValueStorage& store, int depth, CValue& result) const;

 private:
  struct Node;
  class Builder;
  class Runner;

  CompiledExpression();

  std::vector<Node> nodes_;
  int root_ = -1;
};

}  // namespace expr
