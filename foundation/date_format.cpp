// Date and time texts: the strftime-like formatter, texts in the user's locale and their
// recogniser, ISO week numbers, fixed-form texts and the conversions between the date types.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "foundation/date_time.h"
#include "foundation/reg_pattern.h"
#include "foundation/text_utils.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace {

// Integer division rounded toward negative infinity rather than toward zero, e.g. floorDiv(-1, 7)
// is 0 - 1 = -1, which isoWeek needs for days before the first ISO week.
int floorDiv(int a, int b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// 1 = Sunday ... 7 = Saturday (Zeller's congruence on the proleptic Gregorian calendar).
int weekdayOf(int year, int month, int day) {
  // January and February count as months 13 and 14 of the year before. For 2024-01-01: month 13,
  // year 2023, k 23, j 20, h = 170 % 7 = 2 (Monday), returned as 2.
  if (month < 3) {
    month += 12;
    --year;
  }
  const int k = year % 100, j = year / 100;
  const int h = (day + 13 * (month + 1) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;  // 0 = Saturday
  // Shifts the 0 = Saturday result to 1 = Sunday: h 1 (Sunday) gives 1, h 0 (Saturday) gives 7.
  return (h + 6) % 7 + 1;
}

// ISO 8601 week of the day with zero-based index dayIndex in year.
int isoWeek(int year, int dayIndex) {
  const int jan1 = weekdayOf(year, 1, 1);
  // (jan1 + 1) % 7 - 3 is 0 for a Monday 1 January, up to 3 for Thursday, and -3..-1 for
  // Friday..Sunday, so k is the zero-based ISO week. For 1 January 2021 (Friday), floor(-3 / 7) is
  // -1.
  const int k = floorDiv(dayIndex + (jan1 + 1) % 7 - 3, 7);
  // A day before week 1 belongs to the last week of the year before, taken at its 31 December (day
  // index 365 in a leap year, else 364). Example: 2021-01-01 gives isoWeek(2020, 365), which is
  // 53.
  if (k == -1) return isoWeek(year - 1, isLeap(year - 1) ? 365 : 364);
  // A 53rd week is week 1 of the next year when 31 December falls on Sunday to Wednesday (1..4, so
  // 0..3 after -1). Example: 2024-12-31 is a Tuesday, k 52, so week 1.
  if (k == 52 && (weekdayOf(year, 12, 31) - 1) % 7 <= 3) return 1;
  return k + 1;
}

// Pads to at least two digits: 5 gives "05", and 123 stays "123".
std::string twoDigits(int v) { return FormatString("%02d", v); }

// ---- pictures of the user's locale ----

struct PictureElement {
  // True for a run of one picture letter, which formatField turns into a value, and false for text
  // copied as it stands.
  bool isField = false;
  std::string text;  // a run of one field letter, or literal text (quotes already removed)
};

bool isPictureLetter(char c) {
  return c == 'd' || c == 'M' || c == 'y' || c == 'g' || c == 'h' || c == 'H' || c == 'm' || c == 's' || c == 't';
}

// Example: "dd.MM.yyyy" becomes field "dd", literal ".", field "MM", literal ".", field "yyyy". A
// change of letter starts a new field, so "Hmm" gives "H" and "mm".
std::vector<PictureElement> splitPicture(std::string_view picture) {
  std::vector<PictureElement> elements;
  auto literal = [&](char c) {
    // A literal character extends the previous literal element, so plain and quoted text next to
    // each other end up in one element.
    if (elements.empty() || elements.back().isField) elements.push_back({false, {}});
    elements.back().text += c;
  };
  for (size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    if (c == '\'') {
      // 'text' is literal; '' inside stands for one quote.
      for (++i; i < picture.size(); ++i) {
        if (picture[i] == '\'' && i + 1 < picture.size() && picture[i + 1] == '\'') {
          literal('\'');
          ++i;
        } else if (picture[i] == '\'') {
          break;
        } else {
          literal(picture[i]);
        }
      }
      // Steps over the closing quote. An unclosed quote takes the rest of the picture as literal
      // text, and i passes the end, which ends the loop.
      ++i;
    } else if (isPictureLetter(c)) {
      size_t end = i;
      while (end < picture.size() && picture[end] == c) ++end;
      elements.push_back({true, std::string(picture.substr(i, end - i))});
      i = end;
    } else {
      literal(c);
      ++i;
    }
  }
  return elements;
}

// Removes the seconds and the separator that joins them to the element before them (or, when
// the seconds come first, to the element after them): "HH:mm:ss" becomes "HH:mm", never "HH".
void removeSeconds(std::vector<PictureElement>& elements) {
  for (size_t i = 0; i < elements.size();) {
    if (!elements[i].isField || elements[i].text[0] != 's') {
      ++i;
      continue;
    }
    size_t first = i, last = i + 1;
    // The seconds count as leading when they come first, or have only literal text before them.
    const bool leading = i == 0 || (i == 1 && !elements[0].isField);
    if (!leading && !elements[i - 1].isField) {
      first = i - 1;  // the separator after the minutes
    } else if (leading && i + 2 < elements.size() && !elements[i + 1].isField) {
      last = i + 2;  // the separator before the next element
    }
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(first), elements.begin() + static_cast<std::ptrdiff_t>(last));
    // Restarts at first, because the element that now sits there has not been checked yet.
    i = first;
  }
}

std::string formatField(const std::string& run, const DateTimeFields& f) {
  const platform::UserLocale& locale = platform::userLocale();
  const size_t n = run.size();
  // The 12-hour clock shows 12 for hours 0 and 12: hour 0 gives 12 and hour 15 gives 3.
  const int hour12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
  // Run length picks the form: four or more letters give the full name, three the abbreviation,
  // two a zero-padded number and one a plain number. dayOfWeek and month are 1-based indexes into
  // the name tables.
  switch (run[0]) {
    case 'd':
      if (n >= 4) return locale.dayNames[f.dayOfWeek - 1];
      if (n == 3) return locale.abbreviatedDayNames[f.dayOfWeek - 1];
      return n == 2 ? twoDigits(f.day) : std::to_string(f.day);
    case 'M':
      if (n >= 4) return locale.monthNames[f.month - 1];
      if (n == 3) return locale.abbreviatedMonthNames[f.month - 1];
      return n == 2 ? twoDigits(f.month) : std::to_string(f.month);
    case 'y':
      if (n >= 3) return FormatString("%04d", f.year);
      // "yy" keeps the last two digits padded (2007 gives "07"), and "y" unpadded ("7").
      return n == 2 ? twoDigits(f.year % 100) : std::to_string(f.year % 100);
    case 'h':
      return n >= 2 ? twoDigits(hour12) : std::to_string(hour12);
    case 'H':
      return n >= 2 ? twoDigits(f.hour) : std::to_string(f.hour);
    case 'm':
      return n >= 2 ? twoDigits(f.minute) : std::to_string(f.minute);
    case 's':
      return n >= 2 ? twoDigits(f.second) : std::to_string(f.second);
    case 't': {
      const std::string& designator = f.hour < 12 ? locale.amDesignator : locale.pmDesignator;
      // "t" writes only the first character of the designator, and "tt" or longer the whole of it.
      return n >= 2 ? designator : designator.substr(0, 1);
    }
    default:  // 'g': the era is not written
      return {};
  }
}

std::string formatPicture(const std::vector<PictureElement>& elements, const DateTimeFields& f) {
  std::string text;
  for (const PictureElement& e : elements) text += e.isField ? formatField(e.text, f) : e.text;
  return text;
}

// The short-date picture cut to the date parts the flags ask for, then trimmed of everything
// that is not a letter at both ends ("dd.MM." -> "dd.MM").
std::string datePicture(uint32_t flags) {
  std::string picture = platform::userLocale().shortDatePicture;
  if (!(flags & kDateYear)) std::erase(picture, 'y');
  if (!(flags & kDateDay)) std::erase(picture, 'd');
  const auto isLetter = [](char c) { return platform::isAlpha1252(static_cast<unsigned char>(c)); };
  const auto first = std::find_if(picture.begin(), picture.end(), isLetter);
  // When the picture holds no letter, first is end and last is begin, so the empty string is
  // returned.
  const auto last = std::find_if(picture.rbegin(), picture.rend(), isLetter).base();
  // Example: without kDateYear, "dd.MM.yyyy" becomes "dd.MM." and then "dd.MM".
  return first < last ? std::string(first, last) : std::string();
}

void appendPart(std::string& text, const std::string& part) {
  if (!text.empty()) text += ' ';
  text += part;
}

// Parts are written in a fixed order, joined by single blanks: abbreviated day name, week as
// "(07)", date, time. A flag left unset leaves its part out.
std::string formatLocale(const DateTimeFields& f, uint32_t flags, int week) {
  std::string text;
  if (flags & kDateDayName) appendPart(text, platform::userLocale().abbreviatedDayNames[f.dayOfWeek - 1]);
  if (flags & kDateWeek) appendPart(text, FormatString("(%02d)", week));
  if (flags & kDateBits) appendPart(text, formatPicture(splitPicture(datePicture(flags)), f));
  // The time is written when either time flag is set, but its seconds are kept only with
  // kTimeSeconds.
  if (flags & (kTimeBits | kTimeSeconds)) {
    auto elements = splitPicture(platform::userLocale().timePicture);
    if (!(flags & kTimeSeconds)) removeSeconds(elements);
    appendPart(text, formatPicture(elements, f));
  }
  return text;
}

// Turns tm's offsets into 1-based fields: tm_wday 0 (Sunday) becomes dayOfWeek 1, which is what
// weekdayOf uses. It always returns true, so ctimeFields can chain it after GetLocalTm with &&.
bool fieldsFromTm(const std::tm& tm, DateTimeFields& f) {
  f.year = tm.tm_year + 1900;
  f.month = tm.tm_mon + 1;
  f.day = tm.tm_mday;
  f.hour = tm.tm_hour;
  f.minute = tm.tm_min;
  f.second = tm.tm_sec;
  f.millisecond = 0;
  f.dayOfWeek = tm.tm_wday + 1;
  f.dayOfYear = tm.tm_yday + 1;
  return true;
}

bool ctimeFields(const CTime& value, DateTimeFields& f) {
  std::tm tm{};
  return value.GetLocalTm(tm) && fieldsFromTm(tm, f);
}

std::tm tmFromFields(const DateTimeFields& f) {
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_wday = f.dayOfWeek - 1;
  tm.tm_yday = f.dayOfYear - 1;
  // -1 leaves daylight saving to the library. tm_wday and tm_yday are set because strftime's %U
  // and %W are worked out from them.
  tm.tm_isdst = -1;
  return tm;
}

std::string strftimeNumber(const char* format, const DateTimeFields& f) {
  const std::tm tm = tmFromFields(f);
  char buffer[10] = {};
  std::strftime(buffer, sizeof buffer, format, &tm);
  return buffer;
}

// ---- the recogniser ----

std::string escapePicture(std::string picture) {
  // Backslashes are doubled before dots are escaped, so the backslashes added for dots are not
  // doubled again.
  platform::replaceAll(picture, "\\", "\\\\");
  platform::replaceAll(picture, ".", "\\.");
  return picture;
}

constexpr std::string_view kDigitRun = "[0-9\\?]+";
// A single picture letter stands for one or two digits ("d" writes 1 to 31).
constexpr std::string_view kDigitOneOrTwo = "[0-9\\?][0-9\\?]?";

std::string dateRegex() {
  std::string date = escapePicture(platform::userLocale().shortDatePicture);
  // Day names are removed, not matched, and longer runs are replaced before shorter ones so that
  // "dd" is not read as two "d". Example: "dd.MM.yyyy" becomes three digit runs joined by "\.".
  for (std::string_view gone : {"dddd", "ddd"}) platform::replaceAll(date, gone, "");
  platform::replaceAll(date, "dd", kDigitRun);
  platform::replaceAll(date, "d", kDigitOneOrTwo);
  for (std::string_view gone : {"MMMM", "MMM"}) platform::replaceAll(date, gone, "");
  platform::replaceAll(date, "MM", kDigitRun);
  platform::replaceAll(date, "M", kDigitOneOrTwo);
  platform::replaceAll(date, "yyyy", kDigitRun);
  platform::replaceAll(date, "yy", kDigitRun);
  platform::replaceAll(date, "y", kDigitOneOrTwo);
  return date;
}

std::string timeRegex() {
  std::string time = escapePicture(platform::userLocale().timePicture);
  for (std::string_view run : {"hh", "HH", "mm"}) platform::replaceAll(time, run, kDigitRun);
  for (std::string_view one : {"h", "H", "m"}) platform::replaceAll(time, one, kDigitOneOrTwo);
  const std::string separator = escapePicture(platform::userLocale().timeSeparator);
  // The seconds and the separator before them become an optional group, so "14:30" and "14:30:15"
  // both match "HH:mm:ss". This group is group 5 in DatePictureToRegex.
  platform::replaceAll(time, separator + "ss", "(" + separator + std::string(kDigitRun) + ")?");
  platform::replaceAll(time, separator + "s", "(" + separator + std::string(kDigitOneOrTwo) + ")?");
  // The AM/PM designator, which the formatter writes, is taken as any word.
  platform::replaceAll(time, "tt", "t");
  platform::replaceAll(time, "t", "[A-Za-z]*");
  return time;
}

}  // namespace

