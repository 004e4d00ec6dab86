// What one SMTP client may cost the receiver, and a mail the receiver's owner cannot take: the
// sender is told with a 4xx, so that it tries again, and nothing is acknowledged that was lost.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "mail_test_support.h"
#include "platform/clock.h"

namespace {

using mail_test::LineClient;

// Takes a mail as the test says: deliver (at the final dot) and room (at DATA).
class ChoosyServer;

class ChoosyHandler : public CSmtpSvrSocketHandler {
 protected:
  MailDelivery DeliverMail(CMailMessage& mail) override;
  MailDelivery RoomForMail() const override;
};

class ChoosyServer : public CSmtpSvrSocketServer {
 public:
  ChoosyServer() { SetHandlerClass(HandlerClassOf<ChoosyHandler>()); }
  ~ChoosyServer() override { Stop(); }
  bool start() { return Create(0); }
  int port() const { return GetLocalPort(); }
  std::atomic<MailDelivery> deliver{MailDelivery::kTaken};
  std::atomic<MailDelivery> room{MailDelivery::kTaken};
  mail_test::Mailbox mailbox;
};

MailDelivery ChoosyHandler::DeliverMail(CMailMessage& mail) {
  auto* server = static_cast<ChoosyServer*>(GetUserData());
  const MailDelivery result = server->deliver.load();
  if (result == MailDelivery::kTaken) server->mailbox.put(mail);
  return result;
}

MailDelivery ChoosyHandler::RoomForMail() const { return static_cast<ChoosyServer*>(GetUserData())->room.load(); }

class SmtpLimits : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  LineClient greeted(int host = 1) {
    LineClient client(server_.port(), host);
    EXPECT_EQ(client.reply(), "220 Quillane SMTP message sink");
    EXPECT_EQ(client.ask("HELO x\r"), "250 Quillane says hello");
    return client;
  }
  ChoosyServer server_;
};

TEST_F(SmtpLimits, TheFinalDotIsAcknowledgedOnlyForAMailThatWasTaken) {
  const struct {
    MailDelivery result;
    const char* reply;
  } cases[] = {
      {MailDelivery::kTaken, "250 ok."},
      {MailDelivery::kNoRoom, "452 Insufficient storage, try again later"},
      {MailDelivery::kNotTaking, "451 Not taking mail now, try again later"},
  };
  for (const auto& c : cases) {
    server_.deliver = c.result;
    LineClient client = greeted();
    EXPECT_EQ(client.ask("DATA\r"), "354 send data.");
    client.send("Subject: s\r\rbody\r");
    EXPECT_EQ(client.ask(".\r"), c.reply);
    EXPECT_EQ(client.ask("QUIT\r"), "221 closing");
  }
  EXPECT_EQ(server_.mailbox.size(), 1u);
}

TEST_F(SmtpLimits, DataIsRefusedWhileNoMailCanBeTakenAndTheEnvelopeStays) {
  const struct {
    MailDelivery room;
    const char* reply;
  } cases[] = {
      {MailDelivery::kNoRoom, "452 Insufficient storage, try again later"},
      {MailDelivery::kNotTaking, "451 Not taking mail now, try again later"},
  };
  for (const auto& c : cases) {
    server_.room = c.room;
    LineClient client = greeted();
    EXPECT_EQ(client.ask("MAIL From:<a@x>\r"), "250 sender ok: <a@x>");
    EXPECT_EQ(client.ask("DATA\r"), c.reply);
    // Room again: the same dialogue goes on.
    server_.room = MailDelivery::kTaken;
    EXPECT_EQ(client.ask("DATA\r"), "354 send data.");
    EXPECT_EQ(client.ask(".\r"), "250 ok.");
  }
  EXPECT_EQ(server_.mailbox.waitFor(2).size(), 2u);
}

TEST_F(SmtpLimits, RecipientsBeyondAHundredAreRefusedAndNotKept) {
  LineClient client = greeted();
  std::string rcpts;
  for (int i = 0; i < 5000; ++i) rcpts += "RCPT To:<r" + std::to_string(i) + "@x>\r";
  std::thread sender([&] { client.send(rcpts + "DATA\rTo: header@x\r.\r"); });
  for (int i = 0; i < 5000; ++i) {
    const std::string reply = client.reply();
    ASSERT_EQ(reply, i < 100 ? "250 receiver ok: <r" + std::to_string(i) + "@x>" : "452 Too many recipients") << i;
  }
  EXPECT_EQ(client.reply(), "354 send data.");
  EXPECT_EQ(client.reply(), "250 ok.");
  sender.join();
  const auto mails = server_.mailbox.waitFor(1);
  ASSERT_EQ(mails.size(), 1u);
  ASSERT_EQ(mails[0].to.size(), 100u);  // the header's recipient is no longer kept either
  EXPECT_EQ(mails[0].to[99].address, "r99@x");
}

TEST_F(SmtpLimits, EveryByteAfterTheGreetingCountsAgainstTheConnection) {
  LineClient client = greeted();
  // Commands that are refused one by one keep nothing, yet they are not free.
  std::thread sender([&] {
    const std::string junk = std::string(1000, 'j') + "\r";
    for (size_t sent = 0; sent < 2 * CSmtpSvrSocketHandler::kMaxConnectionBytes; sent += junk.size()) {
      if (!client.send(junk)) return;
    }
  });
  std::string reply;
  do {
    reply = client.reply();
  } while (reply == "500 Command not recognized: jjjj");
  EXPECT_EQ(reply, "500 Too much data");
  EXPECT_TRUE(client.closedByServer());
  client.hangUp();
  sender.join();
}

