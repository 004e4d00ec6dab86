#include "compiled_expression.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "date_literal.h"
#include "expr/data_value_storage.h"
#include "expr/parser.h"
#include "expr/scanner.h"
#include "operations.h"
#include "platform/text.h"

namespace expr {
namespace {

// As the parser's stack: deeper nesting is an error of the text, which the parse reports.
constexpr int kParserStack = 150;
// Chains of one operator ("a + b + c + ...") nest the tree without nesting the parse; a tree
// deeper than this is not compiled, so that evaluating it cannot run out of stack.
constexpr int kMaxTreeDepth = 256;
// The most arguments of a built-in function other than CONCAT.
constexpr std::size_t kMaxArguments = 6;

struct Fail {};

bool isNumber(const CValue& v) { return v.isInteger() || v.isReal(); }

}  // namespace

struct CompiledExpression::Node {
  enum Kind : uint8_t {
    // Statements.
    List,           // kids: the statements
    AssignName,     // text := kids[0]
    AssignElement,  // text[kids[0]] := kids[1]
    AssignVar,      // VAR(kids[0]) := kids[1], text "DB_" for DBFIELD
    SetOutput,      // %QXpoint := kids[0] (analog: no effect)
    WriteDde,       // DDE(kids[0..2]) := kids[3]
    WriteOpc,       // OPC(kids[0..1]) := kids[2]
    DdeExec,        // DDEEXEC(kids[0..2])
    ClrVar,         // CLRVAR(kids[0])
    If,             // kids: condition, branch, condition, branch, ... [, else branch]; op: 1 with ELSE
    Value,          // the statement's value is the result: kids[0]
    // Expressions.
    Constant,     // value; text is its text when hasText
    Now,          // DT#NOW: the time of the evaluation
    Variable,     // text
    Element,      // text[kids[0]]
    VarRead,      // VAR(kids[0]), text "DB_" for DBFIELD
    Input,        // %IXpoint
    Output,       // %QXpoint
    AnalogPoint,  // %IApoint, %QApoint
    Negate,       // - kids[0]
    Not,          // NOT kids[0]
    Binary,       // kids[0] op kids[1]
    Function,     // op(kids...)
    Impulse,      // QIMPULSE(%QXpoint, kids[0])
    DdeRead,      // DDE(kids[0..2])
    OpcRead,      // OPC(kids[0..1])
  };

  Kind kind;
  bool hasText = false;
  bool analog = false;
  int op = 0;
  int32_t point = 0;
  int depth = 1;
  CValue value{};
  std::string text{};
  std::vector<int> kids{};
};

CompiledExpression::CompiledExpression() = default;
CompiledExpression::~CompiledExpression() = default;

// ---- Building: the parser's grammar, producing nodes instead of values -------------------------

class CompiledExpression::Builder {
 public:
  Builder(std::string_view text, std::vector<Node>& nodes) : text_(text), scanner_(text.size() * 2 + 4), nodes_(nodes) {
    scanner_.bind(text);
  }

  int build() {
    advance();
    const int root = parseList();
    if (token_ != T_END || scanner_.hasError()) throw Fail{};
    return root;
  }

 private:
  using Kind = Node::Kind;

  int add(Node node) {
    for (int kid : node.kids) node.depth = std::max(node.depth, nodes_[kid].depth + 1);
    if (node.depth > kMaxTreeDepth) throw Fail{};
    nodes_.push_back(std::move(node));
    return static_cast<int>(nodes_.size()) - 1;
  }
  int add(Kind kind, std::vector<int> kids = {}, std::string text = {}) {
    Node node{.kind = kind};
    node.kids = std::move(kids);
    node.text = std::move(text);
    return add(std::move(node));
  }
  int constant(CValue value) {
    Node node{.kind = Kind::Constant};
    // Integers and texts have one text whatever the locale; a real's depends on it.
    node.hasText = !value.isReal();
    if (node.hasText) node.text = value.asString();
    node.value = std::move(value);
    return add(std::move(node));
  }
  const Node& at(int id) const { return nodes_[static_cast<std::size_t>(id)]; }
  bool isConstant(int id) const { return at(id).kind == Kind::Constant; }