// ---- FormatDateTime ----

std::string FormatDateTime(std::string_view pattern, const COleDateTime& value) {
  // Every field comes from the value rounded to the millisecond, so that "%S.%s" shows the
  // second the value lies in: rounding the second on its own showed 12:00:01.750 for 12:00:00.750.
  DateTimeFields f;
  if (!value.GetAsFieldsMs(f)) return {};
  std::string text;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A '%' at the very end is copied as it stands.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      text += pattern[i];
      continue;
    }
    const char c = pattern[++i];
    switch (c) {
      case 'Y': text += FormatString("%04d", f.year); break;
      case 'y': text += twoDigits(f.year % 100); break;
      case 'm': text += twoDigits(f.month); break;
      case 'd': text += twoDigits(f.day); break;
      case 'H': text += twoDigits(f.hour); break;
      case 'I': text += twoDigits(f.hour % 12 == 0 ? 12 : f.hour % 12); break;
      case 'M': text += twoDigits(f.minute); break;
      case 'S': text += twoDigits(f.second); break;
      case 's': text += FormatString("%03d", f.millisecond); break;
      case 'w': text += std::to_string(f.dayOfWeek - 1); break;
      // strftime writes the week as 00..53, and one is added, so this gives 01..54.
      case 'U': text += twoDigits(std::atoi(strftimeNumber("%U", f).c_str()) + 1); break;
      case 'W': text += strftimeNumber("%W", f); break;
      // These conversions write nothing.
      case 'a': case 'A': case 'b': case 'B': case 'c': case 'j': case 'p':
      case 'x': case 'X': case 'z': case 'Z':
        break;
      // Any other character after '%' is written as it stands, so "%%" gives "%".
      default: text += c; break;
    }
  }
  return text;
}

