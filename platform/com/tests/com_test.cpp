#include "platform/com.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <thread>

#include "helpers/test_object.h"
#include "platform/named_object.h"
#include "platform/testing/foreign_peer.h"
#include "platform/testing/temp_dir.h"

namespace {

using namespace platform;

// Isolates a test: its own registry file and its own socket namespace.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    const std::string tag = "com-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    ::setenv("QUILLANE_REGISTRY", (folder_ / "registry.cfg").c_str(), 1);
    ::setenv("QUILLANE_NS", (tag + "/").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLANE_REGISTRY");
    ::unsetenv("QUILLANE_NS");
  }

  static std::string echo(ComObject& object, const Variant& argument) {
    Variant result;
    const Variant args[] = {argument};
    EXPECT_EQ(S_OK, object.Invoke(com_test::kEcho, args, result));
    return result.text();
  }
  static int32_t serverPid(ComObject& object) {
    Variant result;
    EXPECT_EQ(S_OK, object.Invoke(com_test::kProcessId, {}, result));
    return result.intValue();
  }
  // Ends a server we did not start ourselves and waits until it is gone.
  static void stopServer(int32_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0);
    ::kill(pid, SIGTERM);
    pollfd pfd{pidfd, POLLIN, 0};
    EXPECT_EQ(1, ::poll(&pfd, 1, 10000));
    ::close(pidfd);
  }

  platform::TempDir temp_{"com-test"};
  std::filesystem::path folder_ = temp_.path();
};

TEST(Guid, ParsesAndFormatsTheRegistryForm) {
  const auto id = Guid::parse("{92aa2166-a5d9-4e13-aa2b-1c04ba7d157a}");
  ASSERT_TRUE(id);
  EXPECT_EQ(0x92AA2166u, id->data1);
  EXPECT_EQ(0x1C, id->data4[2]);
  EXPECT_EQ("{92AA2166-A5D9-4E13-AA2B-1C04BA7D157A}", id->toString());
  for (const char* bad : {"", "92AA2166-A5D9-4E13-AA2B-1C04BA7D157A", "{92AA2166-A5D9-4E13-AA2B-1C04BA7D157}",
                          "{92AA2166-A5D9-4E13-AA2B+1C04BA7D157A}", "{92AA2166-A5D9-4E13-AA2B-1C04BA7D157G}"})
    EXPECT_FALSE(Guid::parse(bad)) << bad;
}

TEST(ComError, CarriesItsResult) {
  try {
    throwIfFailed(REGDB_E_CLASSNOTREG, "create");
    FAIL();
  } catch (const ComError& error) {
    EXPECT_EQ(hresult(0x80040154), error.Error());
    EXPECT_STREQ("create: 0x80040154", error.what());
  }
  EXPECT_NO_THROW(throwIfFailed(S_FALSE));
}

TEST_F(ComTest, UnregisteredClassFailsWithClassNotRegistered) {
  std::unique_ptr<ComObject> object;
  EXPECT_FALSE(isClassRegistered(com_test::kLocalClass, CLSCTX_ALL));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, createInstance(com_test::kLocalClass, CLSCTX_ALL, object));
  EXPECT_FALSE(object);
  EXPECT_EQ(CO_E_CLASSSTRING, createInstance("Nobody.Here", CLSCTX_ALL, object));
}

TEST_F(ComTest, CreatesInprocessObjectByProgId) {
  ASSERT_TRUE(registerInprocServer(com_test::kInprocClass, "Echo", COM_TEST_INPROC));
  ASSERT_TRUE(registerProgId("Echo.Inproc", com_test::kInprocClass));
  std::unique_ptr<ComObject> object;
  ASSERT_EQ(S_OK, createInstance("Echo.Inproc", CLSCTX_ALL, object));
  EXPECT_EQ(S_OK, object->QueryInterface(com_test::kEchoInterface));
  EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(com_test::kLocalClass));
  EXPECT_EQ("echo:7", echo(*object, Variant(7)));
  EXPECT_EQ(::getpid(), serverPid(*object));
  object.reset();
  EXPECT_TRUE(unregisterClass(com_test::kInprocClass, "Echo.Inproc"));
  EXPECT_EQ(CO_E_CLASSSTRING, createInstance("Echo.Inproc", CLSCTX_ALL, object));
}