  void advance() {
    token_ = scanner_.next();
    if (token_ == T_OVERFLOW || scanner_.stopped()) throw Fail{};
    if (token_ == T_INTEGER || token_ == T_REAL || token_ == T_STRING || token_ == T_IDENTIFIER ||
        token_ == T_INPUT || token_ == T_INPUT_A || token_ == T_OUTPUT || token_ == T_OUTPUT_A) {
      tokenValue_ = std::move(scanner_.value());
    }
  }
  void expect(int token) {
    if (token_ != token) throw Fail{};
    advance();
  }
  void enter() {
    if (++depth_ > kParserStack) throw Fail{};
  }

  // ---- Statements

  int parseList() {
    if (!ops::startsStatement(token_)) throw Fail{};
    std::vector<int> statements{parseStatement()};
    while (token_ == ';') {
      while (token_ == ';') advance();
      if (!ops::startsStatement(token_)) break;
      statements.push_back(parseStatement());
    }
    return add(Kind::List, std::move(statements));
  }

  int parseStatement() {
    switch (token_) {
      case T_IDENTIFIER: {
        std::string name = tokenValue_.text;
        advance();
        // Every "$" name is read-only inside expressions: an error of the text.
        const bool readOnly = name[0] == '$';
        if (token_ == T_ASSIGN) {
          advance();
          const int value = parseExpression();
          if (readOnly) throw Fail{};
          return add(Kind::AssignName, {value}, std::move(name));
        }
        if (token_ == '[') {
          advance();
          const int index = parseExpression();
          expect(']');
          if (token_ == T_ASSIGN) {
            advance();
            const int value = parseExpression();
            if (readOnly) throw Fail{};
            return add(Kind::AssignElement, {index, value}, std::move(name));
          }
          return statementValue(continueExpression(element(std::move(name), index), 1));
        }
        return statementValue(continueExpression(add(Kind::Variable, {}, std::move(name)), 1));
      }
      case T_VAR:
      case T_DBFIELD: {
        std::string prefix = token_ == T_DBFIELD ? "DB_" : "";
        advance();
        const int name = parseParenthesised();
        if (token_ == T_ASSIGN) {
          advance();
          return add(Kind::AssignVar, {name, parseExpression()}, std::move(prefix));
        }
        return statementValue(continueExpression(add(Kind::VarRead, {name}, std::move(prefix)), 1));
      }
      case T_OUTPUT:
      case T_OUTPUT_A: {
        const bool analog = token_ == T_OUTPUT_A;
        const int32_t point = tokenValue_.integer;
        advance();
        if (token_ == T_ASSIGN) {
          advance();
          Node node{.kind = Kind::SetOutput, .analog = analog, .point = point};
          node.kids = {parseExpression()};
          return add(std::move(node));
        }
        return statementValue(continueExpression(ioPoint(analog ? Kind::AnalogPoint : Kind::Output, point), 1));
      }
      case T_DDE:
      case T_OPC: {
        const bool dde = token_ == T_DDE;
        advance();
        std::vector<int> args = dde ? parseArguments(3, 3) : parseArguments(2, 2);
        if (token_ == T_ASSIGN) {
          advance();
          args.push_back(parseExpression());
          return add(dde ? Kind::WriteDde : Kind::WriteOpc, std::move(args));
        }
        return statementValue(continueExpression(add(dde ? Kind::DdeRead : Kind::OpcRead, std::move(args)), 1));
      }
      case T_DDEEXEC:
        advance();
        return add(Kind::DdeExec, parseArguments(3, 3));
      case T_CLRVAR:
        advance();
        return add(Kind::ClrVar, {parseParenthesised()});
      case T_IF:
        return parseIf();
      default:
        return statementValue(parseExpression());
    }
  }

