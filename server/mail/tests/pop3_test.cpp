/*
 * Drives CPOP3 through whole sessions against a scripted loopback server and, where installed, a
 * real Dovecot server. Each test builds a ScriptedServer whose script alternates replies with
 * awaited command lines, then connects a client to its port. It compares the client's results, its
 * last error text and reason, and the exact commands the server recorded. RunningClock moves the
 * injected tick source on during blocking calls, so reply time-outs pass in real milliseconds and
 * waits are measured in ticks.
 */
#include "mail/pop3.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "dovecot_fixture.h"
#include "pop3_script.h"
#include "mail_test_support.h"
#include "platform/unique_fd.h"

namespace {

using namespace std::chrono_literals;
using namespace pop3_script;

// The body is quoted-printable, the Subject is an encoded word, and ".." is the dot-stuffed form
// of a lone "." line. The terminating "." line is added by each script.
const char kMail[] =
    "From: Alarm Desk <alarm@example.com>\r\n"
    "To: ops@example.com\r\n"
    "Date: Sat, 12 Dec 2026 16:00:00 +0000\r\n"
    "Subject: =?iso-8859-1?Q?K=FChlhaus?=\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "T =3D 12\r\n"
    "..\r\n"
    "end\r\n";

TEST(CPOP3, WholeSessionAgainstAScriptedServer) {
  const std::string mail = kMail;
  // STAT, then RETR answered in three pieces split mid-header, its size written with a leading
  // zero, then DELE and QUIT.
  ScriptedServer server(loggedIn({
      expect(), send("+OK 2 320\r\n"),
      expect(), send({"+OK 0" + std::to_string(mail.size()) + " octets\r\n" + mail.substr(0, 40),
                      mail.substr(40, 60), mail.substr(100) + ".\r\n"}),
      expect(), send("+OK deleted\r\n"),
      expect(), send("+OK bye\r\n"),
  }));
  CPOP3 pop3("127.0.0.1", server.port(), "alarm", "secret");
  // Before any connection the last error reads "OK".
  EXPECT_EQ(pop3.GetLastError(), "OK");
  ASSERT_TRUE(pop3.Connect()) << pop3.GetLastError();
  EXPECT_TRUE(pop3.IsConnected());
  // A second Connect returns true, and the recorded commands show USER and PASS only once.
  EXPECT_TRUE(pop3.Connect());  // already connected: nothing is sent
  EXPECT_EQ(pop3.GetMessageCount(), 2);
  CMailMessage received;
  ASSERT_TRUE(pop3.RetrieveMessage(1, received)) << pop3.GetLastError();
  EXPECT_EQ(received.from, "Alarm Desk <alarm@example.com>");
  ASSERT_EQ(received.to.size(), 1u);
  EXPECT_EQ(received.to[0].address, "ops@example.com");
  // The subject's Q word decodes to iso-8859-1 bytes. The body is quoted-printable decoded and
  // ".." is turned back into ".".
  EXPECT_EQ(received.subject, "K\xFChlhaus");
  EXPECT_EQ(received.body, "T = 12\r\n.\r\nend\r\n");
  EXPECT_TRUE(pop3.DeleteMessage(1));
  EXPECT_TRUE(pop3.Disconnect());
  EXPECT_FALSE(pop3.IsConnected());
  // Disconnecting again succeeds without a second QUIT, as the recorded commands show.
  EXPECT_TRUE(pop3.Disconnect());
  EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER alarm", "PASS secret", "STAT", "RETR 1", "DELE 1",
                                                         "QUIT"}));
}

