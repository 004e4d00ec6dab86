#include "foundation/trace_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/testing/trace_mask.h"
#include "platform/clock.h"
#include "platform/named_object.h"
#include "platform/testing/foreign_peer.h"

namespace {

const char kPipe[] = R"(\\.\pipe\Quillane.KIVO4)";

// Shows a message compactly: printable bytes as they are, others as \HH, runs of more than
// three equal bytes as <byte>*<count>.
std::string describe(std::span<const uint8_t> message) {
  std::string out;
  for (size_t i = 0; i < message.size();) {
    size_t run = 1;
    while (i + run < message.size() && message[i + run] == message[i]) ++run;
    const uint8_t b = message[i];
    std::string one;
    if (b >= 32 && b < 127) {
      one = std::string(1, static_cast<char>(b));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\%02X", b);
      one = hex;
    }
    if (run > 3) {
      out += one + "*" + std::to_string(run);
    } else {
      for (size_t k = 0; k < run; ++k) out += one;
    }
    i += run;
  }
  return out;
}

// A scripted viewer: serves one client at a time, answers each query with the reply it was
// given, and records every other message. Paused, it reads no more after the message it is
// reading (as a stopped viewer), and goes on with the same connection when resumed.
class FakeViewer {
 public:
  explicit FakeViewer(std::vector<uint8_t> reply) : reply_(std::move(reply)), listener_(kPipe, 4) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeViewer() {
    listener_.shutdown();
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      connection_.shutdown();
      changed_.notify_all();
    }
    thread_.join();
  }
  void pause(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    changed_.notify_all();
  }
  // Reads the text the client sends now, then no more (a viewer stopped while it runs).
  void stopAfter(CTraceClient& client, const char* text) {
    pause(true);
    client.SendText(text);
    EXPECT_EQ(waitFor(1).size(), 1u);
  }
  // While held, a query is read but its reply waits until release().
  void holdReplies(bool hold) {
    std::lock_guard lock(mutex_);
    held_ = hold;
    changed_.notify_all();
  }
  void setReply(std::vector<uint8_t> reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  int queries() const { return queries_.load(); }
  int replies() const { return replies_.load(); }
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return messages_.size() >= count; });
    return messages_;
  }
  // Once nothing has come for quietMs (the viewer has read what waited for it).
  void waitForQuiet(int quietMs) {
    std::unique_lock lock(mutex_);
    for (size_t seen = raw_.size() + 1; seen != raw_.size();) {
      seen = raw_.size();
      changed_.wait_for(lock, std::chrono::milliseconds(quietMs));
    }
  }
  // The messages as they came, once the last one is last (or after 10 s).
  std::vector<std::vector<uint8_t>> waitForLast(const std::vector<uint8_t>& last) {
    return waitUntil([&](const std::vector<std::vector<uint8_t>>& raw) { return !raw.empty() && raw.back() == last; });
  }
  // The messages as they came, once done says they are all there (or after 10 s).
  template <class Done>
  std::vector<std::vector<uint8_t>> waitUntil(Done done) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done(raw_); });
    return raw_;
  }

 private:
  void serve() {
    for (;;) {
      auto accepted = listener_.connectNext();
      if (accepted.status != platform::PipeStatus::Ok) return;
      {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        connection_ = std::move(accepted.connection);
      }
      std::vector<uint8_t> buffer(40000);
      for (;;) {
        const auto r = connection_.read(buffer);
        if (r.status != platform::PipeStatus::Ok) break;
        std::unique_lock lock(mutex_);
        if (r.size == 1 && buffer[0] == 2) {
          ++queries_;
          const auto answer = reply_;  // the reply as it was when the query came
          changed_.wait(lock, [&] { return !held_ || stopped_; });
          if (!answer.empty()) connection_.write(answer);
          ++replies_;
        } else {
          messages_.push_back(describe({buffer.data(), r.size}));
          raw_.emplace_back(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(r.size));
          changed_.notify_all();
        }
        changed_.wait(lock, [&] { return !paused_ || stopped_; });
      }
    }
  }

  std::vector<uint8_t> reply_;
  platform::PipeListener listener_;
  bool paused_ = false;
  bool held_ = false;
  std::atomic<int> queries_{0};
  std::atomic<int> replies_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  platform::PipeConnection connection_;
  std::vector<std::string> messages_;
  std::vector<std::vector<uint8_t>> raw_;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

std::vector<uint8_t> reply(uint32_t mask, std::optional<uint32_t> peer = 480) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(mask >> (8 * i)));
  if (peer)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(*peer >> (8 * i)));
  return out;
}