  int statementValue(int expression) { return add(Kind::Value, {expression}); }

  int parseIf() {
    enter();
    advance();
    std::vector<int> parts{parseExpression()};
    expect(T_THEN);
    parts.push_back(parseList());
    while (token_ == T_ELSIF) {
      advance();
      parts.push_back(parseExpression());
      expect(T_THEN);
      parts.push_back(parseList());
    }
    Node node{.kind = Kind::If};
    if (token_ == T_ELSE) {
      advance();
      parts.push_back(parseList());
      node.op = 1;
    }
    expect(T_END_IF);
    --depth_;
    node.kids = std::move(parts);
    return add(std::move(node));
  }

  // ---- Expressions

  int parseExpression(int minLevel = 1) { return continueExpression(parseUnary(), minLevel); }

  int continueExpression(int left, int minLevel) {
    for (;;) {
      const int op = token_;
      const int level = ops::binaryLevel(op);
      if (level == 0 || level < minLevel) return left;
      advance();
      const int right = parseExpression(level + 1);
      left = binary(op, left, right);
      if (ops::isComparison(op) && token_ == op) throw Fail{};  // comparisons do not chain
    }
  }

  // Operators on numbers alone are worked out here: they read nothing and give the same value
  // every time. Texts are left alone, since reading a number from a text follows the user's
  // decimal separator, and a text may be a date literal.
  int binary(int op, int left, int right) {
    if (isConstant(left) && isConstant(right) && isNumber(at(left).value) && isNumber(at(right).value)) {
      return constant(ops::binary(op, at(left).value, at(right).value));
    }
    Node node{.kind = Kind::Binary, .op = op};
    node.kids = {left, right};
    return add(std::move(node));
  }

  int parseUnary() {
    enter();
    int id;
    const int op = token_;
    if (op == '-' || op == '+' || op == T_NOT) {
      advance();
      id = parseExpression(ops::kUnaryLevel + 1);
      if (op != '+') {
        if (isConstant(id) && isNumber(at(id).value)) {
          const CValue& v = at(id).value;
          id = constant(op == '-' ? CValue::makeReal(-v.asReal()) : CValue::makeInteger(v.asInteger() == 0 ? 1 : 0));
        } else {
          id = add(op == '-' ? Kind::Negate : Kind::Not, {id});
        }
      }
    } else {
      id = parsePrimary();
    }
    --depth_;
    return id;
  }

  int parseParenthesised() {
    expect('(');
    const int id = parseExpression();
    expect(')');
    return id;
  }

  int ioPoint(Kind kind, int32_t point) {
    Node node{.kind = kind, .point = point};
    return add(std::move(node));
  }

  // name[index]; with an index known here, the element is read like any variable.
  int element(std::string name, int index) {
    if (isConstant(index) && at(index).hasText) {
      return add(Kind::Variable, {}, name + "[" + at(index).text + "]");
    }
    return add(Kind::Element, {index}, std::move(name));
  }

  int parsePrimary() {
    switch (token_) {
      case T_INTEGER:
      case T_REAL:
      case T_STRING: {
        const bool now = token_ == T_STRING && text_.substr(scanner_.tokenStart(), 6) == "DT#NOW";
        const int id = now ? add(Kind::Now) : constant(std::move(tokenValue_));
        advance();
        return id;
      }
      case T_IDENTIFIER: {
        std::string name = std::move(tokenValue_.text);
        advance();
        if (token_ != '[') return add(Kind::Variable, {}, std::move(name));
        advance();
        const int index = parseExpression();
        expect(']');
        return element(std::move(name), index);
      }
      case T_VAR:
      case T_DBFIELD: {
        std::string prefix = token_ == T_DBFIELD ? "DB_" : "";
        advance();
        return add(Kind::VarRead, {parseParenthesised()}, std::move(prefix));
      }
      case T_INPUT:
      case T_OUTPUT: {
        const Kind kind = token_ == T_INPUT ? Kind::Input : Kind::Output;
        const int32_t point = tokenValue_.integer;
        advance();
        return ioPoint(kind, point);
      }
      case T_INPUT_A:
      case T_OUTPUT_A:
        advance();
        return ioPoint(Kind::AnalogPoint, 0);
      case '(':
        return parseParenthesised();
      case T_DDE:
        advance();
        return add(Kind::DdeRead, parseArguments(3, 3));
      case T_OPC:
        advance();
        return add(Kind::OpcRead, parseArguments(2, 2));
      default:
        if (ops::isFunction(token_)) return parseFunction(token_);
        throw Fail{};
    }
  }

