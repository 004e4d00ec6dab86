// The application framework's date and time value types, as far as the system uses them:
// COleDateTime (an automation date: days since 30 December 1899 as a double, with a status),
// COleDateTimeSpan (a difference of automation dates, in days), CTime (seconds since
// 1 January 1970 UTC, 64-bit) and CTimeSpan (a difference in seconds).
//
// Broken-down fields are local wall-clock fields: a COleDateTime holds no time zone, a CTime is
// split and built with the process's time zone (TZ). Plain values, owned by whoever holds them;
// safe to copy between threads.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class COleDateTimeSpan;
class CTimeSpan;

// Broken-down date and time, as the platform's SYSTEMTIME: month 1-12, day 1-31, day of week
// 1 = Sunday ... 7 = Saturday.
struct DateTimeFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int dayOfWeek = 0;
  int dayOfYear = 0;  // 1-366
};

class COleDateTime {
 public:
  enum DateTimeStatus { error = -1, valid = 0, invalid = 1, null = 2 };

  // Earliest and latest representable values: 1 January 100 and 31 December 9999 23:59:59.
  static constexpr double kMinDate = -657434.0;
  static constexpr double kMaxDate = 2958465.99999;

  COleDateTime() = default;
  explicit COleDateTime(double dt) : m_dt(dt), m_status(isInRange(dt) ? valid : invalid) {}
  // Invalid (status) when a component is out of range; years 100-9999.
  COleDateTime(int year, int month, int day, int hour, int minute, int second);
  // The local wall-clock time of a moment.
  explicit COleDateTime(std::time_t t);

  // The current local time (platform::now(), milliseconds included).
  static COleDateTime GetCurrentTime();

  DateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeStatus status) { m_status = status; }
  bool isValid() const { return m_status == valid; }

  // Sets the value and returns 0, or marks it invalid and returns 1.
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);
  int SetDate(int year, int month, int day) { return SetDateTime(year, month, day, 0, 0, 0); }
  int SetTime(int hour, int minute, int second) { return SetDateTime(1899, 12, 30, hour, minute, second); }

  // Fields rounded to the nearest second, as the platform's conversion does; -1 when the value
  // is not valid or out of range.
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday ... 7 = Saturday
  int GetDayOfYear() const;

  // Fields rounded to the nearest second (as above); false when the value does not convert.
  bool GetAsSystemTime(DateTimeFields& fields) const;
  // Fields of the value rounded to the nearest millisecond, the second not rounded up: what a
  // text with both seconds and milliseconds must show. False when the value does not convert.
  bool GetAsFieldsMs(DateTimeFields& fields) const;

  // Reads a date and/or time in the user's locale (date order of the short-date picture, month
  // names, time with the time separator and AM/PM designators, ISO year-month-day). A time alone
  // is taken on 30 December 1899; a date alone at 00:00:00. On failure the value becomes
  // invalid and false is returned. The flags and locale arguments are accepted for the
  // framework's signature and ignored: the user's locale always applies.
  bool ParseDateTime(const char* text, uint32_t flags = 0, uint32_t localeId = 0);

  COleDateTime operator+(const COleDateTimeSpan& span) const;
  COleDateTime operator-(const COleDateTimeSpan& span) const;
  COleDateTime& operator+=(const COleDateTimeSpan& span);
  COleDateTime& operator-=(const COleDateTimeSpan& span);
  COleDateTimeSpan operator-(const COleDateTime& other) const;

  bool operator==(const COleDateTime& other) const { return m_status == other.m_status && m_dt == other.m_dt; }
  bool operator!=(const COleDateTime& other) const { return !(*this == other); }
  bool operator<(const COleDateTime& other) const;
  bool operator>(const COleDateTime& other) const { return other < *this; }
  bool operator<=(const COleDateTime& other) const { return !(other < *this); }
  bool operator>=(const COleDateTime& other) const { return !(*this < other); }

  // Automation date to a linear day count and back: negative automation dates count the
  // time of day forward from the (negative) day, so they are not linear.
  static double toLinear(double dt);
  static double fromLinear(double linear);
  static bool isInRange(double dt) { return dt >= kMinDate && dt <= kMaxDate; }

  // The framework names these members; kept public as there.
  double m_dt = 0.0;
  DateTimeStatus m_status = valid;

 private:
  int field(int DateTimeFields::*member) const;
};

