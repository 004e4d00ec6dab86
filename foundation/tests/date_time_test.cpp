/*
 * Tests the date and time helpers: literal parsing into OLE and CTime values, printf-like and
 * locale-dependent formatting, recognition of locale texts, ISO weeks, UTC conversions and
 * conversions between the date types. The fixture fixes a POSIX time-zone rule, a fake current
 * moment and an English user locale, so relative forms and "now" have known results. Most tests
 * walk a table of cases and compare through describe(), which turns an invalid value into the text
 * "invalid". Some tests switch to the German locale or another zone inside their own scope.
 */
#include "foundation/date_time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "date_test_support.h"
#include "platform/locale.h"

namespace {

// Every test runs in Central European time with "now" at Friday, 15 March 2024 10:20:30.
class DateTime : public ::testing::Test {
 protected:
  // tz_ must be declared before now_, because localMoment() reads its fields in whatever TZ is in
  // force when it runs.
  ScopedTimeZone tz_{kCentralEurope};
  platform::FakeNow now_{localMoment(2024, 3, 15, 10, 20, 30)};
  platform::ScopedUserLocale locale_{platform::UserLocale::english()};
};

// Gives one comparable text for both valid values and invalid ones.
std::string describe(const COleDateTime& value) {
  return value.isValid() ? FormatOleDateTimeIso(value) : std::string("invalid");
}

struct LiteralCase {
  const char* text;
  bool ok;
  const char* expected;  // ISO text, or "invalid"
};

// Every failing case still yields the fake now, so the output is set to the current time before
// the text is read. Relative forms count from now: "+1:30" gives 10:20:30 + 1:30 = 11:50:30, and
// "+20:00" runs past midnight to 06:20:30 the next day. Two-digit years depend on whether seconds
// are present: "75" with seconds is 1975, without seconds 2075, and "95" without seconds gives an
// invalid value.
TEST_F(DateTime, ParseDateLiteralReadsEveryForm) {
  const LiteralCase cases[] = {
      {"", true, "2024-03-15 10:20:30"},
      {"DT#NOW", true, "2024-03-15 10:20:30"},
      {"ab", false, "2024-03-15 10:20:30"},
      {"NOW", false, "2024-03-15 10:20:30"},     // only "DT#NOW" is the current time
      {"dt#NOW", false, "2024-03-15 10:20:30"},  // the prefix is case-sensitive
      {"20240131235959", true, "2024-01-31 23:59:59"},
      {"2024-01-31 23:59:59.5", true, "2024-01-31 23:59:59"},
      {"DT#2024-01-31-23:59:59", true, "2024-01-31 23:59:59"},
      {"  2024-1-31 8:5:9  ", true, "2024-01-31 08:05:09"},
      {"31.1.24 8:00:00", true, "2024-01-31 08:00:00"},
      {"31.1.75 8:00:00", true, "1975-01-31 08:00:00"},
      {"31.1.75 8:00", true, "2075-01-31 08:00:00"},
      {"31.1.95 8:00", true, "invalid"},  // the year 95
      {"31.1. 8:00:00", true, "2024-01-31 08:00:00"},
      {"31.1. 8:00", true, "2024-01-31 08:00:00"},
      {"31.1.2023", true, "2023-01-31 00:00:00"},
      {"31.1.", true, "2024-01-31 00:00:00"},
      {"31.13.2024", true, "invalid"},
      {"8:00", true, "2024-03-15 08:00:00"},
      {"25:00", true, "invalid"},
      {"+1:30", true, "2024-03-15 11:50:30"},
      {"-0:15:30", true, "2024-03-15 10:05:00"},
      {"+20:00", true, "2024-03-16 06:20:30"},
      {"20240131120000.000000+060", true, "2024-01-31 13:00:00"},
      {"1/31/2024", true, "2024-01-31 00:00:00"},             // the user's locale
      {"January 31, 2024 8:05 PM", true, "2024-01-31 20:05:00"},
      {"no date", false, "2024-03-15 10:20:30"},
  };
  for (const LiteralCase& c : cases) {
    // Starting from 1.0 rather than a default value shows that the parser overwrites its output in
    // every case.
    COleDateTime out(1.0);
    EXPECT_EQ(ParseDateLiteral(c.text, out), c.ok) << c.text;
    EXPECT_EQ(describe(out), c.expected) << c.text;
  }
}

TEST_F(DateTime, ParseDateLiteralFallsBackToGermanLocale) {
  platform::ScopedUserLocale german(platform::UserLocale::german());
  // With German as the user locale, "1/31/2024" reads as day 1 of month 31 and fails, while ISO
  // text is still accepted.
  const LiteralCase cases[] = {
      {"31. Januar 2024", true, "2024-01-31 00:00:00"},
      {"Mi 31.01.2024", true, "2024-01-31 00:00:00"},
      {"1/31/2024", false, "2024-03-15 10:20:30"},  // day 1 of month 31
      {"2024-01-31", true, "2024-01-31 00:00:00"},
  };
  for (const LiteralCase& c : cases) {
    COleDateTime out;
    EXPECT_EQ(ParseDateLiteral(c.text, out), c.ok) << c.text;
    EXPECT_EQ(describe(out), c.expected) << c.text;
  }
}

TEST_F(DateTime, ParseDateLiteralOfNowKeepsMilliseconds) {
  // The extra 250 ms must survive into the parsed "DT#NOW" value, not be cut to whole seconds.
  now_.advance(std::chrono::milliseconds(250));
  COleDateTime out;
  ASSERT_TRUE(ParseDateLiteral("DT#NOW", out));
  EXPECT_EQ(FormatOleDateTimeIsoMs(out), "2024-03-15 10:20:30.250");
}

// What FormatDateTime writes in these patterns reads back as the same moment.
TEST_F(DateTime, DateLiteralsRoundTripThroughFormatDateTime) {
  const char* patterns[] = {"DT#%Y-%m-%d-%H:%M:%S", "%Y%m%d%H%M%S", "%Y-%m-%d %H:%M:%S", "%d.%m.%Y %H:%M:%S",
                            "%d.%m.%Y %H:%M"};
  const COleDateTime values[] = {COleDateTime(2024, 1, 31, 23, 59, 0), COleDateTime(1999, 12, 31, 0, 0, 0),
                                 COleDateTime(2024, 2, 29, 12, 30, 0), COleDateTime(2070, 6, 1, 8, 1, 0)};
  // Each pattern and value is formatted and parsed back. The %M-only patterns work because every
  // value has zero seconds.
  for (const char* pattern : patterns) {
    for (const COleDateTime& value : values) {
      const std::string text = FormatDateTime(pattern, value);
      COleDateTime back;
      EXPECT_TRUE(ParseDateLiteral(text, back)) << text;
      EXPECT_EQ(describe(back), describe(value)) << text;
    }
  }
  // Date alone and time of day alone.
  COleDateTime back;
  // A date alone parses as midnight; a time alone takes today's date from the fake clock, not the
  // date it was formatted from.
  EXPECT_TRUE(ParseDateLiteral(FormatDateTime("%d.%m.%Y", COleDateTime(2023, 7, 4, 0, 0, 0)), back));
  EXPECT_EQ(describe(back), "2023-07-04 00:00:00");
  EXPECT_TRUE(ParseDateLiteral(FormatDateTime("%H:%M:%S", COleDateTime(2000, 1, 1, 17, 45, 12)), back));
  EXPECT_EQ(describe(back), "2024-03-15 17:45:12");
}

// Same literal forms, but into a CTime. A year before 1900 returns true with the output left at
// now, and the WMI form is refused.
TEST_F(DateTime, ParseTimeSpanLiteralBuildsCTime) {
  const LiteralCase cases[] = {
      {"", true, "2024-03-15 10:20:30"},
      {"20240131235959", true, "2024-01-31 23:59:59"},
      {"2024-07-01 12:00:00", true, "2024-07-01 12:00:00"},  // summer time
      {"31.1.24 8:00:00", true, "2024-01-31 08:00:00"},
      {"31.1.", true, "2024-01-31 00:00:00"},
      {"8:15", true, "2024-03-15 08:15:00"},
      {"-1:00", true, "2024-03-15 09:20:30"},
      {"31.1.1850", true, "2024-03-15 10:20:30"},  // before 1900: unchanged
      {"20240131120000.000000+060", false, "2024-03-15 10:20:30"},  // no WMI form here
      {"1/31/2024 6:00 AM", true, "2024-01-31 06:00:00"},
  };
  for (const LiteralCase& c : cases) {
    CTime out;
    EXPECT_EQ(ParseTimeSpanLiteral(c.text, out), c.ok) << c.text;
    EXPECT_EQ(FormatCTimeIso(out), c.expected) << c.text;
  }
}

// The three outputs are packed into one number, so 8:05:07 compares as 80507. Failing cases also
// end with zeros, so the function clears its outputs before it can fail. A leading space is not
// accepted.
TEST_F(DateTime, ParseTimeOfDayReadsHoursMinutesSeconds) {
  struct Case {
    const char* text;
    bool ok;
    int h, m, s;
  } cases[] = {
      {"", true, 0, 0, 0},
      {"8:05:07", true, 8, 5, 7},
      {"08:09", true, 8, 9, 0},  // leading zeros are decimal, not octal
      {"23:59:59", true, 23, 59, 59},
      {"8", false, 0, 0, 0},
      {"8:xx", false, 0, 0, 0},
      {" 8:00", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int h = -1, m = -1, s = -1;
    EXPECT_EQ(ParseTimeOfDay(c.text, h, m, s), c.ok) << c.text;
    EXPECT_EQ(h * 10000 + m * 100 + s, c.h * 10000 + c.m * 100 + c.s) << c.text;
  }
}

TEST_F(DateTime, FormatDateTimeWritesEachLetter) {
  const COleDateTime night = oleWithMs(2024, 1, 31, 0, 30, 5, 250);  // a Wednesday
  const COleDateTime afternoon = COleDateTime(2024, 1, 7, 13, 5, 0);  // a Sunday
  struct Case {
    const char* pattern;
    const COleDateTime& value;
    const char* expected;
  } cases[] = {
      {"%Y-%m-%d %H:%M:%S", night, "2024-01-31 00:30:05"},
      {"%y", night, "24"},
      {"%I", night, "12"},
      {"%I", afternoon, "01"},
      {"%s", night, "250"},
      {"%w", night, "3"},
      {"%w", afternoon, "0"},
      {"%U %W", night, "05 05"},
      {"%U %W", afternoon, "02 01"},
      {"%a%A%b%B%c%j%p%x%X%z%Z", night, ""},
      {"%%%q", night, "%q"},
      {"100%", night, "100%"},
      {"at %H:%M", night, "at 00:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, c.value), c.expected) << c.pattern;
  COleDateTime invalid;
  invalid.SetStatus(COleDateTime::invalid);
  EXPECT_EQ(FormatDateTime("%Y", invalid), "");
}

// Milliseconds never round the second up: 59.750 stays in second 59, and 23:59:59.600 on the last
// day of the year does not spill into the next year.
TEST_F(DateTime, FormatDateTimeShowsTheSecondTheMillisecondsBelongTo) {
  struct Case {
    int second, ms;
    const char* expected;
  } cases[] = {
      {0, 250, "12:00:00.250"},
      {0, 500, "12:00:00.500"},
      {0, 999, "12:00:00.999"},
      {59, 750, "12:00:59.750"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateTime("%H:%M:%S.%s", oleWithMs(2024, 1, 31, 12, 0, c.second, c.ms)), c.expected);
  }
  EXPECT_EQ(FormatDateTime("%Y-%m-%d %H:%M:%S.%s", oleWithMs(2024, 12, 31, 23, 59, 59, 600)),
            "2024-12-31 23:59:59.600");
}

TEST_F(DateTime, IsoWeekAtYearBoundaries) {
  struct Case {
    int year, month, day, week;
  } cases[] = {
      {2021, 1, 1, 53}, {2021, 1, 3, 53}, {2021, 1, 4, 1},  {2024, 1, 1, 1},  {2024, 12, 31, 1},
      {2020, 12, 31, 53}, {2023, 1, 1, 52}, {2026, 1, 1, 1}, {2027, 1, 1, 53}, {2015, 12, 31, 53},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetOleDateTimeWeek(COleDateTime(c.year, c.month, c.day, 12, 0, 0)), c.week) << c.year << "-" << c.day;
    EXPECT_EQ(GetCTimeWeek(CTime(c.year, c.month, c.day, 12, 0, 0)), c.week) << c.year << "-" << c.day;
  }
}

TEST_F(DateTime, IsoWeekAgreesWithCLibraryEveryDay) {
  for (int year = 1995; year <= 2040; ++year) {
    // CTime(year, 1, day) with day past 31 is carried into later months; day 366 of a common year
    // lands in the next year, which ends the inner loop.
    for (int day = 1; day <= 366; ++day) {
      const CTime t(year, 1, day, 12, 0, 0);
      if (t.GetYear() != year) break;
      std::tm tm{};
      ASSERT_TRUE(t.GetLocalTm(tm));
      char expected[8];
      std::strftime(expected, sizeof expected, "%V", &tm);
      ASSERT_EQ(GetCTimeWeek(t), std::atoi(expected)) << FormatCTimeIso(t);
      ASSERT_EQ(GetOleDateTimeWeek(CTimeToOleDateTime(t)), std::atoi(expected)) << FormatCTimeIso(t);
    }
  }
  COleDateTime invalid;
  invalid.SetStatus(COleDateTime::invalid);
  EXPECT_EQ(GetOleDateTimeWeek(invalid), 0);
}

TEST_F(DateTime, LocaleTextsFollowTheUserLocale) {
  // The flags read from the cases: 0x01 year, 0x02 month, 0x04 day, 0x08 week number, 0x10
  // weekday, 0x20/0x40 time of day and 0x80 the seconds. Each case is checked through both the OLE
  // and the CTime formatter.
  const COleDateTime value(2024, 1, 31, 23, 59, 59);  // a Wednesday in week 5
  struct Case {
    bool german;
    uint32_t flags;
    const char* expected;
  } cases[] = {
      {true, 0x07 | 0x20, "31.01.2024 23:59"},  // seconds removed, not the minutes with them
      {true, 0x02, "01"},
      {true, 0x03, "01.2024"},
      {true, 0x06, "31.01"},
      {true, 0x80, "23:59:59"},
      {true, 0x10 | 0x08 | 0x07 | 0xE0, "Mi (05) 31.01.2024 23:59:59"},
      {false, 0x07 | 0x20, "1/31/2024 11:59 PM"},
      {false, 0x07 | 0x80, "1/31/2024 11:59:59 PM"},
      {false, 0x10 | 0x06, "Wed 1/31"},
  };
  for (const Case& c : cases) {
    platform::ScopedUserLocale locale(c.german ? platform::UserLocale::german() : platform::UserLocale::english());
    EXPECT_EQ(FormatOleDateTimeLocale(value, c.flags), c.expected) << c.flags;
    EXPECT_EQ(FormatCTimeLocale(OleDateTimeToCTime(value), c.flags), c.expected) << c.flags;
  }
}

TEST_F(DateTime, LocaleTextsOfUnsetValuesAreEmpty) {
  platform::ScopedUserLocale german(platform::UserLocale::german());
  COleDateTime invalid;
  invalid.SetStatus(COleDateTime::invalid);
  EXPECT_EQ(FormatOleDateTimeLocale(invalid, 0xFF), "");
  EXPECT_EQ(FormatOleDateTimeLocale(COleDateTime(), 0x07), "");
  // An unset date prints nothing for date flags, but time flags alone give a plain "00:00".
  EXPECT_EQ(FormatOleDateTimeLocale(COleDateTime(), 0x60), "00:00");  // a plain time of day
  EXPECT_EQ(FormatCTimeLocale(CTime(), 0x07), "");
}

TEST_F(DateTime, RecognisesLocaleTextsItWrites) {
  const COleDateTime value(2024, 1, 9, 8, 5, 7);
  const uint32_t flagSets[] = {0x07, 0x60, 0xE0, 0x07 | 0x60, 0x07 | 0xE0, 0x10 | 0x07, 0x08 | 0x07 | 0x60,
                               0x18 | 0x07 | 0xE0};
  for (bool german : {true, false}) {
    platform::ScopedUserLocale locale(german ? platform::UserLocale::german() : platform::UserLocale::english());
    for (uint32_t flags : flagSets) {
      const std::string text = FormatOleDateTimeLocale(value, flags);
      // The recogniser returns the flags that wrote the text, and a text with seconds reports the
      // hour and minute bits 0x60 with them: 0x07|0x80 comes back as 0xE7.
      const int expected = static_cast<int>(flags | ((flags & 0x80) ? 0x60 : 0));
      EXPECT_EQ(DatePictureToRegex(text, nullptr), expected) << text;
      EXPECT_TRUE(IsLocaleDateTimeText(text)) << text;
    }
  }
  // Day and hour with two digits in a picture that allows one ("M/d/yyyy h:mm:ss tt").
  EXPECT_EQ(DatePictureToRegex("12/31/2024 11:59 PM", nullptr), 0x67);
}

TEST_F(DateTime, RecogniserSplitsTheParts) {
  platform::ScopedUserLocale german(platform::UserLocale::german());
  std::vector<std::string> parts{"kept"};
  EXPECT_EQ(DatePictureToRegex("Mi (05) 31.01.2024 23:59:58", &parts), 0xFF);
  EXPECT_EQ(parts, (std::vector<std::string>{"kept", "(05)", "Mi", "31.01.2024", "23:59", "23:59:58"}));
  parts.clear();
  EXPECT_EQ(DatePictureToRegex("??.01.2024 ??:00", &parts), 0x67);
  EXPECT_EQ(parts, (std::vector<std::string>{"", "", "??.01.2024", "??:00", ""}));
  EXPECT_EQ(DatePictureToRegex("", &parts), 0);
  EXPECT_EQ(DatePictureToRegex("not a date", nullptr), 0);
  EXPECT_TRUE(IsLocaleDateTimeText(""));
  EXPECT_FALSE(IsLocaleDateTimeText("31-01-2024"));
  // The seconds are cut where they stand, even when the same digits come earlier.
  platform::UserLocale shortTime = platform::UserLocale::german();
  shortTime.timePicture = "H:m:s";
  platform::ScopedUserLocale single(shortTime);
  parts.clear();
  // With one-digit pictures, "1:11:1" has its seconds cut at the final "1", giving "1:11", rather
  // than at the first matching "1".
  EXPECT_EQ(DatePictureToRegex("1:11:1", &parts), 0xE0);
  EXPECT_EQ(parts, (std::vector<std::string>{"", "", "", "1:11", "1:11:1"}));
}

TEST_F(DateTime, UtcAndLocalDifferByTheOffsetInForceNow) {
  const COleDateTime noon(2024, 7, 1, 12, 0, 0);
  // Conversions use the offset in force at the fake now, not at the value's date: a winter now
  // gives +1 hour even for a July value, and a summer now gives +2.
  EXPECT_EQ(describe(UtcToLocalTime(noon)), "2024-07-01 13:00:00");  // now is winter time
  EXPECT_EQ(describe(LocalToUtcTime(noon)), "2024-07-01 11:00:00");
  now_.set(localMoment(2024, 7, 1, 9, 0, 0));
  EXPECT_EQ(describe(UtcToLocalTime(noon)), "2024-07-01 14:00:00");
  EXPECT_EQ(describe(LocalToUtcTime(noon)), "2024-07-01 10:00:00");
}

TEST_F(DateTime, FixedFormTexts) {
  const COleDateTime value = oleWithMs(2024, 1, 31, 12, 0, 5, 250);
  EXPECT_EQ(FormatOleDateTimeIso(value), "2024-01-31 12:00:05");
  EXPECT_EQ(FormatOleDateTimeIsoMs(value), "2024-01-31 12:00:05.250");
  EXPECT_EQ(FormatOleDateTimeIsoMs(oleWithMs(2024, 1, 31, 12, 0, 5, 999)), "2024-01-31 12:00:05.999");
  EXPECT_EQ(FormatOleDateIso(value), "2024-01-31");
  EXPECT_EQ(FormatCTimeIso(CTime(2024, 1, 31, 12, 0, 5)), "2024-01-31 12:00:05");
  // The WMI offset is written in minutes with the opposite sign to the usual UTC offset: UTC+1
  // gives "-060", and the New York winter rule gives "+300". The inner block restores the outer
  // zone when it ends.
  EXPECT_EQ(FormatWmiDateTime(value), "20240131120005.000000-060");
  {
    ScopedTimeZone newYork("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(FormatWmiDateTime(value), "20240131120005.000000+300");
  }
}

TEST_F(DateTime, ConversionsBetweenTheDateTypes) {
  EXPECT_EQ(OleDateTimeToCTime(COleDateTime(1899, 12, 31, 0, 0, 0)).GetTime(), 0);
  const COleDateTime summer(2024, 7, 1, 12, 34, 56);
  const CTime t = OleDateTimeToCTime(summer);
  // Summer time is UTC+2 here, so 12:34:56 local is 10:34:56 UTC.
  EXPECT_EQ(t.GetTime(), 1719830096);  // 10:34:56 UTC
  EXPECT_EQ(describe(CTimeToOleDateTime(t)), "2024-07-01 12:34:56");
  // 90061 seconds are 1 day, 1 hour, 1 minute and 1 second, which packs to 1010101 for both span
  // types.
  const CTimeSpan span = SecondsToTimeSpan(90061);
  EXPECT_EQ(span.GetDays() * 1000000 + span.GetHours() * 10000 + span.GetMinutes() * 100 + span.GetSeconds(), 1010101);
  const COleDateTimeSpan ole = SecondsToOleSpan(90061);
  EXPECT_EQ(ole.GetDays() * 1000000 + ole.GetHours() * 10000 + ole.GetMinutes() * 100 + ole.GetSeconds(), 1010101);
  EXPECT_FALSE(IsOleDateTimeSet(COleDateTime()));
  EXPECT_TRUE(IsOleDateTimeSet(summer));
}

}  // namespace
