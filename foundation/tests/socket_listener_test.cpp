/*
 * Tests CSocketListener over loopback: each test creates a listener on port 0, reads the chosen
 * port with GetLocalPort, connects plain client sockets and checks what the handlers saw. The
 * handlers write events into a Journal passed as the listener's user data, and the test waits on
 * it for a bounded time. Handlers run on other threads, so the Journal is the only shared state
 * and it locks every access. TestListener's destructor calls Stop, so each test ends with its
 * connections closed.
 */
#include "foundation/socket_listener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace {

using namespace std::chrono_literals;

// What every handler of a test saw, in order; shared by the handlers and the test.
struct Journal {
  std::mutex mutex;
  // Notified after every add, so a waiter re-checks the whole list.
  std::condition_variable changed;
  // Events in the order the handler threads added them, guarded by mutex.
  std::vector<std::string> events;

  void add(std::string event) {
    {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
    }
    // Notifies after the lock is released, so woken waiters do not block at once on the mutex.
    changed.notify_all();
  }
  // Waits until an event equal to the given one is there (at most 5 s, so a fault fails the
  // test instead of hanging it).
  bool waitFor(const std::string& event) {
    std::unique_lock lock(mutex);
    // The predicate runs before the first wait too, so an event added before waitFor was called
    // still counts; false means 5 s passed without it.
    return changed.wait_for(lock, 5s, [&] {
      for (const auto& e : events) {
        if (e == event) return true;
      }
      return false;
    });
  }
  // Returns a copy made under the lock, so the test can inspect it while handlers keep adding.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Records its notifications in the journal named by the listener's user data. "echo:" lines are
// sent back; "bye" closes the connection from its own thread.
class RecordingHandler : public CSocketServer {
 protected:
  void OnConnect() override { journal().add("connect"); }
  void OnDisconnect() override { journal().add("disconnect"); }
  bool OnReceive(const char* data, int length) override {
    const std::string text(data, static_cast<size_t>(length));
    journal().add("receive " + std::to_string(length) + " " + text +
                  (data[length] == 0 ? "" : " (no NUL)"));
    // rfind at position 0 is a prefix test: only text that starts with "echo:" is sent back whole.
    if (text.rfind("echo:", 0) == 0) Send(text);
    if (text == "peer?") {
      std::string address;
      int port = 0;
      // Sends "none" if the address lookup fails or gives port 0.
      Send(GetPeerAddress(address, port) && port > 0 ? address : "none");
    }
    if (text == "bye") {
      // The reply is sent before Close, so the client reads "closing" and then the end of the
      // stream.
      Send("closing");
      Close();
    }
    return true;
  }

 private:
  // Requires the user data to point to a Journal that outlives the connections.
  Journal& journal() { return *static_cast<Journal*>(GetUserData()); }
};

// Sends without end to a peer that never reads, so that it blocks in Send.
class FloodingHandler : public CSocketServer {
 protected:
  void OnConnect() override {
    // Each Send offers 1 MiB (1 << 20 bytes); the loop ends only when Send returns false.
    const std::string block(1 << 20, 'f');
    while (Send(block)) {
    }
  }
};

// Leaves OnReceive to the base, which hands a text up to the first NUL to OnReceiveText.
class TextHandler : public CSocketServer {
 protected:
  bool OnReceiveText(const std::string& text) override {
    static_cast<Journal*>(GetUserData())->add("text " + text);
    return true;
  }
};

class TestListener : public CSocketListener {
 public:
  explicit TestListener(Journal& journal, int limit = -1, bool refuse = false) : journal_(journal) {
    SetConnectionLimit(limit);
    SetRefuse(refuse);
  }
  ~TestListener() override { Stop(); }
  // Port 0 lets the system choose the port, and passing &journal_ as user data is how
  // RecordingHandler finds the journal.
  bool start() { return Create(0, HandlerClassOf<RecordingHandler>(), &journal_); }
  bool OnReceiveFrom(const std::string& address, int port, const char* data, int length) override {
    journal_.add("datagram " + address + " " + std::to_string(port > 0) + " " + std::to_string(length) + " " +
                 std::to_string(data[length] == 0));
    return true;
  }

