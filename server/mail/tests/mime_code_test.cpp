/*
 * Pins the quoted-printable, base64 and header-word helpers by feeding them fixed inputs and
 * comparing their exact output. Table tests run every case through a fresh call and name the
 * failing input. Round trips send encoder output back through the decoder and expect the original
 * text. Header tests cover single encoded words, runs of words in mixed charsets, quotes, and
 * broken words that must stay as they stand.
 */
#include "mail/mime_code.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// One table row: the text given to the call under test and the exact text it must produce.
struct Case {
  const char* input;
  const char* expected;
};

TEST(CQuotedPrintable, DecodesEscapesSoftBreaksAndUnderscores) {
  // A trailing lone "=" is dropped, "=4" keeps its digit, and "=\r" keeps the "\r". Only "=\r\n"
  // is a soft break.
  const Case cases[] = {
      {"a=3Db", "a=b"},
      {"joined=\r\nline", "joinedline"},
      {"under_score", "under score"},
      {"=e4=C4", "\xE4\xC4"},
      {"ends with =", "ends with "},
      {"ends with =4", "ends with 4"},
      {"=\r", "\r"},
      {"=GH", "\x88"},  // 16 * ('G' - 48) + ('H' - 48), taken modulo 256
      {"plain\r\ntext", "plain\r\ntext"},
  };
  for (const auto& c : cases) {
    std::string out;
    // Decode returns the number of bytes it wrote. For "=e4=C4" that is 2, so lower and upper case
    // hex both decode.
    EXPECT_EQ(CQuotedPrintable().Decode(c.input, out), static_cast<int>(std::string(c.expected).size())) << c.input;
    EXPECT_EQ(out, c.expected) << c.input;
  }
}

TEST(CQuotedPrintable, SkipTextIsPassedOver) {
  std::string out;
  // The constructor's text is skipped wherever it occurs before escapes decode, so "a<x>b=41<x>"
  // gives "abA".
  CQuotedPrintable("<x>").Decode("a<x>b=41<x>", out);
  EXPECT_EQ(out, "abA");
}

TEST(CQuotedPrintable, EncodesSpecialsHighBytesAndTrailingBlanks) {
  CQuotedPrintable qp;
  // "=", "?" and high bytes are escaped. Blanks inside a line stay, but a blank or tab before a
  // line end becomes "=20" or "=09". The output always ends with CRLF.
  EXPECT_EQ(qp.Encode("a=b?c \xE4 end \r\nnext\t"), "a=3Db=3Fc =E4 end=20\r\nnext=09\r\n");
  const std::string longLine(100, 'x');
  const std::string encoded = qp.Encode(longLine.c_str());
  // 75 characters plus the soft break "=" fill a 76-character line, and the other 25 go on the
  // next line.
  EXPECT_EQ(encoded, std::string(75, 'x') + "=\r\n" + std::string(25, 'x') + "\r\n");
  std::string back;
  qp.Decode(encoded.c_str(), back);
  // Decoding drops the soft break but keeps the CRLF that Encode appended.
  EXPECT_EQ(back, longLine + "\r\n");
}

TEST(CQuotedPrintable, StreamEncodingProtectsLoneDotsAndLineEnds) {
  std::istringstream in("one\r\n.\r\nkeep. \r\n\x01=\r\n");
  std::ostringstream out;
  CQuotedPrintable().EncodeStream(in, out);
  // A line that is only "." becomes "=2E", so it cannot read as a terminator. A dot inside a line
  // stays as it is.
  EXPECT_EQ(out.str(), "one\r\n=2E\r\nkeep.=20\r\n=01=3D\r\n");
  std::istringstream encoded(out.str());
  std::ostringstream decoded;
  CQuotedPrintable().DecodeStream(encoded, decoded);
  EXPECT_EQ(decoded.str(), "one\r\n.\r\nkeep. \r\n\x01=\r\n");
}

TEST(CQuotedPrintable, HeaderWordIsIsoLatinQAndFoldsNearTheLimit) {
  CQuotedPrintable qp;
  // The blank becomes "_", "=" becomes "=3D", and "?" is not needed for these bytes.
  EXPECT_EQ(qp.EncodeHeaderWord("Gr\xFC\xDF Gott=1"), "=?iso-8859-1?Q?Gr=FC=DF_Gott=3D1?=");
  const std::string folded = qp.EncodeHeaderWord(std::string(1000, 'a').c_str());
  const size_t fold = folded.find("?=\r\n\t=?iso-8859-1?Q?");
  ASSERT_NE(fold, std::string::npos);
  // The prefix "=?iso-8859-1?Q?" is 15 characters, and 15 + 933 = 948, where the first word's "?="
  // and the fold begin.
  EXPECT_EQ(fold, 948u);
  std::string word = folded.substr(0, fold + 2);
  EXPECT_TRUE(DecodeHeaderWord(word));
  EXPECT_EQ(word, std::string(933, 'a'));
  // Blanks and "=" call for encoding, while letters, digits and "_" do not.
  EXPECT_TRUE(NeedsHeaderWordEncoding("two words"));
  EXPECT_TRUE(NeedsHeaderWordEncoding("a=b"));
  EXPECT_FALSE(NeedsHeaderWordEncoding("plain_Word42"));
}