  std::vector<int> parseArguments(std::size_t minCount, std::size_t maxCount) {
    std::vector<int> args;
    expect('(');
    args.push_back(parseExpression());
    while (token_ == ',') {
      if (args.size() == maxCount) throw Fail{};
      advance();
      args.push_back(parseExpression());
    }
    if (args.size() < minCount) throw Fail{};
    expect(')');
    return args;
  }

  int parseFunction(int function) {
    advance();
    if (function == T_QIMPULSE) {
      expect('(');
      if (token_ != T_OUTPUT) throw Fail{};
      const int32_t point = tokenValue_.integer;
      advance();
      expect(',');
      Node node{.kind = Kind::Impulse, .point = point};
      node.kids = {parseExpression()};
      expect(')');
      return add(std::move(node));
    }
    const ops::Arity arity = ops::arityOf(function);
    Node node{.kind = Kind::Function, .op = function};
    node.kids = parseArguments(arity.min, arity.max);
    if (function != T_CONCAT && node.kids.size() > kMaxArguments) throw Fail{};
    return add(std::move(node));
  }

  std::string_view text_;
  yy_scan scanner_;
  std::vector<Node>& nodes_;
  int token_ = 0;
  CValue tokenValue_;
  int depth_ = 0;
};

// ---- Purity: what a run can reach, decided once per tree -----------------------------------------

namespace {

// The type of a node's value as far as it is known when building; Unknown may be any of them.
enum class Shape : uint8_t { Integer, Real, Text, Unknown };

// asString of an integer or a text neither formats a real nor reads the locale.
bool textFree(Shape s) { return s == Shape::Integer || s == Shape::Text; }
// asReal of an integer or a real reads no text with the user's decimal separator. (asInteger of
// any value is free: a text is read with strtoll.)
bool realFree(Shape s) { return s == Shape::Integer || s == Shape::Real; }

// A name that GetValue finds among the variables or in the environment and nowhere else: no
// system variable, no DDE or OPC reference form, no name another part of the store treats apart.
bool plainName(std::string_view name) {
  return name.empty() || (name[0] != '$' && name.find_first_of("|:(") == std::string_view::npos);
}

// Argument kinds of the built-in functions that only work on their arguments: 't' read as text,
// 'n' read as a number (asInteger), 'a' handed on as it is. Null for every other function.
const char* pureSignature(int function) {
  switch (function) {
    case T_LEN: case T_UPPERCASE: case T_LOWERCASE: return "t";
    case T_LEFT: case T_RIGHT: return "tn";
    case T_MID: case T_GETCSV: return function == T_MID ? "tnn" : "tnt";
    case T_FIND: return "tt";
    case T_REPLACE: return "ttnn";
    case T_REPLACEALL: return "ttt";
    case T_SEL: return "naa";
    case T_SHL: case T_SHR: return "nn";
    default: return nullptr;  // CONCAT is taken apart; the rest read files, programs, the locale...
  }
}

Shape shapeOf(const CValue& v) {
  return v.isInteger() ? Shape::Integer : v.isReal() ? Shape::Real : Shape::Text;
}

}  // namespace

bool CompiledExpression::classify() const {
  struct Facts {
    bool pure;
    Shape shape;
  };
  std::vector<Facts> facts(nodes_.size(), Facts{false, Shape::Unknown});
  // Kids come before their parents, so one pass in order sees every kid decided.
  for (std::size_t id = 0; id < nodes_.size(); ++id) {
    const Node& node = nodes_[id];
    const auto kid = [&](std::size_t i) -> const Facts& { return facts[static_cast<std::size_t>(node.kids[i])]; };
    bool kidsPure = true;
    for (int k : node.kids) kidsPure = kidsPure && facts[static_cast<std::size_t>(k)].pure;
    Facts& f = facts[id];
    f = Facts{false, Shape::Unknown};
    if (!kidsPure) continue;
    switch (node.kind) {
      case Node::List:
      case Node::If:  // conditions are read with asInteger
      case Node::Value:  // the result leaves the store as it is; the caller converts it
        f.pure = true;
        break;
      case Node::AssignName: f.pure = textFree(kid(0).shape); break;
      case Node::AssignElement: f.pure = textFree(kid(0).shape) && textFree(kid(1).shape); break;
      case Node::AssignVar: {
        const Node& name = nodes_[static_cast<std::size_t>(node.kids[0])];
        const bool known = !node.text.empty() || (name.kind == Node::Constant && name.hasText && plainName(name.text));
        f.pure = known && textFree(kid(0).shape) && textFree(kid(1).shape);
        break;
      }
      case Node::Constant: f = Facts{true, shapeOf(node.value)}; break;
      case Node::AnalogPoint: f = Facts{true, Shape::Real}; break;
      case Node::Variable: f = Facts{plainName(node.text), Shape::Text}; break;
      case Node::Negate: f = Facts{realFree(kid(0).shape), Shape::Real}; break;
      case Node::Not: f = Facts{true, Shape::Integer}; break;
      case Node::Binary: {
        const Shape a = kid(0).shape, b = kid(1).shape;
        switch (node.op) {
          case '+': case '-': case '*': case '/':  // a text on the left may be a date literal
            f = Facts{realFree(a) && realFree(b), a == Shape::Integer && b == Shape::Integer ? Shape::Integer : Shape::Real};
            break;
          case T_POWER: f = Facts{realFree(a) && realFree(b), Shape::Real}; break;
          case T_MOD: {
            const Shape both = a == Shape::Integer && b == Shape::Integer ? Shape::Integer : Shape::Real;
            f = Facts{true, a == Shape::Unknown || b == Shape::Unknown ? Shape::Unknown : both};
            break;
          }
          case T_AND: case T_OR: case T_XOR: f = Facts{true, Shape::Integer}; break;
          default: {  // comparisons
            const bool texts = (node.op == '=' || node.op == T_NE) && a == Shape::Text && b == Shape::Text;
            f = Facts{texts || (realFree(a) && realFree(b)), Shape::Integer};
            break;
          }
        }
        break;
      }
      case Node::Function: {
        if (node.op == T_CONCAT) {
          f = Facts{true, Shape::Text};
          for (std::size_t i = 0; i < node.kids.size(); ++i) f.pure = f.pure && textFree(kid(i).shape);
          break;
        }
        const char* signature = pureSignature(node.op);
        if (signature == nullptr) break;
        if (node.op == T_GETCSV && node.kids.size() > 2) {
          // An empty separator ends the evaluation with an error, which a pure run never sets.
          const Node& separator = nodes_[static_cast<std::size_t>(node.kids[2])];
          if (separator.kind != Node::Constant || !separator.hasText || separator.text.empty()) break;
        }
        f.pure = true;
        for (std::size_t i = 0; i < node.kids.size(); ++i) {
          if (signature[i] == 't') f.pure = f.pure && textFree(kid(i).shape);
        }
        switch (node.op) {
          case T_LEN: case T_FIND: case T_SHL: case T_SHR: f.shape = Shape::Integer; break;
          case T_SEL: f.shape = kid(1).shape == kid(2).shape ? kid(1).shape : Shape::Unknown; break;
          default: f.shape = Shape::Text; break;
        }
        break;
      }
      default:  // outputs, inputs, DDE, OPC, CLRVAR, the clock, names made while running
        break;
    }
  }
  return facts[static_cast<std::size_t>(root_)].pure;
}

std::unique_ptr<CompiledExpression> CompiledExpression::compile(std::string_view text) {
  std::unique_ptr<CompiledExpression> compiled(new CompiledExpression);
  try {
    compiled->root_ = Builder(text, compiled->nodes_).build();
  } catch (const Fail&) {
    return nullptr;
  }
  // The parse itself must find no error either, reading and starting nothing: what it rejects is
  // always left to it.
  yy_scan scanner(text.size() * 2 + 4);
  scanner.bind(text);
  CExpressionParser parser(kParserStack);
  parser.bind(nullptr);
  parser.setSkipping(true);
  if (parser.parse(scanner) != 0 || scanner.hasError()) return nullptr;
  compiled->pure_ = compiled->classify();
  return compiled;
}

// ---- Running: what the parser does on recognising each construct, in the same order ------------

class CompiledExpression::Runner {
 public:
  // locked: the caller holds the store's value lock and the tree is pure.
  Runner(const std::vector<Node>& nodes, CDataValueStorage& store, int depth, CValue& result, bool locked)
      : result(result), nodes_(nodes), store_(store), depth_(depth), locked_(locked) {}

