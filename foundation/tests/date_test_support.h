// Test helpers for dates: a fixed time zone, a fixed "now" and values built from local fields.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "../local_time.h"
#include "foundation/ole_date_time.h"
#include "platform/clock.h"

// Central European time as a POSIX rule, so tests need no time-zone database.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets TZ while alive and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The moment of local wall-clock fields in the current TZ.
inline platform::SystemTime localMoment(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  const auto t = foundation_detail::localTimeOf(year, month, day, hour, minute, second, -1);
  return std::chrono::system_clock::from_time_t(t.value_or(-1)) + std::chrono::milliseconds(ms);
}

// A COleDateTime with milliseconds.
inline COleDateTime oleWithMs(int year, int month, int day, int hour, int minute, int second, int ms) {
  COleDateTime value(year, month, day, hour, minute, second);
  value.m_dt += ms / 86400000.0;
  return value;
}
