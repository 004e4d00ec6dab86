/*
 * CValue holds an integer, a real or a string, chosen by its type tag. The make functions set the
 * tag and one field. The to functions convert in place and retag, while the as functions return a
 * converted copy and leave the value unchanged. Both use the same helpers: strings are parsed,
 * reals are truncated to 32 bits, and reals are formatted with %g.
 */
#include "expr/value.h"

#include <cstdio>

#include "foundation/number_utils.h"
#include "foundation/text_utils.h"

namespace expr {

const char kTextTooLongMessage[] = "Text zu lang (mehr als 1048576 Zeichen)";
static_assert(kMaxTextLength == 1048576, "the message names the limit");

CValue CValue::makeInteger(int32_t value) {
  CValue v;
  v.type = Integer;
  v.integer = value;
  return v;
}

CValue CValue::makeReal(double value) {
  CValue v;
  v.type = Real;
  v.real = value;
  return v;
}

CValue CValue::makeString(std::string value) {
  CValue v;
  v.type = String;
  v.text = std::move(value);
  return v;
}

int32_t parseLong32(std::string_view text, int base) {
  // The copy gives StrToLong a NUL-terminated buffer, which a string_view does not guarantee.
  const std::string copy(text);  // the C conversion needs a terminated text
  return StrToLong(copy.c_str(), base);
}

int32_t truncateToInt32(double value) {
  // NaN fails both comparisons, so it gives INT32_MIN. 2147483647.9 passes and truncates to
  // 2147483647, while 2147483648.0 gives INT32_MIN.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::string formatReal(double value) {
  char buffer[64];
  // %g keeps six significant digits, so 1234567.0 becomes "1.23457e+06".
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

void CValue::toInteger() {
  if (type == Real) {
    integer = truncateToInt32(real);
  } else if (type == String) {
    integer = parseLong32(text, 0);
    // Clearing text leaves no stale string behind the new integer.
    text.clear();
  } else {
    // A value that is already an integer keeps its tag and field untouched.
    return;
  }
  type = Integer;
}

void CValue::toReal() {
  if (type == Integer) {
    real = integer;
  } else if (type == String) {
    real = ParseDouble(text);
    text.clear();
  } else {
    return;
  }
  type = Real;
}

void CValue::toString() {
  if (type == Integer) {
    text = std::to_string(integer);
  } else if (type == Real) {
    text = formatReal(real);
  } else {
    return;
  }
  type = String;
}

int32_t CValue::asInteger() const {
  switch (type) {
    case Integer: return integer;
    case Real: return truncateToInt32(real);
    default: return parseLong32(text, 0);
  }
}

double CValue::asReal() const {
  switch (type) {
    case Integer: return integer;
    case Real: return real;
    default: return ParseDouble(text);
  }
}

std::string CValue::asString() const {
  switch (type) {
    case Integer: return std::to_string(integer);
    case Real: return formatReal(real);
    default: return text;
  }
}

}  // namespace expr
