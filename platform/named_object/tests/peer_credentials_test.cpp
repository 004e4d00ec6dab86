/*
 * Checks the admission rule, the refusal text and the refusal of a socket with no peer. Where the
 * process may act as another user, it also checks that a server or client of a foreign user is
 * seen with that user's identity. The tests that need another user skip themselves otherwise.
 */
#include "platform/peer_credentials.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/named_object.h"
#include "platform/testing/foreign_peer.h"

using namespace platform;

TEST(PeerCredentials, OurOwnUserAndRootAreAdmittedAndNobodyElse) {
  EXPECT_TRUE(admitted(::geteuid()));
  EXPECT_TRUE(admitted(0));
  // Any user other than ours and root must be refused; euid+1 is used unless it wraps to 0, in
  // which case 2 is used.
  EXPECT_FALSE(admitted(::geteuid() + 1 == 0 ? 2 : ::geteuid() + 1));
}

TEST(PeerCredentials, RefusalTextNamesLayerEndNameProcessAndUser) {
  EXPECT_EQ(refusalText({"COM", "quillane/com/{X}", PeerRole::kServer, {4242, 65534}}),
            "COM: refused the server at quillane/com/{X} (process 4242, user 65534)");
  EXPECT_EQ(refusalText({"DDE", "quillane/dde/K/", PeerRole::kClient, {7, 1000}}),
            "DDE: refused a client at quillane/dde/K/ (process 7, user 1000)");
}

TEST(PeerCredentials, ASocketWithoutPeerIsRefused) {
  peer_testing::RefusalRecorder recorder;
  const UniqueFd unconnected(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
  // An unconnected socket has no peer process, so admitPeer refuses it and reports a peer with pid
  // 0.
  EXPECT_FALSE(admitPeer(unconnected.get(), PeerRole::kServer, "COM", "x"));
  ASSERT_EQ(recorder.taken().size(), 1u);
  EXPECT_EQ(recorder.taken()[0].peer.pid, 0);
}

TEST(PeerCredentials, AServerOfOurOwnIsAdmittedAndASquatterOfAnotherUserIsReported) {
  const std::string name = namedObjectName("test", "peer-" + std::to_string(::getpid()));
  peer_testing::RefusalRecorder recorder;
  {
    // This listener is closed at the end of the block, which frees the name for the foreign server
    // below.
    const UniqueFd listener = listenAbstract(name, 4);
    ASSERT_TRUE(listener);
    const UniqueFd fd = connectAbstract(name, SocketMode::kBlocking);
    // Our own server is admitted with our pid and effective user, and nothing is reported.
    const auto peer = admitPeer(fd.get(), PeerRole::kServer, "COM", name);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
  }
  EXPECT_TRUE(recorder.taken().empty());
  if (!peer_testing::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  peer_testing::ForeignServer squatter(name);
  ASSERT_TRUE(squatter.valid());
  {
    const UniqueFd fd = connectAbstract(name, SocketMode::kBlocking);
    ASSERT_TRUE(fd);
    // The client refuses the squatting server. admitPeer only reports the refusal, and the
    // connection is closed when fd leaves scope.
    EXPECT_FALSE(admitPeer(fd.get(), PeerRole::kServer, "COM", name));
  }
  EXPECT_EQ(squatter.stop(), (std::array<size_t, 2>{1, 0})) << "one connection, nothing sent";
  const auto refusals = recorder.taken();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].layer, "COM");
  EXPECT_EQ(refusals[0].name, name);
  EXPECT_EQ(refusals[0].role, PeerRole::kServer);
  EXPECT_EQ(refusals[0].peer.pid, squatter.pid());
  EXPECT_EQ(refusals[0].peer.uid, peer_testing::kForeignUid);
}

TEST(PeerCredentials, AClientOfAnotherUserIsSeenAsSuch) {
  if (!peer_testing::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  const std::string name = namedObjectName("test", "client-" + std::to_string(::getpid()));
  const UniqueFd listener = listenAbstract(name, 4, SocketMode::kBlocking);
  ASSERT_TRUE(listener);
  peer_testing::ForeignClient client(name, "hello");
  const UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  // peerProcess() does not judge the peer: it returns the foreign user, and the exchange still
  // completes because nothing here calls admitPeer.
  const auto peer = peerProcess(accepted.get());
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, client.pid());
  EXPECT_EQ(peer->uid, peer_testing::kForeignUid);
  ASSERT_EQ(::send(accepted.get(), "answer", 6, MSG_NOSIGNAL), 6);
  EXPECT_EQ(client.wait(), peer_testing::ForeignClient::Outcome::kAnswered);
  EXPECT_EQ(client.answer(), "answer");
}