// ---- locale texts ----

std::string FormatOleDateTimeLocale(const COleDateTime& value, uint32_t flags) {
  // A valid value of exactly 0.0 counts as unset for dates, but is still written when only time
  // flags are asked for, as a time of day.
  const bool plainTime = value.isValid() && value.m_dt == 0.0 && !(flags & kDateBits);
  if (!IsOleDateTimeSet(value) && !plainTime) return {};
  DateTimeFields f;
  if (!value.GetAsSystemTime(f)) return {};
  return formatLocale(f, flags, GetOleDateTimeWeek(value));
}

std::string FormatCTimeLocale(const CTime& value, uint32_t flags) {
  DateTimeFields f;
  // A CTime of 0 counts as unset and gives empty text.
  if (value.GetTime() == 0 || !ctimeFields(value, f)) return {};
  return formatLocale(f, flags, GetCTimeWeek(value));
}

int DatePictureToRegex(std::string_view text, std::vector<std::string>* parts) {
  const std::string subject(text.substr(0, text.find('\0')));
  if (subject.empty()) return 0;
  // Groups: 1 day name, 2 week in brackets, 3 date, 4 time, 5 the optional seconds inside the
  // time.
  const std::string pattern =
      "^([A-Za-z]+)? ?(\\([0-9\\?]+\\))? ?(" + dateRegex() + ")? ?(" + timeRegex() + ")?$";
  CRegPattern regex(pattern.c_str());
  if (!regex.Match(subject.c_str())) return 0;
  const auto present = [&](int n) { return regex.GetGroupStart(n) >= 0; };
  int flags = 0;
  if (present(2)) flags |= kDateWeek;
  if (present(1)) flags |= kDateDayName;
  if (present(3)) flags |= kDateBits;
  if (present(4)) flags |= kTimeBits;
  if (present(5)) flags |= kTimeSeconds;
  if (parts != nullptr) {
    // The seconds are cut where they matched: the same digits may stand earlier in the time.
    std::string time = regex.GetGroupText(4);
    if (present(5) && present(4)) {
      // The seconds' offset inside the time text is the difference of the two group starts.
      // Example: "14:30:15" gives "14:30".
      time.erase(static_cast<size_t>(regex.GetGroupStart(5) - regex.GetGroupStart(4)),
                 static_cast<size_t>(regex.GetGroupLength(5)));
    }
    // Appended in this order: week, day name, date, time without seconds, then the whole time when
    // seconds were matched, else an empty string. The vector is not cleared first.
    parts->push_back(regex.GetGroupText(2));
    parts->push_back(regex.GetGroupText(1));
    parts->push_back(regex.GetGroupText(3));
    parts->push_back(time);
    parts->push_back(present(5) ? regex.GetGroupText(4) : std::string());
  }
  return flags;
}

