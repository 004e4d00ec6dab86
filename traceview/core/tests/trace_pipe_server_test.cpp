#include "traceview/trace_pipe_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/testing/trace_mask.h"
#include "foundation/trace_client.h"
#include "platform/clock.h"
#include "platform/testing/foreign_peer.h"
#include "trace_recorder.h"

namespace {

using foundation::testing::awaitTraceMask;

const char kPipe[] = R"(\\.\pipe\Quillane.KIVO4)";

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class TracePipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    const std::string ns = "tracetest" + std::to_string(::getpid()) + "." + std::to_string(++serial) + "/";
    ::setenv("QUILLANE_NS", ns.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QUILLANE_NS"); }

  // Reads the one reply to a query sent on a raw connection.
  std::string queryReply(platform::PipeConnection& client) {
    const uint8_t query = 2;
    EXPECT_TRUE(client.write({&query, 1}));
    uint8_t reply[16];
    const auto r = client.read(reply, 2000);
    return TraceRecorder::printable({reply, r.size});
  }

  TraceRecorder window;
};

TEST_F(TracePipeTest, RealClientAndServerExchangeEveryRecordKind) {
  platform::FakeTickSource ticks(5000);
  TracePipeServer server(window);
  server.setTraceMask(42);
  server.start();
  auto raw = platform::openPipe(kPipe);
  EXPECT_EQ(queryReply(raw), R"(*\00\00\00\E0\01\00\00)");  // 2A 00 00 00 E0 01 00 00

  CTraceClient client([] { return std::string(kPipe); });
  EXPECT_EQ(awaitTraceMask([&] { return client.GetMask(); }, 42), 42u);
  EXPECT_EQ(client.peerMaximum(), 480u);
  client.SendClear();
  client.SendAttribute(0x800000FF);
  client.SendLevel(0x12);
  client.SendByte(false, 0x41);
  client.SendByte(true, 0x0D);
  const uint8_t block[] = {1, 2, 0xFF};
  client.SendBlock(true, 3, block);
  client.SendBlock(false, 3, block);
  client.SendText("hello");
  client.SendText(std::string(50000, 'x').c_str());
  client.SendText("");
  EXPECT_EQ(window.waitFor(11), (std::vector<std::string>{
                                    "C3:0", "C5:2147483903", "C9:18", "C7:65", "C8:13", R"(D12[\01\02\FF])",
                                    R"(D11[\01\02\FF])", R"(D4[hello\00])", "D4[30001 bytes]", "D4[20001 bytes]",
                                    R"(D4[\00])"}));
  EXPECT_EQ(window.joinedTexts(), (std::vector<std::string>{"hello", std::string(50000, 'x'), ""}));

  // Records the library client never sends, from a raw client.
  ASSERT_TRUE(raw.write(bytes(std::string("\x06" "A", 2))));
  ASSERT_TRUE(raw.write(bytes(std::string("\x0A<KIVO/>\0", 9))));
  ASSERT_TRUE(raw.write(bytes("plain")));
  EXPECT_EQ(window.waitFor(15).size(), 15u);
  const auto events = window.waitFor(15);
  EXPECT_EQ(std::vector<std::string>(events.begin() + 11, events.end()),
            (std::vector<std::string>{"C6:65", R"(D10[<KIVO/>\00])", R"(D4[\0A<KIVO/>\00\00])", R"(D4[plain\00])"}));
}

TEST_F(TracePipeTest, DispatchDecodesShortAndUnusualMessages) {
  struct Case {
    std::string message;
    std::vector<std::string> events;
  } cases[] = {
      {"Abc", {R"(D4[Abc\00])"}},                              // no command byte: whole message is text
      {std::string("\0xyz", 4), {R"(D4[\00xyz\00])"}},         // first byte 0: shown as empty text
      {std::string("\x0C\x05\0\0\0ab", 7), {"D12[ab]"}},       // declared length beyond the bytes present
      {std::string("\x0B\x01\0", 3), {"D11[]"}},               // block head cut short: nothing to show
      {std::string("\x05\x01\x02", 3), {}},                    // attribute without its u32: dropped
      {std::string("\x09", 1), {}},                            // channel without its u32: dropped
      {std::string("\x07", 1), {}},                            // byte record without its byte: dropped
      {std::string("\x03junk", 5), {"C3:0"}},
      {std::string("\x04no nul", 7), {R"(D4[no nul\00])"}},
  };
  for (const auto& c : cases) {
    TraceRecorder recorder;
    platform::PipeConnection none;
    DispatchTraceMessage(none, recorder, bytes(c.message), 0);
    EXPECT_EQ(recorder.waitFor(0), c.events) << TraceRecorder::printable(bytes(c.message));
  }
}

TEST(TraceTextJoiner, JoinsWhilePiecesAreFull) {
  TraceTextJoiner joiner;
  std::vector<uint8_t> full(30001, 'a');  // a full piece: 30000 bytes, no NUL, counted with one
  full.back() = 0;
  EXPECT_EQ(joiner.add(full), std::nullopt);
  EXPECT_EQ(joiner.add(std::vector<uint8_t>{'b', 0, 0}), std::string(30000, 'a') + "b");
  EXPECT_EQ(joiner.add(std::vector<uint8_t>{0}), "");
}

// A client that never sends the last piece must not make the viewer hold its text without
// bound: beyond the cap the text is dropped, once, with a marker line, and the next text is
// joined as usual.
TEST(TraceTextJoiner, DropsATextBeyondTheCapWithAMarkerLine) {
  TraceTextJoiner joiner;
  std::vector<uint8_t> full(30001, 'a');
  full.back() = 0;
  const size_t fullPieces = TraceTextJoiner::kMaxText / 30000;
  for (size_t i = 0; i < fullPieces; ++i) ASSERT_EQ(joiner.add(full), std::nullopt) << i;
  EXPECT_EQ(joiner.add(full), std::string(TraceTextJoiner::kDroppedMarker));
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(joiner.add(full), std::nullopt);
    EXPECT_EQ(joiner.pendingSize(), 0u);
  }
  EXPECT_EQ(joiner.add(std::vector<uint8_t>{'z', 0}), std::nullopt);  // the end of the dropped text
  EXPECT_EQ(joiner.add(std::vector<uint8_t>{'n', 'e', 'x', 't', 0}), "next");
  EXPECT_EQ(joiner.add(std::vector<uint8_t>{}), "");  // an empty block is an empty text
  EXPECT_EQ(joiner.add(std::vector<uint8_t>{'n', 'o', 'n', 'u', 'l'}), "nonu");  // at most all but the last byte
}

