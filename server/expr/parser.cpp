/*
 * Evaluates a program text while parsing it, by recursive descent over the tokens of a yy_scan
 * scanner. Nothing is built in between: every expression is computed as soon as it is read, and
 * side effects go straight to the bound store. The skip_ flag lets untaken IF branches be parsed
 * for syntax while reads yield defaults and writes do nothing. bind must be called before parse
 * for variables and process data to take effect, since a null store turns every outside access
 * into a default. Errors are reported through the scanner and unwind by throwing Abort, which
 * parse turns into a result of 1.
 */
#include "expr/parser.h"

#include "expr/data_value_storage.h"
#include "expr/scanner.h"
#include "operations.h"

namespace expr {
namespace {

// This is the message reported when an assignment targets a "$" name.
constexpr const char* kReadOnly = "Systemvariablen sind schreibgesch\xFC" "tzt";

std::string text(const CValue& v) { return v.asString(); }

}  // namespace

CExpressionParser::CExpressionParser(int stackSize) : stackSize_(stackSize) {}

void CExpressionParser::bind(CDataValueStorage* store, int evalDepth) {
  store_ = store;
  evalDepth_ = evalDepth;
}

// Returns 0 when the whole text parsed up to T_END and 1 after any reported error, overflow or
// scanner stop. Resetting depth_ here matters because an Abort thrown inside enter-guarded code
// skips the matching decrements.
int CExpressionParser::parse(yy_scan& scanner) {
  scanner_ = &scanner;
  result_ = CValue::makeInteger(0);
  depth_ = 0;
  try {
    advance();
    parseList();
    if (token_ != T_END) syntaxError();
  } catch (const Abort&) {
    return 1;
  }
  return 0;
}

void CExpressionParser::advance() {
  token_ = scanner_->next();
  // Scanner overflow and a stopped scanner end the parse without a syntax message.
  if (token_ == T_OVERFLOW || scanner_->stopped()) throw Abort{};
  if (token_ == T_INTEGER || token_ == T_REAL || token_ == T_STRING || token_ == T_IDENTIFIER || token_ == T_INPUT ||
      token_ == T_INPUT_A || token_ == T_OUTPUT || token_ == T_OUTPUT_A) {
    // Only value-carrying tokens replace tokenValue_, so it keeps the last literal, name or point
    // until the next such token.
    tokenValue_ = std::move(scanner_->value());
  }
}

void CExpressionParser::expect(int token) {
  if (token_ != token) syntaxError();
  advance();
}

void CExpressionParser::syntaxError() {
  scanner_->reportError("Syntaxfehler");
  throw Abort{};
}

void CExpressionParser::enter() {
  // Only parseUnary and parseIf call this, so the limit counts nested unary operands and IF
  // blocks.
  if (++depth_ > stackSize_) {
    scanner_->reportError("Parser stack overflow");
    throw Abort{};
  }
}

// ---- Statements -------------------------------------------------------------------------------

void CExpressionParser::parseList() {
  // A list needs at least one statement. Runs of ";" collapse, and a trailing ";" before ELSE,
  // ELSIF, END_IF or the end is allowed, because the loop stops at any token that cannot start a
  // statement.
  if (!ops::startsStatement(token_)) syntaxError();
  parseStatement();
  while (token_ == ';') {
    while (token_ == ';') advance();
    if (!ops::startsStatement(token_)) break;
    parseStatement();
  }
}

void CExpressionParser::parseStatement() {
  switch (token_) {
    case T_IDENTIFIER: {
      const std::string name = tokenValue_.text;
      advance();
      if (token_ == T_ASSIGN) {
        advance();
        // The base name is passed as the target, so a "$" variable is refused whether or not it is
        // indexed.
        assignVariable(name, parseExpression(), true, name);
        return;
      }
      if (token_ == '[') {
        advance();
        const CValue index = parseExpression();
        expect(']');
        // An indexed name is the text form of the index in brackets, so a[1+1] addresses the
        // variable named "a[2]".
        const std::string element = name + "[" + text(index) + "]";
        if (token_ == T_ASSIGN) {
          advance();
          assignVariable(element, parseExpression(), true, name);
          return;
        }
        // A name that is read rather than assigned becomes the left operand of whatever operators
        // follow, at the lowest level.
        result_ = continueExpression(ops::readVariable(store_, skip_, element), 1);
        return;
      }
      result_ = continueExpression(ops::readVariable(store_, skip_, name), 1);
      return;
    }
    case T_VAR:
    case T_DBFIELD: {
      const bool dbField = token_ == T_DBFIELD;
      advance();
      const std::string name = (dbField ? "DB_" : "") + text(parseParenthesised());
      if (token_ == T_ASSIGN) {
        advance();
        // VAR(...) and DBFIELD(...) names skip the "$" rule, since systemRule is false.
        assignVariable(name, parseExpression(), false, name);
        return;
      }
      result_ = continueExpression(ops::readVariable(store_, skip_, name), 1);
      return;
    }
    case T_OUTPUT:
    case T_OUTPUT_A: {
      const bool analog = token_ == T_OUTPUT_A;
      const int32_t point = tokenValue_.integer;
      advance();
      if (token_ == T_ASSIGN) {
        advance();
        const CValue value = parseExpression();
        // A digital output takes 1 for any nonzero value and 0 otherwise; an analog output's value
        // is evaluated but not stored.
        if (!analog && !skip_ && store_) store_->processData().setOutput(point - 1, value.asInteger() != 0 ? 1 : 0);
        return;
      }
      CValue state = analog ? CValue::makeReal(0)
                            : CValue::makeInteger(skip_ || !store_ ? 0 : store_->processData().getOutput(point - 1));
      result_ = continueExpression(std::move(state), 1);
      return;
    }
    case T_DDE: {
      advance();
      const std::vector<CValue> a = parseArguments(3, 3);
      if (token_ == T_ASSIGN) {
        advance();
        const CValue value = parseExpression();
        if (!skip_ && store_) store_->WriteDdeValue(text(a[0]), text(a[1]), text(a[2]), text(value));
        return;
      }
      result_ = continueExpression(ops::readDde(store_, skip_, a), 1);
      return;
    }
    case T_OPC: {
      advance();
      const std::vector<CValue> a = parseArguments(2, 2);
      if (token_ == T_ASSIGN) {
        advance();
        const CValue value = parseExpression();
        if (!skip_ && store_) store_->WriteOpcValue(text(a[0]), "", text(a[1]), text(value));
        return;
      }
      result_ = continueExpression(ops::readOpc(store_, skip_, a), 1);
      return;
    }
    case T_DDEEXEC: {
      advance();
      const std::vector<CValue> a = parseArguments(3, 3);
      const bool done = !skip_ && store_ && store_->ExecuteDdeCommand(text(a[0]), text(a[1]), text(a[2]));
      result_ = CValue::makeInteger(done ? 1 : 0);
      return;
    }
    case T_CLRVAR: {
      advance();
      const CValue name = parseParenthesised();
      if (!skip_ && store_) store_->RemoveVariable(text(name));
      result_ = CValue::makeInteger(0);
      return;
    }
    case T_IF:
      parseIf();
      return;
    default:
      result_ = parseExpression();
      return;
  }
}

void CExpressionParser::parseIf() {
  enter();
  advance();
  const bool saved = skip_;
  const CValue condition = parseExpression();
  expect(T_THEN);
  // The condition above was evaluated under the enclosing skip_. Example: in IF 0 THEN a ELSIF 1
  // THEN b ELSE c END_IF, a is skipped, the ELSIF condition is evaluated, b runs, and c is
  // skipped.
  bool decided = saved;  // a skipped IF runs none of its branches
  bool run = !decided && condition.asInteger() != 0;
  skip_ = !run;
  parseList();
  decided = decided || run;
  while (token_ == T_ELSIF) {
    advance();
    skip_ = decided;  // once a branch ran, later conditions are not evaluated either
    const CValue next = parseExpression();
    expect(T_THEN);
    run = !decided && next.asInteger() != 0;
    skip_ = !run;
    parseList();
    decided = decided || run;
  }
  if (token_ == T_ELSE) {
    advance();
    skip_ = decided;
    parseList();
  }
  expect(T_END_IF);
  // The enclosing skip state is restored only on a normal end; an Abort leaves it as it was, and
  // skip_ is not reset by parse.
  skip_ = saved;
  --depth_;
}

// ---- Expressions ------------------------------------------------------------------------------

CValue CExpressionParser::parseExpression(int minLevel) { return continueExpression(parseUnary(), minLevel); }

CValue CExpressionParser::continueExpression(CValue left, int minLevel) {
  for (;;) {
    const int op = token_;
    const int level = ops::binaryLevel(op);
    // A level below minLevel returns the left operand so an outer call can apply that operator,
    // which gives precedence climbing.
    if (level == 0 || level < minLevel) return left;
    advance();
    // Parsing the right side at level + 1 stops it at an equal operator, so the same operator
    // groups to the left: 8 / 2 / 2 is 2.
    CValue right = parseExpression(level + 1);
    left = ops::binary(op, left, right);
    // Comparisons do not chain: a = b = c is an error.
    if (ops::isComparison(op) && token_ == op) syntaxError();
  }
}

CValue CExpressionParser::parseUnary() {
  enter();
  CValue value;
  const int op = token_;
  if (op == '-' || op == '+' || op == T_NOT) {
    advance();
    // The operand is parsed above kUnaryLevel, so it still takes **: -2 ** 2 is -4.
    value = parseExpression(ops::kUnaryLevel + 1);
    if (op == '-') {
      // Negation always yields a real, so -3 is the real -3.0; unary + leaves the value untouched.
      value = CValue::makeReal(-value.asReal());
    } else if (op == T_NOT) {
      value = CValue::makeInteger(value.asInteger() == 0 ? 1 : 0);
    }
  } else {
    value = parsePrimary();
  }
  --depth_;
  return value;
}

CValue CExpressionParser::parseParenthesised() {
  expect('(');
  CValue value = parseExpression();
  expect(')');
  return value;
}

CValue CExpressionParser::parsePrimary() {
  switch (token_) {
    case T_INTEGER:
    case T_REAL:
    case T_STRING: {
      CValue value = std::move(tokenValue_);
      advance();
      return value;
    }
    case T_IDENTIFIER: {
      std::string name = std::move(tokenValue_.text);
      advance();
      if (token_ == '[') {
        advance();
        const CValue index = parseExpression();
        expect(']');
        name += "[" + text(index) + "]";
      }
      return ops::readVariable(store_, skip_, name);
    }
    case T_VAR:
    case T_DBFIELD: {
      const bool dbField = token_ == T_DBFIELD;
      advance();
      return ops::readVariable(store_, skip_, (dbField ? "DB_" : "") + text(parseParenthesised()));
    }
    case T_INPUT:
    case T_OUTPUT: {
      const bool input = token_ == T_INPUT;
      const int32_t point = tokenValue_.integer;
      advance();
      if (skip_ || !store_) return CValue::makeInteger(0);
      ProcessData& io = store_->processData();
      return CValue::makeInteger(input ? io.getInput(point - 1) : io.getOutput(point - 1));
    }
    case T_INPUT_A:
    case T_OUTPUT_A:
      advance();
      return CValue::makeReal(0);  // analog points reach no library function
    case '(':
      return parseParenthesised();
    case T_DDE:
      advance();
      return ops::readDde(store_, skip_, parseArguments(3, 3));
    case T_OPC:
      advance();
      return ops::readOpc(store_, skip_, parseArguments(2, 2));
    default:
      // syntaxError throws, so control never leaves this switch without a value.
      if (ops::isFunction(token_)) return parseFunction(token_);
      syntaxError();
  }
}

std::vector<CValue> CExpressionParser::parseArguments(std::size_t minCount, std::size_t maxCount) {
  std::vector<CValue> args;
  expect('(');
  // At least one argument is always required, and a function with minimum 0 still needs one.
  args.push_back(parseExpression());
  while (token_ == ',') {
    // This check comes before the next argument is parsed, so for MID, with at most 3 arguments, a
    // fourth fails at its comma.
    if (args.size() == maxCount) syntaxError();
    advance();
    args.push_back(parseExpression());
  }
  if (args.size() < minCount) syntaxError();
  expect(')');
  return args;
}

CValue CExpressionParser::parseFunction(int function) {
  advance();
  if (function == T_QIMPULSE) {
    // QIMPULSE names its output point itself, not the point's state.
    expect('(');
    // The point must be written as an output token; any expression in its place is a syntax error.
    if (token_ != T_OUTPUT) syntaxError();
    const int32_t point = tokenValue_.integer;
    advance();
    expect(',');
    const int32_t tenths = parseExpression().asInteger();
    expect(')');
    return ops::outputImpulse(store_, skip_, point, tenths);
  }
  const ops::Arity arity = ops::arityOf(function);
  std::vector<CValue> args = parseArguments(arity.min, arity.max);
  return ops::applyFunction(function, args, store_, skip_, evalDepth_);
}

// ---- Variables and process data ---------------------------------------------------------------

void CExpressionParser::assignVariable(const std::string& name, const CValue& value, bool systemRule,
                                       const std::string& target) {
  // Every "$" name is read-only inside expressions; the server sets its own through the store.
  if (systemRule && !target.empty() && target[0] == '$') {
    scanner_->reportError(kReadOnly);
    return;
  }
  // The value is stored as its text form.
  if (!skip_ && store_) store_->SetVariable(name, text(value));
}

}  // namespace expr
