/*
 * Exercises the list and text helpers: picking, splitting and joining quoted fields, locale-aware
 * number formatting and parsing, duration wording, URL and HTML encoding, character set
 * conversion, weekday names and wildcard date matching. It also covers file listing, reading
 * version resources out of arbitrary binaries, reading values from the file-backed registry, and
 * reading UTF-16 lines. Locale-sensitive checks run inside ScopedUserLocale scopes, so the German
 * and English results are checked in turn. InTempDir gives each test a private folder, and
 * versionBlock with its helpers builds version resources byte by byte so that the reader sees a
 * known layout.
 */
#include "foundation/list_utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "date_test_support.h"
#include "platform/locale.h"
#include "platform/registry.h"
#include "platform/testing/temp_dir.h"

namespace {

using Strings = std::vector<std::string>;

// Fields count from 1; index 0, a negative index, or one past the end gives "". Quotes are
// stripped only around a field that begins with one.
TEST(GetListItem, PicksFieldsWithQuotesAndSemicolonFallback) {
  struct Case {
    const char* text;
    int index;
    char separator;
    bool quotes;
    const char* expected;
  } cases[] = {
      {"a,b,c", 2, ',', true, "b"},
      {"a;b;c", 2, ',', true, "b"},        // no comma: semicolons separate
      {"a,b;c", 2, ',', true, "b;c"},      // a comma: semicolons are ordinary
      {"a,b,c", 0, ',', true, ""},
      {"a,b,c", -1, ',', true, ""},
      {"a,b,c", 4, ',', true, ""},
      {"a,b,", 3, ',', true, ""},          // behind a trailing separator
      {"\"x,y\",z", 1, ',', true, "x,y"},
      {"\"x,y\",z", 2, ',', true, "z"},
      {"\"x,y\",z", 1, ',', false, "\"x"},
      {"a\"b\"c,d", 1, ',', true, "a\"b\"c"},  // quotes in the middle stay
      {"a|b", 2, '|', true, "b"},
      {"", 1, ',', true, ""},
  };
  for (const Case& c : cases) {
    // The text is printed with a failure, so a broken case can be told apart from the others.
    EXPECT_EQ(GetListItem(c.text, c.index, c.separator, c.quotes), c.expected) << c.text << " #" << c.index;
  }
}

TEST(FillComboFromList, AddsFieldsUpToTheFirstEmptyOne) {
  struct Control {
    Strings items;
    void AddString(const std::string& item) { items.push_back(item); }
  };
  Control combo;
  // Works with any control type that has AddString. Reading stops at the first empty field, so "3
  // s" after ",," is never added.
  FillComboFromList(combo, "\"1,5 s\",2 s,,3 s", ',', true);
  EXPECT_EQ(combo.items, (Strings{"1,5 s", "2 s"}));
  Control list;
  // The separator and quote flag left at their defaults still fall back to semicolons when the
  // text has no comma.
  FillComboFromList(list, "COM1;COM2");  // no comma: semicolons separate
  EXPECT_EQ(list.items, (Strings{"COM1", "COM2"}));
}

// Empty fields are kept: "," gives two, and a trailing separator gives a last empty field, while
// empty text gives none at all.
TEST(SplitQuotedList, KeepsEmptyFieldsAndAppends) {
  struct Case {
    const char* text;
    bool quotes;
    Strings expected;
  } cases[] = {
      {"a,,b,", true, {"a", "", "b", ""}},
      {"", true, {}},
      {",", true, {"", ""}},
      {"\"x,y\",z", true, {"x,y", "z"}},
      {"\"x,y\",z", false, {"\"x", "y\"", "z"}},
      {"\"open,end", true, {"open,end"}},  // an unclosed quote protects to the end
  };
  for (const Case& c : cases) {
    Strings out;
    EXPECT_EQ(SplitQuotedList(c.text, out, ',', c.quotes), static_cast<int>(c.expected.size())) << c.text;
    EXPECT_EQ(out, c.expected) << c.text;
  }
  Strings out{"kept"};
  // Fields are appended to what out already holds, and the return value is its size afterwards (1
  // kept + 2 new = 3).
  EXPECT_EQ(SplitQuotedList("a b", out, ' ', true), 3);
  EXPECT_EQ(out, (Strings{"kept", "a", "b"}));
  // Empty text returns 0 rather than the size, and adds nothing.
  EXPECT_EQ(SplitQuotedList("", out, ' ', true), 0);
  EXPECT_EQ(out.size(), 3u);
}

TEST(SplitQuotedList, SplitsAtSeparatorText) {
  Strings out;
  // The separator may be several characters long; a quoted field keeps it, and the trailing "<>"
  // adds an empty fourth field.
  EXPECT_EQ(SplitQuotedListByString("a<>b<>\"c<>d\"<>", out, "<>", true), 4);
  EXPECT_EQ(out, (Strings{"a", "b", "c<>d", ""}));
}

TEST(JoinQuotedList, QuotesItemsThatHoldTheSeparator) {
  // An item holding the separator is wrapped in double quotes, or in single quotes when it already
  // holds a double quote.
  EXPECT_EQ(JoinQuotedList({"a", "b,c", "say \"x\", y"}, ",", true), "a,\"b,c\",'say \"x\", y'");
  EXPECT_EQ(JoinQuotedList({"a", "b,c"}, ",", false), "a,b,c");
  EXPECT_EQ(JoinQuotedList({}, ",", true), "");
  // Items without double quotes come back from SplitQuotedList.
  const Strings items[] = {{"a", "b c", "", "d"}, {"x y z"}, {"", ""}};
  for (const Strings& list : items) {
    Strings back;
    // Even two empty items survive: they join to a single space, which splits back into two empty
    // fields.
    SplitQuotedList(JoinQuotedList(list, " ", true), back, ' ', true);
    EXPECT_EQ(back, list);
  }
}

// Local formatting uses the user's decimal separator, otherwise always '.'; the digits match
// printf %g, so 123.456789 keeps six significant digits as 123.457 and 1e7 becomes "1e+07".
TEST(FormatDouble, UsesTheUserDecimalSeparatorOnRequest) {
  struct Case {
    double value;
    bool local;
    const char* german;
    const char* english;
  } cases[] = {
      {0.5, true, "0,5", "0.5"},
      {0.5, false, "0.5", "0.5"},
      {1e7, false, "1e+07", "1e+07"},
      {123.456789, true, "123,457", "123.457"},
      {-2.0, true, "-2", "-2"},
      {1.5e-7, true, "1,5e-07", "1.5e-07"},
  };
  for (const Case& c : cases) {
    {
      // The inner block ends the German locale before the English one is set.
      platform::ScopedUserLocale german(platform::UserLocale::german());
      EXPECT_EQ(FormatDouble(c.value, c.local), c.german);
    }
    platform::ScopedUserLocale english(platform::UserLocale::english());
    EXPECT_EQ(FormatDouble(c.value, c.local), c.english);
  }
}

// Both the user's separator and '.' are read; leading spaces are skipped, parsing stops at the
// first character that does not fit, and text without a number gives 0. In English "1,5" stops at
// the comma and gives 1.
TEST(ParseDouble, ReadsTheUserSeparatorAndThePoint) {
  struct Case {
    const char* text;
    double german;
    double english;
  } cases[] = {
      {"1,5", 1.5, 1.0},
      {"1.5", 1.5, 1.5},
      {"1.234,5", 1.234, 1.234},  // a thousands separator ends the number
      {"  -2,5x", -2.5, -2.0},
      {"abc", 0.0, 0.0},
      {"", 0.0, 0.0},
      {"1e3", 1000.0, 1000.0},
  };
  for (const Case& c : cases) {
    {
      platform::ScopedUserLocale german(platform::UserLocale::german());
      EXPECT_DOUBLE_EQ(ParseDouble(c.text), c.german) << c.text;
    }
    platform::ScopedUserLocale english(platform::UserLocale::english());
    EXPECT_DOUBLE_EQ(ParseDouble(c.text), c.english) << c.text;
  }
  platform::ScopedUserLocale german(platform::UserLocale::german());
  // Under the German locale "0,125" reads back to exactly 0.125.
  EXPECT_EQ(ParseDouble(FormatDouble(0.125, true)), 0.125);
}

// Zero and negative durations both give "0 Sekunden". Remainders smaller than the lowest selected
// unit are dropped, not rounded: 90061 s with only days selected is "1 Tag", and 59 s with only
// minutes is "0 Minuten". A month counts as 30 days, since 5184000 s (60 days) is "2 Monate"; 365
// days split as 356 + 7 + 2. The words string gives singular and plural for each unit in place of
// the German defaults.
TEST(FormatDurationText, WritesSelectedUnits) {
  struct Case {
    int32_t seconds;
    uint32_t mask;
    const char* words;
    const char* expected;
  } cases[] = {
      {0, 0x7F, "", "0 Sekunden"},
      {-5, 0x7F, "", "0 Sekunden"},
      {3600, 0x18, "", "1 Stunde"},
      {90061, 0x08, "", "1 Tag"},
      {93784, 0x7F, "", "1 Tag, 2 Stunden, 3 Minuten, 4 Sekunden"},
      {30758400, 0x7F, "", "1 Jahr"},                    // a year of 356 days
      {31536000, 0x7F, "", "1 Jahr, 1 Woche, 2 Tage"},   // 365 days
      {5184000, 0x7F, "", "2 Monate"},
      {120, 0x40, "", "120 Sekunden"},
      {59, 0x20, "", "0 Minuten"},
      {7201, 0x7F, "year,years,month,months,week,weeks,day,days,hour,hours,minute,minutes,second,seconds",
       "2 hours, 1 second"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDurationText(c.seconds, c.mask, c.words), c.expected) << c.seconds;
}

TEST(UrlEncode, EncodesAndDecodes) {
  // Spaces become '+', and reserved and non-ASCII bytes become uppercase %XX.
  EXPECT_EQ(UrlEncode("a b&c=\xE4/1"), "a+b%26c%3D%E4%2F1");
  // Decoding also accepts lowercase hex digits.
  EXPECT_EQ(UrlDecode("a+b%26c%3d%E4%2F1"), "a b&c=\xE4/1");
  EXPECT_EQ(UrlDecode("100%"), "100%");
  EXPECT_EQ(UrlDecode("%4"), "%4");
  // A '%' without two hex digits after it is copied as it stands, so a short or bad escape never
  // yields a NUL byte.
  EXPECT_EQ(UrlDecode("%zz%41"), "%zzA");  // not hex: kept, never a NUL byte
}

TEST(TextTableToHtml, BuildsTableOrLines) {
  // Tabs split cells and CRLF splits rows, with the CRLF kept between rows; '<' is always escaped.
  EXPECT_EQ(TextTableToHtml("a<b\tc\r\nd", true, false), "<table><tr><td>a&lt;b</td><td>c</td></tr>\r\n<tr><td>d</td></tr></table>");
  // Without a table, a tab becomes two &nbsp; and a line break becomes <br> followed by the CRLF.
  EXPECT_EQ(TextTableToHtml("a&\xE4\tb\r\nc", false, false), "a&amp;\xE4&nbsp;&nbsp;b<br>\r\nc");
  // The third flag turns non-ASCII bytes into named entities.
  EXPECT_EQ(TextTableToHtml("\xE4", false, true), "&auml;");
  EXPECT_EQ(TextTableToHtml("\xE4\tx", true, true), "<table><tr><td>&auml;</td><td>x</td></tr></table>");
  EXPECT_TRUE(IsHtmlText("<html><body>"));
  // The tag has to start the text; a leading space is enough to reject it.
  EXPECT_FALSE(IsHtmlText(" <HTML>"));
}

TEST(TextConversions, ConvertToUtf8AndFromWide) {
  // The input is taken as single-byte text; as the wide case below shows, 0xE4 and 0x80 stand for
  // U+00E4 and U+20AC there.
  EXPECT_EQ(ToUtf8("\xE4\x80"), "\xC3\xA4\xE2\x82\xAC");
  // A character with no single-byte form, here U+4E00, becomes '?'.
  EXPECT_EQ(WideToText(L"\u00E4\u20AC\u4E00"), "\xE4\x80?");
  EXPECT_EQ(MakeCString(nullptr), "");
  EXPECT_EQ(MakeCString("x"), "x");
}

TEST(GetWeekdayName, UsesNamesListOrLocale) {
  // 2024-01-07 is a Sunday.
  const COleDateTime sunday(2024, 1, 7, 0, 0, 0);
  const COleDateTime monday(2024, 1, 8, 0, 0, 0);
  platform::ScopedUserLocale german(platform::UserLocale::german());
  // An empty list falls back to the locale's full weekday name.
  EXPECT_EQ(GetWeekdayName(sunday, ""), "Sonntag");
  EXPECT_EQ(GetWeekdayName(monday, "Mo,Di,Mi,Do,Fr,Sa,So"), "Mo");
  // The list starts with Monday, so Sunday is its seventh entry.
  EXPECT_EQ(GetWeekdayName(sunday, "Mo,Di,Mi,Do,Fr,Sa,So"), "So");
  // The month abbreviation stays English even under the German locale.
  EXPECT_EQ(FormatDayMonthYear(monday), "08-Jan-2024");
  COleDateTime invalid;
  invalid.SetStatus(COleDateTime::invalid);
  EXPECT_EQ(FormatDayMonthYear(invalid), "");
  // An invalid date gives empty text from both helpers.
  EXPECT_EQ(GetWeekdayName(invalid, ""), "");
}

TEST(MatchWildcardDate, QuestionMarksStandForDigits) {
  platform::ScopedUserLocale german(platform::UserLocale::german());
  const COleDateTime value(2024, 1, 31, 8, 5, 0);
  EXPECT_TRUE(MatchQuestionMarks("31.01", "??.01"));
  // Each '?' stands for exactly one character, so the lengths have to agree.
  EXPECT_FALSE(MatchQuestionMarks("31.01", "?.01"));
  // The pattern is compared with the date as the German locale writes it.
  EXPECT_TRUE(MatchWildcardDate(value, "??.01.2024"));
  EXPECT_TRUE(MatchWildcardDate(value, "31.01.???? 08:??"));
  EXPECT_FALSE(MatchWildcardDate(value, "??.02.2024"));
  // A weekday abbreviation matches too: 2024-01-31 is a Wednesday.
  EXPECT_TRUE(MatchWildcardDate(value, "Mi"));
  EXPECT_FALSE(MatchWildcardDate(value, "Do"));
  EXPECT_FALSE(MatchWildcardDate(value, "no date"));
}

// Tests with a private folder of files.
class InTempDir : public ::testing::Test {
 protected:
  // Names may hold subfolders, as the listing test relies on.
  std::string path(const std::string& name) const { return temp_.file(name); }
  void write(const std::string& name, const std::string& bytes) const { temp_.write(name, bytes); }
  platform::TempDir temp_{"list_utils"};
  // A reference into temp_, which is declared above it and lives as long as the fixture.
  const std::filesystem::path& dir_ = temp_.path();
};

using ListFilesTest = InTempDir;

TEST_F(ListFilesTest, ListsMatchingFilesAndRecurses) {
  for (const char* name : {"a.txt", "B.TXT", "c.log", "sub/d.txt", "sub/deeper/e.txt", ".hidden/f.txt"}) write(name, "x");
  std::filesystem::create_directories(path("dir.txt"));
  Strings out{"old"};
  // Matching ignores case, the directory "dir.txt" is not listed, and kListClear drops the "old"
  // entry first.
  EXPECT_EQ(ListFiles(path("*.txt"), out, kListClear, 0), 2);
  EXPECT_EQ(out, (Strings{"B.TXT", "a.txt"}));
  EXPECT_EQ(ListFiles(path("*.txt"), out, kListRecursive | kListFullPath, 0), 4);
  // Without kListClear the new results are appended; the return value counts only this call's
  // matches. Recursion skips the hidden folder.
  EXPECT_EQ(out, (Strings{"B.TXT", "a.txt", path("B.TXT"), path("a.txt"), path("sub/d.txt"), path("sub/deeper/e.txt")}));
  EXPECT_EQ(ListFiles(path("*.*"), out, kListClear, 0), 4);  // a hidden directory is not plainly a directory
  EXPECT_EQ(ListFiles(path("*.*"), out, kListClear, kAttrHidden), 1);  // the hidden directory itself
  EXPECT_EQ(out, (Strings{".hidden"}));
  // A folder that does not exist gives 0 matches.
  EXPECT_EQ(ListFiles(path("none/*"), out, kListClear, 0), 0);
}

// A version resource as Windows lays it out: header, UTF-16 key, 32-bit padding, value, children.
std::string versionBlock(const std::u16string& key, const std::string& value, bool text, const std::vector<std::string>& children) {
  std::string body;
  for (char16_t c : key + u'\0') body += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  // Padding is measured from the block start, so the six header bytes are counted: the key
  // "Translation" takes 24 bytes, 6 + 24 = 30, so 2 zero bytes follow.
  const auto pad = [&] { body.append((6 + body.size()) % 4 ? 4 - (6 + body.size()) % 4 : 0, '\0'); };
  pad();
  body += value;
  for (const std::string& child : children) {
    pad();
    body += child;
  }
  const size_t length = 6 + body.size();
  const size_t valueLength = text ? value.size() / 2 : value.size();
  std::string header = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
                        static_cast<char>(valueLength & 0xFF), static_cast<char>(valueLength >> 8), text ? '\1' : '\0',
                        '\0'};
  return header + body;
}

// Little-endian UTF-16 with a closing NUL; each char16_t is written as it is.
std::string utf16z(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text + u'\0') bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return bytes;
}

