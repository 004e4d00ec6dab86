// The parser of the expression language. It evaluates while it parses: each construct is
// computed as soon as it is recognised, so a text is executed in one left-to-right pass and no
// syntax tree is built.
//
// Binding, loosest first, each its own level: OR, XOR, AND (&), <>, =, <, >, <=, >= (the
// comparisons do not chain), -, +, MOD, /, * (all left-associative), then unary - + NOT, then **
// (left-associative). So 1 - 2 + 3 is 1 - (2 + 3) = -4 and 8 / 2 * 2 is 8 / (2 * 2) = 2.
#pragma once

#include <string>
#include <vector>

#include "expr/value.h"

namespace expr {

class CDataValueStorage;
class yy_scan;

// Owned by one evaluation, on its thread.
class CExpressionParser {
 public:
  // stackSize bounds the nesting of the text; deeper nesting reports "Parser stack overflow".
  explicit CExpressionParser(int stackSize = 150);

  // store may be null: then nothing is read or written.
  void bind(CDataValueStorage* store, int evalDepth = 0);
  // While skipping, constructs are parsed and converted but have no effect and read nothing.
  void setSkipping(bool skip) { skip_ = skip; }

  // 0 when the text was accepted, 1 when parsing was aborted. Errors are in the scanner.
  int parse(yy_scan& scanner);

  // The value of the last statement that produced one; integer 0 when none did.
  const CValue& result() const { return result_; }

 private:
  struct Abort {};

  void advance();
  void expect(int token);
  [[noreturn]] void syntaxError();
  void enter();

  void parseList();
  void parseStatement();
  void parseIf();

  CValue parseExpression(int minLevel = 1);
  CValue continueExpression(CValue left, int minLevel);
  CValue parseUnary();
  CValue parsePrimary();
  CValue parseFunction(int function);
  std::vector<CValue> parseArguments(std::size_t minCount, std::size_t maxCount);
  CValue parseParenthesised();

  void assignVariable(const std::string& name, const CValue& value, bool systemRule, const std::string& target);

  int stackSize_;
  int depth_ = 0;
  int evalDepth_ = 0;
  yy_scan* scanner_ = nullptr;
  CDataValueStorage* store_ = nullptr;
  int token_ = 0;
  CValue tokenValue_;
  bool skip_ = false;
  CValue result_;
};

}  // namespace expr