TEST_F(TracePipeTest, OversizedMessageEndsOnlyThatConnection) {
  TracePipeServer server(window);
  server.setTraceMask(7);
  server.start();
  auto big = platform::openPipe(kPipe);
  ASSERT_TRUE(big.write(std::vector<uint8_t>(32001, 'x')));
  uint8_t buffer[8];
  EXPECT_EQ(big.read(buffer, 2000).status, platform::PipeStatus::Closed);
  auto again = platform::openPipe(kPipe);
  EXPECT_EQ(queryReply(again), R"(\07\00\00\00\E0\01\00\00)");
  auto exact = platform::openPipe(kPipe);
  ASSERT_TRUE(exact.write(std::vector<uint8_t>(32000, 'y')));
  EXPECT_EQ(window.waitFor(1), std::vector<std::string>{"D4[32001 bytes]"});
}

TEST_F(TracePipeTest, ViewerRestartedIsFoundAtNextPoll) {
  platform::FakeTickSource ticks(1000);
  CTraceClient client([] { return std::string(kPipe); });
  EXPECT_EQ(client.GetMask(), 0u);  // no viewer yet
  auto viewer = std::make_unique<TracePipeServer>(window);
  viewer->setTraceMask(42);
  viewer->start();
  EXPECT_EQ(client.GetMask(), 0u);  // within 10000 ms: the cached mask
  ticks.advance(10000);
  EXPECT_EQ(awaitTraceMask([&] { return client.GetMask(); }, 42), 42u);

  viewer.reset();  // the viewer is killed
  client.SendText("lost");  // fails and drops the pipe; the mask is kept until a send finds no pipe
  client.SendText("lost too");
  EXPECT_EQ(client.GetMask(), 0u);

  TraceRecorder second;
  TracePipeServer restarted(second);
  restarted.setTraceMask(5);
  restarted.start();
  ticks.advance(9999);
  EXPECT_EQ(client.GetMask(), 0u);
  ticks.advance(1);
  EXPECT_EQ(awaitTraceMask([&] { return client.GetMask(); }, 5), 5u);
  client.SendText("back");
  EXPECT_EQ(second.waitFor(1), std::vector<std::string>{R"(D4[back\00])"});
}