// Each value is written as four little-endian bytes.
std::string dwords(std::initializer_list<uint32_t> values) {
  std::string bytes;
  for (uint32_t v : values) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i) & 0xFF);
  }
  return bytes;
}

std::string versionResource(uint32_t fileMS, uint32_t productMS, uint32_t translation, const std::u16string& table) {
  // Thirteen dwords of fixed info: the file's high version word third, the product's fifth, and 4
  // ninth, which the test later reads back as dwFileOS.
  const std::string fixed = dwords({0xFEEF04BD, 0x10000, fileMS, 0, productMS, 0, 0x3F, 0, 4, 2, 0, 0, 0});
  // StringFileInfo holds one table named by table, with two strings; VarFileInfo below holds a
  // single Translation dword.
  const std::string strings = versionBlock(
      u"StringFileInfo", "", true,
      {versionBlock(table, "", true,
                    {versionBlock(u"FileDescription", utf16z(u"Vesk services \u00E4"), true, {}),
                     versionBlock(u"FileVersion", utf16z(u"5.1"), true, {})})});
  const std::string vars =
      versionBlock(u"VarFileInfo", "", false, {versionBlock(u"Translation", dwords({translation}), false, {})});
  return versionBlock(u"VS_VERSION_INFO", fixed, false, {strings, vars});
}

