/*
 * Tests a DDE framework: servers with topics and items, client conversations, the instance table,
 * and the client helpers such as DdeClientRequest and DdeClientExecute. The first group runs
 * everything inside one process. The second group talks to a TestServer forked into a child
 * process. TestServer builds its "Signal" topic and items in OnCreated. ChildServer forks, creates
 * that server in the child and waits on a pipe for a ready byte before the test goes on. Every
 * test runs under DdeTest, which sets QUILLANE_NS in SetUp and clears it in TearDown.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dde_client.h"
#include "foundation/dde_server.h"

using namespace platform::dde;

namespace {

// The topic "Signal": "[value(N)]" sets "Result" to N; every execute, taken or refused, counts in
// "Executes"; anything else is not processed.
class SignalTopic : public CDDETopic {
 public:
  CDDENumericItem result;
  CDDENumericItem executes;
  // The counter goes up before any parsing, so a malformed command is counted too; the "Executes"
  // request in a later test depends on this.
  bool Execute(uint32_t, const void* data, int len) override {
    executes.SetValue(executes.GetValue() + 1);
    const std::string command = ReadAnsiData(data, len);
    // The command must start with "[value(" and end with ")]". The minimum of 9 characters is
    // exactly "[value()]", which still passes and gives 0.
    if (command.rfind("[value(", 0) != 0 || command.size() < 9 || command.substr(command.size() - 2) != ")]")
      return false;
    // strtol starts just after "[value(" and stops at the first non-digit. For example,
    // "[value(42)]" yields 42 and "[value(x)]" yields 0.
    result.SetValue(static_cast<int32_t>(std::strtol(command.c_str() + 7, nullptr, 10)));
    return true;
  }
};

// Answers every request with no data at all.
class EmptyItem : public CDDEStringItem {
 public:
  // It reports success but hands back zero bytes, which lets a test check that an answer without
  // data fails the request and keeps the conversation.
  bool GetData(uint32_t, const void** data, int* len) override {
    *data = "";
    *len = 0;
    return true;
  }
};

// Takes only UTF-16 pokes.
class UnicodeOnlyItem : public CDDEStringItem {
 public:
  bool SetData(uint32_t fmt, const void* data, int len) override {
    // Refusing CF_TEXT makes this item show whether a poke helper falls back to CF_UNICODETEXT.
    return fmt == platform::dde::CF_UNICODETEXT && CDDEStringItem::SetData(fmt, data, len);
  }
};

class TestServer : public CDDEServer {
 public:
  SignalTopic signal;
  CDDEStringItem text;
  UnicodeOnlyItem wide;
  EmptyItem empty;
  // The second argument of each item's Create marks it read-only, judging by the "Fixed" case and
  // the refused poke of "Executes". The AddItem order fixes the order that TopicItemList reports
  // after its own entries.
  bool OnCreated() override {
    signal.Create("Signal");
    signal.result.Create("Result", false);
    signal.executes.Create("Executes", true);
    text.Create("Text", false);
    wide.Create("Wide", false);
    empty.Create("Empty", true);
    for (CDDEItem* item : {static_cast<CDDEItem*>(&signal.result), static_cast<CDDEItem*>(&signal.executes),
                           static_cast<CDDEItem*>(&text), static_cast<CDDEItem*>(&wide),
                           static_cast<CDDEItem*>(&empty)})
      signal.AddItem(item);
    // AddTopic's result becomes the creation result, so a failure to add the topic fails Create.
    return AddTopic(&signal);
  }
};

// TestServer under the service name in a child process that pumps until it is killed.
class ChildServer {
 public:
  explicit ChildServer(const char* service) { start(service); }
  ~ChildServer() { stop(); }
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  // The pipe carries one byte from child to parent: 1 if Create succeeded, 0 otherwise. If pipe()
  // fails, pid_ stays -1 and running() reports false.
  void start(const char* service) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    // _exit leaves the child without running the parent's copied atexit handlers. The endless Pump
    // loop ends only when stop() sends SIGKILL.
    if (pid_ == 0) {
      ::close(ready[0]);
      TestServer server;
      const char ok = server.Create(service, 0, nullptr) ? 1 : 0;
      if (::write(ready[1], &ok, 1) != 1 || !ok) ::_exit(1);
      for (;;) server.Pump(-1);
    }
    ::close(ready[1]);
    char ok = 0;
    // A failed fork, a child that exits early (read returns 0 at EOF) or a 0 byte all end here.
    // stop() kills and reaps any child and leaves pid_ at -1.
    if (::read(ready[0], &ok, 1) != 1 || !ok) stop();
    ::close(ready[0]);
  }
  // Calling stop twice is harmless because of the pid_ check. Resetting pid_ lets start() be
  // called again on the same object, as the restart test does.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Every test gets its own namespace prefix, so that parallel runs never meet.
class DdeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Example: process 4711 gives the prefix "ddefw4711/".
    const std::string ns = "ddefw" + std::to_string(::getpid()) + "/";
    ::setenv("QUILLANE_NS", ns.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QUILLANE_NS"); }
};


// A client-only instance of the calling thread, as the expression language keeps one.
struct ClientInstance : CDDEServer {
  // Creating with no service name and APPCMD_CLIENTONLY registers a client-side instance for the
  // thread. Later tests show the helpers then cache their conversations in it.
  ClientInstance() { EXPECT_TRUE(Create(nullptr, APPCMD_CLIENTONLY, nullptr)); }
};

// A conversation that records the advise data it receives.
class RecordingConv : public CDDEConv {
 public:
  using CDDEConv::CDDEConv;
  std::vector<std::string> received;
  bool OnAdviseData(uint32_t, const char*, const char* item, const void* data, int len) override {
    // Each advise is stored as "item=text", so a whole sequence can be compared with one vector.
    received.push_back(std::string(item) + "=" + ReadAnsiData(data, len));
    return true;
  }
};

std::vector<std::string> namesOf(const std::vector<CDDEItem*>& items) {
  std::vector<std::string> names;
  for (const CDDEItem* i : items) names.push_back(i->name());
  return names;
}

std::string requestText(CDDEServer& server, const char* topic, const char* item, uint32_t fmt = CF_TEXT) {
  const void* data = nullptr;
  int len = 0;
  // "<refused>" lets a table compare a failed request and a successful one by the same string
  // check.
  if (!server.Request(fmt, topic, item, &data, &len)) return "<refused>";
  return ReadAnsiData(data, len);
}

// Pumps the server until the condition holds (bounded, never a fixed sleep).
template <class Cond>
bool pumpUntil(CDDEServer& server, Cond cond) {
  // The loop makes at most 50 calls to Pump(100), stopping early once the condition holds. The
  // condition is checked once more at the end, so success on the last pump still counts.
  for (int i = 0; i < 50 && !cond(); ++i) server.Pump(100);
  return cond();
}

// ---- The framework in one process ----

TEST_F(DdeTest, CreateBuildsTheSystemTopicAndFindsNamesWithoutRegardToCase) {
  TestServer server;
  ASSERT_TRUE(server.Create("Quill", 0x180000, nullptr));
  std::vector<std::string> topics;
  for (const CDDETopic* t : server.topicList().topics()) topics.push_back(t->name());
  // The System topic is built by Create itself and comes before the topic added in OnCreated.
  EXPECT_EQ(topics, (std::vector<std::string>{"System", "Signal"}));
  EXPECT_EQ(namesOf(server.GetSystemTopic()->itemList().items()),
            (std::vector<std::string>{"TopicItemList", "Formats", "Topics", "SysItems"}));
  // Lookups ignore case: "signal" and "RESULT" find the members created as "Signal" and "Result".
  EXPECT_EQ(server.FindTopic("signal"), &server.signal);
  EXPECT_EQ(server.signal.FindItem("RESULT"), &server.signal.result);
  struct Case {
    const char* topic;
    const char* item;
    uint32_t fmt;
    const char* text;
  } cases[] = {
      {"system", "topics", CF_TEXT, "System\tSignal"},
      {"System", "SysItems", CF_TEXT, "TopicItemList\tFormats\tTopics\tSysItems"},
      {"System", "Formats", CF_TEXT, "TEXT\tUNICODETEXT"},
      {"Signal", "Result", CF_TEXT, "0"},
      {"Signal", "Result", 2, "<refused>"},
      {"Signal", "Missing", CF_TEXT, "<refused>"},
      {"Nothing", "Result", CF_TEXT, "<refused>"},
  };
  // Format 2 is refused where CF_TEXT is answered. Streaming topic!item names the failing row.
  for (const auto& c : cases) EXPECT_EQ(requestText(server, c.topic, c.item, c.fmt), c.text) << c.topic << "!" << c.item;
}

// The topic is declared first, so it outlives the server. The server's destructor must clear the
// topic's back-pointer even though Create was never called.
TEST_F(DdeTest, TopicOutlivingAnIdleServerNoLongerPointsAtIt) {
  CDDETopic topic;
  topic.Create("Loose");
  {
    CDDEServer server;  // never created, so it has nothing to shut down
    ASSERT_TRUE(server.AddTopic(&topic));
    EXPECT_EQ(topic.server(), &server);
  }
  EXPECT_EQ(topic.server(), nullptr);  // the topic's destructor must not reach the server
}

TEST_F(DdeTest, TwentyFirstInstanceIsRefusedUntilOneShutsDown) {
  std::vector<std::unique_ptr<CDDEServer>> servers;
  for (int i = 0; i < CDDEServer::kMaxInstances; ++i) {
    servers.push_back(std::make_unique<CDDEServer>());
    ASSERT_TRUE(servers.back()->Create(nullptr, APPCMD_CLIENTONLY, nullptr)) << i;
    // Entries are handed out in order, so the i-th instance gets entry i.
    EXPECT_EQ(servers.back()->tableEntry(), i);
  }
  CDDEServer extra;
  EXPECT_FALSE(extra.Create(nullptr, APPCMD_CLIENTONLY, nullptr));
  EXPECT_EQ(extra.tableEntry(), -1);
  // With index -1, GetDdeServerInstance returns the instance in entry 0 here.
  EXPECT_EQ(GetDdeServerInstance(-1), servers[0].get());
  servers[7]->Shutdown();
  EXPECT_EQ(GetDdeServerInstance(7), nullptr);
  ASSERT_TRUE(extra.Create(nullptr, APPCMD_CLIENTONLY, nullptr));
  // The slot freed by Shutdown is reused, so the late instance takes entry 7 instead of failing.
  EXPECT_EQ(extra.tableEntry(), 7);
}

TEST_F(DdeTest, InstanceTableIsSharedSafelyBetweenThreads) {
  // Twice the limit guarantees that exactly half the creates must fail.
  constexpr int kThreads = 2 * CDDEServer::kMaxInstances;
  std::barrier sync(kThreads);
  std::atomic<int> created{0};
  std::vector<int> entries(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CDDEServer server;
      // The first barrier releases all creates at once, so the table sees real contention.
      sync.arrive_and_wait();
      if (server.Create(nullptr, APPCMD_CLIENTONLY, nullptr)) ++created;
      entries[t] = server.tableEntry();
      sync.arrive_and_wait();  // everybody holds what they got before anyone lets go
    });
  }
  for (auto& t : threads) t.join();
  // Exactly the limit succeeds, and the failures keep entry -1. After -1 is removed, the set size
  // proves that no two threads got the same entry.
  EXPECT_EQ(created, CDDEServer::kMaxInstances);
  std::set<int> taken(entries.begin(), entries.end());
  taken.erase(-1);
  EXPECT_EQ(taken.size(), static_cast<size_t>(CDDEServer::kMaxInstances));
  // Every thread's server has been destroyed by join, so every entry must be free again.
  for (int n = 0; n < CDDEServer::kMaxInstances; ++n) EXPECT_EQ(GetDdeServerInstance(n), nullptr);
}

TEST_F(DdeTest, FrameworkSeesConnectsAndDisconnectsWhateverTheCallerFilters) {
  TestServer server;
  // These callback filter flags are passed in, yet the server still records the connection and
  // later drops it.
  ASSERT_TRUE(server.Create("Filtered", CBF_FAIL_CONNECTIONS | CBF_SKIP_CONNECT_CONFIRMS | CBF_SKIP_DISCONNECTS,
                            nullptr));
  ClientInstance client;
  auto conv = makeCounted<CDDEConv>(&client);
  ASSERT_TRUE(conv->Connect("Filtered", "Signal"));
  EXPECT_EQ(server.convList().size(), 1u);  // recorded from the connect confirmation
  EXPECT_FALSE(makeCounted<CDDEConv>(&client)->Connect("Filtered", "NoSuchTopic"));
  EXPECT_TRUE(conv->Disconnect());
  // The disconnect reaches the server only through its message pump, hence pumpUntil.
  EXPECT_TRUE(pumpUntil(server, [&] { return server.convList().size() == 0; }));
}

TEST_F(DdeTest, StringItemReadsPartnerDataOnlyWithinItsStatedLength) {
  struct Case {
    uint32_t fmt;
    std::vector<uint8_t> bytes;  // exactly as long as stated: no NUL beyond
    bool taken;
    const char* value;
  } cases[] = {
      {CF_TEXT, {'a', 'b', 'c'}, true, "abc"},
      {CF_TEXT, {'a', 0, 'c'}, true, "a"},
      {CF_TEXT, {}, true, ""},
      {CF_UNICODETEXT, {'a', 0, 'b', 0, 'c'}, true, "ab"},  // odd length: the last byte is no unit
      {CF_UNICODETEXT, {0xAC, 0x20, 'x', 0}, true, "\x80x"},  // the euro sign
      {CF_UNICODETEXT, {0x3A, 0x04}, true, "?"},              // no Windows-1252 character
      {2, {'a', 0}, false, "old"},
  };
  for (const auto& c : cases) {
    CDDEStringItem item;
    item.Create("Text", false);
    item.SetValue("old");
    // Exactly as large as stated, so that a read past the end is an overrun (ASan reports it).
    auto bytes = std::make_unique<uint8_t[]>(std::max<size_t>(c.bytes.size(), 1));
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.get());
    EXPECT_EQ(item.SetData(c.fmt, bytes.get(), static_cast<int>(c.bytes.size())), c.taken);
    // Rows: an embedded NUL ends the text ("a"); an odd UTF-16 length drops the last byte; U+20AC
    // becomes byte 0x80; U+043A, which has no Windows-1252 form, becomes "?"; format 2 is refused
    // and "old" stays.
    EXPECT_EQ(item.GetValue(), c.value) << c.fmt << " " << c.bytes.size();
  }
  CDDEStringItem readOnly;
  readOnly.Create("Fixed", true);
  // A read-only item refuses even well-formed CF_TEXT.
  EXPECT_FALSE(readOnly.SetData(CF_TEXT, "x", 2));
}

TEST_F(DdeTest, NumericItemParsesItsTextWithBaseZero) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"42", 42}, {"0x1F", 31}, {"017", 15}, {"-5", -5}, {"abc", 0}, {"", 0}, {"99999999999", 0x7FFFFFFF}};
  for (const auto& c : cases) {
    CDDENumericItem item;
    // Setting the text through the base class skips the numeric setter, so GetValue has to parse
    // it.
    item.CDDEStringItem::SetValue(c.text);
    EXPECT_EQ(item.GetValue(), c.value) << c.text;
  }
  CDDENumericItem item;
  // A fresh numeric item holds the text "0".
  EXPECT_EQ(item.CDDEStringItem::GetValue(), "0");
  item.SetValue(-12);
  EXPECT_EQ(item.CDDEStringItem::GetValue(), "-12");
}

TEST_F(DdeTest, WildConnectOffersOwnTopicsToOwnOrAnyServiceOnly) {
  TestServer server;
  ASSERT_TRUE(server.Create("Quill", 0, nullptr));
  CHSZ other(&server, "Other"), own(&server, "QUILL"), signal(&server, "signal"), none(&server, "none");
  auto pairsOf = [&](HSZ topic, HSZ service) {
    std::vector<std::string> names;
    // Dispatch is called directly with XTYP_WILDCONNECT, bypassing any DDE partner.
    HDDEDATA h = server.Dispatch(XTYP_WILDCONNECT, 0, nullptr, topic, service, nullptr, 0, 0);
    if (h == nullptr) return names;
    DWORD size = 0;
    const uint8_t* bytes = DdeAccessData(h, &size);
    // Reading stops at a null topic or at the end of the returned size, whichever comes first.
    for (DWORD at = 0; at + sizeof(HSZPAIR) <= size; at += sizeof(HSZPAIR)) {
      HSZPAIR pair;
      std::memcpy(&pair, bytes + at, sizeof pair);
      if (pair.hszTopic == nullptr) break;
      names.push_back(server.QueryString(pair.hszSvc) + "|" + server.QueryString(pair.hszTopic));
    }
    DdeFreeDataHandle(h);
    return names;
  };
  EXPECT_TRUE(pairsOf(nullptr, other).empty());
  // A null service and a null topic offer every topic. A service of "QUILL" matches "Quill"
  // regardless of case.
  EXPECT_EQ(pairsOf(nullptr, nullptr), (std::vector<std::string>{"Quill|System", "Quill|Signal"}));
  EXPECT_EQ(pairsOf(nullptr, own).size(), 2u);
  // The pair carries the topic string as asked ("signal"), not the stored name.
  EXPECT_EQ(pairsOf(signal, nullptr), (std::vector<std::string>{"Quill|signal"}));
  EXPECT_TRUE(pairsOf(none, nullptr).empty());
}

TEST_F(DdeTest, RequestWithFormatZeroIsAnsweredAsText) {
  TestServer server;
  ASSERT_TRUE(server.Create("Quill", 0, nullptr));
  CHSZ topic(&server, "Signal"), item(&server, "Result");
  HDDEDATA h = server.Dispatch(XTYP_REQUEST, 0, nullptr, topic, item, nullptr, 0, 0);
  ASSERT_NE(h, nullptr);
  char text[8] = "";
  // 2 bytes means "0" plus its terminating NUL, although format 0 was requested.
  EXPECT_EQ(DdeGetData(h, text, sizeof text, 0), 2u);
  EXPECT_STREQ(text, "0");
  DdeFreeDataHandle(h);
}

TEST_F(DdeTest, PokeOnConversationWithItselfIsAcknowledgedWithoutAdvising) {
  TestServer server;
  ASSERT_TRUE(server.Create("Self", 0, nullptr));
  auto conv = makeCounted<RecordingConv>(&server);
  ASSERT_TRUE(conv->Connect("Self", "Signal"));
  ASSERT_TRUE(conv->AdviseStart("Text"));
  EXPECT_TRUE(conv->Poke("Text", "poked"));
  server.Pump(0);
  // The conversation that poked receives no advise of its own poke, although the value changed.
  EXPECT_TRUE(conv->received.empty());
  EXPECT_EQ(server.text.GetValue(), "poked");
  server.text.SetValue("set");  // a change made by the program itself is advised
  server.text.SetValue("set");  // the same text again is no change
  server.text.SetValue("next");
  // Advises from the program's own SetValue calls are sent through the pump. The repeated "set"
  // adds nothing, so exactly two arrive.
  EXPECT_TRUE(pumpUntil(server, [&] { return conv->received.size() >= 2; }));
  EXPECT_EQ(conv->received, (std::vector<std::string>{"Text=set", "Text=next"}));
}

TEST_F(DdeTest, ProgramReachesItsOwnServiceThroughTheHelpers) {
  TestServer server;
  ASSERT_TRUE(server.Create("Own", 0x180000, nullptr));
  // The service is registered on this thread, so the lookup finds this very object.
  EXPECT_EQ(FindDdeServerByService("Own"), &server);
  std::string value;
  ASSERT_TRUE(DdeClientRequest("Own", "Signal", "Result", value));
  EXPECT_EQ(value, "0");
  EXPECT_TRUE(DdeClientExecute("Own", "Signal", "[value(4)]"));
  EXPECT_EQ(server.signal.result.GetValue(), 4);
  // The helpers connected to the service in this same instance, and the conversation stays cached
  // there.
  EXPECT_EQ(server.convCache().size(), 1u);  // the serving instance keeps the conversation
}

TEST_F(DdeTest, PartnerThatLeavesLosesItsAdviseLinks) {
  TestServer server;
  ASSERT_TRUE(server.Create("Links", 0, nullptr));
  ClientInstance client;
  auto conv = makeCounted<CDDEConv>(&client);
  ASSERT_TRUE(conv->Connect("Links", "Signal"));
  ASSERT_TRUE(conv->AdviseStart("Result"));
  ASSERT_TRUE(conv->AdviseStart("Text"));
  // Only one link is counted on Result, since Text has its own list.
  EXPECT_EQ(server.signal.result.adviseLinks().size(), 1u);
  EXPECT_FALSE(conv->AdviseStart("Missing"));
  // The failed AdviseStart leaves its error code on the client instance.
  EXPECT_EQ(client.lastDdeError(), DMLERR_NOTPROCESSED);
  ASSERT_TRUE(conv->AdviseStop("Text"));
  EXPECT_TRUE(server.text.adviseLinks().empty());
  ASSERT_TRUE(conv->AdviseStart("Text"));
  conv->Disconnect();
  // The server learns of the disconnect only by pumping. Dropping the conversation also removes
  // every advise link it held.
  EXPECT_TRUE(pumpUntil(server, [&] { return server.convList().size() == 0; }));
  EXPECT_TRUE(server.signal.result.adviseLinks().empty());
  EXPECT_TRUE(server.text.adviseLinks().empty());
}

// ---- A server and a client in two processes ----

TEST_F(DdeTest, SystemAndTopicListsReachAClientInAnotherProcess) {
  ChildServer child("Quill");
  ASSERT_TRUE(child.running());
  struct Case {
    const char* topic;
    const char* item;
    const char* text;
  } cases[] = {
      {"System", "Topics", "System\tSignal"},
      {"System", "SysItems", "TopicItemList\tFormats\tTopics\tSysItems"},
      {"Signal", "Formats", "TEXT\tUNICODETEXT"},
      {"Signal", "TopicItemList", "TopicItemList\tFormats\tResult\tExecutes\tText\tWide\tEmpty"},
  };
  for (const auto& c : cases) {
    std::string value;
    EXPECT_TRUE(DdeClientRequest("Quill", c.topic, c.item, value)) << c.topic << "!" << c.item;
    EXPECT_EQ(value, c.text);
  }
}

TEST_F(DdeTest, NumericItemIsAnsweredAsTextAndUnicodeTextOnly) {
  ChildServer child("Quill");
  ClientInstance client;
  auto conv = makeCounted<CDDEConv>(&client);
  ASSERT_TRUE(conv->Connect("Quill", "Signal"));
  std::vector<uint8_t> data;
  ASSERT_TRUE(conv->RequestData("Result", data, CF_TEXT));
  // CF_TEXT comes back NUL-terminated, and CF_UNICODETEXT as UTF-16 with a two-byte terminator.
  EXPECT_EQ(data, (std::vector<uint8_t>{'0', 0}));
  ASSERT_TRUE(conv->RequestData("Result", data, CF_UNICODETEXT));
  EXPECT_EQ(data, (std::vector<uint8_t>{'0', 0, 0, 0}));
  EXPECT_FALSE(conv->RequestData("Result", data, 2));
  EXPECT_EQ(client.lastDdeError(), 0x4009u);
}

TEST_F(DdeTest, AdviseDataArrivesOnChangeOnly) {
  ChildServer child("Quill");
  ClientInstance client;
  auto conv = makeCounted<RecordingConv>(&client);
  ASSERT_TRUE(conv->Connect("Quill", "Signal"));
  ASSERT_TRUE(conv->AdviseStart("Result"));
  // Advise data leaves the server before its answer to the execute, so it has arrived by the
  // time Execute returns.
  for (const char* command : {"[value(5)]", "[value(5)]", "[value(6)]", "[value(6)]"})
    ASSERT_TRUE(conv->Execute(command)) << command;
  // Repeating a value is no change, so four executes produce two advises.
  EXPECT_EQ(conv->received, (std::vector<std::string>{"Result=5", "Result=6"}));
}

TEST_F(DdeTest, ServerRestartedBetweenTwoRequestsIsReachedAgain) {
  ChildServer child("Quill");
  ClientInstance client;
  std::string value;
  ASSERT_TRUE(DdeClientRequest("Quill", "Signal", "Result", value));
  // With a ClientInstance on this thread, the helper keeps its conversation in that instance's
  // cache.
  EXPECT_EQ(client.convCache().size(), 1u);
  child.stop();
  child.start("Quill");
  value.clear();
  // The cached conversation points at the killed child. The request must still reach the new
  // server.
  EXPECT_TRUE(DdeClientRequest("Quill", "Signal", "Result", value));
  EXPECT_EQ(value, "0");
  // The stale conversation was replaced, not added beside a new one.
  EXPECT_EQ(client.convCache().size(), 1u);
}

TEST_F(DdeTest, ExecuteAfterFailedConnectRunsExactlyOnce) {
  ClientInstance client;
  EXPECT_FALSE(DdeClientExecute("Quill", "Signal", "[value(1)]"));
  EXPECT_EQ(client.lastDdeError(), DMLERR_NO_CONV_ESTABLISHED);
  ChildServer child("Quill");
  EXPECT_TRUE(DdeClientExecute("Quill", "Signal", "[value(1)]"));
  // A failed connect made straight through the instance leaves its code unread there; the
  // next execute on the cached conversation must not take it for its own.
  CHSZ service(&client, "Nobody"), topic(&client, "Signal");
  // Calling DdeConnect directly bypasses the helpers, so only the instance records this failure.
  EXPECT_EQ(DdeConnect(client.instance(), service, topic, nullptr), nullptr);
  EXPECT_TRUE(DdeClientExecute("Quill", "Signal", "[value(2)]"));
  std::string count;
  ASSERT_TRUE(DdeClientRequest("Quill", "Signal", "Executes", count));
  // A count of 2 shows that neither successful execute was sent twice.
  EXPECT_EQ(count, "2");
}

TEST_F(DdeTest, RefusalsOnLiveConversationAreReportedAndNotSentAgain) {
  ChildServer child("Quill");
  ClientInstance client;
  std::string value = "kept";
  EXPECT_FALSE(DdeClientRequest("Quill", "Signal", "Missing", value));
  EXPECT_EQ(client.lastDdeError(), DMLERR_NOTPROCESSED);
  // A refused request leaves the caller's string untouched.
  EXPECT_EQ(value, "kept");
  EXPECT_TRUE(DdeClientExecute("Quill", "Signal", "[value(2)]"));
  // Clearing the code makes sure the next check sees only the error from "bogus".
  client.setLastDdeError(0);
  EXPECT_FALSE(DdeClientExecute("Quill", "Signal", "bogus"));
  EXPECT_EQ(client.lastDdeError(), DMLERR_NOTPROCESSED);
  std::string count, result;
  ASSERT_TRUE(DdeClientRequest("Quill", "Signal", "Executes", count));
  ASSERT_TRUE(DdeClientRequest("Quill", "Signal", "Result", result));
  EXPECT_EQ(count, "2");
  // Both executes were counted, even the refused "bogus", while Result keeps 2 from the accepted
  // one.
  EXPECT_EQ(result, "2");
  EXPECT_EQ(client.convCache().size(), 1u);  // the refusal did not cost the conversation
  // An answer without any data fails the request but not the conversation.
  const HCONV cached = client.convCache().Find("Quill", "Signal")->GetConv();
  EXPECT_FALSE(DdeClientRequest("Quill", "Signal", "Empty", value));
  ASSERT_EQ(client.convCache().size(), 1u);
  // The conversation handle is unchanged, so the empty answer did not lead to a reconnect.
  EXPECT_EQ(client.convCache().Find("Quill", "Signal")->GetConv(), cached);
}

TEST_F(DdeTest, CachedConversationIsReusedAndKeyedExactly) {
  ChildServer child("Quill");
  ClientInstance client;
  std::string value;
  ASSERT_TRUE(DdeClientRequest("Quill", "Signal", "Result", value));
  ASSERT_TRUE(DdeClientPoke("Quill", "Signal", "Text", "abc"));
  ASSERT_TRUE(DdeClientRequest("Quill", "Signal", "Text", value));
  EXPECT_EQ(value, "abc");
  EXPECT_EQ(client.convCache().size(), 1u);
  EXPECT_EQ(client.convList().size(), 1u);
  ASSERT_TRUE(DdeClientRequest("QUILL", "Signal", "Result", value));
  // The cache key is exact, so "QUILL" opens a second conversation even though the server ignores
  // case.
  EXPECT_EQ(client.convCache().size(), 2u);
}

TEST_F(DdeTest, PokeFallsBackToUnicodeTextAndIsRefusedForReadOnlyItems) {
  ChildServer child("Quill");
  std::string value;
  // The literal is split because "\xDFe" would otherwise be read as one longer hex escape.
  EXPECT_TRUE(DdeClientPoke("Quill", "Signal", "Wide", "Gr\xFC\xDF" "e"));
  ASSERT_TRUE(DdeClientRequest("Quill", "Signal", "Wide", value));
  // The item accepts only UTF-16, so the request returning the same bytes shows that the poke fell
  // back and converted both ways.
  EXPECT_EQ(value, "Gr\xFC\xDF" "e");
  // Executes is read-only, and Missing does not exist, so both pokes fail.
  EXPECT_FALSE(DdeClientPoke("Quill", "Signal", "Executes", "7"));
  EXPECT_FALSE(DdeClientPoke("Quill", "Signal", "Missing", "7"));
}

TEST_F(DdeTest, TemporaryInstanceLeavesNothingBehind) {
  ChildServer child("Quill");
  std::string value;
  EXPECT_TRUE(DdeClientRequest("Quill", "Signal", "Result", value));
  EXPECT_TRUE(DdeClientExecute("Quill", "Signal", "[value(3)]"));
  EXPECT_FALSE(DdeClientRequest("Quill", "Nowhere", "Result", value));
  // No ClientInstance exists here, so every helper call, even the failed one, must release the
  // instance it set up.
  EXPECT_EQ(GetDdeServerInstance(-1), nullptr);
  for (int n = 0; n < CDDEServer::kMaxInstances; ++n) EXPECT_EQ(GetDdeServerInstance(n), nullptr);
}

TEST_F(DdeTest, HelpersUseOnlyTheCallingThreadsInstances) {
  std::promise<void> ready;
  std::atomic<bool> done{false};
  // 99 makes the final check fail if the thread never stores its size.
  size_t otherCache = 99;
  std::thread other([&] {
    TestServer server;
    EXPECT_TRUE(server.Create("Elsewhere", 0, nullptr));
    ready.set_value();
    while (!done) server.Pump(10);
    otherCache = server.convCache().size();
  });
  ready.get_future().wait();
  // The service lives on another thread's instance, which this thread's lookup does not see.
  EXPECT_EQ(FindDdeServerByService("Elsewhere"), nullptr);
  std::string value;
  EXPECT_TRUE(DdeClientRequest("Elsewhere", "Signal", "Result", value));
  EXPECT_EQ(value, "0");
  EXPECT_TRUE(DdeClientPoke("Elsewhere", "Signal", "Text", "x"));
  done = true;
  other.join();
  // The helpers never used the other thread's instance, so its cache stays empty.
  EXPECT_EQ(otherCache, 0u);
}

TEST_F(DdeTest, EnumerationListsEachServiceOnceAndItsTopics) {
  ChildServer child("Quill");
  ClientInstance client;
  std::vector<std::string> services, topics;
  EXPECT_EQ(EnumDdeServices(services), 1);
  EXPECT_EQ(services, std::vector<std::string>{"Quill"});
  EXPECT_EQ(EnumDdeTopics("Quill", topics), 2);
  EXPECT_EQ(topics, (std::vector<std::string>{"System", "Signal"}));
  // Enumerating an unknown service yields no topics.
  EXPECT_EQ(EnumDdeTopics("Nobody", topics), 0);
}

}  // namespace
