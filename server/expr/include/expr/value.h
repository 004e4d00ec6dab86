// The typed value of the expression language: a 32-bit integer, a real or a text, with the
// conversions every operator and function applies to its operands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace expr {

// The most characters a text value may hold, and a template may grow to when it is expanded. A
// text that would grow longer ends its evaluation with kTextTooLongMessage: without a bound, a
// message text that doubles a text a few dozen times takes gigabytes and holds dispatch for
// seconds.
inline constexpr std::size_t kMaxTextLength = std::size_t{1} << 20;
extern const char kTextTooLongMessage[];  // "Text zu lang (mehr als 1048576 Zeichen)"

// Thrown where a text would grow beyond kMaxTextLength; the evaluation ends with its message.
class TextTooLong : public std::length_error {
 public:
  TextTooLong() : std::length_error(kTextTooLongMessage) {}
};

// Throws TextTooLong when a text of length characters would be longer than kMaxTextLength.
inline void checkTextLength(std::size_t length) {
  if (length > kMaxTextLength) throw TextTooLong();
}

// A value on the parser's value stack; copied freely. The text is held by the value itself, so
// no string outlives the value that carries it.
struct CValue {
  enum Type : int { Integer = 1, Real = 2, String = 3 };

  int type = Integer;
  int32_t integer = 0;
  double real = 0.0;
  std::string text;

  static CValue makeInteger(int32_t value);
  static CValue makeReal(double value);
  static CValue makeString(std::string value);

  bool isInteger() const { return type == Integer; }
  bool isReal() const { return type == Real; }
  bool isString() const { return type == String; }

  // Converts in place; nothing happens when the value already has the wanted type.
  // A real becomes an integer truncated toward zero; a text is read like strtol(text, NULL, 0)
  // with 32-bit saturation ("0x1F" is 31, "010" is 8, a text that is no number 0).
  void toInteger();
  // A text is read with the user's decimal separator (a "." is accepted too).
  void toReal();
  // "%ld" of an integer, "%lg" of a real (C locale).
  void toString();

  // The converted value, leaving this one as it is.
  int32_t asInteger() const;
  double asReal() const;
  std::string asString() const;
};

// strtol(text, NULL, base) as on a platform whose long has 32 bits: out-of-range values saturate.
int32_t parseLong32(std::string_view text, int base);

// A real truncated toward zero into 32 bits; NaN and values out of range give INT32_MIN, as the
// processor's own conversion does.
int32_t truncateToInt32(double value);

// "%lg" of value in the C locale.
std::string formatReal(double value);

}  // namespace expr
