/*
 * Implements what each operator and built-in function of the expression language computes on
 * CValue operands, for both the parser and compiled expressions. Integer arithmetic stays in 32
 * bits and wraps, and division or remainder by zero yields 0 instead of trapping. A left operand
 * that is a "DT#" text adds seconds or subtracts another date before plain numeric rules apply.
 * Functions that touch profiles, files, commands, nested evaluation or process data act only when
 * a store is bound and the caller is not skipping. Text-building functions find the result's
 * length first, so checkTextLength can reject it before it is built.
 */
#include "operations.h"

#include <algorithm>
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

namespace expr::ops {
namespace {

// A text shorter than three characters compares only what it has against "DT#", so it never counts
// as a date literal.
bool isDateLiteral(const CValue& v) { return v.isString() && v.text.compare(0, 3, "DT#") == 0; }

// 32-bit arithmetic wraps as the processor's does.
int32_t wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// Only two integers stay integer; any other pair, such as 1 + 2.5, goes through asReal and yields
// a real.
CValue numeric(int op, const CValue& a, const CValue& b) {
  if (a.isInteger() && b.isInteger()) {
    const int32_t x = a.integer, y = b.integer;
    switch (op) {
      case '+': return CValue::makeInteger(wrap(int64_t{x} + y));
      case '-': return CValue::makeInteger(wrap(int64_t{x} - y));
      case '*': return CValue::makeInteger(wrap(int64_t{x} * y));
      case '/':
        // Integer division truncates toward zero (7 / 2 is 3, -7 / 2 is -3).
        if (y == 0) return CValue::makeInteger(0);
        if (x == INT32_MIN && y == -1) return CValue::makeInteger(INT32_MIN);  // would trap
        return CValue::makeInteger(x / y);
      default: break;
    }
    // An operator other than + - * / yields 0 of the operands' kind.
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

// The sign follows the dividend, as with C++ %: -7 MOD 3 is -1 and 7 MOD -3 is 1.
int32_t remainder32(int32_t x, int32_t y) {
  if (y == 0 || y == -1) return 0;  // -1 would trap for INT32_MIN and is 0 for every other value
  return x % y;
}

// Texts are compared as texts only for = and <>; any other comparison of two texts goes through
// asReal.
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
    // Covers T_GE and any other token that reaches here.
    default: return order >= 0;
  }
}

std::string text(const CValue& v) { return v.asString(); }

// The length of REPLACEALL's result, found before it is built.
std::size_t replacedLength(std::string_view subject, std::string_view from, std::string_view to) {
  // When the replacement is no longer than what it replaces, the result cannot exceed the subject,
  // so the subject's own length is a sufficient bound.
  if (from.empty() || to.size() <= from.size()) return subject.size();
  std::size_t hits = 0;
  // Hits are counted without overlap, as the search resumes after each match: "aaa" holds one
  // "aa". For "a-b-c", "-" to "--" that is 2 hits and a length of 5 + 2 = 7.
  for (std::size_t at = subject.find(from); at != std::string_view::npos; at = subject.find(from, at + from.size()))
    ++hits;
  return subject.size() + hits * (to.size() - from.size());
}

// The length of a regsub substitution of the last match, found before it is built: "&" and
// "\0" to "\9" stand for the match and its groups, "\\" and "\&" for one character.
std::size_t substitutedLength(const CRegPattern& pattern, std::string_view replacement) {
  replacement = replacement.substr(0, replacement.find('\0'));  // the substitution stops at a NUL
  std::size_t length = 0;
  // Each step consumes one or two characters and adds either 1 or the length of the match or group
  // it names. For "x&\1" with a 5-character match and a 3-character group 1, the total is 1 + 5 +
  // 3 = 9.
  for (std::size_t i = 0; i < replacement.size();) {
    const char c = replacement[i++];
    int slot = -1;
    if (c == '&') {
      slot = 0;
    } else if (c == '\\' && i < replacement.size() && replacement[i] >= '0' && replacement[i] <= '9') {
      slot = replacement[i++] - '0';
    } else if (c == '\\' && i < replacement.size() && (replacement[i] == '\\' || replacement[i] == '&')) {
      // The escaped character is consumed here and the pair counts as one character.
      ++i;
    }
    // A negative group length, as for a group that took no part in the match, counts as 0. A
    // backslash before any other character counts as 1, and that character is counted on the next
    // step.
    length += slot < 0 ? 1 : static_cast<std::size_t>(std::max(pattern.GetGroupLength(slot), 0));
  }
  return length;
}

}  // namespace

// Each operator has its own level, and a higher level binds tighter. Because the parser parses a
// right operand at level + 1, a - b + c groups as a - (b + c), since + (11) outranks - (10).
// Likewise a / b * c groups as a / (b * c).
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
// Levels 4 to 9 are exactly <>, =, <, >, <= and >=.
bool isComparison(int op) { return binaryLevel(op) >= 4 && binaryLevel(op) <= 9; }

// The result is the inclusive {min, max} argument count the parser enforces; CONCAT has no upper
// bound.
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

// QIMPULSE has arity {0, 0} because its first argument is an output point, not an expression, so
// it is named separately.
bool isFunction(int token) { return arityOf(token).max > 0 || token == T_QIMPULSE; }

bool startsExpression(int token) {
  switch (token) {
    case T_INTEGER: case T_REAL: case T_STRING: case T_IDENTIFIER: case T_VAR: case T_INPUT: case T_INPUT_A:
    case T_OUTPUT: case T_OUTPUT_A: case '(': case '-': case '+': case T_NOT: case T_DDE: case T_OPC:
      return true;
    default: return isFunction(token);
  }
}

bool startsStatement(int token) {
  return token == T_DDEEXEC || token == T_CLRVAR || token == T_IF || startsExpression(token);
}

// Date handling applies only when the date helper succeeds; otherwise the operands fall through to
// numeric rules.
CValue binary(int op, const CValue& a, const CValue& b) {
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
        // Two date literals subtract to their difference in seconds as an integer.
        if (subtractDateLiterals(a.text, b.text, seconds)) return CValue::makeInteger(seconds);
      }
      return numeric(op, a, b);
    case '*':
    case '/':
      return numeric(op, a, b);
    case T_MOD:
      if (a.isInteger() && b.isInteger()) return CValue::makeInteger(remainder32(a.integer, b.integer));
      // With either operand not an integer, the remainder is taken on both operands' asInteger
      // values and the result is returned as a real.
      return CValue::makeReal(remainder32(a.asInteger(), b.asInteger()));
    case T_POWER: return CValue::makeReal(std::pow(a.asReal(), b.asReal()));
    // AND, OR and XOR are bitwise on asInteger values: 6 AND 3 is 2, 6 OR 3 is 7, 6 XOR 3 is 5.
    case T_AND: return CValue::makeInteger(a.asInteger() & b.asInteger());
    case T_OR: return CValue::makeInteger(a.asInteger() | b.asInteger());
    case T_XOR: return CValue::makeInteger(a.asInteger() ^ b.asInteger());
    // Every remaining operator is a comparison, giving integer 1 or 0.
    default: return CValue::makeInteger(compare(op, a, b) ? 1 : 0);
  }
}

