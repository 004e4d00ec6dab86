/*
 * Converts OpcVariant scalars to and from text. VariantFromText picks a parser from the target
 * type. Integer types use parseInteger, fall back to reading a real, and are checked against the
 * range from integerRange. Real types and booleans go through parseReal, and BSTR text is copied.
 * VariantToText formats reals with realText, dates with dateText and integers in decimal. Both
 * reject array types, and neither keeps state between calls.
 */
#include "opcauto/opc_variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace opcauto {
namespace {

using platform::DISP_E_TYPEMISMATCH;
using platform::S_OK;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// With base 0, strtoll reads "0x1F" as 31 and a leading 0 as octal. Trailing characters, or a
// value beyond long long, make it return false, and callers then try the text as a real.
bool parseInteger(std::string_view text, int64_t& out) {
  const std::string s(trimmed(text));
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(s.c_str(), &end, 0);
  if (*end != '\0' || errno == ERANGE) return false;
  out = value;
  return true;
}

bool parseReal(std::string_view text, std::string_view decimalSeparator, double& out) {
  std::string s(trimmed(text));
  // Each occurrence of the separator becomes "." before strtod. With "," the text "1,5" reads as
  // 1.5, and "1.5" still reads as 1.5 as well.
  if (!decimalSeparator.empty() && decimalSeparator != ".") {
    for (size_t at; (at = s.find(decimalSeparator)) != std::string::npos;) s.replace(at, decimalSeparator.size(), ".");
  }
  if (s.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(s.c_str(), &end);
  // Rejecting non-finite results keeps "inf" and "nan" out of every real and boolean.
  if (*end != '\0' || !std::isfinite(value)) return false;
  out = value;
  return true;
}

struct Range {
  int64_t low, high;
};

// False for every type that is not stored in integer, which is how both callers tell integer
// targets apart.
bool integerRange(VARTYPE type, Range& range) {
  switch (type) {
    case VT_I1: range = {-128, 127}; return true;
    case VT_UI1: range = {0, 255}; return true;
    case VT_I2: range = {-32768, 32767}; return true;
    case VT_UI2: range = {0, 65535}; return true;
    case VT_I4:
    case VT_INT:
    case VT_ERROR: range = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}; return true;
    case VT_UI4:
    case VT_UINT: range = {0, std::numeric_limits<uint32_t>::max()}; return true;
    case VT_I8:
    case VT_UI8: range = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}; return true;
    default: return false;
  }
}

// %g gives at most one '.', so a single replace is enough; exponent forms such as "1e+20" have
// none and pass unchanged.
std::string realText(double value, int digits, std::string_view decimalSeparator) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  std::string text = buffer;
  const auto dot = text.find('.');
  if (dot != std::string::npos) text.replace(dot, 1, decimalSeparator);
  return text;
}

std::string dateText(double date) {
  // Days since 30 December 1899; the fraction is the time of day (also for negative days).
  const double days = std::floor(date);
  // Rounding can yield a full 86400 seconds, which carries into the next day: 0.9999999999 gives
  // day 1 at 00:00:00 rather than 24:00:00.
  int64_t seconds = std::llround((date - days) * 86400.0);
  int64_t day = static_cast<int64_t>(days) + seconds / 86400;
  seconds %= 86400;
  // Civil date from days since 1970-01-01 (25569 days after the automation epoch).
  int64_t z = day - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return buffer;
}

}  // namespace

platform::HRESULT VariantFromText(std::string_view text, VARTYPE type, std::string_view decimalSeparator,
                                  OpcVariant& out) {
  // The result is built in a local and moved into out only on success, so out keeps its old value
  // after any failure.
  OpcVariant value;
  value.vt = type;
  Range range{};
  if (integerRange(type, range)) {
    int64_t number = 0;
    // "3.6" for VT_I4 fails as an integer, reads as the real 3.6 and rounds to 4.
    // "99999999999999999999" for VT_I8 sets ERANGE, reads as 1e20 and returns DISP_E_OVERFLOW at
    // the next check.
    if (!parseInteger(text, number)) {
      double real = 0;
      if (!parseReal(text, decimalSeparator, real)) return DISP_E_TYPEMISMATCH;
      // Checked before llround, whose result is unspecified for reals outside long long.
      if (real < static_cast<double>(range.low) || real > static_cast<double>(range.high)) return DISP_E_OVERFLOW;
      number = std::llround(real);
    }
    if (number < range.low || number > range.high) return DISP_E_OVERFLOW;
    value.integer = number;
  } else if (type == VT_R4 || type == VT_R8 || type == VT_CY || type == VT_DATE) {
    if (!parseReal(text, decimalSeparator, value.real)) return DISP_E_TYPEMISMATCH;
    if (type == VT_R4 && std::fabs(value.real) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
    // Narrowed to float precision, so the stored value equals what a four-byte real holds.
    if (type == VT_R4) value.real = static_cast<float>(value.real);
  } else if (type == VT_BOOL) {
    const std::string_view word = trimmed(text);
    double number = 0;
    if (word == "True" || word == "true" || word == "TRUE") {
      value.integer = -1;
    } else if (word == "False" || word == "false" || word == "FALSE") {
      value.integer = 0;
    } else if (parseReal(word, decimalSeparator, number)) {
      // With separator ",", the text "0,0" is false and "2" is true.
      value.integer = number != 0 ? -1 : 0;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  } else if (type == VT_BSTR) {
    value.text = std::string(text);
  } else if (type != VT_EMPTY && type != VT_NULL) {
    return DISP_E_TYPEMISMATCH;
  }
  out = std::move(value);
  return S_OK;
}

platform::HRESULT VariantToText(const OpcVariant& value, std::string_view decimalSeparator, std::string& out) {
  if (value.isArray()) return DISP_E_TYPEMISMATCH;
  Range range{};
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL: out.clear(); return S_OK;
    case VT_BSTR: out = value.text; return S_OK;
    case VT_BOOL: out = value.integer != 0 ? "-1" : "0"; return S_OK;
    // Seven digits hide the float widening: 3.1 stored as a float prints "3.1", not
    // "3.0999999046".
    case VT_R4: out = realText(value.real, 7, decimalSeparator); return S_OK;
    case VT_R8:
    case VT_CY: out = realText(value.real, 15, decimalSeparator); return S_OK;
    case VT_DATE: out = dateText(value.real); return S_OK;
    default:
      // Every integer type, VT_ERROR included, prints integer in decimal; any other type that
      // reaches here is rejected.
      if (!integerRange(value.vt, range)) return DISP_E_TYPEMISMATCH;
      out = std::to_string(value.integer);
      return S_OK;
  }
}

}  // namespace opcauto