class COleDateTimeSpan {
 public:
  enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };

  COleDateTimeSpan() = default;
  explicit COleDateTimeSpan(double days) : m_span(days) {}
  COleDateTimeSpan(int32_t days, int hours, int minutes, int seconds);

  DateTimeSpanStatus GetStatus() const { return m_status; }
  void SetDateTimeSpan(int32_t days, int hours, int minutes, int seconds);

  double GetTotalDays() const { return m_span; }
  double GetTotalHours() const { return m_span * 24.0; }
  double GetTotalMinutes() const { return m_span * 1440.0; }
  double GetTotalSeconds() const { return m_span * 86400.0; }
  // Components of the span rounded to the nearest second; signed like the span.
  int32_t GetDays() const;
  int GetHours() const;
  int GetMinutes() const;
  int GetSeconds() const;

  COleDateTimeSpan operator+(const COleDateTimeSpan& other) const { return COleDateTimeSpan(m_span + other.m_span); }
  COleDateTimeSpan operator-(const COleDateTimeSpan& other) const { return COleDateTimeSpan(m_span - other.m_span); }
  COleDateTimeSpan operator-() const { return COleDateTimeSpan(-m_span); }
  bool operator==(const COleDateTimeSpan& other) const { return m_span == other.m_span; }
  bool operator<(const COleDateTimeSpan& other) const { return m_span < other.m_span; }

  double m_span = 0.0;
  DateTimeSpanStatus m_status = valid;
};

class CTimeSpan {
 public:
  CTimeSpan() = default;
  explicit CTimeSpan(int64_t seconds) : seconds_(seconds) {}
  CTimeSpan(int32_t days, int hours, int minutes, int seconds)
      : seconds_(((int64_t{days} * 24 + hours) * 60 + minutes) * 60 + seconds) {}

  int64_t GetDays() const { return seconds_ / 86400; }
  int64_t GetTotalHours() const { return seconds_ / 3600; }
  int GetHours() const { return static_cast<int>(GetTotalHours() - GetDays() * 24); }
  int64_t GetTotalMinutes() const { return seconds_ / 60; }
  int GetMinutes() const { return static_cast<int>(GetTotalMinutes() - GetTotalHours() * 60); }
  int64_t GetTotalSeconds() const { return seconds_; }
  int GetSeconds() const { return static_cast<int>(seconds_ - GetTotalMinutes() * 60); }

  CTimeSpan operator+(CTimeSpan other) const { return CTimeSpan(seconds_ + other.seconds_); }
  CTimeSpan operator-(CTimeSpan other) const { return CTimeSpan(seconds_ - other.seconds_); }
  bool operator==(const CTimeSpan&) const = default;

 private:
  int64_t seconds_ = 0;
};

class CTime {
 public:
  CTime() = default;
  explicit CTime(int64_t t) : time_(t) {}
  // Local wall-clock fields; out-of-range fields are carried over as the C library's mktime
  // does; daylight saving: -1 unknown (the C library decides), 0 standard, 1 daylight.
  // A year before 1900, or a time mktime cannot represent, gives 0.
  CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);

  // The current time, whole seconds (platform::now()).
  static CTime GetCurrentTime();

  int64_t GetTime() const { return time_; }
  // Local fields by the process's time zone; false when the C library cannot split the value.
  bool GetLocalTm(std::tm& out) const;
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday ... 7 = Saturday

  CTime operator+(CTimeSpan span) const { return CTime(time_ + span.GetTotalSeconds()); }
  CTime operator-(CTimeSpan span) const { return CTime(time_ - span.GetTotalSeconds()); }
  CTime& operator+=(CTimeSpan span) { time_ += span.GetTotalSeconds(); return *this; }
  CTime& operator-=(CTimeSpan span) { time_ -= span.GetTotalSeconds(); return *this; }
  CTimeSpan operator-(CTime other) const { return CTimeSpan(time_ - other.time_); }
  auto operator<=>(const CTime&) const = default;

 private:
  int field(int std::tm::*member, int offset) const;

  int64_t time_ = 0;
};