  void statements(const Node& list) {
    for (int id : list.kids) statement(at(id));
  }

  CValue& result;

 private:
  using Kind = Node::Kind;

  const Node& at(int id) const { return nodes_[static_cast<std::size_t>(id)]; }
  const Node& kid(const Node& node, std::size_t i) const { return at(node.kids[i]); }

  void statement(const Node& node) {
    switch (node.kind) {
      case Kind::AssignName: {
        std::string scratch;
        const std::string_view value = textOf(kid(node, 0), scratch, false);
        if (!skip_) setVariable(node.text, value, true);
        return;
      }
      case Kind::AssignElement: {
        std::string scratch;
        const std::string name = elementName(node.text, kid(node, 0));
        const std::string_view value = textOf(kid(node, 1), scratch, false);
        if (!skip_) setVariable(name, value, false);
        return;
      }
      case Kind::AssignVar: {
        std::string scratch;
        const std::string name = node.text + std::string(textOf(kid(node, 0), scratch));
        const std::string_view value = textOf(kid(node, 1), scratch, false);
        if (!skip_) setVariable(name, value, false);
        return;
      }
      case Kind::SetOutput: {
        const CValue value = eval(kid(node, 0));
        if (!node.analog && !skip_) store_.processData().setOutput(node.point - 1, value.asInteger() != 0 ? 1 : 0);
        return;
      }
      case Kind::WriteDde:
      case Kind::WriteOpc: {
        std::array<CValue, 4> a;
        for (std::size_t i = 0; i < node.kids.size(); ++i) a[i] = eval(kid(node, i));
        if (skip_) return;
        if (node.kind == Kind::WriteDde) {
          store_.WriteDdeValue(a[0].asString(), a[1].asString(), a[2].asString(), a[3].asString());
        } else {
          store_.WriteOpcValue(a[0].asString(), "", a[1].asString(), a[2].asString());
        }
        return;
      }
      case Kind::DdeExec: {
        std::array<CValue, 3> a;
        for (std::size_t i = 0; i < 3; ++i) a[i] = eval(kid(node, i));
        const bool done = !skip_ && store_.ExecuteDdeCommand(a[0].asString(), a[1].asString(), a[2].asString());
        result = CValue::makeInteger(done ? 1 : 0);
        return;
      }
      case Kind::ClrVar: {
        const std::string name = eval(kid(node, 0)).asString();
        if (!skip_) store_.RemoveVariable(name);
        result = CValue::makeInteger(0);
        return;
      }
      case Kind::If:
        conditional(node);
        return;
      case Kind::Value:
        evalInto(kid(node, 0), result);
        return;
      default:
        return;
    }
  }