TEST(CPOP3, EachFailedStepLeavesItsOwnTextAndTheServersAnswer) {
  struct Case {
    std::vector<Action> script;
    const char* text;  // with the server's answer as its reason
  };
  // Case i fails step i: greeting, USER, PASS, STAT, RETR, DELE, QUIT. From STAT on the script
  // logs in first.
  const Case cases[] = {
      {{send("-ERR busy\r\n")}, "Server didn't connect (-ERR busy)"},
      {{send("+OK\r\n"), expect(), send("-err who?\r\n")}, "Bad user name (-err who?)"},
      // A refusal in three pieces is still a refusal.
      {{send("+OK\r\n"), expect(), send("+OK\r\n"), expect(), send({"-E", "RR", " locked\r\n"})},
       "Invalid username/password combination (-ERR locked)"},
      {loggedIn({expect(), send("-ERR\r\n"), expect(), send("+OK\r\n")}), "STATus couldn't be retrieved (-ERR)"},
      {loggedIn({expect(), send("-ERR no such message\r\n"), expect(), send("+OK\r\n")}),
       "RETRieve failed (-ERR no such message)"},
      {loggedIn({expect(), send("-ERR\r\n"), expect(), send("+OK\r\n")}), "Could not DELEte message (-ERR)"},
      {loggedIn({expect(), send("-ERR\r\n")}), "Error while QUITting (-ERR)"},
  };
  for (size_t step = 0; step < std::size(cases); ++step) {
    ScriptedServer server(cases[step].script);
    CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
    const bool connected = pop3.Connect();
    // Only the cases that fail after the login connect.
    EXPECT_EQ(connected, step >= 3) << step;
    CMailMessage mail;
    switch (step) {
      case 3: EXPECT_EQ(pop3.GetMessageCount(), -1); break;
      case 4: EXPECT_FALSE(pop3.RetrieveMessage(1, mail)); break;
      case 5: EXPECT_FALSE(pop3.DeleteMessage(1)); break;
      case 6: EXPECT_FALSE(pop3.Disconnect()); break;
      default: break;
    }
    // The reason in parentheses is the server's reply as received: "-err" keeps its case, and the
    // three pieces arrive joined.
    EXPECT_EQ(pop3.DescribeLastError(), cases[step].text) << step;
  }
}

TEST(CPOP3, StatReadsTheFirstNumber) {
  const struct {
    const char* reply;
    int count;
  } cases[] = {{"+OK 2 320\r\n", 2}, {"+OK\r\n", -1}, {"+OK mailbox has 17 messages\r\n", 17}};
  for (const auto& c : cases) {
    ScriptedServer server(loggedIn({expect(), send(c.reply), expect(), send("+OK\r\n")}));
    CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
    ASSERT_TRUE(pop3.Connect());
    EXPECT_EQ(pop3.GetMessageCount(), c.count) << c.reply;
  }
}

TEST(CPOP3, RetrievalEndsAtTheTerminatorWhateverTheSize) {
  // The server stays silent after each reply: one receive too many would wait out the time-out
  // (quickly, on the running clock) and fail the retrieval.
  const struct {
    std::vector<std::string> pieces;
    const char* body;
  } cases[] = {
      {{"+OK 30 octets\r\nFrom: f\r\n\r\nall in one\r\n.\r\n"}, "all in one\r\n"},
      {{"+OK\r\n", "From: f\r\n\r\nno size", "\r\n.\r\n"}, "no size\r\n"},
      {{"+OK 0 octets\r\n", "From: f\r\n\r\nsize 0\r\n.\r\n"}, "size 0\r\n"},
  };
  // The announced size never ends the read. With a size, none, or 0, the client reads up to
  // ".\r\n" and makes no receive after it.
  for (const auto& c : cases) {
    ScriptedServer server(loggedIn({expect(), send(c.pieces), expect(), send("+OK\r\n")}));
    CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
    ASSERT_TRUE(pop3.Connect());
    RunningClock clock(10);  // slow enough that the pieces, 30 ms apart, are not waited out
    CMailMessage mail;
    EXPECT_TRUE(pop3.RetrieveMessage(1, mail)) << c.pieces[0];
    EXPECT_EQ(mail.body, c.body);
  }
}

TEST(CPOP3, SizeWithALeadingZeroIsDecimal) {
  // As an octal number the size would be 64, and the mail would be cut after the first piece.
  const std::string body(80, 'x');
  // The header takes 11 bytes, so the first piece carries 91 of the 100 announced bytes, and the
  // client must wait for the second piece.
  ScriptedServer server(loggedIn({expect(), send({"+OK 0100 octets\r\nFrom: f\r\n\r\n" + body, "yy\r\n.\r\n"}),
                                  expect(), send("+OK\r\n")}));
  CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
  ASSERT_TRUE(pop3.Connect());
  CMailMessage mail;
  ASSERT_TRUE(pop3.RetrieveMessage(1, mail));
  EXPECT_EQ(mail.body, body + "yy\r\n");
}

TEST(CPOP3, ConnectionLostMidMailFailsTheRetrieval) {
  // 500 bytes are announced, only part of the mail is sent, then the server closes.
  ScriptedServer server(loggedIn({expect(), send("+OK 500 octets\r\nFrom: f\r\n\r\npart of the"), hangUp()}));
  CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
  pop3.SetReplyTimeout(0);  // the lost connection is not waited out
  ASSERT_TRUE(pop3.Connect());
  CMailMessage mail;
  EXPECT_FALSE(pop3.RetrieveMessage(1, mail));
  // GetLastError gives the step's text without the reason. No partial body is kept in the message.
  EXPECT_EQ(pop3.GetLastError(), "RETRieve failed");
  EXPECT_EQ(mail.body, "");
}

