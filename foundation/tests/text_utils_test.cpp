/*
 * Tests the foundation text helpers: null-tolerant checks, 32-bit number parsing that saturates,
 * printf-style formatting in the C locale with a fixed output limit, formats from the string
 * table, placeholder replacement, HTML escaping both ways, trimming, byte-order sorting, GUID
 * texts, locale and system error texts, and conversion between wide text and Windows-1252. Some
 * tests set the process-wide user locale or add string-table entries for their duration, and their
 * results depend on that shared state.
 */
#include "foundation/text_utils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "platform/string_table.h"

namespace {

TEST(IsEmptyText, TreatsNullAndEmptyAsAbsent) {
  const char empty[] = "";
  const char text[] = "a";
  EXPECT_TRUE(IsEmptyText(nullptr));
  EXPECT_TRUE(IsEmptyText(empty));
  EXPECT_FALSE(IsEmptyText(text));
  // SafeStrLen follows the same rule and gives 0 for null instead of failing.
  EXPECT_EQ(SafeStrLen(nullptr), 0);
  EXPECT_EQ(SafeStrLen(empty), 0);
  EXPECT_EQ(SafeStrLen("abc"), 3);
}

TEST(IsValidBuffer, NeedsPointerAndNonNegativeSize) {
  const char buffer[4] = {};
  // A size of zero is accepted when there is a pointer; null fails even with size 0, and a
  // negative size fails.
  EXPECT_TRUE(IsValidBuffer(buffer, 0, false));
  EXPECT_TRUE(IsValidBuffer(buffer, 4, true));
  EXPECT_FALSE(IsValidBuffer(nullptr, 0, false));
  EXPECT_FALSE(IsValidBuffer(buffer, -1, false));
}

// The virtual destructor makes Base polymorphic, which lets IsValidObjectOfClass tell a Base
// object from a Derived one seen through the same pointer type.
struct Base {
  virtual ~Base() = default;
};
struct Derived : Base {};

TEST(IsValidObjectOfClass, ChecksNullAndClass) {
  const Derived derived;
  const Base base;
  EXPECT_TRUE(IsValidObjectOfClass<Derived>(static_cast<const Base*>(&derived)));
  EXPECT_TRUE(IsValidObjectOfClass<Base>(static_cast<const Base*>(&derived)));
  EXPECT_FALSE(IsValidObjectOfClass<Derived>(&base));
  EXPECT_FALSE(IsValidObjectOfClass<Derived>(static_cast<const Base*>(nullptr)));
}

TEST(IsDigitsOnly, AcceptsOnlyAsciiDigits) {
  EXPECT_FALSE(IsDigitsOnly(nullptr));
  // An empty string counts as digits only, but null does not.
  EXPECT_TRUE(IsDigitsOnly(""));
  EXPECT_TRUE(IsDigitsOnly("0123456789"));
  EXPECT_FALSE(IsDigitsOnly("12a"));
  EXPECT_FALSE(IsDigitsOnly("-1"));
  EXPECT_FALSE(IsDigitsOnly(" 1"));
  EXPECT_FALSE(IsDigitsOnly("\xB2"));  // superscript two
}

TEST(CountListItems, CountsSeparatorsOutsideQuotes) {
  struct Case {
    const char* text;
    char sep;
    bool quotes;
    int count;
  } const cases[] = {
      {"", ',', true, 0},
      {"a", ',', true, 1},
      {"a,b,,c", ',', true, 4},
      {",", ',', false, 2},
      {"\"a,b\",c", ',', true, 2},
      {"\"a,b\",c", ',', false, 3},
      {"\"a;b;c", ';', true, 1},  // an unclosed quote protects to the end
      {"a;b", ',', true, 1},
  };
  // The count is separators plus one for any non-empty text, so "," gives 2 and "a,b,,c" gives 4,
  // empty item included; an empty text gives 0. When quotes are honoured, separators inside double
  // quotes do not count, and an unclosed quote hides every later separator.
  for (const auto& c : cases) EXPECT_EQ(CountListItems(c.text, c.sep, c.quotes), c.count) << c.text;
}

TEST(StrToLong, SaturatesAt32Bits) {
  struct Case {
    const char* text;
    int base;
    int32_t value;
  } const cases[] = {
      {"123", 10, 123},         {"  -42xyz", 10, -42},         {"0x1F", 16, 31},
      {"0x1F", 0, 31},          {"017", 0, 15},                {"2147483647", 10, INT32_MAX},
      {"2147483648", 10, INT32_MAX}, {"-2147483649", 10, INT32_MIN}, {"99999999999999999999", 10, INT32_MAX},
      {"abc", 10, 0},           {nullptr, 10, 0},
  };
  // Leading blanks and a sign are skipped, base 0 reads "0x" as hex and a leading 0 as octal
  // ("017" is 15), and parsing stops at the first other character. Values beyond 32 bits clamp to
  // INT32_MAX or INT32_MIN, and no digits or null give 0.
  for (const auto& c : cases) EXPECT_EQ(StrToLong(c.text, c.base), c.value) << (c.text ? c.text : "(null)");
}

TEST(StrToULong, WrapsNegativesAndSaturatesAt32Bits) {
  struct Case {
    const char* text;
    int base;
    uint32_t value;
  } const cases[] = {
      {"123", 10, 123u},          {"4294967295", 10, 0xFFFFFFFFu}, {"4294967296", 10, 0xFFFFFFFFu},
      {"-1", 10, 0xFFFFFFFFu},    {"-5", 10, 0xFFFFFFFBu},         {" +7", 10, 7u},
      {"FFFFFFFF", 16, 0xFFFFFFFFu}, {"0x10", 16, 16u},            {"-4294967296", 10, 0xFFFFFFFFu},
      {"--5", 10, 0u},            {"- 5", 10, 0u},                 {"", 10, 0u},
      {nullptr, 10, 0u},
  };
  // A leading minus wraps modulo 2^32, so -5 gives 0xFFFFFFFB, but magnitudes above 32 bits
  // saturate to 0xFFFFFFFF with either sign. A second sign, or a blank after the sign, yields 0.
  for (const auto& c : cases) EXPECT_EQ(StrToULong(c.text, c.base), c.value) << (c.text ? c.text : "(null)");
}

TEST(LongToString, FormatsAs32BitDecimalAndHex) {
  EXPECT_EQ(LongToString(INT32_MIN), "-2147483648");
  EXPECT_EQ(IntToString(42), "42");
  EXPECT_EQ(HexToString(255), "FF");
  // Negative values appear as their 32-bit two's complement, in upper case and without a prefix.
  EXPECT_EQ(HexToString(-1), "FFFFFFFF");
}

TEST(FormatString, FormatsInTheCLocale) {
  platform::ScopedUserLocale german(platform::UserLocale::german());
  // The German locale would write a decimal comma, so "2.50" shows that formatting ignores the
  // user locale.
  EXPECT_EQ(FormatString("%s=%d (%.2f) %08lX", "COM1", -7, 2.5, 0xBEEFUL), "COM1=-7 (2.50) 0000BEEF");
  EXPECT_EQ(FormatString("%s", ""), "");
}

TEST(FormatString, CutsOutputAtTheLimitInsteadOfOverflowing) {
  const std::string longText(10000, 'x');
  const std::string text = FormatString("<%s>", longText.c_str());
  // Output is cut to kFormatLimit - 1 characters, so the closing '>' is lost and only kFormatLimit
  // - 2 x's follow the '<'.
  ASSERT_EQ(text.size(), static_cast<size_t>(kFormatLimit - 1));
  EXPECT_EQ(text, "<" + std::string(kFormatLimit - 2, 'x'));

  std::string out = "old";
  // FormatInto returns the cut length and replaces what out held.
  EXPECT_EQ(FormatInto(out, "%5000d", 1), kFormatLimit - 1);
  EXPECT_EQ(out.size(), static_cast<size_t>(kFormatLimit - 1));
}

TEST(FormatString, EndsAtAFormattedNul) {
  // A %c of 0 puts a NUL into the output and the result ends there; FormatInto counts only the
  // characters before it.
  EXPECT_EQ(FormatString("ab%ccd", 0), "ab");
  std::string out;
  EXPECT_EQ(FormatInto(out, "x%cy", 0), 1);
  EXPECT_EQ(out, "x");
}

TEST(FormatInto, AssignsAndReturnsLength) {
  std::string out = "previous";
  // The return value is the new length, and the old content is overwritten, not appended to.
  EXPECT_EQ(FormatInto(out, "%d-%s", 12, "ab"), 5);
  EXPECT_EQ(out, "12-ab");
}

TEST(FormatResource, UsesTheStringResourceAsTheFormat) {
  // Ids far above the programs' own, so that no other test's table entries interfere.
  constexpr uint32_t kPortFailed = 0xFFF00001;
  constexpr uint32_t kMissing = 0xFFF00002;
  // The entry goes into the English table of the process-wide strings, which LoadResourceString
  // reads; a missing id gives an empty format and so an empty result.
  platform::strings().add(platform::StringTable::kEnglish, kPortFailed, "Port %s failed: %d");
  EXPECT_EQ(LoadResourceString(kPortFailed), "Port %s failed: %d");
  EXPECT_EQ(FormatResource(kPortFailed, "COM1", 5), "Port COM1 failed: 5");
  EXPECT_EQ(LoadResourceString(kMissing), "");
  EXPECT_EQ(FormatResource(kMissing, "COM1", 5), "");
}

TEST(ReplacePlaceholders, ReplacesFirstOccurrenceOfEachGivenValue) {
  struct Case {
    const char* text;
    const char* a;
    const char* b;
    const char* expected;
  } const cases[] = {
      {"Port %1 failed: %2", "COM1", "busy", "Port COM1 failed: busy"},
      {"%2 before %1", "one", "two", "two before one"},
      {"%1 and %1", "x", nullptr, "x and %1"},
      {"%1:%2", "a", nullptr, "a:%2"},          // not given: stays
      {"[%1]", "", nullptr, "[]"},               // given but empty: removed
      {"%1 %2", "%2", "b", "%2 b"},              // inserted text is not searched again
      {"no placeholders", "a", "b", "no placeholders"},
  };
  // Each given value replaces only the first matching %N. A null value leaves its placeholder, an
  // empty one removes it, and inserted text is not searched again.
  for (const auto& c : cases) {
    std::string text = c.text;
    ReplacePlaceholders(text, c.a, c.b);
    EXPECT_EQ(text, c.expected) << c.text;
  }
  // Up to four values, each matched to its own number whatever its position in the text.
  std::string four = "%4%3%2%1";
  ReplacePlaceholders(four, "a", "b", "c", "d");
  EXPECT_EQ(four, "dcba");
}

TEST(IncrementTrailingNumber, CountsUpAfterLastBlankOrTrailingDigits) {
  struct Case {
    const char* text;
    const char* expected;
  } const cases[] = {
      {"Message 9", "Message 10"},  {"Message 1 copy 41", "Message 1 copy 42"},
      {"Message ", "Message 1"},    {"Message x", "Message 1"},
      {"Port", "Port1"},            {"Port09", "Port10"},
      {"", "1"},                    {"Item -3", "Item -2"},
      {"Max 2147483647", "Max 2147483648"},
  };
  // The number after the last blank, or the trailing digits when there is no blank, is counted up,
  // with its sign kept and no 32-bit wrap. Anything else after the last blank is replaced by 1,
  // and a text with neither gets 1 appended.
  for (const auto& c : cases) EXPECT_EQ(IncrementTrailingNumber(c.text), c.expected) << c.text;
}

TEST(TextToHtml, EscapesEntitiesAndBreaks) {
  struct Case {
    const char* text;
    bool asTableRow;
    const char* expected;
  } const cases[] = {
      {"a<b & c\td", false, "a&lt;b &amp; c&nbsp;&nbsp;d"},
      {"1\r\n2", false, "1<br>\r\n2"},
      {"lone\rCR\nLF", false, "lone\rCR\nLF"},
      {"\"\xA0\xE4\xDF\xF7\"", false, "&quot;&nbsp;&auml;&szlig;&divide;&quot;"},
      {"\x80\xAA", false, "\x80\xAA"},  // not in the table: unchanged
      {"a\tb\r\nc\td", true, "<tr><td>a</td><td>b</td></tr>\r\n<tr><td>c</td><td>d</td></tr>"},
      {"", true, "<tr><td></td></tr>"},
  };
  // A tab becomes two &nbsp; and only a CRLF pair becomes <br> plus CRLF; a lone CR or LF stays.
  // In table-row mode each CRLF-separated line becomes a <tr>, with tabs separating <td> cells, so
  // an empty text still gives one empty cell.
  for (const auto& c : cases) {
    std::string text = c.text;
    TextToHtml(text, c.asTableRow);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(HtmlToText, DecodesEachEntityOverTheWholeTextThenBreaks) {
  struct Case {
    const char* html;
    const char* expected;
  } const cases[] = {
      {"a&lt;b &amp; c", "a<b & c"},
      // "&amp;" is decoded first and what it gives is read again by the later entities and
      // by the breaks: stored HTML templates escape "<" in expressions this way.
      {"&amp;lt;", "<"},
      {"{{1 &amp;gt;= 0}}", "{{1 >= 0}}"},
      {"&lt;br&gt;", "\r\n"},
      {"&amp;amp;", "&amp;"},  // but each entity only once
      {"1<br>2", "1\r\n2"},
      {"&LT; &unknown; &auml", "&LT; &unknown; &auml"},  // case-sensitive, ';' required
      {"&nbsp;&Uuml;&yuml;", "\xA0\xDC\xFF"},
  };
  // Entities match case-sensitively and only with their semicolon, unknown ones are left as they
  // are, and <br> becomes CRLF after the entities are decoded.
  for (const auto& c : cases) {
    std::string text = c.html;
    HtmlToText(text);
    EXPECT_EQ(text, c.expected) << c.html;
  }
}

// Every text that holds no entity or "<br>" of its own survives the round trip.
TEST(HtmlToText, RestoresWhatTextToHtmlEscaped) {
  std::string all;
  for (int c = 1; c < 256; ++c) {
    // Tabs become &nbsp; pairs, which decode to a different byte, so tab is left out together with
    // CR and LF.
    if (c != '\t' && c != '\r' && c != '\n') all += static_cast<char>(c);
  }
  std::string text = all;
  TextToHtml(text, false);
  // No '<' remains, so the decoder's <br> rule cannot match anything that TextToHtml produced.
  EXPECT_EQ(text.find('<'), std::string::npos);
  HtmlToText(text);
  EXPECT_EQ(text, all);
}

TEST(TrimSpaces, RemovesAsciiBlanksOnly) {
  std::string left = " \t\r\n\v\fa b \t";
  std::string right = left;
  std::string both = left;
  TrimLeftSpaces(left);
  TrimRightSpaces(right);
  TrimSpaces(both);
  EXPECT_EQ(left, "a b \t");
  EXPECT_EQ(right, " \t\r\n\v\fa b");
  EXPECT_EQ(both, "a b");
  // Only ASCII whitespace is trimmed; the byte 0xA0 is kept at both ends.
  std::string nbsp = "\xA0x\xA0";
  TrimSpaces(nbsp);
  EXPECT_EQ(nbsp, "\xA0x\xA0");
  std::string blanks = "   ";
  TrimSpaces(blanks);
  EXPECT_EQ(blanks, "");
}

TEST(SortStringArray, SortsByByteValueBothWays) {
  std::vector<std::string> texts{"b", "\xC4rger", "a", "B", "a", "Z"};
  std::vector<std::string> up = texts;
  // Plain byte order puts upper case before lower case and bytes above 0x7F after both; duplicates
  // are kept.
  SortStringArray(up, true);
  EXPECT_EQ(up, (std::vector<std::string>{"B", "Z", "a", "a", "b", "\xC4rger"}));
  std::vector<std::string> down = texts;
  SortStringArray(down, false);
  EXPECT_EQ(down, (std::vector<std::string>{"\xC4rger", "b", "a", "a", "Z", "B"}));
}

TEST(NewGuidText, GivesDistinctGuidsInRegistryOrPlainForm) {
  const std::string guid = NewGuidText(false);
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  // The braced form is 38 characters: 32 upper-case hex digits, dashes at 9, 14, 19 and 24, and a
  // 4 at index 15. The plain form drops the braces and dashes.
  for (const size_t dash : {9u, 14u, 19u, 24u}) EXPECT_EQ(guid[dash], '-') << guid;
  EXPECT_EQ(guid[15], '4') << "version 4: " << guid;
  EXPECT_EQ(guid.find_first_not_of("{}-0123456789ABCDEF"), std::string::npos) << guid;

  const std::string plain = NewGuidText(true);
  EXPECT_EQ(plain.size(), 32u);
  EXPECT_EQ(plain.find_first_not_of("0123456789ABCDEF"), std::string::npos) << plain;
  // Two calls in a row must give different texts.
  EXPECT_NE(NewGuidText(true), plain);
}

TEST(GetDecimalSeparator, FollowsTheUserLocale) {
  platform::ScopedUserLocale german(platform::UserLocale::german());
  EXPECT_EQ(GetDecimalSeparator(), ",");
  // Scopes nest: the inner English locale applies until it ends.
  platform::ScopedUserLocale english(platform::UserLocale::english());
  EXPECT_EQ(GetDecimalSeparator(), ".");
}

TEST(GetSystemErrorText, GivesTheMessageOrNothing) {
  EXPECT_EQ(GetSystemErrorText(ENOENT), "No such file or directory");
  // An unknown code gives an empty text rather than a generic message; GetLastErrorText reads the
  // current errno.
  EXPECT_EQ(GetSystemErrorText(987654), "");
  errno = EACCES;
  EXPECT_EQ(GetLastErrorText(), "Permission denied");
}

TEST(WideToAnsiStatic, ConvertsBetweenUnicodeAndWindows1252) {
  EXPECT_STREQ(WideToAnsiStatic(L"Gr\u00FC\u00DFe \u20AC"), "Gr\xFC\xDF" "e \x80");
  // A character with no single-byte form becomes '?', and null yields an empty string in both
  // directions.
  EXPECT_STREQ(WideToAnsiStatic(L"\u4E2D!"), "?!");
  EXPECT_STREQ(WideToAnsiStatic(nullptr), "");
  EXPECT_STREQ(AnsiToWideStatic("Gr\xFC\xDF" "e \x80"), L"Gr\u00FC\u00DFe \u20AC");
  EXPECT_STREQ(AnsiToWideStatic(nullptr), L"");
}

}  // namespace
