// Parsing, formatting and converting dates and times: the date-literal parser behind the
// expression language's date values, a strftime-like formatter, texts in the user's locale and
// their recogniser, ISO 8601 week numbers, UTC/local conversion and fixed-form texts.
//
// Free functions without state; callable from any thread (the user's locale and the process's
// time zone are read, never changed). None throws for bad input: parsers return false and
// leave the current time in their output, formatters return empty or partial text. Texts are
// Windows-1252 and end at their first NUL; pass "" rather than a null pointer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ole_date_time.h"

// Flag bits of FormatOleDateTimeLocale / FormatCTimeLocale and DatePictureToRegex.
constexpr uint32_t kDateYear = 0x01;
constexpr uint32_t kDateMonth = 0x02;
constexpr uint32_t kDateDay = 0x04;
constexpr uint32_t kDateBits = 0x07;
constexpr uint32_t kDateWeek = 0x08;      // "(%02d)" ISO week
constexpr uint32_t kDateDayName = 0x10;   // abbreviated day name
constexpr uint32_t kTimeHours = 0x20;
constexpr uint32_t kTimeMinutes = 0x40;
constexpr uint32_t kTimeBits = 0x60;
constexpr uint32_t kTimeSeconds = 0x80;

// Reads a date literal into out (see the forms in the implementation): "DT#" followed by a
// date or "NOW", a signed or plain time of day, numeric "yyyyMMddHHmmss", ISO
// "y-M-d[- ]H:m:s[.f]", dotted "d.M.[y] H:m[:s]" and "d.M.[y]", WMI-like
// "yyyyMMddHHmmss.ffffff+mmm", then the user's locale. out starts as the current local time;
// an empty text gives true with that. A form that matches with components out of range
// leaves out invalid and still gives true. No form: false.
bool ParseDateLiteral(std::string_view text, COleDateTime& out);

// The same forms (except the WMI-like one) into a CTime; out starts as the current time; a
// year below 1900 after adjustment leaves out unchanged and gives true.
bool ParseTimeSpanLiteral(std::string_view text, CTime& out);

// "h:m:s" or "h:m", digits only, read as decimal numbers (so "08:09" is 8 and 9, not a failed
// octal number); all three are set to 0 first; an empty text gives true.
bool ParseTimeOfDay(std::string_view text, int& h, int& m, int& s);

// strftime-like: %Y %y %m %d %H %I %M %S, %s milliseconds, %w weekday 0-6 (Sunday 0), %U and
// %W week numbers; %a %A %b %B %c %j %p %x %X %z %Z write nothing; any other character after
// "%" is written as it is ("%%" gives "%"). Every field is taken from the value rounded to the
// millisecond, so "%S.%s" shows the second the milliseconds belong to. Empty for a value that
// is not valid.
std::string FormatDateTime(std::string_view pattern, const COleDateTime& value);

// The value in the user's locale by the flag bits above; empty for a value that is not set
// (except a valid 0.0 with no date bit: a plain time of day) and for a CTime of 0.
std::string FormatOleDateTimeLocale(const COleDateTime& value, uint32_t flags);
std::string FormatCTimeLocale(const CTime& value, uint32_t flags);

// Recognises a text in the form FormatOleDateTimeLocale writes ("?" may stand for any digit);
// returns its flag bits, 0 when it is not such a text. When parts is given, five texts are
// appended: week "(nn)", day name, date, time without seconds, time with seconds (or empty).
int DatePictureToRegex(std::string_view text, std::vector<std::string>* parts);

// True for an empty text or one that DatePictureToRegex recognises.
bool IsLocaleDateTimeText(std::string_view text);

// ISO 8601 week number 1..53; 0 when the value cannot be handled.
int GetCTimeWeek(const CTime& value);
int GetOleDateTimeWeek(const COleDateTime& value);

// Add / subtract the offset between local time and UTC in force now, whatever the date.
COleDateTime UtcToLocalTime(COleDateTime value);
COleDateTime LocalToUtcTime(COleDateTime value);

// "yyyy-mm-dd hh:mm:ss"
std::string FormatCTimeIso(const CTime& value);
std::string FormatOleDateTimeIso(const COleDateTime& value);
// "yyyy-mm-dd hh:mm:ss.mmm": the second the value lies in, then its milliseconds.
std::string FormatOleDateTimeIsoMs(const COleDateTime& value);
// "yyyy-mm-dd"
std::string FormatOleDateIso(const COleDateTime& value);
// "yyyyMMddHHmmss.000000" then the sign and magnitude of the standard-time zone bias (UTC
// minus local, minutes) as "%c%03d": '-' for a negative bias.
std::string FormatWmiDateTime(const COleDateTime& value);

// Local fields to seconds since 1970 (daylight saving decided by the C library); a year
// before 1900 or a value that does not convert gives CTime 0.
CTime OleDateTimeToCTime(COleDateTime value);
COleDateTime CTimeToOleDateTime(CTime value);

CTimeSpan SecondsToTimeSpan(uint32_t seconds);
COleDateTimeSpan SecondsToOleSpan(uint32_t seconds);

// Status valid and value not 0.0.
bool IsOleDateTimeSet(const COleDateTime& value);
