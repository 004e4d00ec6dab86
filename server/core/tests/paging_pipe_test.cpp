// The paging server reached through COM, with the sending thread's commands on the kept
// connection: each line still gets its own command on its own object, results come back in
// order with their colours and counters, a server that stops answering holds only the texts
// behind it, and a server that ends mid-command loses no command it never read and repeats none
// it may have run.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch.h"
#include "core/paging_sender.h"
#include "platform/named_object.h"
#include "platform/testing/temp_dir.h"
#include "platform/unique_fd.h"
#include "test_document.h"

namespace {

using core_test::LogLine;
using core_test::TestDocument;
using platform::HRESULT;

// What the paging server's objects share: the commands in the order they ran, and a gate that
// holds every call while it is closed.
struct ServerLog {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> commands;
  int alive = 0;        // objects not yet released
  int made = 0;
  bool open = true;
  int waiting = 0;      // calls held at the gate

  void setOpen(bool value) {
    std::lock_guard lock(mutex);
    open = value;
    changed.notify_all();
  }
  // Waits until a call is held at the gate.
  bool waitForHeldCall() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [this] { return waiting > 0; });
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return commands;
  }
};

// Answers "1", "0" to a text holding FAIL, and fails outright a text holding BROKEN.
class ScriptedSorvane final : public core::ISorvane {
 public:
  explicit ScriptedSorvane(ServerLog& log) : log_(log) {
    std::lock_guard lock(log_.mutex);
    ++log_.alive, ++log_.made;
  }
  ~ScriptedSorvane() override {
    std::lock_guard lock(log_.mutex);
    --log_.alive;
  }
  HRESULT Execute(const std::string& command, std::string& reply) override {
    std::unique_lock lock(log_.mutex);
    ++log_.waiting;
    log_.changed.notify_all();
    log_.changed.wait(lock, [this] { return log_.open; });
    --log_.waiting;
    log_.commands.push_back(command);
    if (command.find("BROKEN") != std::string::npos) return platform::E_FAIL;
    reply = command.find("FAIL") != std::string::npos ? "0" : "1";
    return platform::S_OK;
  }

 private:
  ServerLog& log_;
};

// A local server of the paging server's class on a thread of the test.
class ServingThread {
 public:
  explicit ServingThread(ServerLog& log)
      : server_(core::ISorvane::CLSID,
                [&log] { return core::MakeSorvaneObject(std::make_unique<ScriptedSorvane>(log)); }) {
    listening_ = server_.listen();
    if (listening_) thread_ = std::thread([this] { server_.run(); });
  }
  ~ServingThread() { stop(); }
  bool listening() const { return listening_; }
  // Stops serving; connections with requests still unread are closed.
  void stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  platform::LocalServer& server() { return server_; }

 private:
  platform::LocalServer server_;
  bool listening_ = false;
  std::thread thread_;
};

class PagingThroughCom : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    ::setenv("QUILLANE_REGISTRY", (temp_.path() / "registry.cfg").c_str(), 1);
    ::setenv("QUILLANE_NS", ("paging-pipe-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "/").c_str(),
             1);
    // Nothing to start on demand: the test serves the class itself.
    ASSERT_TRUE(platform::registerLocalServer(core::ISorvane::CLSID, "Sorvane", {"/nonexistent"}));
  }
  void TearDown() override {
    ::unsetenv("QUILLANE_REGISTRY");
    ::unsetenv("QUILLANE_NS");
  }

  platform::TempDir temp_{"paging-pipe"};
};

// A document whose sending thread reaches the paging server through COM, served by the test.
class DocumentPagingThroughCom : public PagingThroughCom {
 protected:
  void SetUp() override {
    PagingThroughCom::SetUp();
    serving_ = std::make_unique<ServingThread>(log_);
    ASSERT_TRUE(serving_->listening());
    document_.useRegisteredServer = true;
    document_.add("FIRE", "R");
    document_.StartSendingThread(core::SorvaneFactory(core::CreateSorvane));
  }
  void TearDown() override {
    log_.setOpen(true);
    document_.DrainPaging(5000);
    serving_.reset();
    PagingThroughCom::TearDown();
  }

  ServerLog log_;
  std::unique_ptr<ServingThread> serving_;
  TestDocument document_;
  core::LineSource source_{"COM1"};
};

const std::string kSendError = "ERROR(00000000): The message could not be sent to Sorvane !";

