/*
 * Drives the SMTP receiver over raw sockets with LineClient, checking each reply and the mails
 * that CollectingServer puts in its mailbox, which the tests read through waitFor. Lines end with
 * a lone CR, and the reply to a line is read only when the line should get one. The SmtpReceiver
 * fixture starts a fresh server in SetUp for each test, so mail counts never carry over between
 * tests. Other tests check that destroying a server leaves no thread or descriptor behind, how the
 * port is read from the environment, and transcripts from the real swaks and python3 smtplib
 * clients.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "foundation/date_time.h"
#include "mail_test_support.h"

namespace {

using mail_test::CollectingServer;
using mail_test::LineClient;

// One line sent (with its CR) and the reply expected; an empty reply means none comes.
struct Step {
  // Sent without its line end, because converse appends the CR.
  std::string line;
  // When empty, converse reads nothing and sends the next step at once, as for header and body
  // lines inside DATA.
  std::string reply;
};

// An ASSERT failing here returns only from converse; the test is marked failed, but the caller's
// following checks still run.
void converse(LineClient& client, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    ASSERT_TRUE(client.send(step.line + "\r")) << step.line;
    if (!step.reply.empty()) {
      ASSERT_EQ(client.reply(), step.reply) << "after " << step.line;
    }
  }
}

class SmtpReceiver : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  // Reads only the 220 greeting; each test sends its own HELO or EHLO where it needs one.
  LineClient greeted() {
    LineClient client(server_.port());
    EXPECT_EQ(client.reply(), "220 Quillane SMTP message sink");
    return client;
  }
  CollectingServer server_;
};

// Commands other than VRFY are refused before HELO/EHLO, and HELO and RSET are refused after it;
// an empty line gets no reply. Inside DATA, "QUIT" and ".." are body text, and after the final dot
// a second HELO is refused again.
TEST_F(SmtpReceiver, WholeDialogueWithCarriageReturnLineEnds) {
  LineClient client = greeted();
  converse(client, {
      {"NOOP", "500 Command not recognized: NOOP"},
      {"MAIL From:<early@x>", "500 Command not recognized: MAIL"},
      {"", ""},
      {"VRFY postmaster", "250 postmaster"},
      {"ehlo client.example", "250 Quillane says hello"},
      {"HELO again", "500 Command not recognized: HELO"},
      {"RSET", "500 Command not recognized: RSET"},
      {"VRFY  someone ", "250 someone"},
      {"mail from: Alarm Desk <alarm@example.com> ", "250 sender ok: Alarm Desk <alarm@example.com>"},
      {"RCPT To:<ops@example.com>", "250 receiver ok: <ops@example.com>"},
      {"rcpt to: night@example.com", "250 receiver ok: night@example.com"},
      {"DATA", "354 send data."},
      {"To: Boss <boss@example.com>", ""},
      {"From: Header Sender <header@example.com>", ""},
      {"Date: 2026-12-12 16:05:09", ""},
      {"Subject: Alarm =?iso-8859-1?Q?K=FChlhaus_3?= now", ""},
      {"Message-ID: <1@example.com>", ""},
      {"X-Mailer: Test Mailer", ""},
      {"Content-Transfer-Encoding: quoted-printable", ""},
      {"X-Other: ignored", ""},
      {" folded continuation", ""},
      {"", ""},
      {"Temperatur =3D 12 =B0C", ""},
      {"..", ""},
      {"soft =", ""},
      {"break", ""},
      {"QUIT", ""},
      {".", "250 ok."},
      {"HELO late", "500 Command not recognized: HELO"},
      {"", ""},
      {"QUIT", "221 closing"},
  });
  EXPECT_TRUE(client.closedByServer());
  const auto mails = server_.mailbox.waitFor(1);
  ASSERT_EQ(mails.size(), 1u);
  const CMailMessage& mail = mails[0];
  // The sender is taken from the header's From line, not from the envelope's MAIL From.
  EXPECT_EQ(mail.from, "header@example.com");
  ASSERT_EQ(mail.to.size(), 3u);
  EXPECT_EQ(mail.to[0].address, "ops@example.com");
  EXPECT_EQ(mail.to[1].address, "night@example.com");
  // The header's To recipient comes after the two envelope recipients, and its display name "Boss"
  // is not kept.
  EXPECT_EQ(mail.to[2].address, "boss@example.com");
  EXPECT_EQ(mail.to[2].name, "");
  EXPECT_EQ(mail.subject, "Alarm K\xFChlhaus 3 now");
  EXPECT_EQ(mail.messageId, "<1@example.com>");
  EXPECT_EQ(mail.mailer, "Test Mailer");
  EXPECT_EQ(mail.encoding, "quoted-printable");
  // Both dates go through the same ISO formatting, so the check does not depend on how
  // COleDateTime compares values.
  EXPECT_EQ(FormatOleDateTimeIso(mail.date), FormatOleDateTimeIso(COleDateTime(2026, 12, 12, 16, 5, 9)));
  // The body with its leading dots undoubled ("QUIT" kept), decoded exactly once.
  EXPECT_EQ(mail.body, "Temperatur = 12 \xB0" "C\r\n.\r\nsoft break\r\nQUIT");
  // X-Other and its folded continuation line leave nothing behind.
  EXPECT_EQ(mail.header, "");
}

// In the header part, before the blank line, a quit line ends the dialogue with 221 and delivers
// nothing; in the body it would be kept as text.
TEST_F(SmtpReceiver, QuitBeforeTheFinalDotDeliversNothing) {
  const std::vector<std::vector<Step>> beforeQuit = {
      {},
      {{"HELO x", "250 Quillane says hello"}},
      {{"HELO x", "250 Quillane says hello"},
       {"MAIL From:<a@x>", "250 sender ok: <a@x>"},
       {"RCPT To:<b@x>", "250 receiver ok: <b@x>"},
       {"DATA", "354 send data."},
       {"Subject: s", ""}},
  };
  for (const auto& steps : beforeQuit) {
    LineClient client = greeted();
    converse(client, steps);
    EXPECT_EQ(client.ask("quit\r"), "221 closing");
    EXPECT_TRUE(client.closedByServer());
  }
  LineClient client = greeted();
  converse(client, {{"HELO x", "250 Quillane says hello"}, {"DATA", "354 send data."}, {"", ""}, {"body", ""}});
  // The connection ends in the body with no final dot, so this mail must not be delivered either.
  client.close();  // gone mid-DATA
  LineClient next = greeted();
  converse(next, {{"HELO x", "250 Quillane says hello"}, {"DATA", "354 send data."}, {"Subject: only", ""},
                  {".", "250 ok."}, {"QUIT", "221 closing"}});
  // The one mail carries the subject "only", so neither the quit dialogues nor the abandoned DATA
  // delivered anything.
  const auto mails = server_.mailbox.waitFor(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "only");
}

// With no RCPT and no To header there are no recipients, and the dot before any blank line leaves
// the body empty.
TEST_F(SmtpReceiver, DotInTheHeaderPartEndsTheMail) {
  LineClient client = greeted();
  converse(client, {{"HELO x", "250 Quillane says hello"},
                    {"DATA", "354 send data."},
                    {"Subject: headers only", ""},
                    {".", "250 ok."},
                    {"QUIT", "221 closing"}});
  const auto mails = server_.mailbox.waitFor(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "headers only");
  EXPECT_EQ(mails[0].body, "");
  EXPECT_TRUE(mails[0].to.empty());
}

// A lone LF is kept as part of the line, so "NOOP\nHELO x\n" plus the CR forms one line whose
// first word, NOOP, is refused.
TEST_F(SmtpReceiver, LineFeedAloneEndsNoLine) {
  LineClient client = greeted();
  client.send("NOOP\nHELO x\n");
  // Both lines wait in the buffer as one; the CR hands them over together.
  EXPECT_EQ(client.ask("\r"), "500 Command not recognized: NOOP");
  // The LF left after the previous CR starts this line, yet HELO is still recognised, so CR LF
  // line ends are served as well.
  EXPECT_EQ(client.ask("\nHELO x\r\n"), "250 Quillane says hello");
}

// All 254 byte values other than CR and LF; the first is 0, so no leading dot is removed and the
// body must come back byte for byte.
TEST_F(SmtpReceiver, BinaryBytesReachTheBodyUnchanged) {
  std::string binary;
  for (int c = 0; c < 256; ++c) {
    if (c != '\r' && c != '\n') binary += static_cast<char>(c);
  }
  LineClient client = greeted();
  converse(client, {{"HELO x", "250 Quillane says hello"}, {"DATA", "354 send data."}, {"", ""}});
  client.send(binary + "\r");
  converse(client, {{".", "250 ok."}, {"QUIT", "221 closing"}});
  const auto mails = server_.mailbox.waitFor(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].body, binary);
}

TEST_F(SmtpReceiver, OversizedLineOrMailIsRefusedAndOthersAreStillServed) {
  {
    LineClient client = greeted();
    // Two MiB with no CR at all: the limit applies before any line end arrives, and the server
    // then closes.
    EXPECT_EQ(client.ask(std::string(2 * 1024 * 1024, 'a')), "500 Line too long");
    EXPECT_TRUE(client.closedByServer());
  }
  {
    LineClient client = greeted();
    converse(client, {{"HELO x", "250 Quillane says hello"}, {"DATA", "354 send data."}, {"", ""}});
    // The server stops reading after 10 MiB; the sender may then see the connection reset.
    std::thread writer([&client] {
      const std::string line = std::string(1023, 'b') + "\r";
      for (int i = 0; i < 20 * 1024; ++i) {
        if (!client.send(line)) return;
      }
      client.send(".\rQUIT\r");
    });
    EXPECT_EQ(client.reply(), "500 Mail too long: over 10485760 bytes");
    EXPECT_TRUE(client.closedByServer());
    client.hangUp();
    writer.join();
  }
  // A later client still delivers normally after both refusals.
  LineClient client = greeted();
  converse(client, {{"HELO x", "250 Quillane says hello"}, {"DATA", "354 send data."}, {"Subject: after", ""},
                    {"", ""}, {"small", ""}, {".", "250 ok."}, {"QUIT", "221 closing"}});
  const auto mails = server_.mailbox.waitFor(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].subject, "after");
}

// 200 clients come from hosts 1 to 20, ten from each.
TEST_F(SmtpReceiver, TwoHundredClientsAtOnceAllDeliverComingBackWhenTurnedAway) {
  constexpr int kClients = 200;
  // From 20 addresses, 10 each: all greeted at once, the server takes its 100 places and turns
  // the others away; those come back until they are served, as senders do.
  std::latch allGreeted(kClients);
  std::vector<std::thread> clients;
  std::atomic<int> completed{0};
  std::atomic<int> turnedAway{0};
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([this, i, &completed, &turnedAway, &allGreeted] {
      const int host = 1 + i % 20;
      LineClient client(server_.port(), host);
      std::string greeting = client.reply();
      if (greeting == "421 Too many connections, try again later") ++turnedAway;
      // The latch holds every client until all 200 have their greeting, so every connection is
      // open at the same time and the count of turned-away clients is exact.
      allGreeted.arrive_and_wait();
      while (greeting != "220 Quillane SMTP message sink") {
        // Any greeting other than 220 or a 421 ends the client, which then never counts as
        // completed.
        if (greeting.rfind("421 ", 0) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        client = LineClient(server_.port(), host);
        greeting = client.reply();
      }
      // The whole dialogue is pipelined in one send.
      client.send("HELO c\rMAIL From:<a@x>\rRCPT To:<b@x>\rDATA\rSubject: mail " + std::to_string(i) +
                  "\r\rbody " + std::to_string(i) + "\r.\rQUIT\r");
      // Replies to HELO, MAIL, RCPT, DATA (354) and the final dot (250); the sixth reply must be
      // the 221 to QUIT.
      for (int k = 0; k < 5; ++k) client.reply();
      if (client.reply() == "221 closing") ++completed;
    });
  }
  for (auto& t : clients) t.join();
  // Counted only at the first greeting, so with every client connected at once the count is
  // exactly the excess over kMaxConnections.
  EXPECT_EQ(turnedAway.load(), kClients - CSmtpSvrSocketServer::kMaxConnections);
  EXPECT_EQ(completed.load(), kClients);
  const auto mails = server_.mailbox.waitFor(kClients);
  ASSERT_EQ(mails.size(), static_cast<size_t>(kClients));
  std::vector<bool> seen(kClients);
  for (const auto& mail : mails) {
    // substr(5) drops "mail ", e.g. "mail 42" gives 42.
    const int n = std::stoi(mail.subject.substr(5));
    EXPECT_EQ(mail.body, "body " + std::to_string(n));
    seen[static_cast<size_t>(n)] = true;
  }
  // 200 mails and 200 distinct indices mean each client delivered exactly once.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kClients);
}

// Used on /proc/self/task and /proc/self/fd to count this process's threads and open descriptors.
size_t countEntries(const char* folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

TEST(SmtpReceiverLifetime, DestroyedWithOpenDialoguesLeavesNoThreadOrDescriptor) {
  const size_t threadsBefore = countEntries("/proc/self/task");
  const size_t descriptorsBefore = countEntries("/proc/self/fd");
  std::vector<LineClient> clients;
  {
    CollectingServer server;
    ASSERT_TRUE(server.start());
    // Dialogues left in every state: greeted, after HELO, in the header lines, in the body,
    // and after the final dot.
    const std::vector<std::pair<std::string, int>> openings = {  // lines, and the replies they get
        {"", 0},
        {"HELO x\r", 1},
        {"HELO x\rDATA\rSubject: s\r", 2},
        {"HELO x\rDATA\r\rbody\r", 2},
        {"HELO x\rDATA\r\rbody\r.\r", 3}};
    // Four rounds of five openings give 20 dialogues, spread over hosts 1 to 4 with five each.
    for (int round = 0; round < 4; ++round) {
      for (const auto& [lines, replies] : openings) {
        clients.emplace_back(server.port(), 1 + round);
        ASSERT_EQ(clients.back().reply(), "220 Quillane SMTP message sink");
        clients.back().send(lines);
        // Reading the expected replies makes sure the server has handled the lines before anything
        // is counted.
        for (int i = 0; i < replies; ++i) ASSERT_NE(clients.back().reply().substr(0, 1), "<") << lines;
      }
    }
    EXPECT_EQ(server.GetActiveCount(), 20);
    // The check requires one thread per dialogue plus at least one more.
    EXPECT_GE(countEntries("/proc/self/task"), threadsBefore + 21);
    // Each mail whose final dot came was handed on then, without waiting for QUIT.
    EXPECT_EQ(server.mailbox.waitFor(4).size(), 4u);
  }
  // The server's destructor closed every connection from its side.
  for (auto& client : clients) EXPECT_TRUE(client.closedByServer());
  clients.clear();
  // Counts must return exactly to where they were, so destroying the server joined all its threads
  // and closed all its sockets.
  EXPECT_EQ(countEntries("/proc/self/task"), threadsBefore);
  EXPECT_EQ(countEntries("/proc/self/fd"), descriptorsBefore);
}

TEST(GetSmtpPort, IsTwentyFiveUnlessTheEnvironmentNamesAPortOrZero) {
  const struct {
    const char* value;
    int port;
  } cases[] = {{nullptr, 25}, {"", 25}, {"2525", 2525}, {"0", 0}, {"abc", 25}, {"70000", 25}, {"25x", 25}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("KESTROVA_SMTP_PORT", c.value, 1);
    } else {
      ::unsetenv("KESTROVA_SMTP_PORT");
    }
    EXPECT_EQ(GetSmtpPort(), c.port) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("KESTROVA_SMTP_PORT");
}

// ---- Real clients ---------------------------------------------------------------------------

// Runs a command and returns what it wrote on stdout and stderr; nullopt when it did not run.
std::optional<std::string> run(const std::string& command) {
  // Stdin comes from /dev/null, so the command cannot wait for input, and stderr is merged so the
  // transcript keeps its order.
  FILE* pipe = ::popen((command + " </dev/null 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  std::array<char, 4096> buffer;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  // A non-zero exit status counts as not run, so a failed client and a missing one look the same
  // to the caller.
  if (::pclose(pipe) != 0) return std::nullopt;
  return output;
}

// Every line appears in output, in this order.
template <size_t N>
void expectInOrder(const std::string& output, const char* const (&lines)[N]) {
  size_t from = 0;
  for (const char* line : lines) {
    const size_t at = output.find(line, from);
    ASSERT_NE(at, std::string::npos) << "missing: " << line << "\n" << output;
    // Each line is searched for from where the previous one began, which is enough to keep them in
    // order.
    from = at;
  }
}

// `command -v` succeeds only when the shell finds the program.
bool have(const char* program) { return run(std::string("command -v ") + program).has_value(); }

TEST_F(SmtpReceiver, SwaksTranscriptAndMail) {
  if (!have("swaks")) GTEST_SKIP() << "swaks is not installed (scripts/setup installs it)";
  const auto output = run("swaks --server 127.0.0.1 --port " + std::to_string(server_.port()) +
                          " --helo tester.example --from alarm@example.com --to ops@example.com"
                          " --header 'Subject: Pumpe =?iso-8859-1?Q?St=F6rung?=' --header 'X-Mailer: swaks'"
                          " --body 'Line one\n..leading dot\nLine three'");
  ASSERT_TRUE(output) << "swaks failed";
  const char* expected[] = {
      "<-  220 Quillane SMTP message sink",
      " -> EHLO tester.example",
      "<-  250 Quillane says hello",
      " -> MAIL FROM:<alarm@example.com>",
      "<-  250 sender ok: <alarm@example.com>",
      " -> RCPT TO:<ops@example.com>",
      "<-  250 receiver ok: <ops@example.com>",
      " -> DATA",
      "<-  354 send data.",
      "<-  250 ok.",
      " -> QUIT",
      "<-  221 closing",
  };
  expectInOrder(*output, expected);
  const auto mails = server_.mailbox.waitFor(1);
  ASSERT_EQ(mails.size(), 1u);
  const CMailMessage& mail = mails[0];
  EXPECT_EQ(mail.from, "alarm@example.com");
  // The envelope recipient and the header's To are both kept, even with the same address.
  ASSERT_EQ(mail.to.size(), 2u);  // the envelope's and the header's recipient
  EXPECT_EQ(mail.to[0].address, "ops@example.com");
  EXPECT_EQ(mail.to[1].address, "ops@example.com");
  EXPECT_EQ(mail.subject, "Pumpe St\xF6rung");
  EXPECT_EQ(mail.mailer, "swaks");
  EXPECT_NE(mail.messageId, "");
  // swaks doubles the leading dot on the wire, the receiver takes one away again; swaks ends its
  // body with two empty lines.
  EXPECT_EQ(mail.body, "Line one\r\n..leading dot\r\nLine three\r\n\r\n");
}

TEST_F(SmtpReceiver, PythonSmtplibTranscriptAndMails) {
  const auto output = run("python3 '" MAIL_TEST_DIR "/send_mails.py' " + std::to_string(server_.port()));
  // python3 is looked for only after the script fails, so a failing script with python3 installed
  // fails the test instead of skipping it.
  if (!output && !have("python3")) GTEST_SKIP() << "python3 is not installed";
  ASSERT_TRUE(output) << "the smtplib client failed";
  const char* expected[] = {
      "reply: b'220 Quillane SMTP message sink\\r\\n'",
      "send: 'ehlo",
      "reply: b'250 Quillane says hello\\r\\n'",
      "send: 'mail FROM:<alarm@example.com>",
      "reply: b'250 sender ok: <alarm@example.com>\\r\\n'",
      "send: 'rcpt TO:<ops@example.com>",
      "reply: b'250 receiver ok: <ops@example.com>\\r\\n'",
      "send: 'data\\r\\n'",
      "reply: b'354 send data.\\r\\n'",
      "reply: b'250 ok.\\r\\n'",
      "send: 'QUIT\\r\\n'",
      "reply: b'221 closing\\r\\n'",
  };
  expectInOrder(*output, expected);
  const auto mails = server_.mailbox.waitFor(2);
  ASSERT_EQ(mails.size(), 2u);
  // The order of delivery follows the order of sending: the script waits for each QUIT reply.
  const CMailMessage& plain = mails[0];
  EXPECT_EQ(plain.from, "alarm@example.com");
  ASSERT_EQ(plain.to.size(), 2u);
  EXPECT_EQ(plain.to[0].address, "ops@example.com");
  EXPECT_EQ(plain.to[1].address, "ops@example.com");
  EXPECT_EQ(plain.subject, "St\xF6rung K\xFChlhaus");
  EXPECT_EQ(plain.encoding, "quoted-printable");
  EXPECT_EQ(plain.body, "Temperatur = 12 \xB0" "C\r\n.\r\nEnde");
  const CMailMessage& multipart = mails[1];
  EXPECT_EQ(multipart.subject, "Multipart");
  EXPECT_EQ(multipart.body, "plain part");
  EXPECT_EQ(multipart.htmlBody, "<p>html part</p>");
}

}  // namespace
