// What a mailbox server that answers slowly, drips or never ends may cost the POP3 client: a
// reply is awaited whole for 10 s, a session for its limit, a mail up to 10 MiB; another thread
// can end every wait at once. And the optional commands the client asks, LIST, UIDL and TOP.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mail/pop3.h"
#include "pop3_script.h"

namespace {

using namespace std::chrono_literals;
using namespace pop3_script;

// Each character of text as a piece of its own (they arrive 30 ms apart).
std::vector<std::string> dripped(const std::string& text) {
  std::vector<std::string> pieces;
  for (const char c : text) pieces.emplace_back(1, c);
  return pieces;
}

TEST(Pop3Limits, AReplyDrippedSlowerThanTenSecondsWholeFailsItsStep) {
  // 30 ms apart on a clock that runs 100 ms a millisecond: a byte every 3 s, each well within
  // 10 s of the one before, the whole greeting in 30 s.
  ScriptedServer server({send(dripped("+OK ready\r\n"))});
  CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
  RunningClock clock(100);
  const uint32_t start = clock.now();
  EXPECT_FALSE(pop3.Connect());
  const uint32_t waited = clock.now() - start;
  EXPECT_EQ(pop3.GetLastError(), "Server didn't connect");
  EXPECT_GE(waited, 10000u);
  EXPECT_LT(waited, 20000u);
}

TEST(Pop3Limits, TheSessionLimitCutsTheWaitForAReply) {
  const struct {
    uint32_t limit;
    uint32_t extension;
  } cases[] = {{3000, 0}, {3000, 4000}};
  for (const auto& c : cases) {
    ScriptedServer server({send("+OK\r\n"), expect()});  // USER is never answered
    CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
    pop3.SetSessionLimit(c.limit);
    pop3.ExtendSessionLimit(c.extension);
    RunningClock clock(20);
    const uint32_t start = clock.now();
    EXPECT_FALSE(pop3.Connect());
    const uint32_t waited = clock.now() - start;
    EXPECT_EQ(pop3.GetLastError(), "Bad user name");
    EXPECT_GE(waited, c.limit + c.extension);
    EXPECT_LT(waited, CPOP3::kReplyTimeoutMs);
  }
}

TEST(Pop3Limits, ACancelFromAnotherThreadEndsTheWaitAtOnce) {
  ScriptedServer server({});  // never greets
  CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
  std::atomic<bool> cancel{false};
  pop3.SetCancelFlag(&cancel);
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(100ms);
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(pop3.Connect());
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "waited for the reply's 10 s";
  EXPECT_FALSE(pop3.Connect()) << "a cancelled client waits no more";
}

TEST(Pop3Limits, AMailThatNeverEndsIsCutAtTenMebibytesAndNoQuitFollows) {
  const struct {
    std::vector<Action> retrieve;
    const char* reason;
  } cases[] = {
      {{send("+OK\r\nFrom: f\r\n\r\n"), stream(std::string(8192, 'x') + "\r\n")},
       "over 10485760 bytes"},
      // Announced too long: not read at all.
      {{send("+OK 20000000 octets\r\nFrom: f\r\n\r\n"), stream(std::string(8192, 'x') + "\r\n")},
       "announced as 20000000 bytes, over 10485760"},
  };
  for (const auto& c : cases) {
    std::vector<Action> script = loggedIn({expect()});
    script.insert(script.end(), c.retrieve.begin(), c.retrieve.end());
    ScriptedServer server(script);
    CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
    ASSERT_TRUE(pop3.Connect());
    CMailMessage mail;
    EXPECT_FALSE(pop3.RetrieveMessage(1, mail));
    EXPECT_EQ(pop3.GetLastError(), "Mail too long");
    EXPECT_EQ(pop3.GetLastReason(), c.reason);
    EXPECT_TRUE(pop3.RetrievalCut()) << "it would be cut again";
    EXPECT_FALSE(pop3.Disconnect());
    EXPECT_FALSE(pop3.IsConnected());
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER u", "PASS p", "RETR 1"}));
  }
}

TEST(Pop3Limits, AMailThatOutlastsTheSessionOrStopsComingIsCutWithItsHeaderKept) {
  const struct {
    uint32_t limit;  // 0: none
    const char* text;
    bool limitReached;
  } cases[] = {
      {3000, "RETRieve failed (the session's time limit of 3 s ran out)", true},
      {0, "RETRieve failed (nothing more of it came within 10 s)", false},
  };
  for (const auto& c : cases) {
    // The mail's header and first line, then nothing more.
    ScriptedServer server(loggedIn({expect(), send("+OK\r\nFrom: f\r\nSubject: s\r\n\r\nfirst line\r\n")}));
    CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
    pop3.SetSessionLimit(c.limit);
    RunningClock clock(5);  // the session counts from the login
    ASSERT_TRUE(pop3.Connect());
    CMailMessage mail;
    EXPECT_FALSE(pop3.RetrieveMessage(1, mail));
    EXPECT_EQ(pop3.DescribeLastError(), c.text);
    EXPECT_TRUE(pop3.RetrievalCut());
    EXPECT_EQ(pop3.SessionLimitReached(), c.limitReached);
    EXPECT_EQ(mail.header, "From: f\r\nSubject: s");
    EXPECT_EQ(mail.body, "");
  }
}

TEST(Pop3Limits, TopGivesTheHeaderAlone) {
  ScriptedServer server(loggedIn({expect(), send(std::vector<std::string>{"+OK\r\nFrom: f\r\n..Subject: s\r\n", "\r\n.\r\n"}), expect(),
                                  send("-ERR not offered\r\n"), expect(), send("+OK\r\n")}));
  CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
  ASSERT_TRUE(pop3.Connect());
  CMailMessage mail;
  ASSERT_TRUE(pop3.RetrieveHeader(1, mail)) << pop3.DescribeLastError();
  EXPECT_EQ(mail.header, "From: f\r\n.Subject: s");
  EXPECT_FALSE(pop3.RetrieveHeader(2, mail));
  EXPECT_EQ(pop3.DescribeLastError(), "Could not get the header of message (-ERR not offered)");
  EXPECT_TRUE(pop3.Disconnect()) << "the session goes on after a refused TOP";
  EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER u", "PASS p", "TOP 1 0", "TOP 2 0", "QUIT"}));
}

TEST(Pop3Limits, ListGivesTheSizeAndUidlTheIdWhereTheServerOffersThem) {
  const struct {
    const char* listReply;
    int64_t size;
    const char* uidlReply;
    bool offered;
    const char* uid;
  } cases[] = {
      {"+OK 1 320\r\n", 320, "+OK 1 whqtswO00WBw418f9t5JxYwZ\r\n", true, "whqtswO00WBw418f9t5JxYwZ"},
      {"+OK 1\r\n", -1, "+OK 1\r\n", false, ""},
      {"-ERR no such message\r\n", -1, "-ERR unknown command\r\n", false, ""},
      {"+OK 1 12x\r\n", -1, "+OK 1 a\x01z\r\n", false, ""},
  };
  for (const auto& c : cases) {
    ScriptedServer server(loggedIn({expect(), send(c.listReply), expect(), send(c.uidlReply), expect(), send("+OK\r\n")}));
    CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
    ASSERT_TRUE(pop3.Connect());
    EXPECT_EQ(pop3.GetMessageSize(1), c.size) << c.listReply;
    std::string uid = "old";
    EXPECT_EQ(pop3.GetMessageUid(1, uid), c.offered) << c.uidlReply;
    EXPECT_EQ(uid, c.uid);
    EXPECT_TRUE(pop3.Disconnect());
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER u", "PASS p", "LIST 1", "UIDL 1", "QUIT"}));
  }
}

}  // namespace