  // As the parse: the branches not taken are still read (skipping), so the last statement of the
  // text gives the result even in a branch that did not run.
  void conditional(const Node& node) {
    const bool saved = skip_;
    bool decided = saved;  // a skipped IF runs none of its branches
    const std::size_t pairs = node.kids.size() / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
      skip_ = decided;  // once a branch ran, later conditions are only read
      const CValue condition = eval(kid(node, 2 * i));
      const bool run = !decided && condition.asInteger() != 0;
      skip_ = !run;
      statements(kid(node, 2 * i + 1));
      decided = decided || run;
    }
    if (node.op == 1) {
      skip_ = decided;
      statements(kid(node, node.kids.size() - 1));
    }
    skip_ = saved;
  }

  CValue eval(const Node& node) {
    switch (node.kind) {
      case Kind::Constant: return node.value;
      case Kind::Now: return CValue::makeString(currentDateLiteral());
      case Kind::Variable:
        if (locked_ && !skip_) {
          CValue value = CValue::makeString({});
          const std::string_view text = readLocked(node.text, value.text);
          if (text.data() != value.text.data()) value.text.assign(text);
          return value;
        }
        return ops::readVariable(&store_, skip_, node.text);
      case Kind::Element: return ops::readVariable(&store_, skip_, elementName(node.text, kid(node, 0)));
      case Kind::VarRead: {
        std::string scratch;
        return ops::readVariable(&store_, skip_, node.text + std::string(textOf(kid(node, 0), scratch)));
      }
      case Kind::Input:
      case Kind::Output: {
        if (skip_) return CValue::makeInteger(0);
        ProcessData& io = store_.processData();
        return CValue::makeInteger(node.kind == Kind::Input ? io.getInput(node.point - 1) : io.getOutput(node.point - 1));
      }
      case Kind::AnalogPoint: return CValue::makeReal(0);  // analog points reach no library function
      case Kind::Negate: return CValue::makeReal(-eval(kid(node, 0)).asReal());
      case Kind::Not: return CValue::makeInteger(eval(kid(node, 0)).asInteger() == 0 ? 1 : 0);
      case Kind::Binary: {
        CValue a, b;
        const CValue& left = operand(kid(node, 0), a);
        const CValue& right = operand(kid(node, 1), b);
        return ops::binary(node.op, left, right);
      }
      case Kind::Function: return node.op == T_CONCAT ? concat(node) : function(node);
      case Kind::Impulse: {
        const int32_t tenths = eval(kid(node, 0)).asInteger();
        return ops::outputImpulse(&store_, skip_, node.point, tenths);
      }
      case Kind::DdeRead:
      case Kind::OpcRead: return processData(node);
      default: return CValue::makeInteger(0);
    }
  }

