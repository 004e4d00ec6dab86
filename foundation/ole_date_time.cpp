/*
 * Converts between calendar fields and two kinds of stored moment: COleDateTime's automation date
 * (a double counting days from 30 December 1899, the fraction being the time of day) and CTime's
 * time_t seconds. Fields become a date through daysFromCivil and oleFromFields, and are read back
 * through toLinear, splitLinear and civilFromDays. Before day 0 the stored fraction is subtracted
 * from the day rather than added, so arithmetic and comparison first map values to a linear scale
 * with toLinear and back with fromLinear. CTime leaves local time to the C library's mktime and
 * localtime_r, and COleDateTimeSpan keeps a signed count of days as a double.
 */
#include "foundation/ole_date_time.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "local_time.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace {

// 30 December 1899, day 0 of automation dates, counted from 1 January 1970.
constexpr int64_t kOleEpochDays = -25569;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMsPerDay = 86400000;

// Rounds toward negative infinity: floorDiv(-1, 1000) is -1 where plain division gives 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Proleptic Gregorian calendar: days since 1970-01-01 from a date and back.
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March so a leap day falls last, and dates are split into 400-year eras
  // of 146097 days. Example: 1899-12-30 gives -25569, which is kOleEpochDays.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil: -25569 gives 1899-12-30.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1-12; componentsValid checks the month before calling this.
int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Years 100-9999 only, and no leap second: 60 seconds is refused.
bool componentsValid(int year, int month, int day, int hour, int minute, int second) {
  return year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) &&
         hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Splits a linear time in units of 1/unitsPerDay into fields; false outside years 100-9999.
bool splitLinear(double linear, int64_t unitsPerDay, DateTimeFields& f) {
  // The one-day margin lets edge values through; the year check below decides.
  if (!std::isfinite(linear) || linear < COleDateTime::kMinDate - 1 || linear > COleDateTime::kMaxDate + 1) return false;
  // Rounds to the nearest unit; a value that rounds up to a whole day carries into the next day
  // through floorDiv. Example with seconds: 0.25 is 21600 units, so 06:00:00.
  const auto units = static_cast<int64_t>(std::llround(linear * static_cast<double>(unitsPerDay)));
  const int64_t days = floorDiv(units, unitsPerDay);
  const int64_t ofDay = units - days * unitsPerDay;
  const int64_t unixDays = days + kOleEpochDays;
  civilFromDays(unixDays, f.year, f.month, f.day);
  if (f.year < 100 || f.year > 9999) return false;
  // unitsPerDay must divide a day's milliseconds: the factor is 1000 for seconds and 1 for
  // milliseconds.
  const int64_t ms = ofDay * (kMsPerDay / unitsPerDay);
  f.hour = static_cast<int>(ms / 3600000);
  f.minute = static_cast<int>(ms / 60000 % 60);
  f.second = static_cast<int>(ms / 1000 % 60);
  f.millisecond = static_cast<int>(ms % 1000);
  // 1970-01-01 was a Thursday: day 0 gives 5, so Sunday is 1; the second modulo keeps negative day
  // counts in 0-6.
  f.dayOfWeek = static_cast<int>(((unixDays + 4) % 7 + 7) % 7) + 1;
  f.dayOfYear = static_cast<int>(unixDays - daysFromCivil(f.year, 1, 1)) + 1;
  return true;
}

// An automation date from fields already checked, milliseconds included.
double oleFromFields(int year, int month, int day, int hour, int minute, int second, int ms) {
  // Before day 0 the time is subtracted: 1899-12-29 06:00 is day -1 and gives -1.25.
  const double days = static_cast<double>(daysFromCivil(year, month, day) - kOleEpochDays);
  const double time = ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + ms) / static_cast<double>(kMsPerDay);
  return days >= 0 ? days + time : days - time;
}