TEST_F(ComTest, StartsLocalServerOnDemandAndReusesIt) {
  ASSERT_TRUE(registerLocalServer(com_test::kLocalClass, "Echo", {COM_TEST_SERVER}));
  std::unique_ptr<ComObject> first, second;
  ASSERT_EQ(S_OK, createInstance(com_test::kLocalClass, CLSCTX_ALL, first));
  ASSERT_EQ(S_OK, createInstance(com_test::kLocalClass.toString(), CLSCTX_LOCAL_SERVER, second));
  const int32_t pid = serverPid(*first);
  EXPECT_NE(::getpid(), pid);
  EXPECT_EQ(pid, serverPid(*second));
  EXPECT_EQ("echo:a|b:-1:2.5:", echo(*first, Variant("a|b")) + ":-1:2.5:");
  std::vector<Variant> args{Variant("x"), Variant(true), Variant(2.5), Variant()};
  Variant result;
  EXPECT_EQ(S_OK, second->Invoke(com_test::kEcho, args, result));
  EXPECT_EQ("echo:x:-1:2.5:", result.text());
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, second->Invoke(99, {}, result));
  EXPECT_EQ(S_OK, second->QueryInterface(com_test::kEchoInterface));
  first.reset();
  second.reset();
  stopServer(pid);
}

TEST_F(ComTest, ContextWithoutRegisteredServerFails) {
  ASSERT_TRUE(registerLocalServer(com_test::kLocalClass, "Echo", {COM_TEST_SERVER}));
  EXPECT_TRUE(isClassRegistered(com_test::kLocalClass, CLSCTX_ALL));
  EXPECT_FALSE(isClassRegistered(com_test::kLocalClass, CLSCTX_INPROC_SERVER));
  std::unique_ptr<ComObject> object;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, createInstance(com_test::kLocalClass, CLSCTX_INPROC_SERVER, object));
}

TEST_F(ComTest, ServerThatCannotStartFailsCreation) {
  ASSERT_TRUE(registerLocalServer(com_test::kLocalClass, "Echo", {(folder_ / "missing server").string()}));
  ASSERT_TRUE(registerInprocServer(com_test::kInprocClass, "Echo", (folder_ / "missing.so").string()));
  std::unique_ptr<ComObject> object;
  EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, createInstance(com_test::kLocalClass, CLSCTX_ALL, object));
  EXPECT_TRUE(failed(createInstance(com_test::kInprocClass, CLSCTX_ALL, object)));
  EXPECT_FALSE(object);
}

// A client keeps the connection of a released object for its next one, but every object is
// still made by the server's factory and released before the next is made; a kept connection
// whose server has ended is dropped without its error showing.
TEST_F(ComTest, EveryObjectIsMadeAndReleasedWhileTheConnectionIsKept) {
  // Atomic: the server's thread makes and destroys the objects (the last one as it stops) while
  // this thread reads the counts.
  struct Counts {
    std::atomic<int> made = 0;
    std::atomic<int> alive = 0;
  } counts;
  class CountedObject final : public ComObject {
   public:
    explicit CountedObject(Counts& counts) : counts_(counts) { ++counts_.alive; }
    ~CountedObject() override { --counts_.alive; }
    HRESULT QueryInterface(const Guid&) override { return S_OK; }
    HRESULT Invoke(int32_t, std::span<const Variant>, Variant& result) override {
      result = Variant(counts_.made.load());
      return S_OK;
    }

   private:
    Counts& counts_;
  };
  LocalServer server(com_test::kLocalClass, [&] {
    ++counts.made;
    return std::make_unique<CountedObject>(counts);
  });
  ASSERT_TRUE(server.listen());
  std::thread serving([&] { server.run(); });
  ASSERT_TRUE(registerLocalServer(com_test::kLocalClass, "Counted", {"/nonexistent"}));
  for (int i = 1; i <= 3; ++i) {
    std::unique_ptr<ComObject> object;
    ASSERT_EQ(S_OK, createInstance(com_test::kLocalClass, CLSCTX_ALL, object));
    Variant result;
    ASSERT_EQ(S_OK, object->Invoke(1, {}, result));
    EXPECT_EQ(i, result.intValue()) << "a new object for every creation";
    EXPECT_EQ(1, counts.alive.load()) << "the object before it was released first";
  }
  server.stop();
  serving.join();
  EXPECT_EQ(0, counts.alive.load());
  std::unique_ptr<ComObject> object;
  EXPECT_EQ(CO_E_SERVER_EXEC_FAILURE, createInstance(com_test::kLocalClass, CLSCTX_ALL, object));
}