using FileVersion = InTempDir;

TEST_F(FileVersion, ReadsTheEmbeddedVersionResource) {
  struct Case {
    uint32_t fileMS;
    int code;
  } cases[] = {{0x50000, 500}, {0x50001, 510}, {0x5000A, 510}, {0x5000F, 515}, {0x20001, 210}};
  for (const Case& c : cases) {
    // Odd bytes before the block: offsets inside it count from its own start.
    write("lib.so", "\x7F" "ELF..." + versionResource(c.fileMS, 0x60002, 0x04B00407, u"040704b0") + "tail");
    EXPECT_EQ(GetFileVersionCode(path("lib.so")), c.code);
    EXPECT_FLOAT_EQ(GetFileVersionNumber(path("lib.so")), c.code / 100.0f);
  }
  // 0x60002 is 6 and 2, read as 6.2.
  EXPECT_FLOAT_EQ(GetProductVersionNumber(path("lib.so")), 6.2f);
  FixedFileInfo info;
  ASSERT_TRUE(GetFixedFileInfo(path("lib.so"), info));
  EXPECT_EQ(info.dwFileOS, 4u);
  EXPECT_EQ(GetFileVersionString(path("lib.so"), "FileDescription"), "Vesk services \xE4");
  // Name lookup ignores case; a missing name becomes "" and is not counted, so 2 of 3 are found.
  Strings names{"FileVersion", "Missing", "filedescription"};
  EXPECT_EQ(GetFileVersionStrings(path("lib.so"), names), 2);
  EXPECT_EQ(names, (Strings{"5.1", "", "Vesk services \xE4"}));
}