TEST_F(TracePipeTest, ListenerEndsForGoodWhenAllInstancesAreTaken) {
  TracePipeServer server(window);
  server.start();
  std::vector<platform::PipeConnection> clients;
  for (int i = 0; i < kTracePipeInstances; ++i) {
    clients.push_back(platform::openPipe(kPipe));
    ASSERT_TRUE(clients.back().isOpen()) << i;
  }
  // The 255th connection is served; then no further instance can be created.
  EXPECT_EQ(queryReply(clients.back()), R"(\00\00\00\00\E0\01\00\00)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server.listening() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(server.listening());
  EXPECT_FALSE(platform::openPipe(kPipe).isOpen());
  clients.resize(10);
  EXPECT_FALSE(platform::openPipe(kPipe).isOpen());
  EXPECT_EQ(queryReply(clients.front()), R"(\00\00\00\00\E0\01\00\00)");  // those served keep working
}

// The trace pipe stays open to every local user: a viewer may serve clients of any account.
TEST_F(TracePipeTest, ClientsOfEveryUserAreServed) {
  namespace peers = platform::peer_testing;
  if (!peers::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  peers::RefusalRecorder recorder;
  TracePipeServer server(window);
  server.setTraceMask(42);
  server.start();
  for (const uid_t uid : {peers::kForeignUid, ::geteuid()}) {
    peers::ForeignClient client(*platform::pipeSocketName(kPipe), "\x02", uid);
    EXPECT_EQ(client.wait(), peers::ForeignClient::Outcome::kAnswered) << "user " << uid;
    EXPECT_EQ(client.answer(), std::string("*\0\0\0\xE0\x01\0\0", 8)) << "user " << uid;
  }
  EXPECT_TRUE(recorder.taken().empty());
}

TEST_F(TracePipeTest, SecondViewerOfOneNameServesNobody) {
  TracePipeServer first(window);
  first.start();
  TraceRecorder other;
  TracePipeServer second(other);
  second.start();
  EXPECT_TRUE(first.listening());
  EXPECT_FALSE(second.listening());
}

TEST(WindowThreadBridge, ReaderWaitsUntilWindowThreadHandledTheCall) {
  TraceRecorder view;
  std::atomic<int> wakes{0};
  WindowThreadBridge bridge(view, [&] { ++wakes; });
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    bridge.traceCommand(9, 1);
    returned = true;
  });
  while (wakes.load() == 0) std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  EXPECT_TRUE(view.waitFor(0).empty());  // nothing ran on the reader's thread
  while (!returned.load()) bridge.dispatchPending();
  reader.join();
  EXPECT_EQ(view.waitFor(1), std::vector<std::string>{"C9:1"});
}

TEST(WindowThreadBridge, CloseReleasesWaitingReadersWithoutEffect) {
  TraceRecorder view;
  std::atomic<int> wakes{0};
  WindowThreadBridge bridge(view, [&] { ++wakes; });
  bool handled = true;
  std::thread reader([&] { handled = bridge.copyData(4, std::vector<uint8_t>{0}); });
  while (wakes.load() == 0) std::this_thread::yield();
  bridge.close();
  reader.join();
  EXPECT_FALSE(handled);
  EXPECT_EQ(bridge.traceCommand(3, 0), 0u);
  bridge.dispatchPending();
  EXPECT_TRUE(view.waitFor(0).empty());
}

}  // namespace
