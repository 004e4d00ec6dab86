/*
 * Tests the window endpoint over real abstract sockets: one holder per window class, a round trip
 * of a message and its result, the failure kind a sender learns, endpoints that are not served or
 * get short frames, copy-data blocks, and refusal of peers of another user. A global environment
 * gives each test process its own QUILLANE_NS prefix, so parallel runs do not collide on names.
 * sendWhileServing runs the sender on another thread while the test thread polls and serves the
 * endpoint, as a window thread would.
 */
#include "platform/window_endpoint.h"
#include "platform/copy_data.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <future>

#include "platform/named_object.h"
#include "platform/testing/foreign_peer.h"

namespace platform {
namespace {

// Every window class of this test lives in a namespace of its own process.
class PrivateNamespace : public ::testing::Environment {
 public:
  // The pid makes the prefix unique per process. The trailing slash separates it from the
  // quillane/win/ part that socketName appends, as the socketName check below expects.
  void SetUp() override { ::setenv("QUILLANE_NS", ("winmsg-test-" + std::to_string(::getpid()) + "/").c_str(), 1); }
};
const auto* const kPrivateNamespace = ::testing::AddGlobalTestEnvironment(new PrivateNamespace);

// Serves the endpoint until the sender has its answer.
std::optional<int64_t> sendWhileServing(WindowEndpoint& endpoint, const std::string& windowClass,
                                        const WindowMessage& message, const WindowEndpoint::Handler& handler) {
  // The send must run on another thread: it waits for the reply, and the reply only comes when
  // this thread calls serve.
  auto answer = std::async(std::launch::async, [&] { return WindowEndpoint::send(windowClass, message, 2000); });
  // Polling with a 50 ms timeout keeps checking the future, so the loop ends soon after the sender
  // has its answer or gives up at 2000 ms.
  while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    pollfd entry{endpoint.fd(), POLLIN, 0};
    if (::poll(&entry, 1, 50) == 1) endpoint.serve(handler);
  }
  return answer.get();
}

// A name has one holder at a time: a second listen on the same class fails while the first holds
// it, and a different class is not affected.
TEST(WindowEndpoint, OnlyOneProcessPartHoldsAWindowClass) {
  WindowEndpoint first;
  WindowEndpoint second;
  ASSERT_TRUE(first.listen("KestrovaAppClass:One"));
  EXPECT_FALSE(second.listen("KestrovaAppClass:One"));
  WindowEndpoint other;
  EXPECT_TRUE(other.listen("KestrovaAppClass:Two"));
  EXPECT_EQ(WindowEndpoint::socketName("KestrovaAppClass"), std::string(std::getenv("QUILLANE_NS")) +
                                                                 "quillane/win/KestrovaAppClass");
}

TEST(WindowEndpoint, DeliversTheMessageAndReturnsTheResult) {
  WindowEndpoint endpoint;
  ASSERT_TRUE(endpoint.listen("KestrovaAppClass:Deliver"));
  WindowMessage sent;
  sent.message = kWmClose;
  // A wParam that uses all 64 bits and a negative lParam check that the 20-byte frame carries both
  // fields whole, sign included.
  sent.wParam = 0x1122334455667788u;
  sent.lParam = -5;
  sent.payload = "abc";
  WindowMessage received;
  const auto result = sendWhileServing(endpoint, "KestrovaAppClass:Deliver", sent, [&](const WindowMessage& m) {
    received = m;
    return int64_t{42};
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(received.message, kWmClose);
  EXPECT_EQ(received.wParam, sent.wParam);
  EXPECT_EQ(received.lParam, -5);
  EXPECT_EQ(received.payload, "abc");
}

TEST(WindowEndpoint, NoWindowMeansNoAnswer) {
  EXPECT_EQ(WindowEndpoint::send("KestrovaAppClass:Nobody", WindowMessage{}, 100), std::nullopt);
  // The caller may learn why: no window, or one that holds its name and does not answer.
  SendFailure failure{SendFailure::Kind::kNoAnswer, {}};
  // failure starts as kNoAnswer, so the check below shows that send overwrote it.
  EXPECT_EQ(WindowEndpoint::send("KestrovaAppClass:Nobody", WindowMessage{}, 100, &failure), std::nullopt);
  EXPECT_EQ(failure.kind, SendFailure::Kind::kNoWindow);
  WindowEndpoint unserved;
  ASSERT_TRUE(unserved.listen("KestrovaAppClass:Busy"));
  // This endpoint listens but nobody calls serve, so no reply comes within 100 ms and the kind is
  // kNoAnswer rather than kNoWindow.
  EXPECT_EQ(WindowEndpoint::send("KestrovaAppClass:Busy", WindowMessage{}, 100, &failure), std::nullopt);
  EXPECT_EQ(failure.kind, SendFailure::Kind::kNoAnswer);
}

// A window whose owner no longer accepts (stopped) soon has its queue of waiting senders full;
// a send then fails at once as unanswered, where a connect that waited for room would wait as
// long as the owner stays stopped.
TEST(WindowEndpoint, AWindowThatNeverAcceptsDoesNotHoldTheSender) {
  WindowEndpoint stopped;
  ASSERT_TRUE(stopped.listen("Kivo:Stopped"));
  int unanswered = 0;
  // Forty senders exceed the backlog of 16 that listen asks for, so the queue can fill. Whether a
  // send waits for a reply or finds the queue full, each one must end as kNoAnswer within its 20
  // ms.
  for (int i = 0; i < 40; ++i) {
    auto sent = std::async(std::launch::async, [] {
      SendFailure failure;
      // A successful send is mapped to kNoWindow only so that it is not counted as unanswered.
      return WindowEndpoint::send("Kivo:Stopped", WindowMessage{}, 20, &failure) ? SendFailure::Kind::kNoWindow
                                                                                  : failure.kind;
    });
    // The 10 s guard turns a send that blocks into a test failure instead of a hung test.
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "send " << i << " hangs";
    unanswered += sent.get() == SendFailure::Kind::kNoAnswer ? 1 : 0;
  }
  EXPECT_EQ(unanswered, 40);
}

TEST(WindowEndpoint, ASenderWithAShortOrMissingFrameDoesNotStallTheWindow) {
  WindowEndpoint endpoint;
  ASSERT_TRUE(endpoint.listen("KestrovaAppClass:Short"));
  int handled = 0;
  const auto handler = [&](const WindowMessage&) { return int64_t{++handled}; };
  // One sender with 3 bytes, one that sends nothing at all.
  const std::string name = WindowEndpoint::socketName("KestrovaAppClass:Short");
  // Raw connections bypass send, so the test decides exactly what the endpoint reads.
  UniqueFd shortSender = connectAbstract(name, SocketMode::kBlocking);
  UniqueFd silentSender = connectAbstract(name, SocketMode::kBlocking);
  ASSERT_TRUE(shortSender);
  ASSERT_TRUE(silentSender);
  ASSERT_EQ(::send(shortSender.get(), "abc", 3, MSG_NOSIGNAL), 3);
  // serve accepts both senders. The 3-byte frame is shorter than the header and gets no answer;
  // the silent sender is dropped after the grace wait. Either way the handler is not called.
  endpoint.serve(handler);
  EXPECT_EQ(handled, 0);
  shortSender.reset();
  silentSender.reset();
  // The endpoint still answers the next sender.
  WindowMessage message;
  message.message = kWmActivate;
  // handled is still 0 before this send, so the first handled message returns 1.
  EXPECT_EQ(sendWhileServing(endpoint, "KestrovaAppClass:Short", message, handler), 1);
}


TEST(CopyData, ABlockKeepsItsKindBytesAndSenderAcrossTheEndpoint) {
  WindowEndpoint endpoint;
  ASSERT_TRUE(endpoint.listen("Kivo:CopyData"));
  // The explicit length keeps the trailing NUL, which the C-string constructor would drop, so the
  // test checks that the terminator crosses the endpoint.
  const std::string text("line\n\0", 6);
  std::optional<CopyData> received;
  uint64_t sender = 1;
  // Sender window 0 and dwData 4 travel in wParam and lParam, and the text travels as the payload.
  const auto result = sendWhileServing(endpoint, "Kivo:CopyData", copyDataMessage(0, 4, text), [&](const WindowMessage& m) {
    received = copyDataOf(m);
    sender = m.wParam;
    return int64_t{1};
  });
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->dwData, 4u);
  EXPECT_EQ(received->bytes, text);
  EXPECT_EQ(sender, 0u);
  WindowMessage other;
  other.message = kWmClose;
  // A message of another kind yields no copy-data record.
  EXPECT_EQ(copyDataOf(other), std::nullopt);
}

// ---- Window messages stay among the processes of one user ----

TEST(WindowEndpoint, HangsUpOnSendersOfAnotherUserAndGoesOnServing) {
  // Acting as a foreign uid needs privileges, so without them the test is skipped rather than
  // failed.
  if (!peer_testing::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  peer_testing::RefusalRecorder recorder;
  WindowEndpoint endpoint;
  ASSERT_TRUE(endpoint.listen("KestrovaAppClass:Private"));
  int handled = 0;
  const auto handler = [&](const WindowMessage&) { return int64_t{++handled}; };
  WindowMessage close;
  close.message = kWmClose;
  // The frame is exactly the header size, so it is complete and has no payload.
  const std::string frame(20, '\0');  // WM_NULL, wParam 0, lParam 0
  struct Case {
    uid_t uid;
    peer_testing::ForeignClient::Outcome outcome;
    int handled;
  } const cases[] = {
      {peer_testing::kForeignUid, peer_testing::ForeignClient::Outcome::kHungUp, 0},
      {::geteuid(), peer_testing::ForeignClient::Outcome::kAnswered, 1},
  };
  // The foreign sender goes first and is hung up on without a handler call. A sender of this user
  // is then answered by the same endpoint, which shows that a refusal does not stop serving.
  for (const auto& c : cases) {
    peer_testing::ForeignClient sender(WindowEndpoint::socketName("KestrovaAppClass:Private"), frame, c.uid);
    while (!sender.finished()) {
      pollfd entry{endpoint.fd(), POLLIN, 0};
      if (::poll(&entry, 1, 50) == 1) endpoint.serve(handler);
    }
    EXPECT_EQ(sender.wait(), c.outcome) << "user " << c.uid;
    EXPECT_EQ(handled, c.handled) << "user " << c.uid;
    if (c.uid != peer_testing::kForeignUid) continue;
    // One refusal is recorded, naming the window layer, the socket name, the client role and the
    // foreign peer's pid and uid.
    const auto refusals = recorder.taken();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].layer, "window");
    EXPECT_EQ(refusals[0].name, WindowEndpoint::socketName("KestrovaAppClass:Private"));
    EXPECT_EQ(refusals[0].role, PeerRole::kClient);
    EXPECT_EQ(refusals[0].peer.pid, sender.pid());
    EXPECT_EQ(refusals[0].peer.uid, peer_testing::kForeignUid);
  }
  // The result 2 counts the one sender answered earlier plus this one.
  EXPECT_EQ(sendWhileServing(endpoint, "KestrovaAppClass:Private", close, handler), 2);
}

TEST(WindowEndpoint, SendsNothingToAWindowOfAnotherUser) {
  if (!peer_testing::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  peer_testing::RefusalRecorder recorder;
  // A process of another uid holds the socket name, so connect succeeds but the server fails the
  // peer check.
  peer_testing::ForeignServer squatter(WindowEndpoint::socketName("KestrovaAppClass:Squatted"));
  ASSERT_TRUE(squatter.valid());
  WindowMessage close;
  close.message = kWmClose;
  SendFailure failure;
  // send checks the peer right after connect and before encoding the frame. The kind is therefore
  // kOtherUser, with the owner's pid and uid taken from the socket's peer credentials.
  EXPECT_EQ(WindowEndpoint::send("KestrovaAppClass:Squatted", close, 2000, &failure), std::nullopt);
  EXPECT_EQ(failure.kind, SendFailure::Kind::kOtherUser) << "not taken for a window that is missing or hangs";
  EXPECT_EQ(failure.owner.pid, squatter.pid());
  EXPECT_EQ(failure.owner.uid, peer_testing::kForeignUid);
  EXPECT_EQ(squatter.stop(), (std::array<size_t, 2>{1, 0})) << "one connection, nothing sent";
  const auto refusals = recorder.taken();
  ASSERT_EQ(refusals.size(), 1u);
  // Here the refused peer is the server, the reverse of the hang-up test.
  EXPECT_EQ(refusals[0].role, PeerRole::kServer);
  EXPECT_EQ(refusals[0].peer.pid, squatter.pid());
  EXPECT_EQ(refusals[0].peer.uid, peer_testing::kForeignUid);
}

}  // namespace
}  // namespace platform