  // A constant as it is, anything else evaluated into scratch.
  const CValue& operand(const Node& node, CValue& scratch) {
    if (node.kind == Kind::Constant) return node.value;
    scratch = eval(node);
    return scratch;
  }

  // The value as text: a constant's without copying it, anything else through scratch. With
  // fleeting, a variable's text may be seen in place inside the store (locked runs): the caller
  // uses it before the store changes.
  std::string_view textOf(const Node& node, std::string& scratch, bool fleeting = true) {
    if (node.kind == Kind::Constant && node.hasText) return node.text;
    if (node.kind == Kind::Variable && !skip_) {
      if (locked_) {
        const std::string_view text = readLocked(node.text, scratch);
        if (fleeting || text.data() == scratch.data()) return text;
        scratch.assign(text);
        return scratch;
      }
      scratch.clear();
      store_.GetValue(node.text, scratch);  // a name that is not found reads as the empty text
      return scratch;
    }
    CValue value = eval(node);
    scratch = value.isString() ? std::move(value.text) : value.asString();
    return scratch;
  }

  std::string elementName(const std::string& name, const Node& index) {
    std::string scratch;
    const std::string_view text = textOf(index, scratch);
    std::string element;
    element.reserve(name.size() + text.size() + 2);
    element.append(name).append(1, '[').append(text).append(1, ']');
    return element;
  }

