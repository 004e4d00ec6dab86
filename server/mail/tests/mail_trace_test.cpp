// The protocol trace of the mail classes, as a trace viewer with mask 0x80000 receives it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "foundation/testing/trace_mask.h"
#include "foundation/trace_client.h"
#include "foundation/trace_wire.h"
#include "mail/pop3.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "mail_test_support.h"

namespace {

using namespace std::chrono_literals;

// Answers the trace client's queries with mask 0x80000 and keeps the texts it is sent.
class MailTraceViewer {
 public:
  // Starts serving on its own thread at once, so the viewer can answer the trace client as soon as
  // it connects.
  MailTraceViewer() : listener_(trace_wire::kDefaultPipeName, 4) {
    thread_ = std::thread([this] { serve(); });
  }
  ~MailTraceViewer() {
    // Both shutdowns wake serve from a blocking accept or read, so join can return. The connection
    // is shut under the lock because serve assigns it under that lock.
    listener_.shutdown();
    {
      std::lock_guard lock(mutex_);
      connection_.shutdown();
    }
    thread_.join();
  }
  // Waits (at most 5 s) until a text equal to one given has come; returns all texts.
  std::vector<std::string> waitFor(const std::string& text) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return std::find(texts_.begin(), texts_.end(), text) != texts_.end(); });
    return texts_;
  }

 private:
  // Serves only the first connection, and returns when the pipe fails or closes. Each query is
  // answered with mask 0x80000 and the peer maximum. For each text message, the bytes after the
  // tag are kept as one C string.
  void serve() {
    auto accepted = listener_.connectNext();
    if (accepted.status != platform::PipeStatus::Ok) return;
    {
      std::lock_guard lock(mutex_);
      connection_ = std::move(accepted.connection);
    }
    std::vector<uint8_t> buffer(trace_wire::kMaxMessage + 16);
    for (;;) {
      // Reads without the lock, so waitFor and the destructor are not blocked while serve waits.
      const auto r = connection_.read(buffer);
      if (r.status != platform::PipeStatus::Ok || r.size == 0) return;
      if (buffer[0] == trace_wire::kQuery) {
        uint8_t reply[trace_wire::kReplySize];
        trace_wire::putU32(reply, 0x80000);
        trace_wire::putU32(reply + 4, trace_wire::kPeerMaximum);
        connection_.write(reply);
      } else if (buffer[0] == trace_wire::kText) {
        std::lock_guard lock(mutex_);
        texts_.emplace_back(reinterpret_cast<const char*>(buffer.data() + 1));
        changed_.notify_all();
      }
    }
  }

  platform::PipeListener listener_;
  std::mutex mutex_;
  std::condition_variable changed_;
  platform::PipeConnection connection_;
  std::vector<std::string> texts_;
  std::thread thread_;
};

class MailTrace : public testing::Test {
 protected:
  void SetUp() override {
    // Set before the viewer is created, so it is in effect when the viewer's listener opens.
    const std::string ns = "mailtrace" + std::to_string(::getpid()) + "/";
    ::setenv("QUILLANE_NS", ns.c_str(), 1);
    viewer_ = std::make_unique<MailTraceViewer>();
    // The process-wide trace client asks the viewer again once 10 s have passed since it last
    // asked; the injected clock lets that time pass at once.
    static uint32_t hours = 0;
    // hours counts up across tests, so each test's clock starts an hour later than the last; the
    // second test starts at tickCount() + 7,200,000.
    ticks_ = std::make_unique<platform::FakeTickSource>(platform::tickCount() + 3'600'000 * ++hours);
    // A pipe left from an earlier viewer is dropped by the first poll; the second one connects.
    TraceGetMask();
    ticks_->advance(20000);
    // Polls until the client has asked this viewer and holds its mask. Every trace check below
    // depends on that.
    ASSERT_EQ(foundation::testing::awaitTraceMask(TraceGetMask, 0x80000), 0x80000u);
  }
  void TearDown() override {
    viewer_.reset();
    ticks_.reset();
    ::unsetenv("QUILLANE_NS");
  }
  std::unique_ptr<MailTraceViewer> viewer_;
  std::unique_ptr<platform::FakeTickSource> ticks_;
};

