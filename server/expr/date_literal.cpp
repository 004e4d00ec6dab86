/*
 * Implements the date-literal operators by parsing literals into COleDateTime through readDate,
 * doing the arithmetic there and formatting the results with one shared picture, so what one
 * operation returns reads back as input to another.
 */
#include "date_literal.h"

#include <cmath>

#include "foundation/date_time.h"

namespace expr {
namespace {

constexpr const char* kLiteralPicture = "DT#%Y-%m-%d-%H:%M:%S";

bool readDate(std::string_view literal, COleDateTime& out) {
  return ParseDateLiteral(literal, out) && out.isValid();
}

}  // namespace

std::string currentDateLiteral() { return FormatDateTime(kLiteralPicture, COleDateTime::GetCurrentTime()); }

bool addSecondsToDateLiteral(std::string_view literal, int32_t seconds, std::string& out) {
  COleDateTime date;
  if (!readDate(literal, date)) return false;
  // The span is counted in days, so 3600 seconds becomes 3600 / 86400 = 0.041666 of a day.
  date += COleDateTimeSpan(seconds / 86400.0);
  if (!date.isValid()) return false;
  out = FormatDateTime(kLiteralPicture, date);
  return true;
}

bool subtractDateLiterals(std::string_view a, std::string_view b, int32_t& out) {
  COleDateTime first, second;
  if (!readDate(a, first) || !readDate(b, second)) return false;
  const double seconds = std::round((first - second).GetTotalSeconds());
  // Written as a negated range test so that a NaN difference also fails.
  if (!(seconds >= INT32_MIN && seconds <= INT32_MAX)) return false;
  out = static_cast<int32_t>(seconds);
  return true;
}

}  // namespace expr