COleDateTime fromLocalTm(const std::tm& tm, int ms) {
  // The constructor validates the fields; milliseconds are added afterwards because SetDateTime
  // takes none.
  COleDateTime value(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (value.isValid() && ms > 0) value.m_dt = oleFromFields(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                                            tm.tm_min, tm.tm_sec, ms);
  return value;
}

}  // namespace

// ---- COleDateTime ----

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
  SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime::COleDateTime(std::time_t t) {
  std::tm tm{};
  // On failure m_dt keeps its default and only the status marks the value invalid.
  if (localtime_r(&t, &tm) == nullptr) {
    m_status = invalid;
    return;
  }
  *this = fromLocalTm(tm, 0);
}

COleDateTime COleDateTime::GetCurrentTime() {
  const auto since = platform::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // floorDiv keeps the milliseconds in 0-999 for moments before 1970.
  const std::time_t seconds = static_cast<std::time_t>(floorDiv(ms, 1000));
  std::tm tm{};
  if (localtime_r(&seconds, &tm) == nullptr) return COleDateTime(seconds);
  return fromLocalTm(tm, static_cast<int>(ms - static_cast<int64_t>(seconds) * 1000));
}

// Returns 0 on success and 1 on failure, which also clears m_dt.
int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (!componentsValid(year, month, day, hour, minute, second)) {
    m_dt = 0.0;
    m_status = invalid;
    return 1;
  }
  m_dt = oleFromFields(year, month, day, hour, minute, second, 0);
  m_status = valid;
  return 0;
}

bool COleDateTime::GetAsSystemTime(DateTimeFields& fields) const {
  return m_status == valid && splitLinear(toLinear(m_dt), kSecondsPerDay, fields);
}

// GetAsSystemTime rounds to whole seconds, so only this one fills a nonzero millisecond.
bool COleDateTime::GetAsFieldsMs(DateTimeFields& fields) const {
  return m_status == valid && splitLinear(toLinear(m_dt), kMsPerDay, fields);
}

// Gives -1 when the value is invalid or out of range; every getter rounds to whole seconds.
int COleDateTime::field(int DateTimeFields::*member) const {
  DateTimeFields f;
  return GetAsSystemTime(f) ? f.*member : -1;
}

int COleDateTime::GetYear() const { return field(&DateTimeFields::year); }
int COleDateTime::GetMonth() const { return field(&DateTimeFields::month); }
int COleDateTime::GetDay() const { return field(&DateTimeFields::day); }
int COleDateTime::GetHour() const { return field(&DateTimeFields::hour); }
int COleDateTime::GetMinute() const { return field(&DateTimeFields::minute); }
int COleDateTime::GetSecond() const { return field(&DateTimeFields::second); }
int COleDateTime::GetDayOfWeek() const { return field(&DateTimeFields::dayOfWeek); }
int COleDateTime::GetDayOfYear() const { return field(&DateTimeFields::dayOfYear); }

// Example: -1.25 (1899-12-29 06:00) gives -1 + 0.25 = -0.75, a quarter of a day after the start of
// day -1.
double COleDateTime::toLinear(double dt) {
  if (dt >= 0) return dt;
  const double day = std::trunc(dt);
  return day + (day - dt);
}

// The inverse: -0.75 has floor -1 and time 0.25, giving -1.25; whole days are kept as they are.
double COleDateTime::fromLinear(double linear) {
  if (linear >= 0) return linear;
  const double day = std::floor(linear);
  const double time = linear - day;
  return time == 0 ? day : day - time;
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
  COleDateTime result;
  if (m_status != valid || span.GetStatus() != COleDateTimeSpan::valid) {
    result.m_status = invalid;
    return result;
  }
  // Example: -1.25 plus one day is -0.75 + 1 = 0.25 linear, that is 1899-12-30 06:00; adding the
  // raw values would give -0.25.
  result.m_dt = fromLinear(toLinear(m_dt) + span.m_span);
  result.m_status = isInRange(result.m_dt) ? valid : invalid;
  return result;
}

// Going through operator+ gives subtraction the same linear mapping and range check.
COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const { return *this + (-span); }