// Creation with an interface: the object only when it has the interface, in-process and from a
// local server alike; a refused interface leaves the kept connection fit for the next object.
TEST_F(ComTest, CreatesWithAnInterfaceOnlyWhenTheObjectHasIt) {
  LocalServer server(com_test::kLocalClass, [] { return std::make_unique<com_test::EchoObject>(); });
  ASSERT_TRUE(server.listen());
  std::thread serving([&] { server.run(); });
  ASSERT_TRUE(registerLocalServer(com_test::kLocalClass, "Echo", {"/nonexistent"}));
  ASSERT_TRUE(registerInprocServer(com_test::kInprocClass, "Echo", COM_TEST_INPROC));
  for (const Guid& clsid : {com_test::kLocalClass, com_test::kInprocClass}) {
    SCOPED_TRACE(clsid.toString());
    for (int round = 0; round < 2; ++round) {
      std::unique_ptr<ComObject> object;
      // A class id is no interface of the echo object.
      EXPECT_EQ(E_NOINTERFACE, createInstance(clsid, CLSCTX_ALL, com_test::kLocalClass, object));
      EXPECT_FALSE(object);
      ASSERT_EQ(S_OK, createInstance(clsid, CLSCTX_ALL, com_test::kEchoInterface, object));
      EXPECT_EQ("echo:ok", echo(*object, Variant("ok")));
    }
  }
  server.stop();
  serving.join();
}

// An object made for one call over a kept connection: its creation goes out with the call, and
// an object without the interface fails that call with E_NOINTERFACE without running it.
TEST_F(ComTest, AnObjectForOneCallFailsItsCallWhenTheCreationFails) {
  int invoked = 0;
  bool withInterface = true;
  class Object final : public ComObject {
   public:
    Object(int& invoked, bool withInterface) : invoked_(invoked), withInterface_(withInterface) {}
    HRESULT QueryInterface(const Guid&) override { return withInterface_ ? S_OK : E_NOINTERFACE; }
    HRESULT Invoke(int32_t, std::span<const Variant>, Variant& result) override {
      result = Variant(++invoked_);
      return S_OK;
    }

   private:
    int& invoked_;
    bool withInterface_;
  };
  LocalServer server(com_test::kLocalClass, [&] { return std::make_unique<Object>(invoked, withInterface); });
  ASSERT_TRUE(server.listen());
  std::thread serving([&] { server.run(); });
  ASSERT_TRUE(registerLocalServer(com_test::kLocalClass, "Counted", {"/nonexistent"}));
  const auto callOnce = [&](HRESULT& created) {
    std::unique_ptr<ComObject> object;
    created = createInstanceForCall(com_test::kLocalClass, CLSCTX_ALL, com_test::kEchoInterface, object);
    Variant result;
    return succeeded(created) ? object->Invoke(1, {}, result) : created;
  };
  HRESULT created = E_FAIL;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(S_OK, callOnce(created));  // the first over a new connection
  EXPECT_EQ(3, invoked);
  withInterface = false;
  EXPECT_EQ(E_NOINTERFACE, callOnce(created));
  EXPECT_EQ(3, invoked) << "a call on an object without the interface ran";
  withInterface = true;
  EXPECT_EQ(S_OK, callOnce(created));
  EXPECT_EQ(4, invoked);
  server.stop();
  serving.join();
}

// ---- Calls begun without waiting ----

