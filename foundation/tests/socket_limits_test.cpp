// What one peer may cost a listener: places in total and per address, turned away with a reply
// and counted by reason; the idle time-out of a connection; keepalive, which ends the connection
// of a peer that has gone; a process out of descriptors.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/socket_listener.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace {

using namespace std::chrono_literals;

// Answers every receive with "ok:" and the text; "bye" closes from the connection's side.
// With an idle time-out of 1000 ms, restarted by every receive.
class EchoHandler : public CSocketServer {
 protected:
  void OnConnect() override {
    if (GetUserData() != nullptr) SetIdleTimeout(1000);
  }
  bool OnReceive(const char* data, int length) override {
    const std::string text(data, static_cast<size_t>(length));
    RestartIdleTimer();
    Send("ok:" + text);
    if (text == "bye") Close();
    return true;
  }
  void OnIdleTimeout() override {
    Send("idle");
    Close();
  }
};

class LimitedListener : public CSocketListener {
 public:
  LimitedListener(int32_t total, int32_t perPeer, int keepAliveIdleS = 0, int reserve = kDescriptorReserve) {
    SetConnectionLimit(total);
    SetRefuseBeyondLimit(true);
    SetPeerLimit(perPeer);
    if (keepAliveIdleS > 0) SetKeepAlive(keepAliveIdleS, 10, 6);
    SetDescriptorReserve(reserve);
  }
  ~LimitedListener() override { Stop(); }
  bool start(bool idleTimeout = false) {
    return Create(0, HandlerClassOf<EchoHandler>(), idleTimeout ? this : nullptr);
  }

 protected:
  std::string RefusalReply(Refusal why) const override {
    return why == Refusal::kTooManyFromPeer      ? "busy for you"
           : why == Refusal::kTooMany            ? "busy"
           : why == Refusal::kShortOfDescriptors ? "no descriptors"
                                                 : "no";
  }
};

// A client from the loopback address 127.0.0.<host>.
platform::UniqueFd connectFrom(int host, int port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(host));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// What the server sends within 5 s: up to its close ("|closed" behind it), or with closing false
// up to the first pause of 20 ms after something came.
std::string heard(const platform::UniqueFd& fd, bool closing = false) {
  std::string all;
  char buffer[256];
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, all.empty() || closing ? 5000 : 20) <= 0) return all;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return all + "|closed";
    all.append(buffer, static_cast<size_t>(n));
  }
}

std::string ask(const platform::UniqueFd& fd, const std::string& text) {
  ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
  return heard(fd);
}

TEST(ListenerLimits, PlacesBeyondTheLimitsAreTurnedAwayWithTheReply) {
  LimitedListener listener(3, 2);
  ASSERT_TRUE(listener.start());
  const int port = listener.GetLocalPort();
  auto a1 = connectFrom(1, port);
  auto a2 = connectFrom(1, port);
  ASSERT_EQ(ask(a1, "1"), "ok:1");
  ASSERT_EQ(ask(a2, "2"), "ok:2");
  EXPECT_EQ(heard(connectFrom(1, port), true), "busy for you|closed");
  auto b1 = connectFrom(2, port);  // another address still has its places
  ASSERT_EQ(ask(b1, "3"), "ok:3");
  EXPECT_EQ(heard(connectFrom(3, port), true), "busy|closed");
  EXPECT_EQ(listener.GetOpenCount(), 3);
  // Counted by reason for the owner, which says why; each count is taken once.
  EXPECT_EQ(listener.TakeRefusals(CSocketListener::Refusal::kTooManyFromPeer), 1u);
  EXPECT_EQ(listener.GetLastRefusedPeer(), "127.0.0.1");
  EXPECT_EQ(listener.TakeRefusals(CSocketListener::Refusal::kTooMany), 1u);
  EXPECT_EQ(listener.TakeRefusals(CSocketListener::Refusal::kTooMany), 0u);

  // A connection that the server ends gives its place back before the client sees the end: a
  // client that connects again at once is served.
  for (int round = 0; round < 10; ++round) {
    ::send(a2.get(), "bye", 3, MSG_NOSIGNAL);
    ASSERT_EQ(heard(a2, true), "ok:bye|closed") << round;
    a2 = connectFrom(1, port);
    ASSERT_EQ(ask(a2, "again"), "ok:again") << round;
  }
  // So does one that the client ends.
  b1.reset();
  for (int i = 0; i < 500 && listener.GetOpenCount() > 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ask(connectFrom(3, port), "4"), "ok:4");
}

TEST(ListenerLimits, AnIdleConnectionIsEndedByTheTickSource) {
  platform::FakeTickSource ticks(1000);
  LimitedListener listener(-1, -1);
  ASSERT_TRUE(listener.start(true));
  auto client = connectFrom(1, listener.GetLocalPort());
  ASSERT_EQ(ask(client, "a"), "ok:a");
  ticks.advance(900);
  ASSERT_EQ(ask(client, "b"), "ok:b");  // restarts the time-out
  ticks.advance(900);
  EXPECT_EQ(ask(client, "c"), "ok:c");
  ticks.advance(1001);
  EXPECT_EQ(heard(client, true), "idle|closed");
}