// A burst of lines, with a refused send and a failed call in the middle: each line its own
// command on its own object, in order; the red error for exactly the line whose send failed,
// and the counters as without the connection being kept.
TEST_F(DocumentPagingThroughCom, EveryLineOfABurstGetsItsOwnCommandAndItsOwnResultInOrder) {
  const std::vector<std::string> lines = {"FIRE 1", "FIRE FAIL", "door open", "FIRE BROKEN", "FIRE 5", "FIRE 6"};
  for (const std::string& line : lines) document_.DispatchCountedLine(source_, line);
  ASSERT_TRUE(document_.DrainPaging(5000));

  EXPECT_EQ((std::vector<std::string>{core::SendCommand("R", "FIRE 1"), core::SendCommand("R", "FIRE FAIL"),
                                      core::SendCommand("R", "FIRE BROKEN"), core::SendCommand("R", "FIRE 5"),
                                      core::SendCommand("R", "FIRE 6")}),
            log_.taken());
  EXPECT_EQ(5, log_.made) << "an object for every command";
  EXPECT_EQ(0, log_.alive);
  EXPECT_EQ((std::vector<LogLine>{{core::kColorMatched, "FIRE 1"},
                                  {core::kColorSentText, "Message to R: FIRE 1"},
                                  {core::kColorMatched, "FIRE FAIL"},
                                  {core::kColorSentText, "Message to R: FIRE FAIL"},
                                  {core::kColorSendError, kSendError},
                                  {core::kColorUnmatched, "door open"},
                                  {core::kColorMatched, "FIRE BROKEN"},
                                  {core::kColorSentText, "Message to R: FIRE BROKEN"},
                                  {core::kColorSendError, "ERROR(80004005): The message could not be sent to Sorvane !"},
                                  {core::kColorMatched, "FIRE 5"},
                                  {core::kColorSentText, "Message to R: FIRE 5"},
                                  {core::kColorMatched, "FIRE 6"},
                                  {core::kColorSentText, "Message to R: FIRE 6"}}),
            document_.logLines());
  EXPECT_EQ(6u, document_.counters().totalLines);
  EXPECT_EQ(3u, document_.counters().handledLines);
  EXPECT_EQ(2u, document_.counters().sendErrors);
}

// A server that holds a call: the window thread goes on (the lines wait behind it, nothing
// blocks), and everything arrives in order once it answers.
TEST_F(DocumentPagingThroughCom, AServerThatHoldsACallHoldsOnlyTheLinesBehindIt) {
  document_.DispatchCountedLine(source_, "FIRE 1");  // makes the connection that is kept
  ASSERT_TRUE(document_.DrainPaging(5000));

  log_.setOpen(false);
  EXPECT_FALSE(document_.DispatchCountedLine(source_, "FIRE 2"));
  document_.DispatchCountedLine(source_, "FIRE 3");
  ASSERT_TRUE(log_.waitForHeldCall());
  document_.DeliverPagingResults();  // returns though the server holds the call
  EXPECT_FALSE(document_.DrainPaging(0));
  EXPECT_EQ(1u, document_.counters().totalLines);
  log_.setOpen(true);
  ASSERT_TRUE(document_.DrainPaging(5000));
  EXPECT_EQ((std::vector<std::string>{core::SendCommand("R", "FIRE 1"), core::SendCommand("R", "FIRE 2"),
                                      core::SendCommand("R", "FIRE 3")}),
            log_.taken());
  EXPECT_EQ(3u, document_.counters().handledLines);
}

// The paging server's class served by hand, so that a test decides what the server reads and
// answers before it ends a connection.
class HandServer {
 public:
  HandServer()
      : listener_(platform::listenAbstract(platform::classSocketName(core::ISorvane::CLSID), 4,
                                           platform::SocketMode::kBlocking)) {}
  bool listening() const { return static_cast<bool>(listener_); }
  // A connection waits to be accepted, after up to timeoutMs.
  bool connectionWaiting(int timeoutMs) const { return readable(listener_.get(), timeoutMs); }
  bool accept() {
    if (!connectionWaiting(5000)) return false;
    connection_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return static_cast<bool>(connection_);
  }
  // A request has come on the connection (waits up to 5 s); it stays unread.
  bool requestWaiting() const { return readable(connection_.get(), 5000); }
  std::string receive() {
    char request[4096];
    if (!requestWaiting()) return {};
    const ssize_t n = ::recv(connection_.get(), request, sizeof request, 0);
    return n > 0 ? std::string(request, static_cast<size_t>(n)) : std::string();
  }
  // Serves one object on the connection: its creation, the call, answered "1", and its release.
  // The call's request.
  std::string serveObject() {
    std::string call;
    for (std::string request = receive(); !request.empty() && request[0] != 'R'; request = receive()) {
      if (request[0] == 'I' || request[0] == 'X') {
        call = request;
        answerCall();
      } else {
        answer(false);
      }
    }
    return call;
  }
  // Answers a call: S_OK and the text "1".
  void answerCall() { answer(true); }
  // Closes the connection; requests not received stay unread.
  void close() { connection_.reset(); }