TEST_F(SmtpLimits, ClientsOfOneAddressTakeTenPlaces) {
  std::vector<LineClient> clients;
  for (int i = 0; i < 10; ++i) clients.push_back(greeted(7));
  LineClient eleventh(server_.port(), 7);
  EXPECT_EQ(eleventh.reply(), "421 Too many connections from your address, try again later");
  EXPECT_TRUE(eleventh.closedByServer());
  greeted(8);  // another address is served
  EXPECT_EQ(clients[0].ask("QUIT\r"), "221 closing");
  EXPECT_TRUE(clients[0].closedByServer());
  greeted(7);  // the place that QUIT freed
}

TEST_F(SmtpLimits, TheConnectionsTogetherKeepABoundedAmountOfMail) {
  // Five senders of 9 MiB mails at once: together more than the receiver keeps. Whoever finds
  // the room used up has its mail read to the end and refused with 452, and comes back later.
  constexpr int kSenders = 5;
  const std::string line = std::string(1022, 'm') + "\r";
  std::string part;
  for (int i = 0; i < 1024; ++i) part += line;
  auto sendBigMail = [&part](LineClient& client) {
    client.send("Subject: big\r\r");
    for (int mib = 0; mib < 9; ++mib) client.send(part);
  };
  std::vector<LineClient> clients;
  for (int i = 0; i < kSenders; ++i) {
    clients.push_back(greeted(i + 1));
    ASSERT_EQ(clients.back().ask("DATA\r"), "354 send data.");
  }
  std::atomic<size_t> mostHeld{0};
  std::atomic<bool> sending{true};
  std::thread watcher([&] {
    while (sending) {
      mostHeld = std::max(mostHeld.load(), server_.GetHeldBytes());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<std::thread> senders;
  for (auto& client : clients) senders.emplace_back([&] { sendBigMail(client); });
  for (auto& sender : senders) sender.join();
  int refused = 0;
  for (auto& client : clients) {
    const std::string reply = client.ask(".\r");
    ASSERT_TRUE(reply == "250 ok." || reply == "452 Insufficient storage, try again later") << reply;
    refused += reply != "250 ok.";
    EXPECT_EQ(client.ask("QUIT\r"), "221 closing") << "after " << reply;
  }
  sending = false;
  watcher.join();
  EXPECT_GE(refused, 1);
  // A string takes its room before it grows; a line may pass it by a read of 64 KiB.
  EXPECT_LE(mostHeld.load(), CSmtpSvrSocketServer::kMaxHeldBytes + kSenders * 256 * 1024);
  clients.clear();
  for (int i = 0; i < 500 && server_.GetHeldBytes() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server_.GetHeldBytes(), 0u);
  // The refused senders come back one after another and are taken: nothing is lost.
  for (int i = 0; i < refused; ++i) {
    LineClient again = greeted();
    ASSERT_EQ(again.ask("DATA\r"), "354 send data.");
    sendBigMail(again);
    EXPECT_EQ(again.ask(".\r"), "250 ok.");
  }
  EXPECT_EQ(server_.mailbox.waitFor(kSenders).size(), static_cast<size_t>(kSenders));
}

TEST(SmtpIdleTimeout, ALineMustComeWithinTheTimeOutAndTheConnectionEndWithinTenMinutes) {
  platform::FakeTickSource ticks(1000);
  ChoosyServer server;
  ASSERT_TRUE(server.start());
  ASSERT_EQ(server.GetIdleTimeout(), kSmtpIdleTimeoutMs);
  {
    LineClient client(server.port());
    ASSERT_EQ(client.reply(), "220 Quillane SMTP message sink");
    ticks.advance(kSmtpIdleTimeoutMs - 1000);
    EXPECT_EQ(client.ask("HELO x\r"), "250 Quillane says hello");
    // A line dripped a byte at a time does not keep the connection: only a whole line counts.
    client.send("MA");
    ticks.advance(kSmtpIdleTimeoutMs / 2);
    client.send("IL");
    ticks.advance(kSmtpIdleTimeoutMs / 2 + 1);
    EXPECT_EQ(client.reply(), "421 Timeout, closing");
    EXPECT_TRUE(client.closedByServer());
  }
  LineClient client(server.port());
  ASSERT_EQ(client.reply(), "220 Quillane SMTP message sink");
  int lines = 0;
  std::string reply;
  while ((reply = client.ask("VRFY x\r")) == "250 x") {
    ++lines;
    ticks.advance(kSmtpIdleTimeoutMs - 10000);
    ASSERT_LT(lines, 100);
  }
  EXPECT_EQ(reply, "421 Timeout, closing");
  EXPECT_EQ(lines, static_cast<int>(CSmtpSvrSocketHandler::kMaxConnectionMs / (kSmtpIdleTimeoutMs - 10000)));
}

TEST(GetSmtpIdleTimeout, IsSixtySecondsUnlessTheEnvironmentNamesUpToFiveMinutes) {
  const struct {
    const char* value;
    uint32_t ms;
  } cases[] = {{nullptr, 60000}, {"", 60000}, {"2000", 2000}, {"300000", 300000}, {"300001", 60000},
               {"0", 60000}, {"-5", 60000}, {"1s", 60000}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("KESTROVA_SMTP_IDLE_MS", c.value, 1);
    } else {
      ::unsetenv("KESTROVA_SMTP_IDLE_MS");
    }
    EXPECT_EQ(GetSmtpIdleTimeout(), c.ms) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("KESTROVA_SMTP_IDLE_MS");
}

}  // namespace