TEST_F(FileVersion, FallsBackToTheUsEnglishTable) {
  // The Translation entry points at a table that the file lacks, so the reader has to fall back to
  // the table that is present.
  write("app", versionResource(0x50000, 0, 0x04E40407, u"040904E4"));
  EXPECT_EQ(GetFileVersionString(path("app"), "FileVersion"), "5.1");
}

TEST_F(FileVersion, FileWithoutResourceGivesZero) {
  // The key text alone, without a valid header around it, is not taken for a resource.
  write("plain", std::string(1000, 'x') + utf16z(u"VS_VERSION_INFO"));  // the key without a valid block
  FixedFileInfo info;
  EXPECT_FALSE(GetFixedFileInfo("", info));
  EXPECT_FALSE(GetFixedFileInfo(path("missing"), info));
  EXPECT_EQ(GetFileVersionCode(path("plain")), 0);
  EXPECT_EQ(GetFileVersionNumber(path("plain")), 0.0f);
  EXPECT_EQ(GetFileVersionString(path("plain"), "FileVersion"), "");
}

using ReadRegistryValueTest = InTempDir;

TEST_F(ReadRegistryValueTest, ReadsDefaultOrNamedValue) {
  const char* previous = std::getenv("QUILLANE_REGISTRY");
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("QUILLANE_REGISTRY", path("registry.cfg").c_str(), 1);
  ASSERT_TRUE(platform::registrySetValue("HKEY_CLASSES_ROOT\\Kestrova.Doc", "", "Alarm document"));
  ASSERT_TRUE(platform::registrySetValue("HKEY_LOCAL_MACHINE\\Software\\Q", "Path", "/opt/Quillane"));
  ASSERT_TRUE(platform::registrySetValue("HKEY_LOCAL_MACHINE\\Software\\Q", "Long", std::string(300, 'x')));
  struct Case {
    const char* path;
    std::string expected;
  } cases[] = {
      {"HKEY_CLASSES_ROOT\\Kestrova.Doc", "Alarm document"},
      {"HKEY_LOCAL_MACHINE\\Software\\Q\\Path", "/opt/Quillane"},
      {"HKEY_LOCAL_MACHINE/Software/Q/Path", "/opt/Quillane"},
      {"HKEY_LOCAL_MACHINE\\Software\\Q\\Long", std::string(255, 'x')},
      {"HKEY_LOCAL_MACHINE\\Software\\Q\\Missing", ""},
      {"HKEY_LOCAL_MACHINE\\Software\\Q", ""},  // a key without a default value
      {"HKEY_OTHER\\Kestrova.Doc", ""},
      {"Kestrova.Doc", ""},
  };
  // The last part of the path is tried as a value name; otherwise the whole path is a key and its
  // default value is read. Both separators work, values are cut to 255 characters, and an unknown
  // root or a path without a root gives "".
  for (const Case& c : cases) EXPECT_EQ(ReadRegistryValue(c.path), c.expected) << c.path;
  if (previous != nullptr) {
    ::setenv("QUILLANE_REGISTRY", saved.c_str(), 1);
  } else {
    ::unsetenv("QUILLANE_REGISTRY");
  }
}

using ReadUtf16LineTest = InTempDir;

TEST_F(ReadUtf16LineTest, ReadsUpToCarriageReturn) {
  // 22 bytes are 11 UTF-16 units: "ab", U+00E4, CR, LF and "second", leaving out the closing NUL.
  write("u16.txt", utf16z(u"ab\u00E4\r\nsecond").substr(0, 2 * 11));  // without the closing NUL
  std::FILE* file = std::fopen(path("u16.txt").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::string line;
  EXPECT_TRUE(ReadUtf16Line(file, line));
  EXPECT_EQ(line, "ab\xE4");
  // Reading stops after the CR and consumes it (4 units, 8 bytes), while the LF stays for the next
  // line.
  EXPECT_EQ(std::ftell(file), 8);
  EXPECT_TRUE(ReadUtf16Line(file, line));
  EXPECT_EQ(line, "\nsecond");
  // At end of file the reader returns false.
  EXPECT_FALSE(ReadUtf16Line(file, line));
  std::fclose(file);
}

}  // namespace
