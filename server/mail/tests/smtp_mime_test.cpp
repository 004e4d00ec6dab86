// What the SMTP receiver keeps of a MIME mail besides the fields it always took: the Content-Type
// (with its continuation lines), a folded Subject, and body lines with their doubled leading
// dot taken away again.
#include <gtest/gtest.h>

#include "mail_test_support.h"

namespace {

using mail_test::CollectingServer;
using mail_test::LineClient;

CMailMessage receive(CollectingServer& server, const std::string& data) {
  LineClient client(server.port());
  EXPECT_EQ(client.reply(), "220 Quillane SMTP message sink");
  EXPECT_EQ(client.ask("HELO x\r"), "250 Quillane says hello");
  EXPECT_EQ(client.ask("DATA\r"), "354 send data.");
  client.send(data);
  EXPECT_EQ(client.ask(".\r"), "250 ok.");
  EXPECT_EQ(client.ask("QUIT\r"), "221 closing");
  const auto mails = server.mailbox.waitFor(1);
  return mails.empty() ? CMailMessage() : mails.back();
}

TEST(SmtpReceiverMime, KeepsTheFoldedContentTypeAndSubjectAndUndoublesLeadingDots) {
  CollectingServer server;
  ASSERT_TRUE(server.start());
  const CMailMessage mail = receive(
      server,
      "Subject: =?utf-8?q?T=C3=BCr_3?=\r =?utf-8?b?IG9mZmVu?=\r"
      "content-type: multipart/mixed;\r\tboundary=\"===============7==\"\r"
      "X-Other: folded\r continuation\r"
      "\r"
      "--===============7==\r"
      "Content-Type: text/plain; charset=\"utf-8\"\r\r"
      "..\r...\r..hidden\rT\xC3\xBCr\r"
      "--===============7==--\r");
  EXPECT_EQ(mail.subject, "T\xFCr 3 offen");
  EXPECT_EQ(mail.receivedContentType, "multipart/mixed;\tboundary=\"===============7==\"");
  EXPECT_EQ(mail.header, "");  // no other header line is kept
  EXPECT_EQ(mail.body, ".\r\n..\r\n.hidden\r\nT\xFCr");
}

TEST(SmtpReceiverMime, PlainMailIsConvertedFromItsCharset) {
  CollectingServer server;
  ASSERT_TRUE(server.start());
  const CMailMessage mail = receive(server,
                                    "Content-Type: text/plain; charset=\"utf-8\"\r"
                                    "Content-Transfer-Encoding: base64\r"
                                    "\r"
                                    "VMO8ciAzIG9mZmVuIOKGkiBBbGFybQpL\r"
                                    "b3N0ZW4gNSDigqwK\r");
  EXPECT_EQ(mail.body, "T\xFCr 3 offen ? Alarm\r\nKosten 5 \x80\r\n");
}

}  // namespace