// The result of the oldest call under way, once it has come (the test waits at most 5 s).
std::optional<CallPipe::Result> nextResult(CallPipe& pipe) {
  for (int round = 0; round < 100; ++round) {
    if (auto result = pipe.take()) return result;
    if (pipe.fd() < 0) return std::nullopt;
    pollfd pfd{pipe.fd(), POLLIN, 0};
    ::poll(&pfd, 1, 5000);
  }
  return std::nullopt;
}

// A connection kept for the next object: made by an object for one call, called and released.
void keepConnection(const Guid& clsid) {
  std::unique_ptr<ComObject> object;
  ASSERT_EQ(S_OK, createInstanceForCall(clsid, CLSCTX_ALL, com_test::kEchoInterface, object));
  Variant result;
  ASSERT_EQ(S_OK, object->Invoke(com_test::kEcho, {}, result));
}

// Calls sent one after another before any reply is read are answered in order, each on an
// object of its own that is gone when its answer comes; a call that fails (an unknown method,
// an object without the interface) fails alone, and the calls behind it are answered.
TEST_F(ComTest, CallsBegunWithoutWaitingAreAnsweredInOrderEachByItself) {
  struct Counts {
    std::atomic<int> made = 0;
    std::atomic<int> alive = 0;
  } counts;
  class CountedEcho final : public com_test::EchoObject {
   public:
    explicit CountedEcho(Counts& counts) : counts_(counts) { ++counts_.made, ++counts_.alive; }
    ~CountedEcho() override { --counts_.alive; }

   private:
    Counts& counts_;
  };
  LocalServer server(com_test::kLocalClass, [&] { return std::make_unique<CountedEcho>(counts); });
  ASSERT_TRUE(server.listen());
  std::thread serving([&] { server.run(); });
  ASSERT_TRUE(registerLocalServer(com_test::kLocalClass, "Echo", {"/nonexistent"}));

  CallPipe pipe(com_test::kLocalClass, CLSCTX_ALL, com_test::kEchoInterface);
  const Variant one[] = {Variant("a")};
  EXPECT_FALSE(pipe.begin(com_test::kEcho, one)) << "no connection kept yet: the caller connects";
  keepConnection(com_test::kLocalClass);
  const int madeBefore = counts.made.load();

  struct Call {
    int32_t dispid;
    const char* argument;
    HRESULT hr;
    const char* result;
  } const calls[] = {
      {com_test::kEcho, "1", S_OK, "echo:1"},
      {99, "2", DISP_E_MEMBERNOTFOUND, ""},
      {com_test::kEcho, "3", S_OK, "echo:3"},
      {com_test::kEcho, "4", S_OK, "echo:4"},
  };
  for (const Call& call : calls) {
    const Variant args[] = {Variant(call.argument)};
    ASSERT_TRUE(pipe.begin(call.dispid, args));
  }
  EXPECT_EQ(4u, pipe.pending());
  for (const Call& call : calls) {
    SCOPED_TRACE(call.argument);
    const auto result = nextResult(pipe);
    ASSERT_TRUE(result);
    EXPECT_EQ(call.hr, result->hr);
    EXPECT_FALSE(result->notRun);
    EXPECT_EQ(call.result, result->value.toText());
  }
  EXPECT_EQ(0u, pipe.pending());
  EXPECT_EQ(madeBefore + 4, counts.made.load());
  EXPECT_EQ(0, counts.alive.load()) << "every object released before its answer";

  // An interface the object lacks fails each call without running it.
  CallPipe other(com_test::kLocalClass, CLSCTX_ALL, com_test::kLocalClass);
  keepConnection(com_test::kLocalClass);
  ASSERT_TRUE(other.begin(com_test::kEcho, one));
  const auto refused = nextResult(other);
  ASSERT_TRUE(refused);
  EXPECT_EQ(E_NOINTERFACE, refused->hr);

  // The registry is asked again once it changed: served in-process, the calls go the ordinary
  // way, as a creation would; served by the local server again, they go on the kept connection.
  ASSERT_TRUE(registerInprocServer(com_test::kLocalClass, "Echo", COM_TEST_INPROC));
  EXPECT_FALSE(pipe.begin(com_test::kEcho, one));
  ASSERT_TRUE(unregisterClass(com_test::kLocalClass));
  EXPECT_FALSE(pipe.begin(com_test::kEcho, one));
  ASSERT_TRUE(registerLocalServer(com_test::kLocalClass, "Echo", {"/nonexistent"}));
  ASSERT_TRUE(pipe.begin(com_test::kEcho, one));
  const auto again = nextResult(pipe);
  ASSERT_TRUE(again);
  EXPECT_EQ("echo:a", again->value.toText());
  server.stop();
  serving.join();
}