bool IsLocaleDateTimeText(std::string_view text) {
  // Empty text, or text cut empty by a NUL, counts as locale text. Other text counts when
  // DatePictureToRegex recognises at least one part of it.
  return text.substr(0, text.find('\0')).empty() || DatePictureToRegex(text, nullptr) > 0;
}

// ---- weeks ----

int GetCTimeWeek(const CTime& value) {
  DateTimeFields f;
  // Returns 0 when the value cannot be split into local fields.
  return ctimeFields(value, f) ? isoWeek(f.year, f.dayOfYear - 1) : 0;
}

int GetOleDateTimeWeek(const COleDateTime& value) {
  DateTimeFields f;
  return value.GetAsSystemTime(f) ? isoWeek(f.year, f.dayOfYear - 1) : 0;
}

// ---- UTC and local time ----

namespace {
COleDateTimeSpan currentUtcOffset() {
  const std::time_t now =
      std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return COleDateTimeSpan();
  // tm_gmtoff is in seconds east of UTC and the span is in days: 3600 s gives 1/24.
  return COleDateTimeSpan(static_cast<double>(local.tm_gmtoff) / 86400.0);
}
}  // namespace

COleDateTime UtcToLocalTime(COleDateTime value) { return value + currentUtcOffset(); }

COleDateTime LocalToUtcTime(COleDateTime value) { return value - currentUtcOffset(); }

