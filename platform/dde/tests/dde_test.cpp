/*
 * Exercises the DDE layer end to end. Servers run on the test thread, on a second thread or in a
 * forked child, and all of them answer through serverCallback, which keeps its state in the
 * thread_local ServerState. TestInstance must be made before the callback can run, because it
 * records the instance the callback queries strings with. The Dde fixture puts each test process
 * under its own QUILLANE_NS prefix, which forked children inherit. Further tests forge raw frames,
 * play silent or foreign partners against internals from dde_instance.h and dde_names.h, and drive
 * the command-line client.
 */
#include "platform/dde.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "../dde_instance.h"
#include "../dde_names.h"
#include "../dde_wire.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "platform/named_object.h"
#include "platform/testing/foreign_peer.h"

using namespace platform::dde;

namespace {

// What the test server's callback sees and answers. Callbacks carry no object, so the server of
// each process (or thread) keeps its state here.
struct ServerState {
  // A poke replaces this, so later requests return the poked text;
  // TransactionTimesOutAndItsLateReplyIsDropped relies on that.
  std::string answer = "hello";  // the value of every item but "refused"
  std::string lastPoke, lastExecute;
  int executes = 0;
  std::vector<UINT> notices;  // XTYP_CONNECT_CONFIRM / XTYP_DISCONNECT / XTYP_ADVDATA seen
  std::string advised;        // the last advise data received
};
// thread_local gives the server thread of the timeout test its own copy; a forked child works on
// its own copy of the parent's.
thread_local ServerState state;
// Set by each TestInstance constructor, so the latest instance made on the thread is the one the
// callback uses.
thread_local DWORD callbackInstance = 0;

HDDEDATA serverCallback(UINT type, UINT fmt, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data, ULONG_PTR, ULONG_PTR) {
  char item[256] = "";
  // hsz2 carries the item; for an execute it is null and item stays empty.
  if (hsz2) DdeQueryStringA(callbackInstance, hsz2, item, sizeof item, CP_WINANSI);
  auto bytesOf = [&] {
    DWORD size = 0;
    const uint8_t* p = DdeAccessData(data, &size);
    std::string text(reinterpret_cast<const char*>(p), size);
    DdeUnaccessData(data);
    // Sent texts include their NUL (see send), so the text is cut at the first NUL.
    return text.substr(0, text.find('\0'));
  };
  switch (type) {
    case XTYP_CONNECT: {
      char topic[256] = "";
      DdeQueryStringA(callbackInstance, hsz1, topic, sizeof topic, CP_WINANSI);
      // A non-null return accepts the connect, so every topic is accepted except "nobody".
      return reinterpret_cast<HDDEDATA>(std::strcmp(topic, "nobody") != 0);
    }
    case XTYP_WILDCONNECT: {
      // A null service with topics Alpha and Beta, ended by an all-null pair;
      // TwoProcessesMayRegisterOneServiceName expects exactly these two topics from each server.
      HSZPAIR pairs[] = {{nullptr, DdeCreateStringHandleA(callbackInstance, "Alpha", CP_WINANSI)},
                         {nullptr, DdeCreateStringHandleA(callbackInstance, "Beta", CP_WINANSI)},
                         {nullptr, nullptr}};
      return DdeCreateDataHandle(callbackInstance, pairs, sizeof pairs, 0, nullptr, 0, 0);
    }
    case XTYP_REQUEST:
    case XTYP_ADVREQ:
      // "unicode" is answered only in CF_UNICODETEXT; asked in another format it falls to the next
      // check, which refuses everything but CF_TEXT.
      if (std::strcmp(item, "unicode") == 0 && fmt == CF_UNICODETEXT) {
        static const char16_t text[] = u"Gr\u00FC\u00DFe \U0001F600";
        return DdeCreateDataHandle(callbackInstance, text, sizeof text, 0, hsz2, fmt, 0);
      }
      if (std::strcmp(item, "refused") == 0 || fmt != CF_TEXT) return nullptr;
      // size() + 1 includes the NUL, which the client's request trims with strnlen.
      return DdeCreateDataHandle(callbackInstance, state.answer.c_str(), state.answer.size() + 1, 0, hsz2, fmt, 0);
    case XTYP_POKE:
      state.lastPoke = bytesOf();
      state.answer = state.lastPoke;
      return reinterpret_cast<HDDEDATA>(DDE_FACK);
    case XTYP_EXECUTE:
      state.lastExecute = bytesOf();
      ++state.executes;
      // The client sees DDE_FBUSY as DMLERR_BUSY, and gets the flag itself in *result.
      return reinterpret_cast<HDDEDATA>(state.lastExecute == "busy" ? DDE_FBUSY : DDE_FACK);
    case XTYP_ADVSTART:
      // Every advise loop is accepted.
      return reinterpret_cast<HDDEDATA>(1);
    case XTYP_ADVDATA:
      state.advised = bytesOf();
      state.notices.push_back(type);
      return reinterpret_cast<HDDEDATA>(DDE_FACK);
    // Only these notices are recorded, so a test can compare the vector against exactly the events
    // it expects.
    case XTYP_CONNECT_CONFIRM:
    case XTYP_DISCONNECT:
      state.notices.push_back(type);
      return nullptr;
    default:
      (void)conv;
      return nullptr;
  }
}

// An instance of the calling thread with the test callback, optionally serving a name.
struct TestInstance {
  DWORD id = 0;
  // The service's string handle is freed right after registering, since the test keeps no use for
  // it.
  explicit TestInstance(const char* service = nullptr, DWORD afCmd = 0) {
    EXPECT_EQ(DdeInitializeA(&id, serverCallback, afCmd, 0), DMLERR_NO_ERROR);
    // Must be set before any callback runs for this instance.
    callbackInstance = id;
    if (service) {
      HSZ name = DdeCreateStringHandleA(id, service, CP_WINANSI);
      EXPECT_NE(DdeNameService(id, name, nullptr, DNS_REGISTER), nullptr);
      DdeFreeStringHandle(id, name);
    }
  }
  ~TestInstance() { DdeUninitialize(id); }
  HSZ hsz(const char* text) { return DdeCreateStringHandleA(id, text, CP_WINANSI); }
  // Both string handles are freed whether or not the connect succeeds.
  HCONV connect(const char* service, const char* topic) {
    HSZ s = hsz(service), t = hsz(topic);
    HCONV conv = DdeConnect(id, s, t, nullptr);
    DdeFreeStringHandle(id, s);
    DdeFreeStringHandle(id, t);
    return conv;
  }
  // A request's text, or nullopt with the error code in *error.
  std::optional<std::string> request(HCONV conv, const char* item, UINT fmt = CF_TEXT, DWORD timeout = 2000) {
    HSZ i = hsz(item);
    HDDEDATA h = DdeClientTransaction(nullptr, 0, conv, i, fmt, XTYP_REQUEST, timeout, nullptr);
    DdeFreeStringHandle(id, i);
    if (!h) return std::nullopt;
    // A null destination makes DdeGetData return the size, which sizes the buffer for the second
    // call.
    std::vector<char> bytes(DdeGetData(h, nullptr, 0, 0));
    DdeGetData(h, bytes.data(), bytes.size(), 0);
    DdeFreeDataHandle(h);
    // strnlen stops at the NUL, or at the end when the data has none.
    return std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
  }
  bool send(HCONV conv, UINT type, const char* item, const std::string& text, DWORD* result = nullptr) {
    HSZ i = item ? hsz(item) : nullptr;
    // text.size() + 1 sends the terminating NUL along with the text.
    HDDEDATA h = DdeClientTransaction(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1, conv, i,
                                      CF_TEXT, type, 2000, result);
    if (i) DdeFreeStringHandle(id, i);
    return h != nullptr;
  }
};

// A server in a child process: registers the service, says it is ready, then pumps until it is
// killed.
class ChildServer {
 public:
  // The pipe is a handshake: the parent blocks on read until the child has registered, so a
  // connect right after construction finds the service.
  explicit ChildServer(const char* service, const char* answer = "hello") {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      state.answer = answer;
      TestInstance server(service);
      const char ok = 1;
      // _exit leaves the child without running the test framework's exit code.
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      // The child never returns from here; only stop's SIGKILL ends it.
      for (;;) DdePump(server.id, -1);
    }
    ::close(ready[1]);
    char ok = 0;
    EXPECT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
  }
  ~ChildServer() { stop(); }
  // Waiting after the kill reaps the child, so its sockets are closed once stop returns; setting
  // pid_ to -1 lets the destructor call stop again harmlessly.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Every test gets its own namespace prefix, so that parallel runs never meet.
class Dde : public ::testing::Test {
 protected:
  void SetUp() override {
    // The prefix holds the pid of the test process, and the layer prepends it to every socket
    // name.
    const std::string ns = "ddetest" + std::to_string(::getpid()) + "/";
    ::setenv("QUILLANE_NS", ns.c_str(), 1);
    // The main thread's state would otherwise carry the last test's answer and notices into the
    // next one.
    state = ServerState();
  }
  void TearDown() override { ::unsetenv("QUILLANE_NS"); }
};

TEST_F(Dde, StringHandlesCompareWithoutRegardToCase) {
  TestInstance in;
  HSZ a = in.hsz("Signal"), b = in.hsz("SIGNAL"), c = in.hsz("Other");
  EXPECT_EQ(DdeCmpStringHandles(a, b), 0);
  EXPECT_NE(DdeCmpStringHandles(a, c), 0);
  EXPECT_LT(DdeCmpStringHandles(nullptr, a), 0);
  char text[4];
  // "SIGNAL" has six characters; a null buffer asks only for the length.
  EXPECT_EQ(DdeQueryStringA(in.id, b, nullptr, 0, CP_WINANSI), 6u);
  // A 4-byte buffer takes three characters and the NUL, and the call returns the three copied.
  EXPECT_EQ(DdeQueryStringA(in.id, b, text, sizeof text, CP_WINANSI), 3u);  // cut, with its NUL
  EXPECT_STREQ(text, "SIG");
  // Empty text yields no handle.
  EXPECT_EQ(in.hsz(""), nullptr);
  for (HSZ h : {a, b, c}) EXPECT_TRUE(DdeFreeStringHandle(in.id, h));
  EXPECT_FALSE(DdeFreeStringHandle(in.id, a));  // the last reference is gone
}

TEST_F(Dde, ProcessMayExitWithAnInstanceStillOpen) {
  // The instance's destructor at exit frees its string handles: the string table must still be
  // there (found by the fuzz target of the DDE wire under AddressSanitizer).
  EXPECT_EXIT(
      {
        TestInstance server("ExitService");
        server.hsz("Topic");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Dde, ServiceNamesAreCaseInsensitiveAndEscaped) {
  EXPECT_EQ(detail::servicePrefix("kestrova"), detail::servicePrefix("KESTROVA"));
  // The slash and space are escaped, so "a/b" never appears literally in the prefix.
  EXPECT_EQ(detail::servicePrefix("a/b c").find("a/b"), std::string::npos);
  // A socket name holds 107 bytes, however long the service and large the instance numbers.
  for (const std::string& service : {std::string(150, 'q'), std::string(60, '/'), std::string(37, 'x')})
    EXPECT_LE(detail::registrationName(service, 0xFFFFFFFF, 0xFFFFFFFF).size(), 107u) << service;
}

TEST_F(Dde, ThreadTalksToItsOwnServiceWhileWaiting) {
  TestInstance in("Self");
  // A lower-case "self" reaches "Self": the request below succeeds only because the instance runs
  // its own callback while it waits in its transaction.
  HCONV conv = in.connect("self", "Topic");
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(in.request(conv, "item"), "hello");
  EXPECT_TRUE(in.send(conv, XTYP_POKE, "item", "poked"));
  EXPECT_EQ(state.lastPoke, "poked");
  EXPECT_TRUE(in.send(conv, XTYP_EXECUTE, nullptr, "[run]"));
  EXPECT_EQ(state.lastExecute, "[run]");
  CONVINFO info{};
  info.cb = sizeof info;
  ASSERT_NE(DdeQueryConvInfo(conv, QID_SYNC, &info), 0u);
  // ST_ISSELF marks a conversation whose partner is this same instance.
  EXPECT_EQ(info.wStatus & (ST_CONNECTED | ST_CLIENT | ST_ISSELF), ST_CONNECTED | ST_CLIENT | ST_ISSELF);
  char name[32];
  DdeQueryStringA(in.id, info.hszSvcPartner, name, sizeof name, CP_WINANSI);
  EXPECT_STREQ(name, "Self");  // the partner's name as it registered it
}

TEST_F(Dde, ErrorsCarryTheOriginalCodesAndAreResetByReading) {
  ChildServer server("Codes");
  TestInstance in(nullptr, APPCMD_CLIENTONLY);
  // No instance registers "Missing".
  EXPECT_EQ(in.connect("Missing", "Topic"), nullptr);
  EXPECT_EQ(DdeGetLastError(in.id), DMLERR_NO_CONV_ESTABLISHED);
  // The first read reset the code, so the second finds none.
  EXPECT_EQ(DdeGetLastError(in.id), DMLERR_NO_ERROR);
  EXPECT_EQ(in.connect("Codes", "nobody"), nullptr);  // the server refuses this topic
  // The literal checks the number itself, as callers print it.
  EXPECT_EQ(DdeGetLastError(in.id), 0x400Au);

  HCONV conv = in.connect("Codes", "Topic");
  ASSERT_NE(conv, nullptr);
  struct Case {
    const char* item;
    UINT fmt;
    UINT error;
  } cases[] = {{"refused", CF_TEXT, 0x4009}, {"value", CF_UNICODETEXT, DMLERR_NOTPROCESSED}, {"value", CF_TEXT, 0}};
  for (const auto& c : cases) {
    in.request(conv, c.item, c.fmt);
    EXPECT_EQ(DdeGetLastError(in.id), c.error) << c.item << " " << c.fmt;
  }
  DWORD flags = 0;
  EXPECT_FALSE(in.send(conv, XTYP_EXECUTE, nullptr, "busy", &flags));
  EXPECT_EQ(DdeGetLastError(in.id), DMLERR_BUSY);
  EXPECT_EQ(flags, DDE_FBUSY);
  // A stale code does not outlive the next transaction: the code always belongs to the last call.
  EXPECT_FALSE(in.request(conv, "refused"));
  EXPECT_TRUE(in.request(conv, "value"));
  EXPECT_EQ(DdeGetLastError(in.id), DMLERR_NO_ERROR);
}

TEST_F(Dde, TransactionTimesOutAndItsLateReplyIsDropped) {
  TestInstance client(nullptr, APPCMD_CLIENTONLY);
  std::promise<void> registered, paused, resume;
  std::atomic<bool> pauseWanted{false}, finished{false};
  // The server pumps in 10 ms slices until told to pause, then stops pumping until resume, so a
  // request sent in between finds nobody answering.
  std::thread serverThread([&] {
    TestInstance server("Sleepy");
    registered.set_value();
    while (!pauseWanted) DdePump(server.id, 10);
    paused.set_value();
    resume.get_future().wait();
    while (!finished) DdePump(server.id, 10);
  });
  registered.get_future().wait();
  HCONV conv = client.connect("Sleepy", "Topic");
  ASSERT_NE(conv, nullptr);
  pauseWanted = true;
  paused.get_future().wait();
  // A 100 ms timeout expires while the server is paused.
  EXPECT_FALSE(client.request(conv, "value", CF_TEXT, 100));
  EXPECT_EQ(DdeGetLastError(client.id), DMLERR_DATAACKTIMEOUT);
  resume.set_value();
  // The answer to the timed-out request arrives first and must not pass for this one's.
  EXPECT_TRUE(client.send(conv, XTYP_POKE, "value", "new"));
  EXPECT_EQ(client.request(conv, "value"), "new");
  finished = true;
  serverThread.join();
}

TEST_F(Dde, PartnerDeathEndsTheConversation) {
  ChildServer server("Mortal");
  TestInstance client;
  HCONV conv = client.connect("Mortal", "Topic");
  ASSERT_NE(conv, nullptr);
  EXPECT_TRUE(client.request(conv, "value"));
  // Killing and reaping the child closes its end of the conversation.
  server.stop();
  EXPECT_FALSE(client.request(conv, "value"));
  EXPECT_EQ(DdeGetLastError(client.id), DMLERR_NO_CONV_ESTABLISHED);
  CONVINFO info{};
  info.cb = sizeof info;
  ASSERT_NE(DdeQueryConvInfo(conv, QID_SYNC, &info), 0u);
  // The conversation is marked terminated and no longer connected, yet still answers queries until
  // the next pump.
  EXPECT_EQ(info.wStatus & (ST_CONNECTED | ST_TERMINATED), ST_TERMINATED);
  // The pump descriptor says so, for a window thread that only watches it; the instance hears
  // of it at its next pump, after which the handle is gone.
  pollfd pump{DdeGetPumpFd(client.id), POLLIN, 0};
  EXPECT_EQ(::poll(&pump, 1, 0), 1);
  DdePump(client.id, 0);
  EXPECT_EQ(::poll(&pump, 1, 0), 0);
  // The client also uses serverCallback, so the disconnect notice lands in state.notices.
  EXPECT_EQ(state.notices, std::vector<UINT>{XTYP_DISCONNECT});
  EXPECT_EQ(DdeQueryConvInfo(conv, QID_SYNC, &info), 0u);
}

TEST_F(Dde, AdviseLoopDeliversPostedData) {
  // The instance is both the client and the server of the advise loop.
  TestInstance in("Adviser");
  HCONV conv = in.connect("Adviser", "Topic");
  ASSERT_NE(conv, nullptr);
  HSZ item = in.hsz("Value");
  ASSERT_TRUE(DdeClientTransaction(nullptr, 0, conv, item, CF_TEXT, XTYP_ADVSTART, 1000, nullptr));
  CONVINFO info{};
  info.cb = sizeof info;
  DdeQueryConvInfo(conv, QID_SYNC, &info);
  EXPECT_TRUE(info.wStatus & ST_ADVISE);
  state.answer = "changed";
  // "TOPIC" in upper case matches the conversation's "Topic" without regard to case.
  HSZ topic = in.hsz("TOPIC");
  EXPECT_TRUE(DdePostAdvise(in.id, topic, item));
  while (state.advised.empty()) ASSERT_GE(DdePump(in.id, 1000), 1);
  EXPECT_EQ(state.advised, "changed");
  ASSERT_TRUE(DdeClientTransaction(nullptr, 0, conv, item, CF_TEXT, XTYP_ADVSTOP, 1000, nullptr));
  // The loop is already gone, so the second ADVSTOP is refused.
  EXPECT_FALSE(DdeClientTransaction(nullptr, 0, conv, item, CF_TEXT, XTYP_ADVSTOP, 1000, nullptr));
  EXPECT_EQ(DdeGetLastError(in.id), DMLERR_NOTPROCESSED);
  DdeFreeStringHandle(in.id, item);
  DdeFreeStringHandle(in.id, topic);
}

TEST_F(Dde, TwoProcessesMayRegisterOneServiceName) {
  ChildServer first("Twin", "one");
  ChildServer second("TWIN", "two");
  TestInstance client(nullptr, APPCMD_CLIENTONLY);
  HSZ service = client.hsz("twin");
  // A null topic asks every server of "twin" for its topics; each child offers Alpha and Beta,
  // giving four conversations.
  HCONVLIST list = DdeConnectList(client.id, service, nullptr, nullptr, nullptr);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> answers;
  for (HCONV c = DdeQueryNextServer(list, nullptr); c; c = DdeQueryNextServer(list, c)) {
    CONVINFO info{};
    info.cb = sizeof info;
    DdeQueryConvInfo(c, QID_SYNC, &info);
    char topic[32];
    DdeQueryStringA(client.id, info.hszTopic, topic, sizeof topic, CP_WINANSI);
    // Each child answers every item with its own answer text, which tells the two registrations
    // apart.
    answers.push_back(std::string(topic) + "=" + client.request(c, "x").value_or("?"));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"Alpha=one", "Beta=one", "Alpha=two", "Beta=two"}));
  EXPECT_TRUE(DdeDisconnectList(list));
  DdeFreeStringHandle(client.id, service);
}

TEST_F(Dde, InstanceRefusesCallsFromOtherThreads) {
  TestInstance in("Owned");
  bool uninitialised = true;
  UINT error = 0;
  std::thread([&] {
    // Called from another thread, DdeUninitialize fails, and DdeGetLastError there reports
    // DMLERR_DLL_NOT_INITIALIZED.
    uninitialised = DdeUninitialize(in.id);
    error = DdeGetLastError(in.id);
  }).join();
  EXPECT_FALSE(uninitialised);
  EXPECT_EQ(error, DMLERR_DLL_NOT_INITIALIZED);
  // The instance survived the foreign call: its own thread can still connect through it.
  HCONV conv = in.connect("Owned", "Topic");
  EXPECT_NE(conv, nullptr);
}

TEST_F(Dde, MalformedMessagesEndOnlyTheirConnection) {
  TestInstance in("Robust");
  const auto names = detail::listRegistrations("Robust");
  ASSERT_EQ(names.size(), 1u);
  const std::vector<std::vector<uint8_t>> garbage = {
      {1},                                        // shorter than any header
      std::vector<uint8_t>(28, 0xFF),             // unknown kind, name longer than the message
      {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // a connect whose name length runs past the end
       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0, 'x'},
  };
  for (const auto& bytes : garbage) {
    // A raw connection straight to the registration socket, bypassing DdeConnect; it closes at the
    // end of each round.
    const platform::UniqueFd fd = platform::connectAbstract(names[0]);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    // Two pumps of up to 100 ms each give the instance time to handle the connection and its
    // message.
    DdePump(in.id, 100);
    DdePump(in.id, 100);
  }
  // After every malformed message the instance still serves ordinary conversations.
  HCONV conv = in.connect("Robust", "Topic");
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(in.request(conv, "value"), "hello");
}

TEST_F(Dde, OversizedDataFailsTheTransactionNotTheConversation) {
  TestInstance in("Big");
  HCONV conv = in.connect("Big", "Topic");
  ASSERT_NE(conv, nullptr);
  // 8 << 20 is 8 MiB of text for one poke.
  const std::string huge(8 << 20, 'x');
  EXPECT_FALSE(in.send(conv, XTYP_POKE, "value", huge));
  // The test expects an oversized poke to fail with DMLERR_MEMORY_ERROR while the conversation
  // stays open.
  EXPECT_EQ(DdeGetLastError(in.id), DMLERR_MEMORY_ERROR);
  EXPECT_EQ(in.request(conv, "value"), "hello");
}

TEST_F(Dde, LongServiceNamesStillMatchWithoutRegardToCase) {
  const std::string name(150, 'q');
  TestInstance in(name.c_str());
  // 150 characters are more than a socket name holds, yet an upper-case copy still matches.
  EXPECT_NE(in.connect(std::string(150, 'Q').c_str(), "Topic"), nullptr);
  // One character fewer must not match, however the long name is fitted into the socket name.
  EXPECT_EQ(in.connect(std::string(149, 'q').c_str(), "Topic"), nullptr);
}

// ---- Partners that do not speak, and partners that claim too much ----

// Pumps until a pump finds nothing to do.
void pumpUntilIdle(DWORD id) {
  // The 1000-round cap keeps a pump that always finds work from hanging the test.
  for (int i = 0; i < 1000 && DdePump(id, 0) > 0; ++i) {
  }
}

// Reads the count of accepted partners that have not yet spoken, straight from the instance's
// internals.
size_t pendingPeers(DWORD id) { return detail::ownInstance(id)->pending.size(); }

// True when the partner at fd has been hung up on.
bool hungUp(int fd) {
  char byte;
  // recv returns 0 only after the other end has closed; a partner still connected with nothing
  // sent gives -1 instead.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// count partners that connect to the one registration of service and say nothing.
std::vector<platform::UniqueFd> silentPartners(const char* service, size_t count) {
  // Exactly one registration is expected; with none, the loop below makes no partners.
  const auto names = detail::listRegistrations(service);
  EXPECT_EQ(names.size(), 1u);
  std::vector<platform::UniqueFd> partners;
  for (size_t i = 0; i < count && !names.empty(); ++i) {
    partners.emplace_back(platform::connectAbstract(names[0]));
    EXPECT_TRUE(partners.back());
  }
  return partners;
}

TEST_F(Dde, SilentPartnersAreCappedAndDroppedAfterASecond) {
  // A fake clock starting at 5000: time moves only through advance, which makes the deadlines
  // exact.
  platform::FakeTickSource ticks(5000);
  TestInstance in("Quiet");
  // Five more partners than the instance keeps pending at once.
  const auto silent = silentPartners("Quiet", detail::kMaxPendingPeers + 5);
  pumpUntilIdle(in.id);
  // The rest wait in the backlog, and the pump has nothing to do meanwhile.
  EXPECT_EQ(pendingPeers(in.id), detail::kMaxPendingPeers);
  pollfd pump{DdeGetPumpFd(in.id), POLLIN, 0};
  EXPECT_EQ(::poll(&pump, 1, 0), 0);

  // One millisecond short of the deadline nobody is dropped.
  ticks.advance(detail::kPendingConnectMs - 1);
  pumpUntilIdle(in.id);
  EXPECT_EQ(pendingPeers(in.id), detail::kMaxPendingPeers);
  // At the deadline the first kMaxPendingPeers are hung up on, and the five left in the backlog
  // are accepted in their place.
  ticks.advance(1);
  pumpUntilIdle(in.id);
  size_t dropped = 0;
  for (const auto& fd : silent) dropped += hungUp(fd.get()) ? 1 : 0;
  EXPECT_EQ(dropped, detail::kMaxPendingPeers);
  EXPECT_EQ(pendingPeers(in.id), 5u);
  // A partner that speaks is served as before.
  HCONV conv = in.connect("Quiet", "Topic");
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(in.request(conv, "value"), "hello");
}

TEST_F(Dde, OutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
  platform::FakeTickSource ticks(5000);
  TestInstance in("Crowded");
  const auto waiting = silentPartners("Crowded", 3);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // dup returns the lowest free descriptor number; closing it again leaves that number free.
  const int lowestFree = ::dup(0);
  ::close(lowestFree);
  rlimit tight = old;
  // A limit equal to the lowest free number leaves no number that can be opened, so accept fails.
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);  // no new descriptor at all
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  DdePump(in.id, 0);  // accepting fails
  pollfd pump{DdeGetPumpFd(in.id), POLLIN, 0};
  // After a failed accept the pump descriptor must not stay readable, and the next pump must
  // handle nothing.
  const int readable = ::poll(&pump, 1, 0);
  const int handled = DdePump(in.id, 0);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(readable, 0);
  EXPECT_EQ(handled, 0);

  // Once the pause has passed, the three waiting partners are accepted.
  ticks.advance(detail::kAcceptPauseMs);
  pumpUntilIdle(in.id);
  EXPECT_EQ(pendingPeers(in.id), 3u);
}

// A partner in another process (of user uid, when given) sends a connect frame as it likes and
// reports the answer: 10 accepted, 11 refused, 12 no answer, 13 could not become uid, 14 could
// not connect.
int forgedConnect(DWORD server, const std::string& socketName, const detail::Frame& frame,
                  std::optional<uid_t> uid = std::nullopt) {
  const pid_t child = ::fork();
  if (child == 0) {
    // setuid runs only in the child, so the test process keeps its own user.
    if (uid && ::setuid(*uid) != 0) ::_exit(13);
    const int fd = platform::connectAbstract(socketName).release();
    if (fd < 0) ::_exit(14);
    if (detail::sendFrame(fd, frame) != detail::Sent::Ok) ::_exit(12);
    pollfd p{fd, POLLIN, 0};
    detail::Frame reply;
    // Two seconds for the reply; any answer other than status 1 counts as refused.
    if (::poll(&p, 1, 2000) != 1 || detail::receiveFrame(fd, reply) != detail::Received::Ok) ::_exit(12);
    ::_exit(reply.status == 1 ? 10 : 11);
  }
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) DdePump(server, 10);
  // -1 when the child did not exit normally, such as when it was killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Dde, ServerDecidesWildAndSelfItself) {
  // CBF_FAIL_SELFCONNECTIONS makes the second case meaningful: a claim to be this same instance
  // must not get the connect failed as a self-connection.
  TestInstance in("Judge", CBF_FAIL_SELFCONNECTIONS);
  const auto names = detail::listRegistrations("Judge");
  ASSERT_EQ(names.size(), 1u);
  struct Case {
    const char* what;
    const char* topic;
    uint8_t flags;
    bool claimsSelf;
    int answer;
  } const cases[] = {
      {"a wild connect nobody offered still needs the server's consent", "nobody", detail::kFlagWild, false, 11},
      {"another process claiming to be the instance itself is not", "Topic", 0, true, 10},
      {"an ordinary connect", "Topic", 0, false, 10},
  };
  for (const auto& c : cases) {
    detail::Frame frame;
    frame.kind = detail::Kind::Connect;
    frame.flags = c.flags;
    frame.seq = 1;
    frame.name = c.topic;
    frame.data.assign({'J', 'u', 'd', 'g', 'e'});
    // pid 1 with instance 0 is a claim to be some other process; the self case claims this process
    // and instance.
    frame.pid = c.claimsSelf ? static_cast<uint32_t>(::getpid()) : 1;
    frame.inst = c.claimsSelf ? in.id : 0;
    EXPECT_EQ(forgedConnect(in.id, names[0], frame), c.answer) << c.what;
  }
}