CValue applyFunction(int function, std::span<CValue> args, CDataValueStorage* store, bool skip, int evalDepth) {
  auto str = [&](std::size_t i) { return text(args[i]); };
  auto num = [&](std::size_t i) { return args[i].asInteger(); };
  // act is false while skipping or without a store; functions with outside effects then return an
  // empty text or 0 instead.
  const bool act = !skip && store;
  switch (function) {
    // The length is in bytes of the text form.
    case T_LEN: return CValue::makeInteger(static_cast<int32_t>(str(0).size()));
    case T_LEFT: return CValue::makeString(leftText(str(0), num(1)));
    case T_RIGHT: return CValue::makeString(rightText(str(0), num(1)));
    case T_MID:
      return CValue::makeString(args.size() > 2 ? midText(str(0), num(1), num(2)) : midText(str(0), num(1)));
    case T_CONCAT: {
      std::string joined;
      for (const CValue& arg : args) {
        const std::string piece = text(arg);
        // The running total is checked before each append, so an over-long join fails before the
        // text grows past the limit.
        checkTextLength(joined.size() + piece.size());
        joined += piece;
      }
      return CValue::makeString(std::move(joined));
    }
    case T_FIND: return CValue::makeInteger(findText(str(0), str(1)));
    case T_REPLACE: {
      const std::string subject = str(0);
      std::string replaced = replaceText(subject, str(1), num(2), num(3));  // no more than its arguments
      if (replaced.size() > subject.size()) checkTextLength(replaced.size());
      return CValue::makeString(std::move(replaced));
    }
    case T_REPLACEALL: {
      const std::string subject = str(0), from = str(1), to = str(2);
      // A text that does not grow passes, whatever its length: only what this function adds counts.
      if (const std::size_t length = replacedLength(subject, from, to); length > subject.size()) checkTextLength(length);
      return CValue::makeString(replaceAllText(subject, from, to));
    }
    case T_UPPERCASE: return CValue::makeString(platform::toUpper1252(str(0)));
    case T_LOWERCASE: return CValue::makeString(platform::toLower1252(str(0)));
    case T_FORMAT: {
      std::string formatted = formatPicture(args[0].asReal(), str(1));
      checkTextLength(formatted.size());  // a picture longer than the number pads it
      return CValue::makeString(std::move(formatted));
    }
    case T_GETCSV: {
      char separator = ',';
      if (args.size() > 2) {
        const std::string sep = str(2);
        if (sep.empty()) {
          if (skip) return CValue::makeString("");
          throw std::invalid_argument("");  // ends the evaluation as an internal error
        }
        // Only the first character of the separator text is used.
        separator = sep[0];
      }
      return CValue::makeString(GetListItem(str(0), num(1), separator, true));
    }
    case T_REGEXP: {
      CRegPattern pattern(str(1).c_str(), false);
      // An invalid pattern yields the marker text "?REGEXP?", and a subject that does not match
      // yields the empty text.
      if (!pattern.IsValid()) return CValue::makeString("?REGEXP?");
      const std::string subject = str(0);
      if (!pattern.Match(subject.c_str())) return CValue::makeString("");
      const std::string replacement = str(2);
      checkTextLength(substitutedLength(pattern, replacement));
      return CValue::makeString(pattern.Substitute(replacement.c_str()));
    }
    // Both branches are already evaluated; SEL moves the chosen one out of args, so args[1] or
    // args[2] is left moved-from.
    case T_SEL: return num(0) != 0 ? std::move(args[1]) : std::move(args[2]);
    // The shift count is masked to 0..31, and the shift is done unsigned. SHL(1, 33) is 1 << 1 =
    // 2, and SHR(-1, 28) shifts in zeros to give 15.
    case T_SHL: return CValue::makeInteger(static_cast<int32_t>(static_cast<uint32_t>(num(0)) << (num(1) & 31)));
    case T_SHR: return CValue::makeInteger(static_cast<int32_t>(static_cast<uint32_t>(num(0)) >> (num(1) & 31)));
    case T_INILOOKUP: {
      if (!act) return CValue::makeString("");
      // INILOOKUP takes section, profile, key, while INIWRITE takes profile, section, key, value.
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
      // Without a second argument the command gets 5.
      return CValue::makeInteger(executeCommand(str(0), args.size() > 1 ? num(1) : 5));
    case T_EVAL:
      if (!act) return CValue::makeString("");
      // The depth is passed one deeper, so the store can bound nested EVAL calls.
      return CValue::makeString(store->evaluateNested(str(0), evalDepth + 1));
    case T_DBEXEC: case T_DBWRITE: case T_DBCOUNT: case T_DBUPDATE: case T_WAKEONLAN:
      // These functions yield integer 0 whether or not the evaluation acts.
      return CValue::makeInteger(0);
    default:  // DBLOOKUP, DBREAD, DBTABLE, DBXML, PING, SNMP: reserved, without effect
      return CValue::makeString("");
  }
}

CValue outputImpulse(CDataValueStorage* store, bool skip, int32_t point, int32_t tenths) {
  if (skip || !store) return CValue::makeInteger(0);
  // Points are numbered from 1 in the language and from 0 in the process data.
  ProcessData& io = store->processData();
  const int32_t before = io.getOutput(point - 1);
  // Tenths of a second; a negative time switches the output off for that long.
  const int64_t ms = int64_t{tenths} * 100;
  io.setOutputImpulse(point - 1, tenths >= 0 ? 1 : 0, wrap(tenths >= 0 ? ms : -ms));
  return CValue::makeInteger(before);
}

CValue readVariable(CDataValueStorage* store, bool skip, const std::string& name) {
  if (skip || !store) return CValue::makeInteger(0);
  // While skipping, the result is integer 0; otherwise it is always a text, even for a name
  // holding a number.
  CValue value = CValue::makeString({});
  store->GetValue(name, value.text);  // a name that is not found reads as the empty text
  return value;
}

CValue readDde(CDataValueStorage* store, bool skip, std::span<const CValue> a) {
  std::string value;
  // A failed read, skipping and a missing store all yield the empty text; unlike readVariable, the
  // result is never an integer.
  if (!skip && store && !store->ReadDdeValue(text(a[0]), text(a[1]), text(a[2]), value)) value.clear();
  return CValue::makeString(std::move(value));
}

CValue readOpc(CDataValueStorage* store, bool skip, std::span<const CValue> a) {
  std::string value;
  // OPC's two arguments go to the store's first and third parameters, with the empty text in
  // between.
  if (!skip && store && !store->ReadOpcValue(text(a[0]), "", text(a[1]), value)) value.clear();
  return CValue::makeString(std::move(value));
}

}  // namespace expr::ops
