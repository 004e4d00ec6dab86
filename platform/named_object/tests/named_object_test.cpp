/*
 * Exercises name building, address encoding, taking and freeing a listening name, the
 * kBlockingOnceConnected connect against a full backlog, and how UniqueFd hands ownership over.
 */
#include "platform/named_object.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace platform;

TEST(NamedObject, NameCarriesKindAndTheTestNamespace) {
  ::unsetenv("QUILLANE_NS");
  EXPECT_EQ(namedObjectName("pipe", "Quillane.KIVO4"), "quillane/pipe/Quillane.KIVO4");
  ::setenv("QUILLANE_NS", "t42/", 1);
  EXPECT_EQ(namedObjectName("win", "KestrovaAppClass:Lab"), "t42/quillane/win/KestrovaAppClass:Lab");
  ::unsetenv("QUILLANE_NS");
}

TEST(NamedObject, AbstractAddressStartsWithNulAndRefusesNamesThatDoNotFit) {
  sockaddr_un addr;
  const socklen_t length = abstractAddress("quillane/dde/X", addr);
  EXPECT_EQ(length, offsetof(sockaddr_un, sun_path) + 1 + 14);
  EXPECT_EQ(addr.sun_path[0], '\0');
  EXPECT_EQ(std::string(addr.sun_path + 1, 14), "quillane/dde/X");
  // 107 bytes plus the leading NUL fill the path exactly; one more byte is refused.
  EXPECT_GT(abstractAddress(std::string(107, 'a'), addr), 0u);
  EXPECT_EQ(abstractAddress(std::string(108, 'a'), addr), 0u);
}

TEST(NamedObject, OnlyOneListenerTakesANameAndConnectReachesIt) {
  // The pid in the name keeps concurrent runs of this test from taking each other's name.
  const std::string name = namedObjectName("test", "listen-" + std::to_string(::getpid()));
  EXPECT_FALSE(connectAbstract(name)) << "nobody listens yet";
  UniqueFd first = listenAbstract(name, 4);
  ASSERT_TRUE(first);
  EXPECT_FALSE(listenAbstract(name, 4)) << "a name belongs to its first taker";
  UniqueFd client = connectAbstract(name, SocketMode::kBlocking);
  ASSERT_TRUE(client);
  UniqueFd accepted(::accept4(first.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  ASSERT_EQ(::send(client.get(), "ab", 2, MSG_NOSIGNAL), 2);
  char buffer[8];
  // recv returns 2, the size of the one message sent, although the buffer holds 8.
  EXPECT_EQ(::recv(accepted.get(), buffer, sizeof buffer, 0), 2);
  first.reset();
  EXPECT_TRUE(listenAbstract(name, 4)) << "closing gives the name back";
  EXPECT_FALSE(listenAbstract(std::string(200, 'x'), 4)) << "too long for the kernel";
}

TEST(NamedObject, ConnectingOnceConnectedBlocksOnlyAfterTheConnect) {
  const std::string name = namedObjectName("test", "full-" + std::to_string(::getpid()));
  // With a backlog of 0 and nobody accepting, the test expects a connect to be refused before
  // eight tries.
  const UniqueFd listener = listenAbstract(name, 0);
  ASSERT_TRUE(listener);
  // Nobody accepts: the backlog fills and a further connect fails at once instead of waiting.
  std::vector<UniqueFd> waiting;
  for (int i = 0; i < 8; ++i) {
    UniqueFd client = connectAbstract(name, SocketMode::kBlockingOnceConnected);
    // The first refused connect ends the loop. The UniqueFds kept in waiting hold the earlier
    // connections open, so the backlog stays full.
    if (!client) break;
    EXPECT_EQ(::fcntl(client.get(), F_GETFL) & O_NONBLOCK, 0) << "the connected socket blocks";
    waiting.push_back(std::move(client));
  }
  EXPECT_FALSE(waiting.empty());
  EXPECT_LT(waiting.size(), 8u) << "a full backlog refuses the connect";
}

TEST(UniqueFd, ClosesOnResetAndHandsOverOnMoveAndRelease) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd reader(fds[0]);
  UniqueFd writer(fds[1]);
  UniqueFd moved = std::move(writer);
  // A moved-from UniqueFd is empty, so its destructor will not close the descriptor a second time.
  EXPECT_FALSE(writer);
  EXPECT_EQ(moved.get(), fds[1]);
  const int raw = moved.release();
  EXPECT_FALSE(moved);
  EXPECT_EQ(::write(raw, "x", 1), 1);
  ::close(raw);
  reader.reset();
  // fcntl fails on a closed descriptor, which shows that reset() closed it.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "reset closed the descriptor";
}
