/*
 * Exercises COleDateTime as a count of days from 1899-12-30 with the time of day as a fraction,
 * covering its validity rules, rounding to the second, span arithmetic, the injected clock and
 * locale-aware parsing. It also checks CTime, whose fields follow the time zone. ScopedTimeZone,
 * FakeNow and ScopedUserLocale hold the zone, the clock and the locale for their scope, so results
 * do not depend on the machine.
 */
#include "foundation/ole_date_time.h"

#include <gtest/gtest.h>

#include "date_test_support.h"
#include "foundation/date_time.h"
#include "platform/locale.h"

namespace {

TEST(COleDateTime, BuildsAutomationDatesOnBothSidesOfDayZero) {
  struct Case {
    int year, month, day, hour, minute, second;
    double dt;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, 0.0},   {1899, 12, 30, 6, 0, 0, 0.25}, {1900, 1, 1, 12, 0, 0, 2.5},
      {1899, 12, 29, 6, 0, 0, -1.25}, {1800, 1, 1, 0, 0, 0, -36522.0}, {2024, 1, 31, 0, 0, 0, 45322.0},
      {100, 1, 1, 0, 0, 0, -657434.0}, {9999, 12, 31, 0, 0, 0, 2958465.0},
  };
  for (const Case& c : cases) {
    const COleDateTime value(c.year, c.month, c.day, c.hour, c.minute, c.second);
    ASSERT_TRUE(value.isValid());
    EXPECT_DOUBLE_EQ(value.m_dt, c.dt) << c.year;
    EXPECT_EQ(value.GetYear(), c.year);
    EXPECT_EQ(value.GetMonth(), c.month);
    EXPECT_EQ(value.GetDay(), c.day);
    EXPECT_EQ(value.GetHour(), c.hour);
  }
  // Days of the week count from 1 for Sunday, so Wednesday is 4; 2024 is a leap year, so 31
  // December is day 366.
  EXPECT_EQ(COleDateTime(2024, 1, 31, 0, 0, 0).GetDayOfWeek(), 4);  // Wednesday
  EXPECT_EQ(COleDateTime(2024, 12, 31, 0, 0, 0).GetDayOfYear(), 366);
}

TEST(COleDateTime, ComponentsOutOfRangeMakeItInvalid) {
  // Years outside 100 to 9999, month 13, 29 February in a non-leap year, day 0, hour 24 and minute
  // or second 60 are all refused.
  const int cases[][6] = {{99, 1, 1, 0, 0, 0},   {10000, 1, 1, 0, 0, 0}, {2024, 13, 1, 0, 0, 0}, {2023, 2, 29, 0, 0, 0},
                          {2024, 1, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60}};
  for (const auto& c : cases) {
    const COleDateTime value(c[0], c[1], c[2], c[3], c[4], c[5]);
    EXPECT_EQ(value.GetStatus(), COleDateTime::invalid) << c[0] << "-" << c[1] << "-" << c[2];
    // An invalid value reports -1 for its fields.
    EXPECT_EQ(value.GetYear(), -1);
  }
  EXPECT_TRUE(COleDateTime(2024, 2, 29, 0, 0, 0).isValid());
}

TEST(COleDateTime, FieldsRoundToTheNearestSecond) {
  EXPECT_EQ(oleWithMs(2024, 1, 31, 12, 0, 0, 499).GetSecond(), 0);
  EXPECT_EQ(oleWithMs(2024, 1, 31, 12, 0, 0, 500).GetSecond(), 1);
  // 23:59:59.600 rounds up into the next year.
  const COleDateTime late = oleWithMs(2024, 12, 31, 23, 59, 59, 600);
  EXPECT_EQ(FormatOleDateTimeIso(late), "2025-01-01 00:00:00");
  // Values that are not exact in binary still show their second.
  for (int s = 0; s < 60; ++s) EXPECT_EQ(COleDateTime(2024, 1, 31, 8, 0, s).GetSecond(), s);
}

TEST(COleDateTime, ArithmeticIsLinearAcrossDayZero) {
  const COleDateTime before(1899, 12, 29, 18, 0, 0);
  // Adding spans works on real time, not on the raw value: 18:00 on day -1 plus 12 hours is 06:00
  // on day 0 (0.25).
  const COleDateTime after = before + COleDateTimeSpan(0, 12, 0, 0);
  EXPECT_EQ(FormatOleDateTimeIso(after), "1899-12-30 06:00:00");
  EXPECT_DOUBLE_EQ((after - before).GetTotalHours(), 12.0);
  EXPECT_EQ(FormatOleDateTimeIso(after - COleDateTimeSpan(1, 0, 0, 0)), "1899-12-29 06:00:00");
  EXPECT_TRUE(before < after);
  COleDateTime invalid;
  invalid.SetStatus(COleDateTime::invalid);
  EXPECT_FALSE((invalid + COleDateTimeSpan(1.0)).isValid());
  // Going past 9999-12-31 makes the result invalid, just as an invalid start does.
  EXPECT_FALSE((COleDateTime(9999, 12, 31, 0, 0, 0) + COleDateTimeSpan(2.0)).isValid());
  // Negative components stay negative in each field rather than being borrowed between units.
  const COleDateTimeSpan span(-1, -2, -3, -4);
  EXPECT_EQ(span.GetDays(), -1);
  EXPECT_EQ(span.GetHours(), -2);
  EXPECT_EQ(span.GetSeconds(), -4);
}