TEST(DecodeHeaderWord, DecodesEveryQAndBWordFromItsCharset) {
  // Words in utf-8 and iso-8859-15 come out as the same single bytes as iso-8859-1 words. A
  // character with no such byte becomes "?".
  const Case cases[] = {
      {"Alarm =?iso-8859-1?Q?K=FChlhaus_3?= ausgel\xF6st", "Alarm K\xFChlhaus 3 ausgel\xF6st"},
      {"=?utf-8?q?Gr=C3=BC=C3=9Fe?= and =?utf-8?q?more?=", "Gr\xFC\xDF" "e and more"},
      {"=?utf-8?B?R3LDvMOfZQ==?=", "Gr\xFC\xDF" "e"},
      // Blanks and folds between adjacent words go, whatever the words' charsets and encodings.
      {"=?UTF-8?b?4oKs?= =?utf-8?Q?_5?=\r\n =?iso-8859-15?q?=A4?=!", "\x80 5\x80!"},
      // A character cut between two words of one charset.
      {"=?utf-8?q?T=C3?= =?utf-8?q?=BCr?=", "T\xFCr"},
      {"=?utf-8?q?=E2=9C=93_done?=", "? done"},  // not in Windows-1252
      {"=?utf-8*de?q?T=C3=BCr?=", "T\xFCr"},   // with a language
      {"=?x?Q?a?=", "a"},                       // an unknown charset keeps the bytes
      // Not encoded words, or broken ones: they stay as they stand.
      {"short", "short"},
      {"=?x?Q?no end", "=?x?Q?no end"},
      {"=?utf-8?X?abc?= =?a b?q?x?=", "=?utf-8?X?abc?= =?a b?q?x?="},
      {"=?utf-8?B?!!!?= =?utf-8?q?ok?=", "=?utf-8?B?!!!?= ok"},
      {"?q? then =?utf-8?B?eA==?=", "?q? then x"},
      {"?q?x?= =?iso-8859-1?q?=E9t=E9?=", "?q?x?= \xE9t\xE9"},
  };
  for (const auto& c : cases) {
    std::string text = c.input;
    DecodeHeaderWord(text);
    EXPECT_EQ(text, c.expected) << c.input;
  }
  std::string tooShort = "=?a?Q?=";
  // A text too short to hold a word is refused.
  EXPECT_FALSE(DecodeHeaderWord(tooShort));
  std::string none = "=?utf-8?B?!!!?=";
  // The return value is false when nothing was decoded, here because the only B word is broken.
  EXPECT_FALSE(DecodeHeaderWord(none));
}

TEST(DecodeHeaderWords, RemovesQuotesAndDecodesEveryLowerQWord) {
  // The quoted display name loses its quotes. Only words with a lower-case "q" decode, so the "Q"
  // word stays.
  std::string text = "\"Meier, \\\"Hans\\\"\" =?iso-8859-1?q?M=FCller?= =?iso-8859-1?Q?Upper?= =?utf-8?q?x_y?=";
  DecodeHeaderWords(text);
  // The escaped quotes survive the first pass and go in the next one.
  EXPECT_EQ(text, "Meier, Hans M\xFCller =?iso-8859-1?Q?Upper?= x y");
}

TEST(CBase64, RoundTripsAndRefusesForeignCharacters) {
  CBase64 base64;
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64.Encode(c.input), c.expected);
    std::string back;
    base64.Decode(c.expected, back);
    EXPECT_EQ(back, c.input);
  }
  const std::string binary("\x00\xFF\x10\x80", 4);
  std::string back;
  // With an explicit length, NUL and high bytes round-trip, and Decode reports all 4 bytes.
  EXPECT_EQ(base64.Decode(base64.Encode(binary.data(), 4).c_str(), back), 4);
  EXPECT_EQ(back, binary);
  // CRLF inside the input counts as a foreign character. The whole decode is refused, 0 is
  // returned, and the output left from the binary case is emptied.
  EXPECT_EQ(base64.Decode("Zm9v\r\nYg==", back), 0);
  EXPECT_EQ(back, "");
}

TEST(DecodeTextWithEncoding, DecodesOnlyExactQuotedPrintable) {
  std::string text = "a=3Db";
  // The encoding name is compared case-sensitively. Any other spelling leaves the text untouched
  // and returns false.
  EXPECT_FALSE(DecodeTextWithEncoding(text, "Quoted-Printable"));
  EXPECT_EQ(text, "a=3Db");
  EXPECT_TRUE(DecodeTextWithEncoding(text, "quoted-printable"));
  EXPECT_EQ(text, "a=b");
}

}  // namespace