  // A statement's value straight into the result: no copy of the text on the way.
  void evalInto(const Node& node, CValue& out) {
    if (node.kind == Kind::Function && node.op == T_CONCAT) {
      concatInto(node, out);
    } else {
      out = eval(node);
    }
  }

  CValue concat(const Node& node) {
    CValue joined;
    concatInto(node, joined);
    return joined;
  }

  // CONCAT joins as it goes: nothing but the joined text is kept.
  void concatInto(const Node& node, CValue& out) {
    std::string scratch;
    out.text.clear();  // nothing the arguments read can see out
    for (int id : node.kids) {
      const std::string_view piece = textOf(at(id), scratch);
      checkTextLength(out.text.size() + piece.size());
      out.text.append(piece);
    }
    out.type = CValue::String;
  }

  // With the value lock held, a plain name (see plainName) as GetValue reads it: the variable's
  // own text in place, else the environment's through scratch, else the empty text.
  std::string_view readLocked(const std::string& name, std::string& scratch) {
    if (const std::string* value = variableLocked(name, true)) return *value;
    scratch.clear();
    if (const char* value = std::getenv(name.c_str())) scratch = platform::utf8ToCp1252(value);
    return scratch;
  }

  // treeName: name is a text of the tree (not one made for this statement alone).
  void setVariable(const std::string& name, std::string_view value, bool treeName) {
    if (!locked_) {
      store_.SetVariable(name, value);
    } else if (std::string* text = variableLocked(name, treeName)) {
      text->assign(value);  // what setLocked does with a variable that is set
    } else {
      store_.setLocked(name, value);
    }
  }

  // The variable's text in the store, null when it is not set. A pure run removes no variable and
  // nothing else changes the variables while it holds the value lock, so a text once found stays
  // where it is for the rest of the run: the name used last is not looked up again. Only a name
  // of the tree (remember) is kept for that, since it lives as long as the run.
  std::string* variableLocked(const std::string& name, bool remember) {
    if (lastName_ != nullptr && *lastName_ == name) return lastValue_;
    std::string* value = store_.findVariableLocked(name);
    if (value != nullptr && remember) {
      lastName_ = &name;
      lastValue_ = value;
    }
    return value;
  }

  [[gnu::noinline]] CValue function(const Node& node) {
    std::array<CValue, kMaxArguments> args;
    const std::size_t count = node.kids.size();
    for (std::size_t i = 0; i < count; ++i) args[i] = eval(kid(node, i));
    return ops::applyFunction(node.op, std::span<CValue>(args.data(), count), &store_, skip_, depth_);
  }

  [[gnu::noinline]] CValue processData(const Node& node) {
    std::array<CValue, 3> args;
    const std::size_t count = node.kids.size();
    for (std::size_t i = 0; i < count; ++i) args[i] = eval(kid(node, i));
    const std::span<const CValue> given(args.data(), count);
    return node.kind == Kind::DdeRead ? ops::readDde(&store_, skip_, given) : ops::readOpc(&store_, skip_, given);
  }

  const std::vector<Node>& nodes_;
  CDataValueStorage& store_;
  int depth_;
  const bool locked_;
  bool skip_ = false;
  const std::string* lastName_ = nullptr;  // see variableLocked
  std::string* lastValue_ = nullptr;
};

void CompiledExpression::run(CDataValueStorage& store, int depth, CValue& result) const {
  result.type = CValue::Integer;
  result.integer = 0;
  result.text.clear();
  Runner(nodes_, store, depth, result, false).statements(nodes_[static_cast<std::size_t>(root_)]);
}

void CompiledExpression::runLocked(CDataValueStorage& store, int depth, CValue& result) const {
  result.type = CValue::Integer;
  result.integer = 0;
  result.text.clear();
  Runner(nodes_, store, depth, result, pure_).statements(nodes_[static_cast<std::size_t>(root_)]);
}

}  // namespace expr