// A server that ends with calls under way: the answers it gave come first; a call it never read
// is told apart from one it may have run (it reads a request only after answering the one
// before), so that only the first is made again.
TEST_F(ComTest, ACallPipeTellsTheCallsAServerNeverReadFromThoseItMayHaveRun) {
  ASSERT_TRUE(registerLocalServer(com_test::kLocalClass, "Echo", {"/nonexistent"}));
  struct Case {
    const char* what;
    int sent;
    int read;      // by the server before it closes
    int answered;  // of those read
    std::vector<const char*> expected;  // per call: "ok", "failed" (may have run), "not run"
  } const cases[] = {
      {"one call, never read", 1, 0, 0, {"not run"}},
      {"one call, read and not answered", 1, 1, 0, {"failed"}},
      {"batch, ends after two answers", 4, 3, 2, {"ok", "ok", "failed", "not run"}},
      {"batch, ends reading none", 3, 0, 0, {"failed", "not run", "not run"}},
      {"batch, every call answered", 2, 2, 2, {"ok", "ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueFd listener = listenAbstract(classSocketName(com_test::kLocalClass), 4, SocketMode::kBlocking);
    ASSERT_TRUE(listener);
    // The first object over a new connection, served by hand: creation, call, release.
    std::thread first([] { keepConnection(com_test::kLocalClass); });
    UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(server);
    char request[4096];
    do {
      ASSERT_GT(::recv(server.get(), request, sizeof request, 0), 0);
      if (request[0] == 'I') {
        ::send(server.get(), "\0\0\0\0\0", 5, 0);  // S_OK, an empty result
      } else if (request[0] != 'R') {
        ::send(server.get(), "\0\0\0\0", 4, 0);  // S_OK to the creation and the query
      }
    } while (request[0] != 'R');
    first.join();
    listener.reset();

    CallPipe pipe(com_test::kLocalClass, CLSCTX_ALL, com_test::kEchoInterface);
    for (int i = 0; i < c.sent; ++i) ASSERT_TRUE(pipe.begin(com_test::kEcho, {}));
    for (int i = 0; i < c.read; ++i) {
      ASSERT_GT(::recv(server.get(), request, sizeof request, 0), 0);
      EXPECT_EQ('X', request[0]);
      if (i < c.answered) ::send(server.get(), "\0\0\0\0\0", 5, 0);
    }
    if (c.read == c.sent && c.answered == c.sent) ::shutdown(server.get(), SHUT_WR);
    server.reset();
    std::vector<std::string> outcomes;
    while (auto result = nextResult(pipe)) {
      outcomes.push_back(result->notRun ? "not run" : succeeded(result->hr) ? "ok" : "failed");
      if (failed(result->hr)) {
        EXPECT_EQ(RPC_E_DISCONNECTED, result->hr);
      }
    }
    EXPECT_EQ(std::vector<std::string>(c.expected.begin(), c.expected.end()), outcomes);
    EXPECT_EQ(0u, pipe.pending());
    EXPECT_FALSE(pipe.begin(com_test::kEcho, {})) << "no connection left to send on";
  }
}

// A server answers malformed requests with an error and goes on serving.
TEST_F(ComTest, LocalServerRejectsMalformedRequests) {
  LocalServer server(com_test::kLocalClass, [] { return std::make_unique<com_test::EchoObject>(); });
  ASSERT_TRUE(server.listen());
  std::thread serving([&] { server.run(); });

  UniqueFd socket = connectAbstract(classSocketName(com_test::kLocalClass), SocketMode::kBlocking);
  ASSERT_TRUE(socket);
  const int fd = socket.get();
  auto request = [&](const std::string& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    int32_t hr = 0;
    char reply[64];
    const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
    if (n >= 4) std::memcpy(&hr, reply, 4);
    return hr;
  };
  EXPECT_EQ(E_UNEXPECTED, request(std::string("I\1\0\0\0\0\0\0\0", 9)));  // no object created yet
  EXPECT_EQ(E_INVALIDARG, request("I"));
  EXPECT_EQ(E_INVALIDARG, request(std::string("I\1\0\0\0\xFF\xFF\xFF\xFF", 9)));
  EXPECT_EQ(E_INVALIDARG, request("?"));
  EXPECT_EQ(E_INVALIDARG, request("C12"));
  EXPECT_EQ(E_INVALIDARG, request("X12"));
  socket.reset();

  std::unique_ptr<ComObject> object;
  ASSERT_TRUE(registerLocalServer(com_test::kLocalClass, "Echo", {"/nonexistent"}));
  ASSERT_EQ(S_OK, createInstance(com_test::kLocalClass, CLSCTX_ALL, object));
  EXPECT_EQ("echo:ok", echo(*object, Variant("ok")));
  object.reset();
  server.stop();
  serving.join();
}

// ---- Only our own user may talk to a local server, and only to a server of our own user ----

TEST_F(ComTest, LocalServerHangsUpOnClientsOfAnotherUserAndGoesOnServing) {
  if (!peer_testing::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  peer_testing::RefusalRecorder recorder;
  LocalServer server(com_test::kLocalClass, [] { return std::make_unique<com_test::EchoObject>(); });
  ASSERT_TRUE(server.listen());
  std::thread serving([&] { server.run(); });
  const std::string name = classSocketName(com_test::kLocalClass);
  struct Case {
    uid_t uid;
    peer_testing::ForeignClient::Outcome outcome;
  } const cases[] = {
      {peer_testing::kForeignUid, peer_testing::ForeignClient::Outcome::kHungUp},
      {::geteuid(), peer_testing::ForeignClient::Outcome::kAnswered},  // a malformed request's E_INVALIDARG
  };
  for (const auto& c : cases) {
    peer_testing::ForeignClient client(name, "?", c.uid);
    EXPECT_EQ(client.wait(), c.outcome) << "user " << c.uid;
    if (c.uid != peer_testing::kForeignUid) continue;
    const auto refusals = recorder.taken();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].layer, "COM");
    EXPECT_EQ(refusals[0].name, name);
    EXPECT_EQ(refusals[0].role, PeerRole::kClient);
    EXPECT_EQ(refusals[0].peer.pid, client.pid());
    EXPECT_EQ(refusals[0].peer.uid, peer_testing::kForeignUid);
  }
  ASSERT_TRUE(registerLocalServer(com_test::kLocalClass, "Echo", {"/nonexistent"}));
  std::unique_ptr<ComObject> object;
  ASSERT_EQ(S_OK, createInstance(com_test::kLocalClass, CLSCTX_ALL, object));
  EXPECT_EQ("echo:still", echo(*object, Variant("still")));
  object.reset();
  server.stop();
  serving.join();
  EXPECT_EQ(recorder.taken().size(), 1u);
}

// Another user who takes the class's name before our server starts gets nothing from us, and
// we do not try again after starting our own (the one connection counted).
TEST_F(ComTest, CreationRefusesAServerOfAnotherUser) {
  if (!peer_testing::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  peer_testing::RefusalRecorder recorder;
  ASSERT_TRUE(registerLocalServer(com_test::kLocalClass, "Echo", {COM_TEST_SERVER}));
  peer_testing::ForeignServer squatter(classSocketName(com_test::kLocalClass));
  ASSERT_TRUE(squatter.valid());
  std::unique_ptr<ComObject> object;
  EXPECT_EQ(E_ACCESSDENIED, createInstance(com_test::kLocalClass, CLSCTX_ALL, object));
  EXPECT_FALSE(object);
  EXPECT_EQ(squatter.stop(), (std::array<size_t, 2>{1, 0})) << "one connection, nothing sent";
  const auto refusals = recorder.taken();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].role, PeerRole::kServer);
  EXPECT_EQ(refusals[0].peer.pid, squatter.pid());
  EXPECT_EQ(refusals[0].peer.uid, peer_testing::kForeignUid);
}

}  // namespace