TEST(COleDateTime, CurrentTimeComesFromTheInjectedClock) {
  ScopedTimeZone tz(kCentralEurope);
  platform::FakeNow now(localMoment(2024, 7, 1, 12, 34, 56, 789));
  EXPECT_EQ(FormatOleDateTimeIsoMs(COleDateTime::GetCurrentTime()), "2024-07-01 12:34:56.789");
  // CTime drops the milliseconds that COleDateTime keeps.
  EXPECT_EQ(FormatCTimeIso(CTime::GetCurrentTime()), "2024-07-01 12:34:56");
}

TEST(COleDateTime, ParseDateTimeReadsTheUserLocale) {
  platform::ScopedUserLocale english(platform::UserLocale::english());
  struct Case {
    const char* text;
    const char* expected;  // empty: not parsed
  } cases[] = {
      {"1/31/2024", "2024-01-31 00:00:00"},
      {"1/31/24 12:05 AM", "2024-01-31 00:05:00"},
      {"Wed, Jan 31, 2024 13:00:01", "2024-01-31 13:00:01"},
      {"31 January 99", "1999-01-31 00:00:00"},
      {"2024 January 31", "2024-01-31 00:00:00"},  // a year first with a month name
      {"2024-01-31T", ""},
      {"6:30 PM", "1899-12-30 18:30:00"},
      {"13:00 PM", ""},
      {"2/30/2024", ""},
      {"1/31", "2024-01-31 00:00:00"},  // the current year
      {"", ""},
      {"NOW", ""},
      {"1.2.3.4", ""},
  };
  // The fake clock supplies the year for dates written without one.
  platform::FakeNow now(localMoment(2024, 3, 15, 0, 0, 0));
  for (const Case& c : cases) {
    COleDateTime value;
    const bool ok = value.ParseDateTime(c.text);
    EXPECT_EQ(ok ? FormatOleDateTimeIso(value) : std::string(), c.expected) << c.text;
    // A failed parse leaves the value invalid.
    EXPECT_EQ(value.isValid(), ok) << c.text;
  }
}

TEST(CTime, FieldsFollowTheTimeZone) {
  ScopedTimeZone tz(kCentralEurope);
  const CTime winter(2024, 1, 31, 12, 0, 0);
  const CTime summer(2024, 7, 31, 12, 0, 0);
  // CTime counts seconds since the Unix epoch; 12:00 CET is 11:00 UTC, which is 1706698800.
  EXPECT_EQ(winter.GetTime(), 1706698800);
  EXPECT_EQ((summer - winter).GetTotalHours(), 182 * 24 - 1);  // one hour lost to summer time
  EXPECT_EQ(summer.GetHour(), 12);
  EXPECT_EQ(summer.GetDayOfWeek(), 4);
  EXPECT_EQ(CTime(1899, 1, 1, 0, 0, 0).GetTime(), 0);
  EXPECT_EQ(CTime(2024, 1, 32, 0, 0, 0).GetMonth(), 2);  // carried over as mktime does
  const CTimeSpan span(1, 2, 3, 4);
  EXPECT_EQ(span.GetTotalSeconds(), 93784);
  EXPECT_EQ(span.GetHours(), 2);
  EXPECT_EQ(span.GetMinutes(), 3);
}

TEST(CTime, ValueBeyondTheLastIntYearHasNoFields) {
  // Read from a date literal with a year of eleven digits; its year plus 1900 overflowed.
  const CTime far((int64_t{2147485000} - 1970) * 31556952);
  std::tm tm{};
  // Local time fields cannot be built, so the year is -1, the ISO text is empty and the week is 0.
  EXPECT_FALSE(far.GetLocalTm(tm));
  EXPECT_EQ(far.GetYear(), -1);
  EXPECT_EQ(FormatCTimeIso(far), "");
  EXPECT_EQ(GetCTimeWeek(far), 0);
  EXPECT_EQ(CTime((int64_t{9999} - 1970) * 31556952 + 180 * 86400).GetYear(), 9999);  // far, but within reach
}

}  // namespace
