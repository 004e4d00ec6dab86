#include "foundation/date_time.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>

#include "foundation/reg_pattern.h"
#include "foundation/text_utils.h"
#include "local_time.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace {

// ---- reading numbers as the C library's sscanf does, without its undefined overflow ----

// Reads "%d" or "%<width>d" at pos: blanks skipped, an optional sign, digits; values beyond
// int saturate. False when no digit follows.
bool scanInt(std::string_view text, size_t& pos, int width, int& value) {
  while (pos < text.size() && platform::isSpaceAscii(static_cast<unsigned char>(text[pos]))) ++pos;
  const size_t limit = width > 0 ? std::min(text.size(), pos + static_cast<size_t>(width)) : text.size();
  size_t p = pos;
  bool negative = false;
  if (p < limit && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  const size_t digitsStart = p;
  long long v = 0;
  while (p < limit && platform::isDigitAscii(static_cast<unsigned char>(text[p]))) {
    v = std::min<long long>(v * 10 + (text[p] - '0'), 1LL << 32);
    ++p;
  }
  if (p == digitsStart) return false;
  v = negative ? -v : v;
  value = static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
  pos = p;
  return true;
}

// A small sscanf for the literal forms: "%d", "%0<n>d", a blank (any run of blanks, also none)
// and literal characters. Returns the count of numbers read before the first mismatch.
int scanFields(std::string_view text, std::string_view format, std::array<int, 8>& values) {
  size_t pos = 0;
  int count = 0;
  for (size_t f = 0; f < format.size(); ++f) {
    const char c = format[f];
    if (c == '%') {
      int width = 0;
      while (f + 1 < format.size() && platform::isDigitAscii(static_cast<unsigned char>(format[f + 1]))) {
        width = width * 10 + (format[++f] - '0');
      }
      ++f;  // the 'd'
      if (count >= static_cast<int>(values.size()) || !scanInt(text, pos, width, values[count])) return count;
      ++count;
    } else if (c == ' ') {
      while (pos < text.size() && platform::isSpaceAscii(static_cast<unsigned char>(text[pos]))) ++pos;
    } else {
      if (pos >= text.size() || text[pos] != c) return count;
      ++pos;
    }
  }
  return count;
}

// ---- the literal forms ----

enum class LiteralKind { Absolute, TimeOfDay, Offset, Wmi, Locale };

// What a date literal says, before it is applied to a value of either date type.
struct Literal {
  LiteralKind kind = LiteralKind::Locale;
  bool yearOfOut = false;  // the year is that of the output's starting value
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int sign = 0;            // TimeOfDay/Offset: 0 today at that time, +1 later, -1 earlier
  int offsetMinutes = 0;   // Wmi
};

// Two-digit years: below 70 this century, below 100 the last; 100..1899 stay.
int adjustYear(int year) {
  if (year < 70) return year + 2000;
  if (year < 100) return year + 1900;
  return year;
}

// The patterns of the forms, compiled once per thread (a pattern belongs to its thread).
enum Form { kDigits, kIso, kDottedTime, kDotted, kTime, kWmi, kFormCount };

CRegPattern& formPattern(Form form) {
  static constexpr std::array<const char*, kFormCount> kPatterns = {
      "^[0-9]+$",
      "^[0-9]+\\-[0-9]+\\-[0-9]+[- ][0-9]+\\:[0-9]+\\:[0-9]+(\\.[0-9]+)?$",
      "^[0-9]+\\.[0-9]+\\.?([0-9]+)? +[0-9]+\\:[0-9]+(\\:[0-9]+)?$",
      "^[0-9]+\\.[0-9]+\\.?([0-9]+)?$",
      "^[0-9]+\\:[0-9]+(\\:[0-9]+)?$",
      "^[0-9]+\\.[0-9]+[-+][0-9]+$",
  };
  thread_local std::array<std::optional<CRegPattern>, kFormCount> patterns;
  if (!patterns[form]) patterns[form].emplace(kPatterns[form]);
  return *patterns[form];
}

bool matches(Form form, const std::string& work) { return formPattern(form).Match(work.c_str()); }

Literal absolute(const std::array<int, 8>& v, bool yearOfOut = false) {
  Literal l;
  l.kind = LiteralKind::Absolute;
  l.year = v[0], l.month = v[1], l.day = v[2], l.hour = v[3], l.minute = v[4], l.second = v[5];
  l.yearOfOut = yearOfOut;
  return l;
}

// day.month.year forms: the scanned numbers in day, month, year order, moved into place.
Literal dotted(int day, int month, int year, int hour, int minute, int second, bool yearOfOut) {
  return absolute({year, month, day, hour, minute, second}, yearOfOut);
}

std::optional<Literal> scanDottedTime(std::string_view work) {
  std::array<int, 8> v{};
  if (scanFields(work, "%d.%d.%d %d:%d:%d", v) == 6) return dotted(v[0], v[1], adjustYear(v[2]), v[3], v[4], v[5], false);
  if (scanFields(work, "%d.%d. %d:%d:%d", v) == 5) return dotted(v[0], v[1], 0, v[2], v[3], v[4], true);
  if (scanFields(work, "%d.%d.%d %d:%d", v) == 5) {
    // This form adds the century only below 90, as it always has.
    return dotted(v[0], v[1], v[2] < 90 ? v[2] + 2000 : v[2], v[3], v[4], 0, false);
  }
  if (scanFields(work, "%d.%d. %d:%d", v) == 4) return dotted(v[0], v[1], 0, v[2], v[3], 0, true);
  return std::nullopt;
}

// The forms in the order they are tried; the first whose pattern matches and whose numbers
// scan completely decides:
//   "yyyyMMddHHmmss"                      digits only
//   "y-M-d-H:m:s", "y-M-d H:m:s[.f]"      ISO-like; a fraction of a second is ignored
//   "d.M.y H:m:s", "d.M. H:m:s", "d.M.y H:m", "d.M. H:m"   dotted with a time
//   "d.M.y", "d.M."                       dotted date at 00:00:00
//   "H:m:s", "H:m"                        today at that time, or with a sign now plus/minus it
//   "yyyyMMddHHmmss.ffffff+mmm"           WMI-like: plus the signed minutes
// and anything else is left to the user's locale.
Literal scanForms(const std::string& work, int sign, bool withWmi) {
  std::array<int, 8> v{};
  if (matches(kDigits, work) && scanFields(work, "%04d%02d%02d%02d%02d%02d", v) == 6) return absolute(v);
  if (matches(kIso, work) &&
      (scanFields(work, "%d-%d-%d-%d:%d:%d", v) == 6 || scanFields(work, "%d-%d-%d %d:%d:%d", v) == 6)) {
    return absolute(v);
  }
  if (matches(kDottedTime, work)) {
    if (auto l = scanDottedTime(work)) return *l;
  }
  if (matches(kDotted, work)) {
    if (scanFields(work, "%d.%d.%d", v) == 3) return dotted(v[0], v[1], adjustYear(v[2]), 0, 0, 0, false);
    if (scanFields(work, "%d.%d.", v) == 2) return dotted(v[0], v[1], 0, 0, 0, 0, true);
  }
  if (matches(kTime, work)) {
    const int n = scanFields(work, "%d:%d:%d", v);
    if (n == 3 || n == 2) {
      Literal l;
      l.kind = sign == 0 ? LiteralKind::TimeOfDay : LiteralKind::Offset;
      l.sign = sign;
      l.hour = v[0], l.minute = v[1], l.second = n == 3 ? v[2] : 0;
      return l;
    }
  }
  if (withWmi && matches(kWmi, work) && scanFields(work, "%04d%02d%02d%02d%02d%02d.%06d%d", v) == 8) {
    Literal l = absolute(v);
    l.kind = LiteralKind::Wmi;
    l.offsetMinutes = v[7];  // the six fraction digits in v[6] are ignored
    return l;
  }
  return Literal{};  // the user's locale decides
}

// Splits the text into the work text and its sign. False: the text is "DT#NOW".
bool prepareWork(std::string_view text, std::string& work, int& sign) {
  sign = 0;
  if (text.substr(0, 3) == "DT#") {
    work = text.substr(3);
    return work != "NOW";
  }
  size_t begin = 0, end = text.size();
  while (begin < end && platform::isSpaceAscii(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && platform::isSpaceAscii(static_cast<unsigned char>(text[end - 1]))) --end;
  work = text.substr(begin, end - begin);
  if (!work.empty() && (work[0] == '+' || work[0] == '-')) {
    sign = work[0] == '+' ? 1 : -1;
    work.erase(0, 1);
  }
  return true;
}

// The text up to its first NUL, as the C string it stands for.
std::string_view cText(std::string_view text) { return text.substr(0, text.find('\0')); }

bool applyLiteral(const Literal& l, const std::string& work, COleDateTime& out) {
  const int year = l.yearOfOut ? out.GetYear() : l.year;
  switch (l.kind) {
    case LiteralKind::Absolute:
      out = COleDateTime(year, l.month, l.day, l.hour, l.minute, l.second);
      return true;
    case LiteralKind::Wmi:
      out = COleDateTime(year, l.month, l.day, l.hour, l.minute, l.second) + COleDateTimeSpan(0, 0, l.offsetMinutes, 0);
      return true;
    case LiteralKind::TimeOfDay:
      out = COleDateTime(out.GetYear(), out.GetMonth(), out.GetDay(), l.hour, l.minute, l.second);
      return true;
    case LiteralKind::Offset: {
      const COleDateTimeSpan span(0, l.hour, l.minute, l.second);
      out = l.sign > 0 ? out + span : out - span;
      return true;
    }
    case LiteralKind::Locale:
      return out.ParseDateTime(work.c_str());
  }
  return false;
}

// Local wall-clock fields to a CTime; nullopt when mktime cannot represent them.
std::optional<CTime> localCTime(int year, int month, int day, int hour, int minute, int second) {
  const auto t = foundation_detail::localTimeOf(year, month, day, hour, minute, second, -1);
  if (!t) return std::nullopt;
  return CTime(static_cast<int64_t>(*t));
}

bool applyLiteral(const Literal& l, const std::string& work, CTime& out) {
  const int year = l.yearOfOut ? out.GetYear() : l.year;
  switch (l.kind) {
    case LiteralKind::Absolute:
    case LiteralKind::Wmi: {
      if (year < 1900) return true;
      const auto t = localCTime(year, l.month, l.day, l.hour, l.minute, l.second);
      if (!t) return false;
      out = *t;
      return true;
    }
    case LiteralKind::TimeOfDay: {
      const auto t = localCTime(out.GetYear(), out.GetMonth(), out.GetDay(), l.hour, l.minute, l.second);
      if (!t) return false;
      out = *t;
      return true;
    }
    case LiteralKind::Offset: {
      const CTimeSpan span(0, l.hour, l.minute, l.second);
      out = l.sign > 0 ? out + span : out - span;
      return true;
    }
    case LiteralKind::Locale: {
      COleDateTime parsed;
      if (!parsed.ParseDateTime(work.c_str())) return false;
      out = OleDateTimeToCTime(parsed);
      return true;
    }
  }
  return false;
}

template <class Value>
bool parseLiteral(std::string_view text, Value& out, Value now, bool withWmi) {
  out = now;
  text = cText(text);
  if (text.empty()) return true;
  if (text.size() < 3) return false;
  try {
    std::string work;
    int sign = 0;
    if (!prepareWork(text, work, sign)) return true;
    if (applyLiteral(scanForms(work, sign, withWmi), work, out)) return true;
  } catch (const std::exception&) {
  }
  out = now;
  return false;
}

// Digits as a decimal number; a leading zero does not make it octal.
int decimal(const std::string& digits) {
  long long value = 0;
  for (char c : digits) value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
  return static_cast<int>(value);
}

}  // namespace

bool ParseDateLiteral(std::string_view text, COleDateTime& out) {
  return parseLiteral(text, out, COleDateTime::GetCurrentTime(), true);
}

bool ParseTimeSpanLiteral(std::string_view text, CTime& out) {
  return parseLiteral(text, out, CTime::GetCurrentTime(), false);
}

bool ParseTimeOfDay(std::string_view text, int& h, int& m, int& s) {
  h = m = s = 0;
  const std::string work(cText(text));
  if (work.empty()) return true;
  // Hours like "08" and "09" are read in decimal: read as C numbers they were octal and failed.
  thread_local CRegPattern full("^([0-9]+)\\:([0-9]+)\\:([0-9]+)$");
  thread_local CRegPattern short_("^([0-9]+)\\:([0-9]+)$");
  if (full.Match(work.c_str())) {
    h = decimal(full.GetGroupText(1));
    m = decimal(full.GetGroupText(2));
    s = decimal(full.GetGroupText(3));
    return true;
  }
  if (short_.Match(work.c_str())) {
    h = decimal(short_.GetGroupText(1));
    m = decimal(short_.GetGroupText(2));
    return true;
  }
  return false;
}