COleDateTime& COleDateTime::operator+=(const COleDateTimeSpan& span) { return *this = *this + span; }

COleDateTime& COleDateTime::operator-=(const COleDateTimeSpan& span) { return *this = *this - span; }

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
  COleDateTimeSpan span(toLinear(m_dt) - toLinear(other.m_dt));
  // The difference is computed even for invalid inputs; only the status marks it.
  if (m_status != valid || other.m_status != valid) span.m_status = COleDateTimeSpan::invalid;
  return span;
}

// Ignores status, so invalid values compare by whatever m_dt holds.
bool COleDateTime::operator<(const COleDateTime& other) const { return toLinear(m_dt) < toLinear(other.m_dt); }

// ---- COleDateTimeSpan ----

COleDateTimeSpan::COleDateTimeSpan(int32_t days, int hours, int minutes, int seconds) {
  SetDateTimeSpan(days, hours, minutes, seconds);
}

void COleDateTimeSpan::SetDateTimeSpan(int32_t days, int hours, int minutes, int seconds) {
  // Parts may have any sign or size: (0, 36, 0, 0) is 1.5 days.
  m_span = days + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
  m_status = valid;
}

namespace {
// Rounds to whole seconds; C++ division truncates toward zero, so every part keeps the span's
// sign: -1.5 days gives days -1 and hours -12.
int64_t spanSeconds(double span) { return std::llround(span * 86400.0); }
}  // namespace

int32_t COleDateTimeSpan::GetDays() const { return static_cast<int32_t>(spanSeconds(m_span) / 86400); }
int COleDateTimeSpan::GetHours() const { return static_cast<int>(spanSeconds(m_span) / 3600 % 24); }
int COleDateTimeSpan::GetMinutes() const { return static_cast<int>(spanSeconds(m_span) / 60 % 60); }
int COleDateTimeSpan::GetSeconds() const { return static_cast<int>(spanSeconds(m_span) % 60); }

std::optional<std::time_t> foundation_detail::localTimeOf(int year, int month, int day, int hour, int minute,
                                                          int second, int isdst) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = isdst < 0 ? -1 : (isdst > 0 ? 1 : 0);
  tm.tm_wday = -1;  // mktime sets it on success; -1 is also a valid time_t, so this tells failure
  const std::time_t t = std::mktime(&tm);
  if (tm.tm_wday < 0) return std::nullopt;
  return t;
}

// ---- CTime ----

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst) {
  // A year before 1900 or a time mktime cannot represent leaves time_ at its default.
  if (year < 1900) return;
  if (const auto t = foundation_detail::localTimeOf(year, month, day, hour, minute, second, dst)) time_ = *t;
}

CTime CTime::GetCurrentTime() {
  // duration_cast truncates toward zero, so milliseconds are dropped.
  return CTime(std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count());
}

bool CTime::GetLocalTm(std::tm& out) const {
  const auto t = static_cast<std::time_t>(time_);
  // Every reader adds 1900 to the year: a year that does not fit an int then counts as a value
  // the C library cannot split.
  return localtime_r(&t, &out) != nullptr && out.tm_year <= std::numeric_limits<int>::max() - 1900;
}

int CTime::field(int std::tm::*member, int offset) const {
  std::tm tm{};
  return GetLocalTm(tm) ? tm.*member + offset : -1;
}

int CTime::GetYear() const { return field(&std::tm::tm_year, 1900); }
int CTime::GetMonth() const { return field(&std::tm::tm_mon, 1); }
int CTime::GetDay() const { return field(&std::tm::tm_mday, 0); }
int CTime::GetHour() const { return field(&std::tm::tm_hour, 0); }
int CTime::GetMinute() const { return field(&std::tm::tm_min, 0); }
int CTime::GetSecond() const { return field(&std::tm::tm_sec, 0); }
// tm_wday runs 0-6 from Sunday, so this gives 1-7 with Sunday as 1, as COleDateTime does.
int CTime::GetDayOfWeek() const { return field(&std::tm::tm_wday, 1); }