TEST(CPOP3, SilentServerFailsTheStepAfterTenSecondsAClosedConnectionAtOnce) {
  const struct {
    std::vector<Action> script;
    const char* text;
    uint32_t least, most;  // ms the step waits
  } cases[] = {
      {{}, "Server didn't connect (no reply within 10 s)", 10000, 60000},  // never greets
      // Closes instead of answering: nothing can come any more.
      {{send("+OK\r\n"), expect(), hangUp()}, "Bad user name (the server closed the connection)", 0, 5000},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
    // At the default 250 ticks per real millisecond, the 10 s reply limit passes in about 40 ms.
    RunningClock clock;
    const uint32_t start = clock.now();
    EXPECT_FALSE(pop3.Connect());
    const uint32_t waited = clock.now() - start;
    EXPECT_EQ(pop3.DescribeLastError(), c.text);
    // Silence is waited out for the full reply limit, while a closed connection ends the wait well
    // under it.
    EXPECT_GE(waited, c.least);
    EXPECT_LT(waited, c.most);
  }
}

TEST(CPOP3, EveryCommandAfterTheServerClosedFailsAtOnce) {
  // The server answers STAT, reads RETR and closes: RETR, DELE and QUIT each fail at once, not
  // after 10 s.
  ScriptedServer server(loggedIn({expect(), send("+OK 2 320\r\n"), expect(), hangUp()}));
  CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
  ASSERT_TRUE(pop3.Connect());
  ASSERT_EQ(pop3.GetMessageCount(), 2);
  RunningClock clock;
  const uint32_t start = clock.now();
  CMailMessage mail;
  EXPECT_FALSE(pop3.RetrieveMessage(1, mail));
  EXPECT_EQ(pop3.DescribeLastError(), "RETRieve failed (the server closed the connection)");
  EXPECT_FALSE(pop3.RetrievalCut()) << "a server that closed may do better next time";
  EXPECT_FALSE(pop3.DeleteMessage(2));
  EXPECT_FALSE(pop3.Disconnect());
  // Under 5000 ticks for all three means none of them waited out the reply limit.
  EXPECT_LT(clock.now() - start, 5000u);
}

TEST(CPOP3, UnreachableServerAndCredentials) {
  int port = 0;
  // Kept in scope for the whole test, so the port stays bound and nothing listens on it.
  const platform::UniqueFd bound = mail_test::bindLoopback(port, false);
  CPOP3 pop3("127.0.0.1", port);  // bound, not listening: refused
  EXPECT_FALSE(pop3.Connect());
  // The reason is the system's text for the refused connection.
  EXPECT_EQ(pop3.DescribeLastError(), "Unable to connect to server (Connection refused)");
  // The name sits under .invalid, a reserved top-level domain that never resolves.
  CPOP3 unknown("no-such-host.invalid", 110);
  EXPECT_FALSE(unknown.Connect());
  EXPECT_EQ(unknown.GetLastError(), "Unable to connect to server");
  EXPECT_FALSE(unknown.GetLastReason().empty()) << "the resolver's reason";

  // Greeting, then USER, PASS and QUIT each answered "+OK".
  ScriptedServer server(
      {send("+OK\r\n"), expect(), send("+OK\r\n"), expect(), send("+OK\r\n"), expect(), send("+OK\r\n")});
  // Neither later SetCredentials call replaces the constructor's pair, as the recorded USER and
  // PASS show.
  CPOP3 withCredentials("127.0.0.1", server.port(), "first", "one");
  withCredentials.SetCredentials("second", nullptr);  // both or nothing
  withCredentials.SetCredentials("", "two");
  ASSERT_TRUE(withCredentials.Connect());
  EXPECT_TRUE(withCredentials.Disconnect());
  EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER first", "PASS one", "QUIT"}));
}

// ---- A real POP3 server ---------------------------------------------------------------------