std::vector<uint8_t> textRecord(std::string_view text) {
  const std::string record = "\x04" + std::string(text) + std::string(2, '\0');
  return {record.begin(), record.end()};
}

class TraceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    const std::string ns = "traceclient" + std::to_string(::getpid()) + "." + std::to_string(++serial) + "/";
    ::setenv("QUILLANE_NS", ns.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QUILLANE_NS"); }

  uint32_t answered(uint32_t want) {
    return foundation::testing::awaitTraceMask([this] { return client.GetMask(); }, want);
  }

  platform::FakeTickSource ticks{100};
  CTraceClient client{[] { return std::string(kPipe); }};
};

TEST_F(TraceClientTest, AsksAtFirstCallThenEvery10000Ms) {
  FakeViewer viewer(reply(42));
  const uint32_t asked = ticks.ticks();
  EXPECT_EQ(answered(42), 42u);
  EXPECT_EQ(client.GetMask(), 42u);
  ticks.set(asked + 9999);
  EXPECT_EQ(client.GetMask(), 42u);
  EXPECT_EQ(viewer.queries(), 1);
  ticks.advance(1);
  viewer.setReply(reply(43));
  EXPECT_EQ(answered(43), 43u);
  EXPECT_EQ(viewer.queries(), 2);
  EXPECT_EQ(client.peerMaximum(), 480u);
}

TEST_F(TraceClientTest, WithoutViewerSendsNothingAndMaskIsZero) {
  EXPECT_EQ(client.GetMask(), 0u);
  client.SendText("nobody listens");
  client.SendByte(true, 1);
  client.SendClear();
  EXPECT_EQ(client.GetMask(), 0u);
}

TEST_F(TraceClientTest, SendsTextInPiecesOf30000Bytes) {
  struct Case {
    size_t length;
    std::vector<std::string> messages;
  } cases[] = {
      {0, {R"(\04\00\00)"}},
      {3, {R"(\04xxx\00\00)"}},
      {29999, {R"(\04x*29999\00)", R"(\04\00)"}},
      {30000, {R"(\04x*30000)", R"(\04\00\00)"}},
      {50000, {R"(\04x*30000)", R"(\04x*20000\00\00)"}},
  };
  FakeViewer viewer(reply(1));
  client.GetMask();
  size_t seen = 0;
  for (const auto& c : cases) {
    client.SendText(std::string(c.length, 'x').c_str());
    const auto all = viewer.waitFor(seen + c.messages.size());
    EXPECT_EQ(std::vector<std::string>(all.begin() + seen, all.end()), c.messages) << c.length;
    seen = all.size();
  }
}

TEST_F(TraceClientTest, SendsFixedRecordsAndSplitsLargeBlocks) {
  FakeViewer viewer(reply(1));
  ASSERT_EQ(answered(1), 1u);  // and with it the viewer's 480: blocks go whole
  client.SendByte(false, 0x41);
  client.SendByte(true, 0x0D);
  client.SendAttribute(0x800000FF);
  client.SendLevel(0x12);
  client.SendClear();
  const uint8_t three[] = {1, 2, 3};
  client.SendBlock(true, 3, three);
  std::vector<uint8_t> large(40000, 'b');
  client.SendBlock(false, static_cast<uint32_t>(large.size()), large.data());
  client.SendBlock(true, 5, nullptr);  // no bytes: nothing to send
  EXPECT_EQ(viewer.waitFor(8), (std::vector<std::string>{
                                   R"(\07A)", R"(\08\0D)", R"(\05\FF\00\00\80)", R"(\09\12\00\00\00)", R"(\03)",
                                   R"(\0C\03\00\00\00\01\02\03)",
                                   // 31995 = 0x7CFB bytes, then the remaining 8005 = 0x1F45
                                   R"(\0B\FB|\00\00b*31995)", R"(\0BE\1F\00\00b*8005)"}));
}

TEST_F(TraceClientTest, ShortReplyMeansOldViewerThatGetsBlocksByteByByte) {
  FakeViewer viewer(reply(0x01020304, std::nullopt));
  EXPECT_EQ(answered(0x01020304), 0x01020304u);
  EXPECT_EQ(client.peerMaximum(), 470u);
  const uint8_t two[] = {0x30, 0x31};
  client.SendBlock(true, 2, two);
  client.SendBlock(false, 1, two);
  EXPECT_EQ(viewer.waitFor(3), (std::vector<std::string>{R"(\080)", R"(\081)", R"(\070)"}));
}

