// Date and time texts: the date-literal forms, time spans, times of day, the locale's date and
// time texts and their pictures, and the formatter with any pattern. A value read must format
// without trouble whatever it came out as.
// Input: text NUL pattern.
#include <string>

#include "foundation/date_time.h"
#include "foundation/list_utils.h"
#include "foundation/ole_date_time.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN) return 0;
  const std::vector<std::string> parts = fuzz::split(fuzz::asText(data, size), '\0', 2);
  const std::string& text = parts[0];
  const std::string pattern = parts.size() > 1 ? parts[1] : "%Y-%m-%d %H:%M:%S.%s %w %U %W";

  COleDateTime literal;
  ParseDateLiteral(text, literal);
  CTime span;
  ParseTimeSpanLiteral(text, span);
  int h = 0, m = 0, s = 0;
  ParseTimeOfDay(text, h, m, s);
  COleDateTime local;
  local.ParseDateTime(text.c_str());
  std::vector<std::string> pictureParts;
  DatePictureToRegex(text, &pictureParts);
  IsLocaleDateTimeText(text);

  for (const COleDateTime& value : {literal, local}) {
    FormatDateTime(pattern, value);
    FormatOleDateTimeIso(value);
    FormatOleDateTimeIsoMs(value);
    FormatOleDateTimeLocale(value, kDateBits | kTimeBits | kTimeSeconds | kDateWeek | kDateDayName);
    GetOleDateTimeWeek(value);
    MatchWildcardDate(value, pattern);
    GetWeekdayName(value, pattern);
    FormatDayMonthYear(value);
  }
  FormatCTimeIso(span);
  FormatCTimeLocale(span, kDateBits | kTimeBits);
  GetCTimeWeek(span);
  return 0;
}
