/*
 * Checks how a MIME message is assembled: the shared registry of content agents, the multipart
 * body EndBody builds from the plain body and added parts, and the wrapping and file checks of
 * single agents. The registry is reached through CMIMEMessage::TypeManager() and filled as
 * messages are built. The first test therefore builds many messages at once on several threads
 * before inspecting it.
 */
#include "mail/mime_message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

TEST(CMIMEMessage, AgentsAreRegisteredOnceHoweverManyMessagesAreBuilt) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Eight threads building 50 messages each race on registration. Afterwards exactly the ids 0
    // to 2 hold agents.
    threads.emplace_back([] {
      for (int k = 0; k < 50; ++k) CMIMEMessage message;
    });
  }
  for (auto& t : threads) t.join();
  auto& manager = CMIMEMessage::TypeManager();
  ASSERT_NE(manager.GetAgent(0), nullptr);
  EXPECT_EQ(manager.GetAgent(0)->GetContentType(), "text/plain");
  EXPECT_EQ(manager.GetAgent(0)->GetLineLength(), 76);
  EXPECT_EQ(manager.GetAgent(1)->GetContentType(), "application/octet-stream");
  EXPECT_EQ(manager.GetAgent(2)->GetContentType(), "text/HTML");
  EXPECT_EQ(manager.GetAgent(3), nullptr);
  // A later registration for a known id stays behind the first one.
  manager.RegisterContentAgent(std::make_unique<CTextHTML>(0));
  EXPECT_EQ(manager.GetAgent(0)->GetContentType(), "text/plain");
  manager.RegisterContentAgent(nullptr);
}

TEST(CMIMEMessage, EndBodyWritesPreambleEveryPartAndTheClosingBoundary) {
  // The process id in the name keeps test runs that happen at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("report-" + std::to_string(::getpid()) + ".bin");
  {
    std::ofstream file(path, std::ios::binary);
    // The 54 "A" bytes encode to 18 groups of "QUFB", 72 characters on one line. The remaining
    // "BC" becomes "QkM=" on the next line.
    file << std::string(54, 'A') << "BC";
  }
  CMIMEMessage message;
  // The plain body becomes the first part, text/plain and quoted-printable, so "=" turns into
  // "=3D".
  message.body = "Temp = 5\r\n";
  // The last argument false means the first argument is the content itself. The blanks around it
  // are trimmed in the output.
  EXPECT_TRUE(message.AddMIMEPart("  <p>a</p><p>b</p>  ", CMIMEMessage::kTextHtml, "", k7Bit, false));
  // Here the first argument is a file path, and its file name goes into both Content-Type and
  // Content-Disposition.
  EXPECT_TRUE(message.AddMIMEPart(path.string(), CMIMEMessage::kAppOctetStream, "", kBase64, true));
  // An unregistered type id adds nothing to the body.
  message.AddMIMEPart("unknown type", 9);
  // EndBody writes the preamble, each part behind the boundary, and the boundary with a trailing
  // "--".
  message.EndBody();
  std::filesystem::remove(path);
  const std::string name = path.filename().string();
  EXPECT_EQ(message.body,
            "This is a multi-part message in MIME format.\r\n\r\n"
            "--KX_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            "Temp =3D 5\r\n"
            "--KX_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "Content-Type: text/HTML\r\nContent-Transfer-Encoding: 7Bit\r\n\r\n"
            "<p>a</p><p>b</p>\r\n"
            "--KX_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "Content-Type: application/octet-stream; file=" + name + "\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=" + name + "\r\n\r\n" +
            [] {
              std::string line;
              for (int i = 0; i < 18; ++i) line += "QUFB";
              return line;
            }() + "\r\nQkM=\r\n\r\n"
            "--KX_MAIL_PaRt_BoUnDaRy_05151998--\r\n");
  // The header announces multipart/mixed with the same boundary the body uses.
  message.FormatHeader();
  EXPECT_NE(message.header.find("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
                                "boundary=KX_MAIL_PaRt_BoUnDaRy_05151998\r\n"),
            std::string::npos);
  message.Reset();
  EXPECT_TRUE(message.GetParts().empty());
}

TEST(CMIMEContentAgent, WrapsAtLineEndsBlanksTagsOrHard) {
  struct Case {
    int length;
    bool html;
    std::string text;
    std::string expected;
  };
  // A line end restarts the count. A wrap falls after the last blank within the limit, keeping the
  // blank. With no blank the line is cut hard at 10. In HTML a wrap may fall before "<", so
  // "<b>cdefghi" fills 10 and "jk" wraps.
  const Case cases[] = {
      {10, false, "short\r\nline two is long", "short\r\nline two \r\nis long"},
      {10, false, "abcdefghijklmnop", "abcdefghij\r\nklmnop"},
      {10, true, "<a><b>cdefghijk", "<a>\r\n<b>cdefghi\r\njk"},
  };
  for (const auto& c : cases) {
    CTextHTML html(2, c.length);
    CTextPlain plain(0, c.length);
    std::string out;
    if (c.html) {
      html.AppendPart(c.text, "", 0, false, out);
    } else {
      // With k8Bit the text comes out unescaped, so only the inserted line breaks differ from the
      // input.
      plain.AppendPart(c.text, "", k8Bit, false, out);
    }
    // Skips the part headers up to the blank line.
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), c.expected) << c.text;
  }
}

TEST(CAppOctetStream, RefusesAMissingFile) {
  CAppOctetStream agent(1);
  std::string out;
  // An empty path and a missing file are both refused, and nothing is written to out.
  EXPECT_FALSE(agent.AppendPart("", "", kBase64, false, out));
  EXPECT_FALSE(agent.AppendPart("/nonexistent/file.bin", "", kBase64, false, out));
  EXPECT_EQ(out, "");
}

}  // namespace