TEST_F(TraceClientTest, ViewerThatEndsIsNoticedAtNextSendWithoutSignal) {
  auto viewer = std::make_unique<FakeViewer>(reply(9));
  EXPECT_EQ(answered(9), 9u);
  viewer.reset();
  client.SendText("first send fails");  // a SIGPIPE here would end the test program
  EXPECT_EQ(client.GetMask(), 9u);     // kept until a send finds no pipe
  client.SendText("no pipe now");
  EXPECT_EQ(client.GetMask(), 0u);
}

// A viewer that stops reading (stopped, or hung) costs the tracing threads nothing: what does not
// fit in the socket and the queue is dropped, texts whole, and the viewer, once it reads again,
// finds everything that fitted in order, then one line saying what is missing, which comes
// without waiting for more trace; then what came after.
TEST_F(TraceClientTest, ViewerThatStopsReadingGetsOneMarkerLineWhenItReadsAgain) {
  FakeViewer viewer(reply(3));
  ASSERT_EQ(answered(3), 3u);
  viewer.stopAfter(client, "before");
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    // Texts of one piece and of two, so that the socket fills up at either kind.
    texts.push_back(std::to_string(i) + std::string(i % 3 == 0 ? 45000 : 700, 'a' + i % 26));
    client.SendText(texts.back().c_str());
  }
  for (int i = 0; i < 40; ++i) client.SendByte(true, 0x55);
  ticks.advance(10000);
  EXPECT_EQ(client.GetMask(), 3u);  // asking again did not wait either; the mask stays
  viewer.pause(false);
  const auto isMarker = [](const std::vector<uint8_t>& m) {
    return m.size() > 12 && m[0] == 4 && std::string(m.begin() + 1, m.begin() + 12) == "*** trace: ";
  };
  const auto before = viewer.waitUntil([&](const auto& raw) { return std::any_of(raw.begin(), raw.end(), isMarker); });
  ASSERT_TRUE(std::any_of(before.begin(), before.end(), isMarker)) << "the marker waited for a later record";
  client.SendText("after");
  const auto messages = viewer.waitForLast(textRecord("after"));
  ASSERT_FALSE(messages.empty());
  ASSERT_EQ(messages.back(), textRecord("after"));

  // Join the pieces as the viewer does: a message whose text is 30000 bytes without its NUL
  // continues in the next.
  std::vector<std::string> received;
  std::string joining;
  bool open = false;
  size_t bytes = 0;
  for (const auto& m : messages) {
    if (m[0] == 8) {
      ++bytes;
      continue;
    }
    ASSERT_EQ(m[0], 4);
    const std::string text(m.begin() + 1, std::find(m.begin() + 1, m.end(), 0));
    joining += text;
    open = text.size() >= 30000;
    if (!open) received.push_back(std::exchange(joining, {}));
  }
  EXPECT_FALSE(open);
  ASSERT_GE(received.size(), 3u);
  EXPECT_EQ(received.front(), "before");
  EXPECT_EQ(received.back(), "after");
  const auto marker = std::find_if(received.begin(), received.end(),
                                   [](const std::string& t) { return t.starts_with("*** trace: "); });
  ASSERT_NE(marker, received.end());
  // Whole texts in order before the gap, none cut short.
  size_t whole = 0;
  auto at = received.begin() + 1;
  for (; at != marker && whole < texts.size() && *at == texts[whole]; ++at) ++whole;
  EXPECT_EQ(at, marker) << "texts cut or out of order before the marker";
  EXPECT_LT(whole, texts.size()) << "the socket never filled";
  char expected[160];
  std::snprintf(expected, sizeof expected, kTraceDroppedFormat, static_cast<unsigned>(texts.size() - whole),
                static_cast<unsigned long long>(40 - bytes));
  EXPECT_EQ(*marker, expected);
  EXPECT_EQ(marker + 2, received.end()) << "one marker, then the text after the gap";
}

// A viewer that reads gets a burst whole: a thousand records at once, a text of 59,999
// characters behind them (three pieces), and a serial burst of 8,192 data bytes, in order.
TEST_F(TraceClientTest, AViewerThatReadsGetsABurstWhole) {
  FakeViewer viewer(reply(1));
  ASSERT_EQ(answered(1), 1u);
  std::vector<std::vector<uint8_t>> expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string text = "record " + std::to_string(i);
    client.SendText(text.c_str());
    expected.push_back(textRecord(text));
  }
  std::string text(59999, ' ');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  client.SendText(text.c_str());
  expected.push_back(textRecord(text.substr(0, 30000)));
  expected.back().resize(30001);  // a full piece: no NUL
  expected.push_back(textRecord(text.substr(30000)));
  expected.back().pop_back();  // the text's NUL, then the last piece holds the 0 after it
  expected.push_back({4, 0});
  for (int i = 0; i < 8192; ++i) {
    client.SendByte(false, static_cast<uint8_t>(i));
    expected.push_back({7, static_cast<uint8_t>(i)});
  }
  EXPECT_EQ(viewer.waitUntil([&](const auto& raw) { return raw.size() >= expected.size(); }), expected);
}