TEST(CPOP3, FetchesAndDeletesMailFromDovecot) {
  // Skips the test when no Dovecot program is found.
  if (mail_test::Dovecot::program().empty()) GTEST_SKIP() << "dovecot is not installed (scripts/setup installs dovecot-pop3d)";
  mail_test::Dovecot dovecot;
  // Delivered with bare LF line ends, yet the retrieved body ends its lines with CRLF. The
  // recipients are split at ";".
  dovecot.deliver("1.host",
                  "From: Alarm Desk <alarm@example.com>\n"
                  "To: Ops <ops@example.com>; night@example.com\n"
                  "Date: Sat, 12 Dec 2026 16:00:00 +0000\n"
                  "Subject: =?iso-8859-1?q?St=F6rung_K=FChlhaus?=\n"
                  "Content-Transfer-Encoding: quoted-printable\n"
                  "\n"
                  "Temperatur =3D 12 =B0C\n"
                  ".\n"
                  "Ende\n");
  // A multipart/alternative mail whose plain and HTML parts both use quoted-printable.
  dovecot.deliver("2.host",
                  "From: alarm@example.com\n"
                  "To: ops@example.com\n"
                  "Date: Sat, 12 Dec 2026 16:01:00 +0000\n"
                  "Subject: Multipart\n"
                  "MIME-Version: 1.0\n"
                  "Content-Type: multipart/alternative; boundary=\"===============123==\"\n"
                  "\n"
                  "--===============123==\n"
                  "Content-Type: text/plain; charset=\"iso-8859-1\"\n"
                  "Content-Transfer-Encoding: quoted-printable\n"
                  "\n"
                  "Pumpe 4 =E4ndert den Zustand\n"
                  "--===============123==\n"
                  "Content-Type: text/html; charset=\"iso-8859-1\"\n"
                  "Content-Transfer-Encoding: quoted-printable\n"
                  "\n"
                  "<p>Pumpe 4</p>\n"
                  "--===============123==--\n");
  ASSERT_TRUE(dovecot.start()) << dovecot.log();

  // A wrong password fails at PASS, and the reason begins with the server's own "-ERR ".
  CPOP3 wrong("127.0.0.1", dovecot.port(), "alarm", "wrong");
  EXPECT_FALSE(wrong.Connect());
  EXPECT_EQ(wrong.GetLastError(), "Invalid username/password combination");
  EXPECT_EQ(wrong.GetLastReason().rfind("-ERR ", 0), 0u) << "dovecot's own answer: " << wrong.GetLastReason();

  CPOP3 pop3("127.0.0.1", dovecot.port());
  pop3.SetCredentials("alarm", "secret");
  ASSERT_TRUE(pop3.Connect()) << pop3.GetLastError() << "\n" << dovecot.log();
  ASSERT_EQ(pop3.GetMessageCount(), 2);

  CMailMessage first;
  ASSERT_TRUE(pop3.RetrieveMessage(1, first)) << pop3.GetLastError();
  EXPECT_EQ(first.from, "Alarm Desk <alarm@example.com>");
  ASSERT_EQ(first.to.size(), 2u);
  EXPECT_EQ(first.to[0].address, "ops@example.com");
  // The recipient parts are not trimmed: the name keeps its trailing blank and the second address
  // its leading blank.
  EXPECT_EQ(first.to[0].name, "Ops ");
  EXPECT_EQ(first.to[1].address, " night@example.com");
  EXPECT_EQ(first.subject, "St\xF6rung K\xFChlhaus");
  EXPECT_EQ(first.encoding, "quoted-printable");
  // Dovecot sends the lone dot as "..", the client turns it back.
  EXPECT_EQ(first.body, "Temperatur = 12 \xB0" "C\r\n.\r\nEnde\r\n");

  CMailMessage second;
  ASSERT_TRUE(pop3.RetrieveMessage(2, second));
  EXPECT_EQ(second.subject, "Multipart");
  // Each part is decoded into its own field, without the part's final line end.
  EXPECT_EQ(second.body, "Pumpe 4 \xE4ndert den Zustand");
  EXPECT_EQ(second.htmlBody, "<p>Pumpe 4</p>");

  EXPECT_TRUE(pop3.DeleteMessage(1));
  // A refused DELE fails only that step, and the session goes on to a clean Disconnect.
  EXPECT_FALSE(pop3.DeleteMessage(9));
  EXPECT_EQ(pop3.GetLastError(), "Could not DELEte message");
  EXPECT_TRUE(pop3.Disconnect()) << pop3.GetLastError();
  // The deletion takes effect with QUIT, leaving one mail in the mailbox.
  EXPECT_EQ(dovecot.mailsLeft(), 1u);

  // The same client object connects again after Disconnect.
  ASSERT_TRUE(pop3.Connect()) << pop3.GetLastError();
  EXPECT_EQ(pop3.GetMessageCount(), 1);
  CMailMessage missing;
  EXPECT_FALSE(pop3.RetrieveMessage(5, missing));
  // A missing message gives the step's text, with the server's answer kept as the reason.
  EXPECT_EQ(pop3.GetLastError(), "RETRieve failed");
}

}  // namespace
