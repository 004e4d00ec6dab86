// Mails written by Python's email package, as alarm scripts and mailers write them, received by
// the SMTP receiver (sent with smtplib) and fetched by a mailbox source from a real dovecot: the
// lines the mail source makes of each, exactly as the messages then match and page them. Text
// inside is Windows-1252, whatever charset the mail was written in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/in_port.h"
#include "core/kestrova_smtp.h"
#include "core/mail_queue.h"
#include "core/out_port.h"
#include "dovecot_fixture.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

struct Row {
  const char* mail;  // its name in table_mails.py
  Lines lines;       // the subject, then each line of the body's text
  // The source "Mail" of the SMTP server splits the body at every CR LF, so a text that ends
  // with a line break (base64 and multipart texts keep their last one; a plain SMTP body gives
  // it to the end of data) adds an empty line; a mailbox source ends a line at its line break.
  bool emptyLastLine = false;
};

// clang-format off
const Row kRows[] = {
    {"plain_ascii",           {"FIRE hall 1", "FIRE hall 1", "smoke in zone 4"}},
    {"latin1_qp",             {"St\xF6rung K\xFChlhaus", "St\xF6rung K\xFChlhaus 3: 12 \xB0" "C = zu warm"}},
    // The arrow has no place in Windows-1252.
    {"utf8_base64",           {"T\xFCr 3 offen", "T\xFCr 3 offen ? Alarm", "Kosten 5 \x80"}, true},
    {"utf8_qp",               {"Gr\xFC\xDF" "e vom K\xFChlhaus", "Gr\xFC\xDF" "e vom K\xFChlhaus: \x84T\xFCr zu\x93"}},
    {"utf8_8bit",             {"Pumpe 4 St\xF6rung", "Pumpe 4: St\xF6rung \xE4u\xDF" "erst dringend"}},
    {"long_subject",          {"Brandmeldung Geb\xE4ude 3, Etage 2, Raum 204: Melder 17 ausgel\xF6st, bitte sofort "
                               "pr\xFC" "fen", "FIRE B3"}},
    {"latin9_qp",             {"Kosten 5 \x80", "Kosten: 5 \x80 f\xFCr \x8Cuvre"}},
    {"multipart_no_preamble", {"Multipart ohne Vorspann", "FIRE Halle 2: T\xFCr offen"}},
    {"multipart_preamble",    {"Multipart mit Vorspann", "Pumpe 4 \xE4ndert den Zustand"}, true},
    {"attachments",           {"Anh\xE4nge", "FIRE Lager 7", "siehe Anhang"}, true},
    {"text_attachment",       {"Textanhang", "FIRE Lager 8"}, true},
    {"alternative_utf8",      {"Alternative", "T\xFCr 3 offen"}, true},
    {"dot_lines",             {"Punkte", ".", "..", ".hidden", "FIRE after dots"}},
    // A charset the gateway does not know: its bytes as they came.
    {"unknown_charset",       {"KOI8", "\xF0\xCF\xD6\xC1\xD2"}, true},
};
// clang-format on

class ReceivedMailTable : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("mail-table-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*folder_);
    made_ = std::system(("python3 '" MAIL_TEST_DIR "/table_mails.py' write '" + folder_->string() + "' >/dev/null 2>&1")
                            .c_str()) == 0;
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*folder_);
    delete folder_;
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "python3 with its email package is needed to write the mails";
  }
  static std::string file(const Row& row) { return (*folder_ / (std::string(row.mail) + ".eml")).string(); }

  static inline std::filesystem::path* folder_ = nullptr;
  static inline bool made_ = false;
};

TEST_F(ReceivedMailTable, SmtpReceiverSendsEveryMailsLinesToTheMailSource) {
  auto queue = std::make_shared<core::MailQueue>();
  queue->setSettings({true, true, false, false, false});
  queue->setAccepting(true);
  core::CKestrovaSmtpServer server(queue);
  std::string reason;
  ASSERT_TRUE(server.Start(0, reason)) << reason;
  for (const Row& row : kRows) {
    const std::string command = "python3 '" MAIL_TEST_DIR "/table_mails.py' send " +
                                std::to_string(server.GetLocalPort()) + " '" + file(row) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << row.mail;
    // The receiver queues a mail's lines at once, on its connection's thread, after the reply.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (queue->empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    Lines lines;
    while (auto line = queue->take()) lines.push_back(line->line);
    Lines expected = row.lines;
    if (row.emptyLastLine) expected.emplace_back();
    EXPECT_EQ(lines, expected) << row.mail;
  }
}

TEST_F(ReceivedMailTable, MailboxSourceMakesEveryMailsLinesFromDovecot) {
  if (mail_test::Dovecot::program().empty()) GTEST_SKIP() << "dovecot is not installed (scripts/setup installs it)";
  mail_test::Dovecot dovecot;
  ASSERT_TRUE(dovecot.start()) << dovecot.log();
  platform::FakeTickSource ticks(1000);
  core::CInPort box;
  box.Name = "Box";
  box.Type = core::CInPort::kMailbox;
  box.MailServer = "127.0.0.1:" + std::to_string(dovecot.port());
  box.MailUser = "alarm";
  box.MailPassword = "secret";
  box.MailFields = 3;
  ASSERT_TRUE(box.OpenSource());
  core::COutPortArray outputs;
  int delivered = 0;
  for (const Row& row : kRows) {
    std::ifstream in(file(row), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string mail = text.str();
    platform::replaceAll(mail, "\r\n", "\n");  // as a local delivery agent stores it
    dovecot.deliver(std::to_string(++delivered) + ".host", mail);
    // The next poll is due; its session runs on a thread of its own, and a later poll takes its
    // mails. The clock moves by small steps meanwhile, so that no reply is waited out.
    ticks.advance(core::CInPort::kMailboxIdleMs + 200);
    Lines lines;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (lines.empty() && std::chrono::steady_clock::now() < deadline) {
      box.ReadSourceLines(lines, outputs);
      std::this_thread::sleep_for(5ms);
      ticks.advance(200);
    }
    EXPECT_EQ(lines, row.lines) << row.mail;
  }
  EXPECT_EQ(dovecot.mailsLeft(), 0u);
}

}  // namespace