// A text the whole queue could not hold goes not at all, never in part: the viewer gets the
// marker in its place (it would drop a joined text that long anyway).
TEST_F(TraceClientTest, ATextLongerThanTheQueueIsDroppedWhole) {
  FakeViewer viewer(reply(1));
  ASSERT_EQ(answered(1), 1u);
  client.SendText(std::string(CTraceClient::kQueueBytes, 'x').c_str());
  char marker[160];
  std::snprintf(marker, sizeof marker, kTraceDroppedFormat, 1u, 0ull);
  EXPECT_EQ(viewer.waitFor(1), std::vector<std::string>{"\\04" + std::string(marker, std::strlen(marker) - 1) + "\\0A\\00\\00"});
}

// At the end, what waits in the queue reaches a viewer that reads: a program's last words are
// not lost because the viewer was a moment behind.
TEST_F(TraceClientTest, CloseGivesWhatWaitsToAViewerThatReads) {
  FakeViewer viewer(reply(1));
  ASSERT_EQ(answered(1), 1u);
  viewer.stopAfter(client, "first");
  for (int i = 0; i < 1000; ++i) client.SendByte(true, 0x55);  // more than the socket holds
  viewer.pause(false);
  client.close();
  const auto messages = viewer.waitFor(1001);
  ASSERT_EQ(messages.size(), 1001u);
  EXPECT_EQ(messages.back(), R"(\08U)");
}

// A program that ends right after its last words, with the viewer's reply to its query still
// unread: the viewer gets the words and then the end of the connection, not a reset that would
// take the words with it.
TEST_F(TraceClientTest, LastWordsReachTheViewerThoughItsReplyWasNeverRead) {
  FakeViewer viewer(reply(7));
  viewer.pause(true);  // after each message it has handled
  viewer.holdReplies(true);
  EXPECT_EQ(client.GetMask(), 0u);
  client.SendText("last words");
  while (viewer.queries() == 0) std::this_thread::yield();
  viewer.holdReplies(false);
  while (viewer.replies() == 0) std::this_thread::yield();
  client.close();
  viewer.pause(false);
  EXPECT_EQ(viewer.waitFor(1), std::vector<std::string>{R"(\04last words\00\00)"});
}

TEST_F(TraceClientTest, ASlowViewerIsAskedAgainOnlyOnceItHasAnswered) {
  FakeViewer viewer(reply(1));
  viewer.holdReplies(true);
  EXPECT_EQ(client.GetMask(), 0u);  // the reply has not come: the mask is as it was
  while (viewer.queries() == 0) std::this_thread::yield();
  ticks.advance(10000);
  EXPECT_EQ(client.GetMask(), 0u);
  viewer.setReply(reply(2));
  viewer.holdReplies(false);  // the late reply answers the one query that went
  EXPECT_EQ(answered(1), 1u);
  EXPECT_EQ(viewer.queries(), 1);
  ticks.advance(10000);
  EXPECT_EQ(answered(2), 2u);
  EXPECT_EQ(viewer.queries(), 2);
}

TEST_F(TraceClientTest, ClosedClientPollsAndSendsNothing) {
  FakeViewer viewer(reply(5));
  EXPECT_EQ(answered(5), 5u);
  client.close();
  client.SendText("after close");
  ticks.advance(10000);
  EXPECT_EQ(client.GetMask(), 0u);
  EXPECT_EQ(viewer.queries(), 1);
  EXPECT_TRUE(viewer.waitFor(0).empty());
}

TEST(FormatTraceText, GrowsBeyond4096AndRespectsLimit) {
  auto format = [](size_t limit, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    auto text = formatTraceText(limit, fmt, args);
    va_end(args);
    return text;
  };
  EXPECT_EQ(format(0xFFFFFFE, "%s-%d", "a", 7), "a-7");
  const std::string long5000(5000, 'z');
  EXPECT_EQ(format(0xFFFFFFE, "%s", long5000.c_str()), long5000);
  EXPECT_EQ(format(8192, "%s", long5000.c_str()), long5000);
  EXPECT_EQ(format(4096, "%s", long5000.c_str()), std::nullopt);
  EXPECT_EQ(format(4096, "%s", std::string(4095, 'y').c_str()), std::string(4095, 'y'));
  EXPECT_EQ(format(4096, nullptr), std::nullopt);
}

