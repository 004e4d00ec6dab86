#include "platform/window_endpoint.h"
#include "platform/copy_data.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <future>

namespace platform {
namespace {

// Every window class of this test lives in a namespace of its own process.
class PrivateNamespace : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("QUILLANE_NS", ("winmsg-test-" + std::to_string(::getpid()) + "/").c_str(), 1); }
};
const auto* const kPrivateNamespace = ::testing::AddGlobalTestEnvironment(new PrivateNamespace);

// Serves the endpoint until the sender has its answer.
std::optional<int64_t> sendWhileServing(WindowEndpoint& endpoint, const std::string& windowClass,
                                        const WindowMessage& message, const WindowEndpoint::Handler& handler) {
  auto answer = std::async(std::launch::async, [&] { return WindowEndpoint::send(windowClass, message, 2000); });
  while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    pollfd entry{endpoint.fd(), POLLIN, 0};
    if (::poll(&entry, 1, 50) == 1) endpoint.serve(handler);
  }
  return answer.get();
}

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
}

TEST(WindowEndpoint, ASenderWithAShortOrMissingFrameDoesNotStallTheWindow) {
  WindowEndpoint endpoint;
  ASSERT_TRUE(endpoint.listen("KestrovaAppClass:Short"));
  int handled = 0;
  const auto handler = [&](const WindowMessage&) { return int64_t{++handled}; };
  // One sender with 3 bytes, one that sends nothing at all.
  const std::string name = WindowEndpoint::socketName("KestrovaAppClass:Short");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int shortSender = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  const int silentSender = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_EQ(::connect(shortSender, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::connect(silentSender, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::send(shortSender, "abc", 3, MSG_NOSIGNAL), 3);
  endpoint.serve(handler);
  EXPECT_EQ(handled, 0);
  ::close(shortSender);
  ::close(silentSender);
  // The endpoint still answers the next sender.
  WindowMessage message;
  message.message = kWmActivate;
  EXPECT_EQ(sendWhileServing(endpoint, "KestrovaAppClass:Short", message, handler), 1);
}


TEST(CopyData, ABlockKeepsItsKindBytesAndSenderAcrossTheEndpoint) {
  WindowEndpoint endpoint;
  ASSERT_TRUE(endpoint.listen("Kivo:CopyData"));
  const std::string text("line\n\0", 6);
  std::optional<CopyData> received;
  uint64_t sender = 1;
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
  EXPECT_EQ(copyDataOf(other), std::nullopt);
}

}  // namespace
}  // namespace platform