// The kernel's timer of the connection from the local port to the remote port, as
// /proc/net/tcp gives it: 2 and the seconds left while the keepalive timer runs, 0 without one.
std::pair<int, int> connectionTimer(int localPort, int remotePort) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer;
    fields >> slot >> local >> remote >> state >> queues >> timer;
    if (std::stoi(local.substr(local.find(':') + 1), nullptr, 16) != localPort ||
        std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) != remotePort)
      continue;
    const int kind = std::stoi(timer.substr(0, timer.find(':')), nullptr, 16);
    const long ticks = std::stol(timer.substr(timer.find(':') + 1), nullptr, 16);
    return {kind, static_cast<int>(ticks / ::sysconf(_SC_CLK_TCK))};
  }
  return {-1, 0};
}

int localPortOf(const platform::UniqueFd& fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A peer that has gone (a device that rebooted leaves its connection half open) is found by
// the kernel's keepalive probes, which a live peer's kernel answers however long the peer itself
// is silent: the accepted connection carries the keepalive timer with the listener's idle time.
TEST(ListenerLimits, KeepAliveProbesTheAcceptedConnectionsOfAListenerThatAsksForIt) {
  LimitedListener probing(-1, -1, 45), plain(-1, -1);
  ASSERT_TRUE(probing.start());
  ASSERT_TRUE(plain.start());
  auto a = connectFrom(1, probing.GetLocalPort());
  auto b = connectFrom(1, plain.GetLocalPort());
  ASSERT_EQ(ask(a, "a"), "ok:a");
  ASSERT_EQ(ask(b, "b"), "ok:b");
  const auto [kind, seconds] = connectionTimer(probing.GetLocalPort(), localPortOf(a));
  EXPECT_EQ(kind, 2) << "no keepalive timer on the accepted connection";
  EXPECT_GT(seconds, 35);
  EXPECT_LE(seconds, 45);
  EXPECT_EQ(connectionTimer(plain.GetLocalPort(), localPortOf(b)).first, 0);
}

// The lowest descriptor number that is free: a limit of it leaves none.
rlim_t lowestFreeDescriptor() {
  const int fd = ::dup(0);
  ::close(fd);
  return static_cast<rlim_t>(fd);
}

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(ListenerLimits, ShortOfDescriptorsTheListenerTurnsAwayAndOutOfThemItWaits) {
  LimitedListener listener(-1, -1);
  ASSERT_TRUE(listener.start());
  const int port = listener.GetLocalPort();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  auto limitTo = [&saved](rlim_t soft) {
    rlimit tight = saved;
    tight.rlim_cur = soft;
    return ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  };
  // Fewer than the reserve left: the connection is turned away, the rest of the process keeps
  // its descriptors.
  platform::UniqueFd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  platform::UniqueFd second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const rlim_t lowest = lowestFreeDescriptor();
  ASSERT_TRUE(limitTo(lowest + CSocketListener::kDescriptorReserve - 8));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool firstConnected = ::connect(first.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const std::string firstHeard = heard(first, true);
  // Not one descriptor left: the accept fails with EMFILE and the connection stays queued.
  ASSERT_TRUE(limitTo(lowest));
  const bool secondConnected = ::connect(second.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const double before = cpuSeconds();
  std::this_thread::sleep_for(1500ms);
  const double spent = cpuSeconds() - before;
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(firstConnected && secondConnected);
  // Told the real cause, not that there are too many connections.
  EXPECT_EQ(firstHeard, "no descriptors|closed");
  EXPECT_LT(spent, 0.2) << "the listener spins while no descriptor is free";
  EXPECT_EQ(ask(second, "x"), "ok:x");
  // Both the connection turned away and the accepts that found no descriptor count.
  EXPECT_GE(listener.TakeRefusals(CSocketListener::Refusal::kShortOfDescriptors), 2u);
  EXPECT_EQ(listener.TakeRefusals(CSocketListener::Refusal::kTooMany), 0u);
}

// A listener whose peers may be many keeps a bigger reserve, so that it turns connections away
// while another listener (the SMTP server's, with the default reserve) still has room for its own.
TEST(ListenerLimits, AListenerWithABiggerReserveStopsBeforeTheOthers) {
  LimitedListener greedy(-1, -1, 0, CSocketListener::kDescriptorReserve + 100), modest(-1, -1);
  ASSERT_TRUE(greedy.start());
  ASSERT_TRUE(modest.start());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = lowestFreeDescriptor() + CSocketListener::kDescriptorReserve + 50;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto toGreedy = connectFrom(1, greedy.GetLocalPort());
  const std::string greedyHeard = heard(toGreedy, true);
  auto toModest = connectFrom(1, modest.GetLocalPort());
  const std::string modestHeard = ask(toModest, "m");
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(greedyHeard, "no descriptors|closed");
  EXPECT_EQ(modestHeard, "ok:m");
}

}  // namespace