 private:
  Journal& journal_;
};

platform::UniqueFd connectTo(int port, int type = SOCK_STREAM) {
  platform::UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Failure leaves an empty descriptor, which the tests check through its bool conversion.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
  return fd;
}

void sendText(const platform::UniqueFd& fd, const std::string& text) {
  // One send must take every byte.
  ASSERT_EQ(::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Everything the server sends until it closes (at most 5 s).
std::string readToEnd(const platform::UniqueFd& fd) {
  std::string all;
  char buffer[4096];
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    // "<timeout>" marks a server that never closed, which tells it apart from a close with an
    // empty reply; recv returning 0 or less ends the read.
    if (::poll(&p, 1, 5000) <= 0) return all + "<timeout>";
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return all;
    all.append(buffer, static_cast<size_t>(n));
  }
}

size_t countEntries(const char* folder) {
  size_t count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (dirent* entry = ::readdir(dir)) {
      // Skips "." and "..", so only real threads or descriptors are counted.
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

TEST(CSocketListener, PeerThatClosesSilentlyGivesConnectThenDisconnect) {
  Journal journal;
  TestListener listener(journal);
  ASSERT_TRUE(listener.start());
  EXPECT_TRUE(listener.IsTcp());
  EXPECT_TRUE(listener.IsRunning());
  {
    auto client = connectTo(listener.GetLocalPort());
    ASSERT_TRUE(client);
    ASSERT_TRUE(journal.waitFor("connect"));
  }
  ASSERT_TRUE(journal.waitFor("disconnect"));
  // The exact list shows that a peer closing without sending gives no receive call.
  EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"connect", "disconnect"}));
  // Polls up to 500 × 10 ms = 5 s, since the active count may drop only after the disconnect event
  // is journaled.
  for (int i = 0; i < 500 && listener.GetActiveCount() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(listener.GetActiveCount(), 0);
}

TEST(CSocketListener, EachSegmentArrivesInItsOwnCallWithNulBehind) {
  Journal journal;
  TestListener listener(journal);
  ASSERT_TRUE(listener.start());
  auto client = connectTo(listener.GetLocalPort());
  sendText(client, "abc");
  // Waiting for each line before the next send keeps the two segments apart.
  ASSERT_TRUE(journal.waitFor("receive 3 abc"));
  sendText(client, "defgh");
  ASSERT_TRUE(journal.waitFor("receive 5 defgh"));
  sendText(client, "echo:ping");
  char reply[32] = {};
  // 9 is the length of "echo:ping"; the zeroed buffer makes the bytes a C string for STREQ.
  ASSERT_EQ(::recv(client.get(), reply, sizeof reply, 0), 9);
  EXPECT_STREQ(reply, "echo:ping");
}

TEST(CSocketListener, PeerAddressIsTheClientsLoopbackAddress) {
  Journal journal;
  TestListener listener(journal);
  ASSERT_TRUE(listener.start());
  auto client = connectTo(listener.GetLocalPort());
  sendText(client, "peer?");
  char reply[32] = {};
  ASSERT_GT(::recv(client.get(), reply, sizeof reply, 0), 0);
  EXPECT_STREQ(reply, "127.0.0.1");
}

TEST(CSocketListener, BaseReceiveHandsTheTextUpToItsNul) {
  Journal journal;
  CSocketListener listener;
  ASSERT_TRUE(listener.Create(0, HandlerClassOf<TextHandler>(), &journal));
  auto client = connectTo(listener.GetLocalPort());
  // Five bytes with a NUL in the middle; only "ab" must reach OnReceiveText.
  sendText(client, std::string("ab\0cd", 5));
  EXPECT_TRUE(journal.waitFor("text ab"));
}

TEST(CSocketListener, UrgentDataDoesNotStallTheConnection) {
  Journal journal;
  TestListener listener(journal);
  ASSERT_TRUE(listener.start());
  auto client = connectTo(listener.GetLocalPort());
  sendText(client, "a");
  ASSERT_TRUE(journal.waitFor("receive 1 a"));
  // One urgent byte; the echo after it must still arrive whole, 6 bytes.
  ASSERT_EQ(::send(client.get(), "!", 1, MSG_OOB | MSG_NOSIGNAL), 1);
  sendText(client, "echo:b");
  char reply[8] = {};
  ASSERT_EQ(::recv(client.get(), reply, sizeof reply, 0), 6);
  EXPECT_STREQ(reply, "echo:b");
}

TEST(CSocketListener, PeerThatVanishesAfterSendingLosesNothing) {
  Journal journal;
  TestListener listener(journal);
  ASSERT_TRUE(listener.start());
  {
    auto client = connectTo(listener.GetLocalPort());
    // 24 bytes, and the scope closes the client right after sending them.
    sendText(client, "partial line without end");
  }
  ASSERT_TRUE(journal.waitFor("disconnect"));
  EXPECT_EQ(journal.snapshot(),
            (std::vector<std::string>{"connect", "receive 24 partial line without end", "disconnect"}));
}

TEST(CSocketListener, CloseOnTheConnectionsOwnThreadEndsItAfterTheReply) {
  Journal journal;
  TestListener listener(journal);
  ASSERT_TRUE(listener.start());
  auto client = connectTo(listener.GetLocalPort());
  sendText(client, "bye");
  EXPECT_EQ(readToEnd(client), "closing");
  EXPECT_TRUE(journal.waitFor("disconnect"));
}

TEST(CSocketListener, WithLimitOneTheSecondClientWaitsForTheFirst) {
  Journal journal;
  TestListener listener(journal, 1);
  ASSERT_TRUE(listener.start());
  auto first = connectTo(listener.GetLocalPort());
  sendText(first, "echo:1");
  char reply[8] = {};
  ASSERT_EQ(::recv(first.get(), reply, sizeof reply, 0), 6);
  auto second = connectTo(listener.GetLocalPort());
  // The kernel completes the handshake from its backlog, so connect succeeds before any accept.
  ASSERT_TRUE(second);  // queued by the kernel, not yet accepted
  sendText(second, "echo:2");
  sendText(first, "echo:3");
  // This round trip gives the listener time in which it could have accepted the second client.
  ASSERT_EQ(::recv(first.get(), reply, sizeof reply, 0), 6);
  // The second client's bytes were sent before the first's last round trip, yet no handler
  // has seen them: it was not accepted while the first is active.
  auto events = journal.snapshot();
  EXPECT_EQ(std::count(events.begin(), events.end(), "connect"), 1);
  // Closing the first client frees the only place, so the second is accepted and its queued bytes
  // are delivered.
  first.reset();
  ASSERT_TRUE(journal.waitFor("receive 6 echo:2"));
}

TEST(CSocketListener, RefusingListenerClosesClientsWithoutAHandler) {
  Journal journal;
  TestListener listener(journal, -1, true);
  ASSERT_TRUE(listener.start());
  EXPECT_TRUE(listener.IsRefusing());
  auto client = connectTo(listener.GetLocalPort());
  ASSERT_TRUE(client);
  // An empty result without "<timeout>" means the server closed without sending anything.
  EXPECT_EQ(readToEnd(client), "");
  EXPECT_TRUE(journal.snapshot().empty());
}

TEST(CSocketListener, UdpDatagramsAreCutTo4096Bytes) {
  Journal journal;
  TestListener listener(journal);
  // The protocol is set before start, which creates the socket.
  listener.SetProtocol(CSocketListener::kUdp);
  ASSERT_TRUE(listener.start());
  EXPECT_FALSE(listener.IsTcp());
  auto client = connectTo(listener.GetLocalPort(), SOCK_DGRAM);
  // 5000 bytes in one datagram; the journal line expects 4096 and a NUL behind.
  sendText(client, std::string(5000, 'x'));
  ASSERT_TRUE(journal.waitFor("datagram 127.0.0.1 1 4096 1"));
  sendText(client, "short");
  ASSERT_TRUE(journal.waitFor("datagram 127.0.0.1 1 5 1"));
}

TEST(CSocketListener, StopIsHarmlessWhenNothingRunsAndAListenerCanBeCreatedAgain) {
  Journal journal;
  TestListener listener(journal);
  // Stop before any Create must leave the listener usable.
  listener.Stop();
  EXPECT_FALSE(listener.IsRunning());
  ASSERT_TRUE(listener.start());
  listener.Stop();
  listener.Stop();
  EXPECT_FALSE(listener.IsRunning());
  // After Stop the listener reports port 0.
  EXPECT_EQ(listener.GetLocalPort(), 0);
  ASSERT_TRUE(listener.start());
  auto client = connectTo(listener.GetLocalPort());
  EXPECT_TRUE(journal.waitFor("connect"));
}

TEST(CSocketListener, PortInUseMakesCreateFail) {
  Journal journal;
  TestListener first(journal);
  ASSERT_TRUE(first.start());
  CSocketListener second;
  // Binding the port the first listener holds must fail, leaving the second not running.
  EXPECT_FALSE(second.Create(first.GetLocalPort(), HandlerClassOf<RecordingHandler>(), &journal));
  EXPECT_FALSE(second.IsRunning());
}

TEST(CSocketListener, StopEndsAConnectionBlockedInSendToAPeerThatDoesNotRead) {
  CSocketListener listener;
  // FloodingHandler never reads user data, so null is passed.
  ASSERT_TRUE(listener.Create(0, HandlerClassOf<FloodingHandler>(), nullptr));
  auto client = connectTo(listener.GetLocalPort());
  // Once the first bytes arrive the handler is sending; the buffers then fill and it waits.
  char first;
  // The first byte shows OnConnect is already inside its Send loop.
  ASSERT_EQ(::recv(client.get(), &first, 1, 0), 1);
  listener.Stop();
  // Checked right after Stop with no wait, so Stop must end the blocked connection before it
  // returns.
  EXPECT_EQ(listener.GetActiveCount(), 0);
}

TEST(CSocketListener, DestroyingWithOpenConnectionsLeavesNoThreadOrDescriptor) {
  // A runtime that starts a helper thread of its own with the first thread (ThreadSanitizer
  // does) has it before the count.
  std::thread([] {}).join();
  // Counted before any listener or client exists.
  const size_t threadsBefore = countEntries("/proc/self/task");
  const size_t descriptorsBefore = countEntries("/proc/self/fd");
  Journal journal;
  std::vector<platform::UniqueFd> clients;
  {
    TestListener listener(journal);
    ASSERT_TRUE(listener.start());
    for (int i = 0; i < 20; ++i) {
      clients.push_back(connectTo(listener.GetLocalPort()));
      sendText(clients.back(), "echo:x");
      char reply[8];
      // The round trip ensures each connection is accepted and its handler running before the next
      // one.
      ASSERT_EQ(::recv(clients.back().get(), reply, sizeof reply, 0), 6);
    }
    EXPECT_EQ(listener.GetActiveCount(), 20);
    // The bound expects one thread per connection and at least one more.
    EXPECT_GE(countEntries("/proc/self/task"), threadsBefore + 21);
  }
  auto events = journal.snapshot();
  // Snapshot taken with no wait: all 20 disconnects must already be journaled when the destructor
  // returns.
  EXPECT_EQ(std::count(events.begin(), events.end(), "disconnect"), 20);
  for (const auto& client : clients) EXPECT_EQ(readToEnd(client), "");
  // The clients are closed before the descriptor count, because they were opened after
  // descriptorsBefore was taken.
  clients.clear();
  EXPECT_EQ(countEntries("/proc/self/task"), threadsBefore);
  EXPECT_EQ(countEntries("/proc/self/fd"), descriptorsBefore);
}

}  // namespace