TEST_F(MailTrace, SmtpLinesAndRepliesAreTracedWithTheirLengths) {
  mail_test::CollectingServer server;
  ASSERT_TRUE(server.start());
  mail_test::LineClient client(server.port());
  EXPECT_EQ(client.reply(), "220 Quillane SMTP message sink");
  EXPECT_EQ(client.ask("HELO x\r"), "250 Quillane says hello");
  const std::string longArgument(2500, 'v');
  client.ask("VRFY " + longArgument + "\r");
  EXPECT_EQ(client.ask("QUIT\r"), "221 closing");
  const auto texts = viewer_->waitFor("SMTP TX(13): 221 closing<CR><LF>\n");
  // The RX length leaves out the CR and the TX length counts CR LF, e.g. 5 + 2500 = 2505 and 4 +
  // 2500 + 2 = 2506. The shown text is cut: 200 characters for a received line, 2000 for a reply
  // before the <CR><LF> mark.
  const std::vector<std::string> expected = {
      "SMTP TX(32): 220 Quillane SMTP message sink<CR><LF>\n",
      "SMTP RX(6): HELO x\n",
      "SMTP TX(25): 250 Quillane says hello<CR><LF>\n",
      "SMTP RX(2505): VRFY " + longArgument.substr(0, 195) + "\n",
      "SMTP TX(2506): 250 " + longArgument.substr(0, 1996) + "<CR><LF>\n",
      "SMTP RX(4): QUIT\n",
      "SMTP TX(13): 221 closing<CR><LF>\n",
  };
  EXPECT_EQ(texts, expected);
}

TEST_F(MailTrace, Pop3CommandsAndRepliesAreTracedAsTheyGo) {
  // A one-shot POP3 server that greets, refuses the user and stays.
  int port = 0;
  platform::UniqueFd listener = mail_test::bindLoopback(port);
  // The final recv holds the connection open until the client closes, so that Connect sees the
  // refusal rather than a closed socket.
  std::thread server([&listener] {
    platform::UniqueFd connection(::accept(listener.get(), nullptr, nullptr));
    ::send(connection.get(), "+OK hi\r\n", 8, MSG_NOSIGNAL);
    char buffer[64];
    ::recv(connection.get(), buffer, sizeof buffer, 0);
    ::send(connection.get(), "-ERR no\r\n", 9, MSG_NOSIGNAL);
    ::recv(connection.get(), buffer, sizeof buffer, 0);  // until the client closes
  });
  CPOP3 pop3("127.0.0.1", port, "alarm", "secret");
  EXPECT_FALSE(pop3.Connect());
  server.join();
  const auto texts = viewer_->waitFor("POP3 RX(9): -ERR no\r\n\n");
  // The refused USER ends the exchange: no PASS is sent or traced. POP3 texts keep their raw CR
  // LF, unlike the SMTP marks.
  EXPECT_EQ(texts, (std::vector<std::string>{"POP3 RX(8): +OK hi\r\n\n", "POP3 TX(12): USER alarm\r\n\n",
                                             "POP3 RX(9): -ERR no\r\n\n"}));
}

}  // namespace

namespace {

TEST_F(MailTrace, ThePop3PasswordIsTracedAsStars) {
  int port = 0;
  platform::UniqueFd listener = mail_test::bindLoopback(port);
  std::thread server([&listener] {
    platform::UniqueFd connection(::accept(listener.get(), nullptr, nullptr));
    char buffer[64];
    // Greeting, then one reply each to USER, PASS and QUIT. A recv after each send waits for the
    // client's next command, and the thread returns if the client closes.
    for (const char* reply : {"+OK hi\r\n", "+OK\r\n", "+OK in\r\n", "+OK bye\r\n"}) {
      ::send(connection.get(), reply, std::strlen(reply), MSG_NOSIGNAL);
      if (::recv(connection.get(), buffer, sizeof buffer, 0) <= 0) return;
    }
  });
  CPOP3 pop3("127.0.0.1", port, "alarm", "s3cret!");
  EXPECT_TRUE(pop3.Connect());
  EXPECT_TRUE(pop3.Disconnect());
  server.join();
  const auto texts = viewer_->waitFor("POP3 RX(9): +OK bye\r\n\n");
  // The seven-character password is traced as four stars, and the length 11 counts "PASS ****"
  // plus CR LF.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "POP3 TX(11): PASS ****\r\n\n"), texts.end());
  for (const std::string& text : texts) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

}  // namespace
