/*
 * Exercises pipe name mapping, PipeListener and PipeConnection over real local sockets. The tests
 * cover message boundaries, the status codes for each failure, non-blocking writes and opens, the
 * instance limit and waking blocked threads. Most tests run under a namespace prefix set in the
 * environment, built from the process id.
 */
#include "platform/pipe.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

// Every test gets its own namespace prefix, so that parallel runs never meet.
class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id makes the prefix differ between test processes running at once, so their
    // socket names do not clash.
    const std::string ns = "pipetest" + std::to_string(::getpid()) + "/";
    ::setenv("QUILLANE_NS", ns.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QUILLANE_NS"); }

  std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
};

// Runs without any prefix, so the mapped names are checked bare. The prefix is then set by hand to
// show it is put in front.
TEST(PipeSocketName, MapsLocalPipeNamesOnly) {
  ::unsetenv("QUILLANE_NS");
  struct Case {
    const char* pipe;
    std::optional<std::string> socket;
  } cases[] = {
      {R"(\\.\pipe\Quillane.KIVO4)", "quillane/pipe/Quillane.KIVO4"},
      {"//./pipe/x", "quillane/pipe/x"},
      {R"(\\HOST\pipe\Quillane.KIVO4)", std::nullopt},
      {R"(\\.\pipe\)", std::nullopt},
      {R"(\\.\mailslot\x)", std::nullopt},
      {"Quillane.KIVO4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::pipeSocketName(c.pipe), c.socket) << c.pipe;
  ::setenv("QUILLANE_NS", "ns1/", 1);
  EXPECT_EQ(platform::pipeSocketName(R"(\\.\pipe\a)"), "ns1/quillane/pipe/a");
  ::unsetenv("QUILLANE_NS");
}

TEST_F(PipeTest, KeepsMessageBoundariesBothWays) {
  platform::PipeListener listener(R"(\\.\pipe\bounds)", 4);
  ASSERT_TRUE(listener.isOpen());
  auto client = platform::openPipe(R"(\\.\pipe\bounds)");
  ASSERT_TRUE(client.isOpen());
  auto accepted = listener.connectNext();
  ASSERT_EQ(accepted.status, platform::PipeStatus::Ok);
  EXPECT_TRUE(client.write(bytes("one")));
  EXPECT_TRUE(client.write(bytes("second")));
  uint8_t buffer[100];
  auto r = accepted.connection.read(buffer);
  EXPECT_EQ(r.status, platform::PipeStatus::Ok);
  EXPECT_EQ(std::string(buffer, buffer + r.size), "one");
  r = accepted.connection.read(buffer);
  EXPECT_EQ(std::string(buffer, buffer + r.size), "second");
  // Parts written together arrive as one message.
  const auto head = bytes("4"), body = bytes("text"), tail = bytes(std::string(2, '\0'));
  EXPECT_TRUE(client.write({head, body, tail}));
  r = accepted.connection.read(buffer);
  EXPECT_EQ(std::string(buffer, buffer + r.size), std::string("4text\0\0", 7));
  EXPECT_TRUE(accepted.connection.write(bytes("reply")));
  r = client.read(buffer, 1000);
  EXPECT_EQ(std::string(buffer, buffer + r.size), "reply");
}

TEST_F(PipeTest, ReportsOversizedMessageTimeOutAndClosedPeer) {
  platform::PipeListener listener(R"(\\.\pipe\errors)", 4);
  auto client = platform::openPipe(R"(\\.\pipe\errors)");
  auto server = listener.connectNext().connection;
  uint8_t buffer[8];
  // Nothing has been sent, so a 10 ms wait ends as TimedOut.
  EXPECT_EQ(client.read(buffer, 10).status, platform::PipeStatus::TimedOut);
  // Nine bytes into an 8-byte buffer: the reader gets TooLong rather than 8 bytes.
  ASSERT_TRUE(client.write(std::vector<uint8_t>(9, 'x')));
  EXPECT_EQ(server.read(buffer).status, platform::PipeStatus::TooLong);
  server.close();
  // Closing the server end makes the client's pending read see Closed rather than wait out the
  // second.
  EXPECT_EQ(client.read(buffer, 1000).status, platform::PipeStatus::Closed);
  // A write to a vanished peer fails instead of raising SIGPIPE (which would end this test).
  EXPECT_FALSE(client.write(bytes("late")));
  EXPECT_FALSE(client.write(bytes("later")));
}

// A peer that does not read: writeNow says Busy once the socket is full and never waits; what it
// sent arrives whole once the peer reads, and a peer that went away is Closed.
TEST_F(PipeTest, WriteNowNeverWaitsForAPeerThatDoesNotRead) {
  platform::PipeListener listener(R"(\\.\pipe\full)", 4);
  auto client = platform::openPipe(R"(\\.\pipe\full)");
  auto server = listener.connectNext().connection;
  const std::vector<uint8_t> record(1000, 'r');
  int sent = 0;
  platform::PipeStatus status = platform::PipeStatus::Ok;
  // Sends until the socket is full. The 100000 cap only bounds the loop if Busy never came.
  for (; sent < 100000; ++sent) {
    status = client.writeNow({record});
    if (status != platform::PipeStatus::Ok) break;
  }
  EXPECT_EQ(status, platform::PipeStatus::Busy);
  EXPECT_GT(sent, 0);
  EXPECT_EQ(client.writeNow({record}), platform::PipeStatus::Busy);
  std::vector<uint8_t> buffer(2000);
  // Every record accepted before Busy arrives whole and in full: 1000 bytes each.
  for (int i = 0; i < sent; ++i) ASSERT_EQ(server.read(buffer, 1000).size, record.size()) << i;
  EXPECT_EQ(client.writeNow({bytes("again")}), platform::PipeStatus::Ok);
  // An 8 MiB message is too large for the socket to take at all, which is TooLong, not Busy.
  EXPECT_EQ(client.writeNow({std::vector<uint8_t>(8 << 20, 'x')}), platform::PipeStatus::TooLong);
  server.close();
  EXPECT_EQ(client.writeNow({bytes("gone")}), platform::PipeStatus::Closed);
}

TEST_F(PipeTest, OpenFailsWithoutServerOrForRemoteName) {
  EXPECT_FALSE(platform::openPipe(R"(\\.\pipe\nobody)").isOpen());
  platform::PipeListener listener(R"(\\.\pipe\remote)", 1);
  EXPECT_FALSE(platform::openPipe(R"(\\otherhost\pipe\remote)").isOpen());
}

TEST_F(PipeTest, OpenNeverWaitsForAServerThatDoesNotAccept) {
  platform::PipeListener listener(R"(\\.\pipe\stuck)", 4);
  std::vector<platform::PipeConnection> waiting;
  for (int i = 0; i < 100; ++i) {
    auto client = platform::openPipe(R"(\\.\pipe\stuck)");
    // A full backlog refuses at once rather than blocking, which is what ends this loop early.
    if (!client.isOpen()) break;  // the server's queue is full: busy, at once
    waiting.push_back(std::move(client));
  }
  // The backlog is the instance limit (4), so at least that many clients get in.
  EXPECT_GE(waiting.size(), 4u);  // as many as there are instances get in
  EXPECT_LT(waiting.size(), 100u);
  auto accepted = listener.connectNext();  // a client that got in is served normally
  ASSERT_EQ(accepted.status, platform::PipeStatus::Ok);
  EXPECT_TRUE(waiting.front().write(bytes("served")));
  uint8_t buffer[32];
  EXPECT_EQ(accepted.connection.read(buffer, 1000).size, 6u);
}

TEST_F(PipeTest, SecondServerOfOneNameIsRefused) {
  platform::PipeListener first(R"(\\.\pipe\taken)", 1);
  // The name is still bound by the first listener, so the second does not open.
  platform::PipeListener second(R"(\\.\pipe\taken)", 1);
  EXPECT_TRUE(first.isOpen());
  EXPECT_FALSE(second.isOpen());
}

TEST_F(PipeTest, RefusesInstanceBeyondLimitUntilOneCloses) {
  platform::PipeListener listener(R"(\\.\pipe\limit)", 2);
  auto c1 = platform::openPipe(R"(\\.\pipe\limit)");
  auto c2 = platform::openPipe(R"(\\.\pipe\limit)");
  auto s1 = listener.connectNext();
  auto s2 = listener.connectNext();
  ASSERT_EQ(s2.status, platform::PipeStatus::Ok);
  EXPECT_EQ(listener.liveInstances(), 2);
  // Two connections are still open, so this returns Busy at once rather than waiting for a third
  // client.
  EXPECT_EQ(listener.connectNext().status, platform::PipeStatus::Busy);
  // Closing one accepted connection lowers the shared counter to 1.
  s1.connection.close();
  EXPECT_EQ(listener.liveInstances(), 1);
}

TEST_F(PipeTest, ShutdownWakesWaitingListenerAndReader) {
  platform::PipeListener listener(R"(\\.\pipe\wake)", 2);
  platform::PipeStatus seen = platform::PipeStatus::Ok;
  // No client ever connects, so this thread waits until shutdown wakes it.
  std::thread waiter([&] { seen = listener.connectNext().status; });
  listener.shutdown();
  waiter.join();
  EXPECT_EQ(seen, platform::PipeStatus::Closed);

  platform::PipeListener other(R"(\\.\pipe\wake2)", 2);
  auto client = platform::openPipe(R"(\\.\pipe\wake2)");
  auto server = other.connectNext().connection;
  std::thread reader([&] {
    uint8_t buffer[4];
    // Waits for data that never comes. shutdown() on the same connection makes the receive end,
    // and the result is Closed.
    seen = server.read(buffer).status;
  });
  server.shutdown();
  reader.join();
  EXPECT_EQ(seen, platform::PipeStatus::Closed);
}

}  // namespace
