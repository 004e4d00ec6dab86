// Big mails keep their results now that parsing and wrapping take linear time (the figures are in
// bench/mail_parse_bench): a mail of many lines comes out as the text it was made from, and the
// line wrapping of the MIME writer cuts exactly where a search without bound would cut.
#include <gtest/gtest.h>

#include <random>

#include "mail/mail_message.h"
#include "mail/mime_code.h"
#include "mail/mime_content_agent.h"

namespace {

// The text of a big alarm mail: ordinary lines, lines of dots, lines that begin with a dot.
std::string bigText(size_t lines) {
  static const char* const kLines[] = {"Pumpe 4: St\xF6rung, Druck = 3 bar", ".", "..", ".hidden", "",
                                       "Zone 12 = Alarm \x80 _x_"};
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += std::string(kLines[i % std::size(kLines)]) + "\r\n";
  return text;
}

// As a transfer carries it: every leading dot doubled.
std::string dotStuffed(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at) + 2;
    if (text[at] == '.') out += '.';
    out.append(text, at, end - at);
    at = end;
  }
  return out;
}

TEST(BigMail, QuotedPrintableAndMultipartMailsComeOutAsTheirText) {
  const std::string text = bigText(60000);  // about 1.2 MB
  CQuotedPrintable qp;
  std::string quoted = qp.Encode(text.data(), static_cast<int>(text.size()));
  // Python's quoted-printable writes "_" as it is; the decoder reads it as a blank, as it must.
  std::string expectedQp = text;
  std::replace(expectedQp.begin(), expectedQp.end(), '_', ' ');

  CMailMessage plain;
  plain.header = "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable";
  plain.body = dotStuffed(quoted);
  RemoveDotStuffing(plain.body);
  plain.ParseHeader();
  plain.ParseReceivedMessage();
  EXPECT_TRUE(plain.body == expectedQp) << "the quoted-printable mail differs";

  std::string base64 = CBase64().Encode(text.data(), static_cast<int>(text.size()));
  for (size_t at = 76; at < base64.size(); at += 78) base64.insert(at, "\r\n");
  CMailMessage multipart;
  multipart.receivedContentType = "multipart/mixed; boundary=b";
  multipart.body = dotStuffed("--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text +
                              "--b\r\n"
                              "Content-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                              base64 + "\r\n--b--\r\n");
  RemoveDotStuffing(multipart.body);
  multipart.ParseReceivedMessage();
  // The line break before a separator belongs to the separator.
  EXPECT_TRUE(multipart.body == text.substr(0, text.size() - 2)) << "the text part differs";
  EXPECT_TRUE(multipart.htmlBody == text) << "the base64 part differs";
}

// The wrapping rule searched over the whole rest of the text, as it was written first.
std::string wrappedWithoutBound(const std::string& text, bool html, size_t length) {
  std::string output;
  for (size_t position = 0; position < text.size();) {
    size_t end = text.size();
    const size_t crlf = text.find("\r\n", position);
    if (crlf != std::string::npos && crlf - position <= length) {
      end = crlf + 2;
    } else if (text.size() - position > length) {
      end = position + length;
      const size_t tags = html ? text.find("><", position) : std::string::npos;
      if (tags != std::string::npos && tags + 1 - position <= length) {
        end = tags + 1;
      } else {
        const size_t blank = text.find(' ', position + length / 2);
        if (blank != std::string::npos && blank + 1 - position <= length) end = blank + 1;
      }
    }
    if (!output.empty() && output.compare(output.size() - std::min<size_t>(2, output.size()), 2, "\r\n") != 0) {
      output += "\r\n";
    }
    output.append(text, position, end - position);
    position = end;
  }
  return output;
}

TEST(BigMail, WrappingCutsWhereTheUnboundSearchCuts) {
  std::mt19937 random(7);
  const char* const kPieces[] = {"a", "bc", " ", "\r\n", "><", ">", "<", "xyz", "  "};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const size_t pieces = random() % 400;
    for (size_t i = 0; i < pieces; ++i) {
      // Long runs without blanks or line ends too, where the search has farthest to go.
      text += random() % 8 == 0 ? std::string(random() % 200, 'q') : kPieces[random() % std::size(kPieces)];
    }
    const int length = round % 3 == 0 ? 72 : static_cast<int>(4 + random() % 30);
    CTextPlain plain(0, length);
    CTextHTML html(2, length);
    std::string plainOut, htmlOut;
    plain.AppendPart(text, "", k7Bit, false, plainOut);
    html.AppendPart(text, "", k7Bit, false, htmlOut);
    const std::string plainHeader = plain.BuildPartHeader(text, "", k7Bit, false);
    const std::string htmlHeader = html.BuildPartHeader(text, "", k7Bit, false);
    ASSERT_EQ(plainOut, plainHeader + wrappedWithoutBound(text, false, static_cast<size_t>(length))) << round;
    ASSERT_EQ(htmlOut, htmlHeader + wrappedWithoutBound(text, true, static_cast<size_t>(length))) << round;
  }
}

}  // namespace