 private:
  static bool readable(int fd, int timeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, timeoutMs) > 0;
  }
  // S_OK, and for a call the text "1".
  void answer(bool withText) {
    std::string reply(4, '\0');
    if (withText) {
      reply.push_back(static_cast<char>(platform::Variant::Type::Text));
      const uint32_t length = 1;
      reply.append(reinterpret_cast<const char*>(&length), sizeof length).append("1");
    }
    ::send(connection_.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  platform::UniqueFd listener_;
  platform::UniqueFd connection_;
};

bool Carries(const std::string& request, const std::string& command) {
  return request.find(command) != std::string::npos;
}

// The server ends the kept connection while the sending thread waits for its answer: a command
// it never read goes again over a new connection, once; one it read fails with
// RPC_E_DISCONNECTED and is not sent again, since it may have been paged.
TEST_F(PagingThroughCom, AServerThatEndsMidCommandLosesNothingItNeverReadAndRepeatsNothingItRead) {
  const std::string ns = std::getenv("QUILLANE_NS");
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read ? "read, not answered" : "never read");
    // Each round in a namespace of its own: the sending thread of the round before may still be
    // ending, and leaves its connection for the next object of its server as it goes.
    ::setenv("QUILLANE_NS", (ns + (read ? "read/" : "unread/")).c_str(), 1);
    HandServer server;
    ASSERT_TRUE(server.listening());
    core::PagingSender sender{core::SorvaneFactory(core::CreateSorvane)};
    std::vector<std::string> results;
    const auto record = [&results](HRESULT hr, const std::string& reply) {
      results.push_back(platform::hresultText(hr) + " " + reply);
    };
    sender.post("Q1", record);  // makes the connection that is kept
    ASSERT_TRUE(server.accept());
    EXPECT_TRUE(Carries(server.serveObject(), "Q1"));
    while (results.size() < 1 && sender.waitForResult(5000)) sender.deliver();

    sender.post("Q2", record);
    ASSERT_TRUE(server.requestWaiting()) << "on the kept connection";
    if (read) {
      const std::string request = server.receive();
      EXPECT_EQ('X', request.empty() ? 0 : request[0]);
      EXPECT_TRUE(Carries(request, "Q2"));
      server.close();
    } else {
      server.close();
      ASSERT_TRUE(server.accept()) << "the command goes again";
      EXPECT_TRUE(Carries(server.serveObject(), "Q2"));
    }
    while (results.size() < 2 && sender.waitForResult(5000)) sender.deliver();
    EXPECT_EQ((std::vector<std::string>{"0x00000000 1", read ? "0x80010108 " : "0x00000000 1"}), results);
    EXPECT_FALSE(server.connectionWaiting(0)) << "nothing is sent twice";

    // And on: the connection the command went again on is kept in its turn; after a lost one,
    // the next command makes a new connection.
    sender.post("Q3", record);
    if (read) {
      ASSERT_TRUE(server.accept());
      EXPECT_TRUE(Carries(server.serveObject(), "Q3"));
    } else {
      const std::string request = server.receive();
      EXPECT_EQ('X', request.empty() ? 0 : request[0]);
      EXPECT_TRUE(Carries(request, "Q3"));
      server.answerCall();
    }
    while (results.size() < 3 && sender.waitForResult(5000)) sender.deliver();
    ASSERT_EQ(3u, results.size());
    EXPECT_EQ("0x00000000 1", results[2]);
    EXPECT_TRUE(sender.idle());
  }
}

// A command sent on the kept connection that the server never answers fails with the call
// time-out, and the next command goes over a new connection.
TEST_F(PagingThroughCom, ACommandLeftUnansweredFailsWithTheCallTimeOut) {
  ServerLog log;
  ServingThread serving(log);
  ASSERT_TRUE(serving.listening());
  core::PagingSender sender(core::SorvaneFactory(core::CreateSorvane), 50);
  std::vector<HRESULT> results;
  const auto record = [&results](HRESULT hr, const std::string&) { results.push_back(hr); };
  sender.post(core::kCheckCommand, record);  // makes the connection that is kept
  while (results.size() < 1 && sender.waitForResult(5000)) sender.deliver();

  log.setOpen(false);
  sender.post("held", record);
  ASSERT_TRUE(log.waitForHeldCall());
  while (results.size() < 2 && sender.waitForResult(5000)) sender.deliver();
  EXPECT_EQ((std::vector<HRESULT>{platform::S_OK, platform::RPC_E_TIMEOUT}), results);
  log.setOpen(true);
  sender.post("next", record);
  while (results.size() < 3 && sender.waitForResult(5000)) sender.deliver();
  EXPECT_EQ((std::vector<HRESULT>{platform::S_OK, platform::RPC_E_TIMEOUT, platform::S_OK}), results);
}

}  // namespace
