#include "expr/parser.h"

#include <climits>
#include <cmath>
#include <stdexcept>

#include "date_literal.h"
#include "expr/data_value_storage.h"
#include "expr/functions.h"
#include "expr/scanner.h"
#include "foundation/list_utils.h"
#include "foundation/profile.h"
#include "foundation/reg_pattern.h"
#include "platform/text.h"

namespace expr {
namespace {

constexpr const char* kReadOnly = "Systemvariablen sind schreibgesch\xFC" "tzt";

// Binding level of a binary operator, 0 for a token that is none.
int binaryLevel(int token) {
  switch (token) {
    case T_OR: return 1;
    case T_XOR: return 2;
    case T_AND: return 3;
    case T_NE: return 4;
    case '=': return 5;
    case '<': return 6;
    case '>': return 7;
    case T_LE: return 8;
    case T_GE: return 9;
    case '-': return 10;
    case '+': return 11;
    case T_MOD: return 12;
    case '/': return 13;
    case '*': return 14;
    case T_POWER: return 16;
    default: return 0;
  }
}
constexpr int kUnaryLevel = 15;

bool isComparison(int op) { return binaryLevel(op) >= 4 && binaryLevel(op) <= 9; }

bool isDateLiteral(const CValue& v) { return v.isString() && v.text.compare(0, 3, "DT#") == 0; }

// 32-bit arithmetic wraps as the processor's does.
int32_t wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

CValue numeric(int op, const CValue& a, const CValue& b) {
  if (a.isInteger() && b.isInteger()) {
    const int32_t x = a.integer, y = b.integer;
    switch (op) {
      case '+': return CValue::makeInteger(wrap(int64_t{x} + y));
      case '-': return CValue::makeInteger(wrap(int64_t{x} - y));
      case '*': return CValue::makeInteger(wrap(int64_t{x} * y));
      case '/':
        if (y == 0) return CValue::makeInteger(0);
        if (x == INT32_MIN && y == -1) return CValue::makeInteger(INT32_MIN);  // would trap
        return CValue::makeInteger(x / y);
      default: break;
    }
    return CValue::makeInteger(0);
  }
  const double x = a.asReal(), y = b.asReal();
  switch (op) {
    case '+': return CValue::makeReal(x + y);
    case '-': return CValue::makeReal(x - y);
    case '*': return CValue::makeReal(x * y);
    case '/': return CValue::makeReal(y == 0 ? 0.0 : x / y);
    default: break;
  }
  return CValue::makeReal(0);
}

int32_t remainder32(int32_t x, int32_t y) {
  if (y == 0 || y == -1) return 0;  // -1 would trap for INT32_MIN and is 0 for every other value
  return x % y;
}

bool compare(int op, const CValue& a, const CValue& b) {
  int order;
  if ((op == '=' || op == T_NE) && a.isString() && b.isString()) {
    order = a.text.compare(b.text);
  } else if (a.isInteger() && b.isInteger()) {
    order = a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
  } else {
    const double x = a.asReal(), y = b.asReal();
    order = x < y ? -1 : x > y ? 1 : 0;
  }
  switch (op) {
    case '=': return order == 0;
    case T_NE: return order != 0;
    case '<': return order < 0;
    case '>': return order > 0;
    case T_LE: return order <= 0;
    default: return order >= 0;
  }
}

struct Arity {
  std::size_t min;
  std::size_t max;
};

Arity arityOf(int function) {
  switch (function) {
    case T_LEN: case T_UPPERCASE: case T_LOWERCASE: case T_EVAL: case T_PING: case T_DBFIELD: return {1, 1};
    case T_LEFT: case T_RIGHT: case T_FIND: case T_FORMAT: case T_SHL: case T_SHR: case T_DBXML: case T_SNMP:
    case T_DBEXEC: case T_DBWRITE:
      return {2, 2};
    case T_MID: case T_GETCSV: return {2, 3};
    case T_REPLACEALL: case T_REGEXP: case T_SEL: case T_INILOOKUP: case T_DBCOUNT: return {3, 3};
    case T_REPLACE: case T_INIWRITE: case T_DBTABLE: case T_WAKEONLAN: return {4, 4};
    case T_DBUPDATE: return {5, 5};
    case T_CONCAT: return {1, SIZE_MAX};
    case T_FILETEXT: case T_EXECUTE: return {1, 2};
    case T_DBLOOKUP: return {3, 5};
    case T_DBREAD: return {4, 6};
    default: return {0, 0};
  }
}

bool isFunction(int token) { return arityOf(token).max > 0 || token == T_QIMPULSE; }

std::string text(const CValue& v) { return v.asString(); }

}  // namespace

CExpressionParser::CExpressionParser(int stackSize) : stackSize_(stackSize) {}

void CExpressionParser::bind(CDataValueStorage* store, int evalDepth) {
  store_ = store;
  evalDepth_ = evalDepth;
}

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
  if (token_ == T_OVERFLOW || scanner_->stopped()) throw Abort{};
  if (token_ == T_INTEGER || token_ == T_REAL || token_ == T_STRING || token_ == T_IDENTIFIER || token_ == T_INPUT ||
      token_ == T_INPUT_A || token_ == T_OUTPUT || token_ == T_OUTPUT_A) {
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
  if (++depth_ > stackSize_) {
    scanner_->reportError("Parser stack overflow");
    throw Abort{};
  }
}

// ---- Statements -------------------------------------------------------------------------------

bool CExpressionParser::startsExpression(int token) const {
  switch (token) {
    case T_INTEGER: case T_REAL: case T_STRING: case T_IDENTIFIER: case T_VAR: case T_INPUT: case T_INPUT_A:
    case T_OUTPUT: case T_OUTPUT_A: case '(': case '-': case '+': case T_NOT: case T_DDE: case T_OPC:
      return true;
    default: return isFunction(token);
  }
}

bool CExpressionParser::startsStatement(int token) const {
  return token == T_DDEEXEC || token == T_CLRVAR || token == T_IF || startsExpression(token);
}

void CExpressionParser::parseList() {
  if (!startsStatement(token_)) syntaxError();
  parseStatement();
  while (token_ == ';') {
    while (token_ == ';') advance();
    if (!startsStatement(token_)) break;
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
        assignVariable(name, parseExpression(), true, name);
        return;
      }
      if (token_ == '[') {
        advance();
        const CValue index = parseExpression();
        expect(']');
        const std::string element = name + "[" + text(index) + "]";
        if (token_ == T_ASSIGN) {
          advance();
          assignVariable(element, parseExpression(), true, name);
          return;
        }
        result_ = continueExpression(readVariable(element), 1);
        return;
      }
      result_ = continueExpression(readVariable(name), 1);
      return;
    }
    case T_VAR:
    case T_DBFIELD: {
      const bool dbField = token_ == T_DBFIELD;
      advance();
      const std::string name = (dbField ? "DB_" : "") + text(parseParenthesised());
      if (token_ == T_ASSIGN) {
        advance();
        assignVariable(name, parseExpression(), false, name);
        return;
      }
      result_ = continueExpression(readVariable(name), 1);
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
      result_ = continueExpression(readDde(a), 1);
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
      result_ = continueExpression(readOpc(a), 1);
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
  skip_ = saved;
  --depth_;
}

// ---- Expressions ------------------------------------------------------------------------------

CValue CExpressionParser::parseExpression(int minLevel) { return continueExpression(parseUnary(), minLevel); }

CValue CExpressionParser::continueExpression(CValue left, int minLevel) {
  for (;;) {
    const int op = token_;
    const int level = binaryLevel(op);
    if (level == 0 || level < minLevel) return left;
    advance();
    CValue right = parseExpression(level + 1);
    left = binary(op, std::move(left), std::move(right));
    // Comparisons do not chain: a = b = c is an error.
    if (isComparison(op) && token_ == op) syntaxError();
  }
}

CValue CExpressionParser::parseUnary() {
  enter();
  CValue value;
  const int op = token_;
  if (op == '-' || op == '+' || op == T_NOT) {
    advance();
    value = parseExpression(kUnaryLevel + 1);
    if (op == '-') {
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
      return readVariable(name);
    }
    case T_VAR:
    case T_DBFIELD: {
      const bool dbField = token_ == T_DBFIELD;
      advance();
      return readVariable((dbField ? "DB_" : "") + text(parseParenthesised()));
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
      return readDde(parseArguments(3, 3));
    case T_OPC:
      advance();
      return readOpc(parseArguments(2, 2));
    default:
      if (isFunction(token_)) return parseFunction(token_);
      syntaxError();
  }
}

std::vector<CValue> CExpressionParser::parseArguments(std::size_t minCount, std::size_t maxCount) {
  std::vector<CValue> args;
  expect('(');
  args.push_back(parseExpression());
  while (token_ == ',') {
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
    if (token_ != T_OUTPUT) syntaxError();
    const int32_t point = tokenValue_.integer;
    advance();
    expect(',');
    const int32_t tenths = parseExpression().asInteger();
    expect(')');
    if (skip_ || !store_) return CValue::makeInteger(0);
    ProcessData& io = store_->processData();
    const int32_t before = io.getOutput(point - 1);
    // Tenths of a second; a negative time switches the output off for that long.
    const int64_t ms = int64_t{tenths} * 100;
    io.setOutputImpulse(point - 1, tenths >= 0 ? 1 : 0, wrap(tenths >= 0 ? ms : -ms));
    return CValue::makeInteger(before);
  }
  const Arity arity = arityOf(function);
  std::vector<CValue> args = parseArguments(arity.min, arity.max);
  return applyFunction(function, args);
}

CValue CExpressionParser::applyFunction(int function, std::vector<CValue>& args) {
  auto str = [&](std::size_t i) { return text(args[i]); };
  auto num = [&](std::size_t i) { return args[i].asInteger(); };
  const bool act = !skip_ && store_;
  switch (function) {
    case T_LEN: return CValue::makeInteger(static_cast<int32_t>(str(0).size()));
    case T_LEFT: return CValue::makeString(leftText(str(0), num(1)));
    case T_RIGHT: return CValue::makeString(rightText(str(0), num(1)));
    case T_MID:
      return CValue::makeString(args.size() > 2 ? midText(str(0), num(1), num(2)) : midText(str(0), num(1)));
    case T_CONCAT: {
      std::string joined;
      for (const CValue& arg : args) joined += text(arg);
      return CValue::makeString(std::move(joined));
    }
    case T_FIND: return CValue::makeInteger(findText(str(0), str(1)));
    case T_REPLACE: return CValue::makeString(replaceText(str(0), str(1), num(2), num(3)));
    case T_REPLACEALL: return CValue::makeString(replaceAllText(str(0), str(1), str(2)));
    case T_UPPERCASE: return CValue::makeString(platform::toUpper1252(str(0)));
    case T_LOWERCASE: return CValue::makeString(platform::toLower1252(str(0)));
    case T_FORMAT: return CValue::makeString(formatPicture(args[0].asReal(), str(1)));
    case T_GETCSV: {
      char separator = ',';
      if (args.size() > 2) {
        const std::string sep = str(2);
        if (sep.empty()) {
          if (skip_) return CValue::makeString("");
          throw std::invalid_argument("");  // ends the evaluation as an internal error
        }
        separator = sep[0];
      }
      return CValue::makeString(GetListItem(str(0), num(1), separator, true));
    }
    case T_REGEXP: {
      CRegPattern pattern(str(1).c_str(), false);
      if (!pattern.IsValid()) return CValue::makeString("?REGEXP?");
      const std::string subject = str(0);
      if (!pattern.Match(subject.c_str())) return CValue::makeString("");
      return CValue::makeString(pattern.Substitute(str(2).c_str()));
    }
    case T_SEL: return num(0) != 0 ? std::move(args[1]) : std::move(args[2]);
    case T_SHL: return CValue::makeInteger(static_cast<int32_t>(static_cast<uint32_t>(num(0)) << (num(1) & 31)));
    case T_SHR: return CValue::makeInteger(static_cast<int32_t>(static_cast<uint32_t>(num(0)) >> (num(1) & 31)));
    case T_INILOOKUP: {
      if (!act) return CValue::makeString("");
      CProfile profile(str(1).c_str());
      CSection section(&profile, str(0).c_str());
      std::string value;
      section.GetString(str(2).c_str(), value, "");
      return CValue::makeString(std::move(value));
    }
    case T_INIWRITE: {
      if (!act) return CValue::makeInteger(0);
      CProfile profile(str(0).c_str());
      CSection section(&profile, str(1).c_str());
      return CValue::makeInteger(section.WriteString(str(2).c_str(), str(3).c_str(), nullptr) ? 1 : 0);
    }
    case T_FILETEXT:
      if (!act) return CValue::makeString("");
      return CValue::makeString(fileText(str(0), args.size() > 1 ? num(1) : kFileTextFirstLine));
    case T_EXECUTE:
      if (!act) return CValue::makeInteger(0);
      return CValue::makeInteger(executeCommand(str(0), args.size() > 1 ? num(1) : 5));
    case T_EVAL:
      if (!act) return CValue::makeString("");
      return CValue::makeString(store_->evaluateNested(str(0), evalDepth_ + 1));
    case T_DBEXEC: case T_DBWRITE: case T_DBCOUNT: case T_DBUPDATE: case T_WAKEONLAN:
      return CValue::makeInteger(0);
    default:  // DBLOOKUP, DBREAD, DBTABLE, DBXML, PING, SNMP: reserved, without effect
      return CValue::makeString("");
  }
}

CValue CExpressionParser::binary(int op, CValue a, CValue b) {
  switch (op) {
    case '+':
      if (isDateLiteral(a)) {
        std::string date;
        if (addSecondsToDateLiteral(a.text, b.asInteger(), date)) return CValue::makeString(std::move(date));
      }
      return numeric(op, a, b);
    case '-':
      if (isDateLiteral(a) && isDateLiteral(b)) {
        int32_t seconds = 0;
        if (subtractDateLiterals(a.text, b.text, seconds)) return CValue::makeInteger(seconds);
      }
      return numeric(op, a, b);
    case '*':
    case '/':
      return numeric(op, a, b);
    case T_MOD:
      if (a.isInteger() && b.isInteger()) return CValue::makeInteger(remainder32(a.integer, b.integer));
      return CValue::makeReal(remainder32(a.asInteger(), b.asInteger()));
    case T_POWER: return CValue::makeReal(std::pow(a.asReal(), b.asReal()));
    case T_AND: return CValue::makeInteger(a.asInteger() & b.asInteger());
    case T_OR: return CValue::makeInteger(a.asInteger() | b.asInteger());
    case T_XOR: return CValue::makeInteger(a.asInteger() ^ b.asInteger());
    default: return CValue::makeInteger(compare(op, a, b) ? 1 : 0);
  }
}

// ---- Variables and process data ---------------------------------------------------------------

CValue CExpressionParser::readVariable(const std::string& name) {
  if (skip_ || !store_) return CValue::makeInteger(0);
  std::string value;
  store_->GetValue(name, value);  // a name that is not found reads as the empty text
  return CValue::makeString(std::move(value));
}

void CExpressionParser::assignVariable(const std::string& name, const CValue& value, bool systemRule,
                                       const std::string& target) {
  // Every "$" name is read-only inside expressions; the server sets its own through the store.
  if (systemRule && !target.empty() && target[0] == '$') {
    scanner_->reportError(kReadOnly);
    return;
  }
  if (!skip_ && store_) store_->SetVariable(name, text(value));
}

// DDE(service, topic, item): the empty text when the item cannot be read.
CValue CExpressionParser::readDde(const std::vector<CValue>& a) {
  std::string value;
  if (!skip_ && store_ && !store_->ReadDdeValue(text(a[0]), text(a[1]), text(a[2]), value)) value.clear();
  return CValue::makeString(std::move(value));
}

// OPC(server, item) on the local computer: the empty text when the item cannot be read.
CValue CExpressionParser::readOpc(const std::vector<CValue>& a) {
  std::string value;
  if (!skip_ && store_ && !store_->ReadOpcValue(text(a[0]), "", text(a[1]), value)) value.clear();
  return CValue::makeString(std::move(value));
}

}  // namespace expr