TEST_F(Dde, PartnersOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TestInstance in("Private");
  const auto names = detail::listRegistrations("Private");
  ASSERT_EQ(names.size(), 1u);
  detail::Frame frame;
  frame.kind = detail::Kind::Connect;
  frame.seq = 1;
  frame.name = "Topic";
  // 65534 is the user the child switches to; the server hangs up on it instead of answering.
  EXPECT_EQ(forgedConnect(in.id, names[0], frame, 65534), 12);  // hung up on, no answer
  // The same frame from the test's own user is accepted.
  EXPECT_EQ(forgedConnect(in.id, names[0], frame), 10);
}

TEST_F(Dde, RefusalsOfPartnersOfAnotherUserAreReportedWithTheirProcessAndUser) {
  if (!platform::peer_testing::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  platform::peer_testing::RefusalRecorder recorder;
  TestInstance in("Reported");
  const auto names = detail::listRegistrations("Reported");
  ASSERT_EQ(names.size(), 1u);
  // A client of another user connects to the registration; the server pumps until that client is
  // done.
  platform::peer_testing::ForeignClient partner(names[0], "");
  while (!partner.finished()) DdePump(in.id, 10);
  EXPECT_EQ(partner.wait(), platform::peer_testing::ForeignClient::Outcome::kHungUp);
  const auto refusals = recorder.taken();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].layer, "DDE");
  EXPECT_EQ(refusals[0].name, names[0]);
  // The refused peer is recorded as a client, with the process and user of the foreign partner.
  EXPECT_EQ(refusals[0].role, platform::PeerRole::kClient);
  EXPECT_EQ(refusals[0].peer.pid, partner.pid());
  EXPECT_EQ(refusals[0].peer.uid, platform::peer_testing::kForeignUid);
}