// ---- fixed forms ----

namespace {
std::string isoText(const DateTimeFields& f) {
  return FormatString("%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
}
}  // namespace

std::string FormatCTimeIso(const CTime& value) {
  DateTimeFields f;
  return ctimeFields(value, f) ? isoText(f) : std::string();
}

std::string FormatOleDateTimeIso(const COleDateTime& value) {
  DateTimeFields f;
  return value.GetAsSystemTime(f) ? isoText(f) : std::string();
}

std::string FormatOleDateTimeIsoMs(const COleDateTime& value) {
  DateTimeFields f;
  return value.GetAsFieldsMs(f) ? isoText(f) + FormatString(".%03d", f.millisecond) : std::string();
}

std::string FormatOleDateIso(const COleDateTime& value) {
  DateTimeFields f;
  return value.GetAsSystemTime(f) ? FormatString("%04d-%02d-%02d", f.year, f.month, f.day) : std::string();
}

std::string FormatWmiDateTime(const COleDateTime& value) {
  DateTimeFields f;
  if (!value.GetAsSystemTime(f)) return {};
  // tzset must run before ::timezone is read.
  tzset();
  // The standard-time bias, UTC minus local time in minutes; daylight saving is not included.
  const long bias = ::timezone / 60;
  return FormatString("%04d%02d%02d%02d%02d%02d.000000%c%03ld", f.year, f.month, f.day, f.hour, f.minute, f.second,
                      bias < 0 ? '-' : '+', bias < 0 ? -bias : bias);
}

// ---- conversions ----

CTime OleDateTimeToCTime(COleDateTime value) {
  DateTimeFields f;
  // Years before 1900 and values that fail to convert give a default-constructed CTime.
  if (!value.GetAsSystemTime(f) || f.year < 1900) return CTime();
  return CTime(f.year, f.month, f.day, f.hour, f.minute, f.second, -1);
}

COleDateTime CTimeToOleDateTime(CTime value) {
  DateTimeFields f;
  if (!ctimeFields(value, f)) {
    COleDateTime invalid;
    invalid.SetStatus(COleDateTime::invalid);
    return invalid;
  }
  return COleDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

CTimeSpan SecondsToTimeSpan(uint32_t seconds) {
  // Example: 90061 seconds is 1 day, 1 hour, 1 minute and 1 second. A uint32_t divided by 86400
  // always fits in int32_t.
  return CTimeSpan(static_cast<int32_t>(seconds / 86400), seconds % 86400 / 3600, seconds % 3600 / 60, seconds % 60);
}

COleDateTimeSpan SecondsToOleSpan(uint32_t seconds) {
  return COleDateTimeSpan(static_cast<int32_t>(seconds / 86400), seconds % 86400 / 3600, seconds % 3600 / 60,
                          seconds % 60);
}

// A valid value of exactly 0.0 counts as unset.
bool IsOleDateTimeSet(const COleDateTime& value) { return value.isValid() && value.m_dt != 0.0; }