// The front ends on the process-wide client, which reads its pipe name from the program's
// settings file (none here: the local viewer).
TEST_F(TraceClientTest, FrontEndsTestTheMaskAsTheyShould) {
  struct Case {
    uint32_t mask;
    std::function<void()> call;
    std::vector<std::string> messages;
  } cases[] = {
      {0x01, [] { TracePrintfLevel(0x81, "level %d", 1); }, {}},
      {0x81, [] { TracePrintfLevel(0x81, "level %d", 2); }, {R"(\09\81\00\00\00)", R"(\04level 2\00\00)"}},
      {0x01, [] { TracePrintfAlert(0x81, "alert"); }, {R"(\09\81\00\00\00)", R"(\05\FF\00\00\00)", R"(\04alert\00\00)"}},
      {0x80, [] { TracePrintfAlertInverse(0x81, "inv"); }, {R"(\09\81\00\00\00)", R"(\05\FF\00\00\80)", R"(\04inv\00\00)"}},
      {0x02, [] { TracePrintfAlert(0x81, "none"); }, {}},
      {0x10000, [] { TraceText(1, "user1"); }, {R"(\04user1\00\00)"}},
      {0x80000000, [] { TraceText(16, "user16"); }, {R"(\04user16\00\00)"}},
      {0x80000000, [] { TraceText(15, "user15"); }, {}},
      {0xFFFFFFFF, [] { TraceText(0, "zero"); TraceText(17, "seventeen"); TraceText(-3, "negative"); }, {}},
      {0x00, [] { TracePrintf("%s", "printf tests no mask"); }, {R"(\04printf tests no mask\00\00)"}},
  };
  TraceSendClear();  // drops a pipe to a viewer of an earlier test, should there be one
  FakeViewer viewer({});
  size_t seen = 0;
  for (const auto& c : cases) {
    viewer.setReply(reply(c.mask));
    ticks.advance(10000);
    ASSERT_EQ(foundation::testing::awaitTraceMask(TraceGetMask, c.mask, [&] { ticks.advance(10000); }), c.mask);
    c.call();
    TraceSendClear();  // a marker that ends the case's messages
    auto expected = c.messages;
    expected.push_back(R"(\03)");
    const auto all = viewer.waitFor(seen + expected.size());
    EXPECT_EQ(std::vector<std::string>(all.begin() + seen, all.end()), expected) << c.mask;
    seen = all.size();
  }
}

// A refusal of a peer of another user reaches any viewer as a red line naming the peer's process
// and user, whatever channels the viewer asked for.
TEST_F(TraceClientTest, PeerRefusalsBecomeRedLinesWithTheProcessAndUser) {
  if (!platform::peer_testing::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  TracePeerRefusals();
  TraceSendClear();  // drops a pipe to a viewer of an earlier test, should there be one
  FakeViewer viewer(reply(0x2));
  ticks.advance(10000);
  ASSERT_EQ(foundation::testing::awaitTraceMask(TraceGetMask, 0x2, [&] { ticks.advance(10000); }), 0x2u);
  const std::string name = platform::namedObjectName("win", "Refusing");
  const platform::UniqueFd listener = platform::listenAbstract(name, 4, platform::SocketMode::kBlocking);
  ASSERT_TRUE(listener);
  platform::peer_testing::ForeignClient sender(name, "x");
  {
    const platform::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_FALSE(platform::admitPeer(accepted.get(), platform::PeerRole::kClient, "window", name));
  }
  EXPECT_EQ(sender.wait(), platform::peer_testing::ForeignClient::Outcome::kHungUp);
  const std::string line = "window: refused a client at " + name + " (process " + std::to_string(sender.pid()) +
                           ", user " + std::to_string(platform::peer_testing::kForeignUid) + ")";
  EXPECT_EQ(viewer.waitFor(2), (std::vector<std::string>{R"(\05\FF\00\00\00)", "\\04" + line + R"(\0A\00\00)"}));
  platform::setPeerRefusalReporter(nullptr);
}

}  // namespace

namespace {

// An object built before the process-wide client and destroyed after it was closed at exit.
struct LateTracer {
  ~LateTracer() {
    TracePrintf("%s", "late");
    TraceSendBlock(true, 1, reinterpret_cast<const uint8_t*>("x"));
    std::fprintf(stderr, "mask after exit %u\n", TraceGetMask());
  }
};

TEST(TraceClientDeathTest, CallsAfterExitFindAClosedClient) {
  EXPECT_EXIT(
      {
        static LateTracer late;
        TraceGetMask();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "mask after exit 0");
}

}  // namespace