// A registration of another user (a squatter's socket under the service's name) is never
// talked to; a registration of ours beside it still is.
TEST_F(Dde, ClientsRefuseARegistrationOfAnotherUser) {
  if (!platform::peer_testing::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  platform::peer_testing::RefusalRecorder recorder;
  // The squatter binds the exact registration name of "Squatted" for pid 1, instance 1.
  platform::peer_testing::ForeignServer squatter(detail::registrationName("Squatted", 1, 1));
  ASSERT_TRUE(squatter.valid());
  TestInstance client;
  // The only registration belongs to another user, so there is nothing to connect to.
  EXPECT_EQ(client.connect("Squatted", "Topic"), nullptr);
  {
    TestInstance ours("Squatted");
    // With both registrations present, the client passes over the squatter and reaches ours.
    HCONV conv = client.connect("Squatted", "Topic");
    ASSERT_NE(conv, nullptr);
    EXPECT_EQ(client.request(conv, "value"), "hello");
  }
  // The squatter counts two connections, one per connect attempt, and no bytes received.
  EXPECT_EQ(squatter.stop(), (std::array<size_t, 2>{2, 0})) << "two connections, nothing sent";
  const auto refusals = recorder.taken();
  ASSERT_EQ(refusals.size(), 2u);
  for (const auto& refusal : refusals) {
    // This time the refused peer was a server, the one the client reached.
    EXPECT_EQ(refusal.role, platform::PeerRole::kServer);
    EXPECT_EQ(refusal.peer.pid, squatter.pid());
    EXPECT_EQ(refusal.peer.uid, platform::peer_testing::kForeignUid);
  }
}

// ---- The command-line client ----

struct ToolResult {
  int status;
  std::string out;
};

ToolResult runTool(const std::string& args) {
  // stderr is folded into the output, so the error messages can be compared too.
  const std::string command = std::string(DDECLIENT_PATH) + " " + args + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  while (p && std::fgets(buffer, sizeof buffer, p)) out += buffer;
  // -1 when popen failed; the exit code otherwise comes from pclose's wait status.
  const int status = p ? ::pclose(p) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(Dde, CommandLineClientRequestsPokesAndExecutes) {
  // A service name with a space checks the tool's quoting, and the poke below uses it in lower
  // case.
  ChildServer server("Tool Service", "first");
  struct Case {
    const char* args;
    int status;
    const char* out;
  } cases[] = {
      {"request 'Tool Service' Topic value", 0, "first\n"},
      {"poke 'tool service' Topic value 'second value'", 0, ""},
      {"request 'Tool Service' Topic value", 0, "second value\n"},
      {"execute 'Tool Service' Topic '[go]'", 0, ""},
      {"execute 'Tool Service' Topic busy", 1, "ddeclient: execute failed, DDE error 0x4001 (DMLERR_BUSY)\n"},
      {"request 'Tool Service' Topic refused", 1, "ddeclient: request failed, DDE error 0x4009 (DMLERR_NOTPROCESSED)\n"},
      {"-u request 'Tool Service' Topic value", 1, "ddeclient: request failed, DDE error 0x4009 (DMLERR_NOTPROCESSED)\n"},
      {"-u request 'Tool Service' Topic unicode", 0, "Gr\u00FC\u00DFe \U0001F600\n"},
      {"request Nobody Topic value", 1, "ddeclient: connect failed, DDE error 0x400A (DMLERR_NO_CONV_ESTABLISHED)\n"},
      {"request 'Tool Service' Topic", 2, nullptr},
      {"-t x request a b c", 2, nullptr},
  };
  for (const auto& c : cases) {
    const ToolResult r = runTool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
    // A null expected output leaves only the status checked.
    if (c.out) {
      EXPECT_EQ(r.out, c.out) << c.args;
    }
  }
}

}  // namespace
