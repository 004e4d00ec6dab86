// What the language's operators, built-in functions and process-data reads do, shared by the
// parser (which evaluates while it reads a text) and by compiled expressions (which evaluate a
// tree built once per text), so that both give the same values and start the same effects.
// Free functions without state; called on the evaluating thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "expr/value.h"

namespace expr {

class CDataValueStorage;

namespace ops {

// Binding level of a binary operator, 0 for a token that is none; unary - + NOT bind at
// kUnaryLevel, between * and **.
int binaryLevel(int token);
constexpr int kUnaryLevel = 15;
// = <> < > <= >=: these do not chain.
bool isComparison(int op);

struct Arity {
  std::size_t min;
  std::size_t max;
};
// How many arguments a built-in function takes; {0, 0} for a token that is none.
Arity arityOf(int function);
bool isFunction(int token);
bool startsExpression(int token);
bool startsStatement(int token);

CValue binary(int op, const CValue& a, const CValue& b);

// A built-in function other than QIMPULSE on its evaluated arguments. With skip set or without
// a store, functions that read or change anything outside the expression do nothing.
CValue applyFunction(int function, std::span<CValue> args, CDataValueStorage* store, bool skip, int evalDepth);
// QIMPULSE(%QXpoint, tenths): the output's state before the impulse.
CValue outputImpulse(CDataValueStorage* store, bool skip, int32_t point, int32_t tenths);

// A variable's value as text; the empty text for a name that is not found, integer 0 while
// skipping.
CValue readVariable(CDataValueStorage* store, bool skip, const std::string& name);
// DDE(service, topic, item) and OPC(server, item): the empty text when the item cannot be read.
CValue readDde(CDataValueStorage* store, bool skip, std::span<const CValue> args);
CValue readOpc(CDataValueStorage* store, bool skip, std::span<const CValue> args);

}  // namespace ops
}  // namespace expr
