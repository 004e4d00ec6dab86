/*
 * Tests the Windows-1252 helpers against hand-written bytes: conversion to and from UTF-8 and from
 * Latin-9, the case tables, comparison without case, replaceAll and hexDigitValue.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Cp1252, EveryByteSurvivesTheRoundTripThroughUtf8) {
  std::string all;
  // Bytes 1 to 255 in order, so one comparison checks every round trip, the five undefined places
  // included.
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  const std::string utf8 = cp1252ToUtf8(all);
  EXPECT_TRUE(isValidUtf8(utf8));
  EXPECT_EQ(utf8ToCp1252(utf8), all);
}

TEST(Cp1252, ConvertsTheSpecialRangeAndUmlauts) {
  EXPECT_EQ(cp1252ToUtf8("\x80\xE4\xDF"), "\u20AC\u00E4\u00DF");
  EXPECT_EQ(utf8ToCp1252("\u201EGr\u00FC\u00DFe\u201C"), "\x84Gr\xFC\xDF" "e\x93");
}

TEST(Cp1252, InvalidUtf8IsReadAsWindows1252AndUnknownCharactersBecomeQuestionMarks) {
  EXPECT_FALSE(isValidUtf8("T\xFCr"));
  // Fails UTF-8 validation, so each byte passes through as it stands.
  EXPECT_EQ(utf8ToCp1252("T\xFCr"), "T\xFCr");            // an old Windows-1252 file
  // The overlong two-byte form fails decoding, so both bytes stay rather than becoming one
  // character.
  EXPECT_EQ(utf8ToCp1252("\xC0\xAF"), "\xC0\xAF");        // overlong form is not UTF-8
  // A character outside the code page becomes one '?', whether it takes three UTF-8 bytes or four.
  EXPECT_EQ(utf8ToCp1252("\u4E2D!"), "?!");
  EXPECT_EQ(utf8ToCp1252("\xF0\x9F\x98\x80"), "?");
}

TEST(Cp1252, Latin9MovesItsEightDifferingCharactersAndDropsControls) {
  // Euro, S/s caron, Z/z caron, OE/oe, Y diaeresis; Latin-1 letters stay; C1 controls are no
  // characters of Windows-1252, except the five places it leaves undefined.
  EXPECT_EQ(latin9ToCp1252("\xA4\xA6\xA8\xB4\xB8\xBC\xBD\xBE"), "\x80\x8A\x9A\x8E\x9E\x8C\x9C\x9F");
  EXPECT_EQ(latin9ToCp1252("T\xFCr \xE9t\xE9 \xA3\xB0"), "T\xFCr \xE9t\xE9 \xA3\xB0");
  // 0x80 and 0x9F are C1 controls and become '?'; 0x81 is one of the undefined places and stays.
  EXPECT_EQ(latin9ToCp1252("\x80\x81\x9F"), "?\x81?");
}

TEST(Cp1252, CaseTablesCoverTheCodePageLetters) {
  // 0xDF has no partner and 0xF7 lies outside the letter range, so both pass unchanged, while 0xFF
  // moves down into the 0x80..0x9F range.
  EXPECT_EQ(toUpper1252("abc\xE4\xF6\xFC\xFF\x9A\xDF\xF7"), "ABC\xC4\xD6\xDC\x9F\x8A\xDF\xF7");
  EXPECT_EQ(toLower1252("ABC\xC4\xD6\xDC\x9F\x8A\xD7"), "abc\xE4\xF6\xFC\xFF\x9A\xD7");
  EXPECT_TRUE(isAlpha1252(0xDF));
  EXPECT_TRUE(isAlpha1252(0xE9));
  EXPECT_FALSE(isAlpha1252(0xD7));
  EXPECT_FALSE(isAlpha1252('1'));
  EXPECT_TRUE(isAlnum1252('1'));
}

TEST(Cp1252, CompareNoCase) {
  EXPECT_EQ(compareNoCase1252("Settings", "SETTINGS"), 0);
  EXPECT_TRUE(equalsNoCase1252("T\xDCR", "t\xFCr"));
  EXPECT_LT(compareNoCase1252("abc", "abd"), 0);
  // Equal up to the shorter length, the longer text sorts after.
  EXPECT_GT(compareNoCase1252("abcd", "ABC"), 0);
  EXPECT_LT(compareNoCase1252("", "a"), 0);
}

TEST(TextHelpers, ReplaceAllWorksLeftToRightWithoutRescanning) {
  struct Case {
    std::string text, from, to, expected;
  };
  // Each case gives text, from, to and the expected result after one replaceAll.
  const Case cases[] = {
      {"a.b.c", ".", "\\.", "a\\.b\\.c"},
      {"aaa", "a", "aa", "aaaaaa"},      // what was put in is not searched again
      {"aaaa", "aa", "a", "aa"},         // matches do not overlap
      {"x\\\\ny", "\\\\", "\\", "x\\ny"},
      {"abc", "", "z", "abc"},           // an empty pattern changes nothing
      {"abc", "d", "z", "abc"},
      {"", "a", "b", ""},
      {"\r\nx\r\n", "\r\n", "", "x"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    replaceAll(text, c.from, c.to);
    EXPECT_EQ(text, c.expected) << c.text << " / " << c.from;
  }
}

TEST(TextHelpers, HexDigitValue) {
  EXPECT_EQ(hexDigitValue('0'), 0);
  EXPECT_EQ(hexDigitValue('9'), 9);
  EXPECT_EQ(hexDigitValue('a'), 10);
  EXPECT_EQ(hexDigitValue('F'), 15);
  // Neighbours of each digit range, NUL and a byte above 0x7F all give -1.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xC4'}) EXPECT_EQ(hexDigitValue(c), -1) << int(c);
}
