// Numbers in the user's locale, duration texts and file version numbers.
//
// Free functions without state; callable from any thread. Numbers are always converted in the
// C locale; only the decimal separator comes from the user's locale (platform::userLocale()).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "%lg" (six significant digits, exponent form for very large or small magnitudes); with
// localDecimal every "." becomes the user's decimal separator.
std::string FormatDouble(double value, bool localDecimal);

// Every user decimal separator is read as ".", then the text is read as strtod does in the C
// locale: leading blanks skipped, reading stops at the first character that does not fit,
// nothing readable gives 0. "1.5" also reads 1.5 under a "," locale.
double ParseDouble(std::string_view text);

// Unit bits of FormatDurationText (bit n selects unit n).
constexpr uint32_t kDurationYears = 0x01;  // 356 days
constexpr uint32_t kDurationMonths = 0x02;  // 30 days
constexpr uint32_t kDurationWeeks = 0x04;
constexpr uint32_t kDurationDays = 0x08;
constexpr uint32_t kDurationHours = 0x10;
constexpr uint32_t kDurationMinutes = 0x20;
constexpr uint32_t kDurationSeconds = 0x40;
constexpr uint32_t kDurationAll = 0x7F;

// "1 Tag, 2 Stunden, 3 Minuten, 4 Sekunden": the selected units, largest first, entries with a
// count of 0 left out (a zero duration writes "0" and the plural of the unit where the mask ran
// out). words: fourteen comma-separated entries, singular and plural of year, month, week, day,
// hour, minute, second; empty for the German default. A negative number counts as 0.
std::string FormatDurationText(int32_t seconds, uint32_t unitMask, std::string_view words);

// The 52-byte fixed part of a version resource (signature 0xFEEF04BD).
struct FixedFileInfo {
  uint32_t dwSignature = 0;
  uint32_t dwStrucVersion = 0;
  uint32_t dwFileVersionMS = 0;
  uint32_t dwFileVersionLS = 0;
  uint32_t dwProductVersionMS = 0;
  uint32_t dwProductVersionLS = 0;
  uint32_t dwFileFlagsMask = 0;
  uint32_t dwFileFlags = 0;
  uint32_t dwFileOS = 0;
  uint32_t dwFileType = 0;
  uint32_t dwFileSubtype = 0;
  uint32_t dwFileDateMS = 0;
  uint32_t dwFileDateLS = 0;
};

// Reads the version resource embedded in a file (a "VS_VERSION_INFO" block, as Windows
// executables carry it and as our shared libraries embed it) and copies its fixed record.
// False for an empty path, a file that cannot be read or one without such a block.
bool GetFixedFileInfo(std::string_view path, FixedFileInfo& info);

// major * 100 + minor of the file version, a minor 1-9 counted as tenths (5.1 gives 510);
// 0 when the file has no version resource.
int GetFileVersionCode(std::string_view path);
float GetFileVersionNumber(std::string_view path);     // GetFileVersionCode / 100
float GetProductVersionNumber(std::string_view path);  // the same rule on the product version

// A value of the version resource's string table ("FileDescription", "FileVersion", ...):
// from the table of the first translation, else from the 040904E4 table; at most 199
// characters; empty when not found.
std::string GetFileVersionString(std::string_view path, std::string_view name);
// Replaces each name by its value (empty when not found); returns the number found.
int GetFileVersionStrings(std::string_view path, std::vector<std::string>& names);
