/*
 * Runs a DDE server instance and routes each callback of that instance to the object that owns it.
 * Create takes a free entry in a process-wide instance table and registers the callback generated
 * for that index, which DispatchDdeCallback maps back to the server under the table's lock.
 * Dispatch does conversation bookkeeping itself and sends data transactions through
 * HandleTransaction. HandleTransaction turns string handles into names and reaches the CDDETopic
 * found by FindTopic, or the client conversation in the case of advise data. Shutdown undoes
 * Create in order: conversations, topics, service name, instance, then the table entry.
 */
#include "foundation/dde_server.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/crit_sect_guard.h"
#include "foundation/dde_client.h"
#include "foundation/text_utils.h"
#include "platform/text.h"

using namespace platform::dde;

namespace {

// The instance table: how a callback, which carries no object, finds its server. One for the
// process; servers of several threads take and free entries, so every access holds the lock.
struct InstanceTable {
  CCriticalSection lock;
  // Index i belongs to callback slot i; a null entry is free.
  std::array<CDDEServer*, CDDEServer::kMaxInstances> entries{};
};

// A function-local static, built on first use whatever the order of static initialization.
InstanceTable& instanceTable() {
  static InstanceTable table;
  return table;
}

// Twenty callback functions, one for each entry of the instance table.
template <int N>
HDDEDATA DdeCallbackSlot(UINT type, UINT fmt, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data, ULONG_PTR data1,
                         ULONG_PTR data2) {
  // N is fixed at compile time, so each slot knows its entry without a context pointer.
  return DispatchDdeCallback(N, type, fmt, conv, hsz1, hsz2, data, data1, data2);
}

template <int... N>
constexpr std::array<PFNCALLBACK, sizeof...(N)> makeSlots(std::integer_sequence<int, N...>) {
  return {&DdeCallbackSlot<N>...};
}

// One slot per entry, so kCallbackSlots[i] always pairs with entries[i].
constexpr auto kCallbackSlots = makeSlots(std::make_integer_sequence<int, CDDEServer::kMaxInstances>());

// Everything the framework itself must see, whatever the caller asks to filter: connects,
// connect confirmations and disconnects.
constexpr uint32_t kCallbackFilterMask = 0xFFDBDFFF;

// The bytes of a data handle, when there are any to read.
struct AccessedData {
  // Access in the constructor is undone in the destructor, so every return path of a handler
  // unaccesses the handle; a null handle gives no bytes.
  explicit AccessedData(HDDEDATA h) : handle(h) { bytes = h ? DdeAccessData(h, &size) : nullptr; }
  ~AccessedData() {
    if (bytes != nullptr) DdeUnaccessData(handle);
  }
  AccessedData(const AccessedData&) = delete;
  AccessedData& operator=(const AccessedData&) = delete;
  // The size must fit an int, the length type the handlers take.
  bool readable() const { return IsValidBuffer(bytes, static_cast<int>(size), false) && size <= 0x7FFFFFFF; }
  int length() const { return static_cast<int>(size); }
  HDDEDATA handle;
  const uint8_t* bytes = nullptr;
  DWORD size = 0;
};

HDDEDATA flag(uintptr_t v) { return reinterpret_cast<HDDEDATA>(v); }

}  // namespace

bool CDDETopicList::contains(const CDDETopic* topic) const {
  return std::find(topics_.begin(), topics_.end(), topic) != topics_.end();
}

void CDDETopicList::remove(const CDDETopic* topic) { std::erase(topics_, topic); }

// An n at or past kMaxInstances gives null; a negative n means the first server the calling thread
// created.
CDDEServer* GetDdeServerInstance(int n) {
  InstanceTable& table = instanceTable();
  CCritSectGuard guard(&table.lock, true);
  if (n >= CDDEServer::kMaxInstances) return nullptr;
  if (n >= 0) return table.entries[n];
  const uint32_t self = currentThreadId();
  for (CDDEServer* server : table.entries)
    if (server != nullptr && server->creatingThread() == self) return server;
  return nullptr;
}

CDDEServer* FindDdeServerByService(const char* service) {
  // Only the calling thread's servers are looked at, and only under the lock: a server of
  // another thread answers only on that thread, and that thread may end it at any moment.
  InstanceTable& table = instanceTable();
  CCritSectGuard guard(&table.lock, true);
  const uint32_t self = currentThreadId();
  CDDEServer* first = nullptr;
  for (CDDEServer* server : table.entries) {
    if (server == nullptr || server->creatingThread() != self) continue;
    if (service != nullptr && server->serviceName() == service) return server;
    if (first == nullptr) first = server;
  }
  return first;
}

// If Shutdown has freed the entry in the meantime, the callback answers null.
HDDEDATA DispatchDdeCallback(int n, uint32_t type, uint32_t fmt, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                             uintptr_t data1, uintptr_t data2) {
  CDDEServer* server = GetDdeServerInstance(n);
  if (server == nullptr) return nullptr;
  return server->Dispatch(type, fmt, conv, hsz1, hsz2, data, data1, data2);
}

// ---- CDDEServer ----

CDDEServer::CDDEServer() = default;

CDDEServer::~CDDEServer() {
  Shutdown();
  // Topics added while the server was not running outlive it in their creator's hands; they
  // must not point back at it.
  while (!topics_.topics().empty()) CDDEServer::RemoveTopic(topics_.topics().back());
}

// Fails when the server is already running or when all kMaxInstances entries are taken.
bool CDDEServer::Create(const char* service, uint32_t afCmd, uint32_t* instanceOut) {
  if (running_) return false;
  InstanceTable& table = instanceTable();
  {
    // Other threads look at the creating thread of every entry they find, under this lock, so
    // it is set before the entry is published.
    CCritSectGuard guard(&table.lock, true);
    auto free = std::find(table.entries.begin(), table.entries.end(), nullptr);
    if (free == table.entries.end()) return false;
    threadId_ = currentThreadId();
    *free = this;
    entry_ = static_cast<int>(free - table.entries.begin());
  }
  DWORD instance = 0;
  // On failure the entry is given back so that another server can take it.
  if (DdeInitializeA(&instance, kCallbackSlots[entry_], afCmd & kCallbackFilterMask, 0) != DMLERR_NO_ERROR) {
    CCritSectGuard guard(&table.lock, true);
    table.entries[entry_] = nullptr;
    entry_ = -1;
    return false;
  }
  instance_ = instance;
  if (instanceOut != nullptr) *instanceOut = instance;
  // The service is kept as text for FindDdeServerByService and as a handle for name service and
  // wildcard matching.
  if (service != nullptr) {
    serviceName_ = service;
    service_.Set(this, service);
    DdeNameService(instance_, service_, nullptr, DNS_REGISTER);
  }
  // Each server exposes a System topic that holds the Topics and SysItems items.
  systemTopic_.Create("System");
  AddTopic(&systemTopic_);
  topicsItem_.Create("Topics", false);
  sysItemsItem_.Create("SysItems", false);
  systemTopic_.AddItem(&topicsItem_);
  systemTopic_.AddItem(&sysItemsItem_);
  running_ = true;
  // OnCreated decides the result, though the instance is running either way.
  return OnCreated();
}

// Conversations end while the instance still exists, and the table entry is freed last, so
// callbacks raised during DdeUninitialize still reach this server.
void CDDEServer::Shutdown() {
  if (!running_) return;
  cache_.Clear();
  convs_.DisconnectAll();
  while (!topics_.topics().empty()) RemoveTopic(topics_.topics().back());
  if (service_.handle() != nullptr) DdeNameService(instance_, service_, nullptr, DNS_UNREGISTER);
  service_.Free();
  DdeUninitialize(instance_);
  instance_ = 0;
  running_ = false;
  InstanceTable& table = instanceTable();
  CCritSectGuard guard(&table.lock, true);
  if (entry_ >= 0) table.entries[entry_] = nullptr;
  entry_ = -1;
}

// Returns the current code even when it is zero; lastError_ keeps only non-zero ones.
uint32_t CDDEServer::GetLastError() {
  const uint32_t code = DdeGetLastError(instance_);
  if (code != 0) lastError_ = code;
  return code;
}

HDDEDATA CDDEServer::OnOtherTransaction(uint32_t, uint32_t, HCONV, HSZ, HSZ, HDDEDATA, uintptr_t, uintptr_t) {
  return nullptr;
}

bool CDDEServer::Request(uint32_t fmt, const char* topic, const char* item, const void** data, int* len) {
  CDDETopic* t = FindTopic(topic);
  return t != nullptr && t->Request(fmt, item, data, len);
}

bool CDDEServer::Poke(uint32_t fmt, const char* topic, const char* item, const void* data, int len) {
  CDDETopic* t = FindTopic(topic);
  return t != nullptr && t->Poke(fmt, item, data, len);
}

bool CDDEServer::AdviseData(uint32_t fmt, HCONV conv, const char* topic, const char* item, const void* data,
                            int len) {
  // Advise data arrives on conversations this instance opened as a client; the topic is the
  // partner's, so it is not looked up among our own.
  CDDEConv* c = convs_.Find(conv);
  return c != nullptr && c->OnAdviseData(fmt, topic, item, data, len);
}

bool CDDEServer::Execute(const char* topic, uint32_t fmt, const void* data, int len) {
  CDDETopic* t = FindTopic(topic);
  return t != nullptr && t->Execute(fmt, data, len);
}

// A topic belongs to one server at a time: another server's claim is removed first, and re-adding
// a topic that is already listed only resets its back pointer.
bool CDDEServer::AddTopic(CDDETopic* topic) {
  if (topic == nullptr) return false;
  if (!topics_.contains(topic)) {
    if (topic->server_ != nullptr && topic->server_ != this) topic->server_->RemoveTopic(topic);
    topics_.add(topic);
  }
  topic->server_ = this;
  return true;
}

// Clearing the back pointer stops NotifyChanged on the topic's items from posting.
bool CDDEServer::RemoveTopic(CDDETopic* topic) {
  if (topic == nullptr || !topics_.contains(topic)) return false;
  topics_.remove(topic);
  topic->server_ = nullptr;
  return true;
}

bool CDDEServer::AdviseStart(uint32_t fmt, HCONV conv, const char* topic, const char* item) {
  CDDETopic* t = FindTopic(topic);
  return t != nullptr && t->AdviseStart(fmt, conv, item);
}

bool CDDEServer::AdviseStop(HCONV conv, const char* topic, const char* item) {
  CDDETopic* t = FindTopic(topic);
  return t != nullptr && t->AdviseStop(conv, item);
}

void CDDEServer::PostAdvise(CDDETopic* topic, CDDEItem* item) {
  if (topic == nullptr || item == nullptr || !running_) return;
  if (currentThreadId() != threadId_) return;  // the instance is this thread's alone
  CHSZ hszTopic(this, topic->name().c_str());
  CHSZ hszItem(this, item->name().c_str());
  DdePostAdvise(instance_, hszTopic, hszItem);
}

// Matches without regard to case under Windows-1252 rules; the first match in list order wins.
CDDETopic* CDDEServer::FindTopic(const char* name) {
  if (name == nullptr) return nullptr;
  for (CDDETopic* topic : topics_.topics())
    if (platform::equalsNoCase1252(topic->name(), name)) return topic;
  return nullptr;
}

// Measures first, then fills a buffer one longer for the terminator and trims it: a length of 6
// allocates 7 and resizes to 6. Failures return the markers "<null>" and "<error>", which then act
// as names.
std::string CDDEServer::QueryString(HSZ hsz) const {
  const DWORD length = DdeQueryStringA(instance_, hsz, nullptr, 0, CP_WINANSI);
  if (length == 0) return "<null>";
  std::string text(length + 1, '\0');
  if (DdeQueryStringA(instance_, hsz, text.data(), length + 1, CP_WINANSI) == 0) return "<error>";
  text.resize(length);
  return text;
}

// Both Pump and pumpFd return -1 while the server is not running.
int CDDEServer::Pump(int timeoutMs) { return running_ ? DdePump(instance_, timeoutMs) : -1; }

int CDDEServer::pumpFd() const { return running_ ? DdeGetPumpFd(instance_) : -1; }

// ---- Callbacks ----

HDDEDATA CDDEServer::Dispatch(uint32_t type, uint32_t fmt, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                              uintptr_t data1, uintptr_t data2) {
  // A transaction without a format is handled as CF_TEXT.
  if ((fmt & 0xFFFF) == 0) fmt = CF_TEXT;
  switch (type & 0xFFFF) {
    case XTYP_CONNECT:
    case XTYP_ADVSTART:
    case XTYP_ADVREQ:
    case XTYP_REQUEST:
    case XTYP_ADVDATA:
    case XTYP_EXECUTE:
    case XTYP_POKE:
    case XTYP_ADVSTOP: {
      HDDEDATA result = nullptr;
      // A data transaction the handlers decline falls through to OnOtherTransaction.
      if (HandleTransaction(type, fmt, conv, hsz1, hsz2, data, &result)) return result;
      break;
    }
    case XTYP_WILDCONNECT:
      // A wildcard connect aimed at another service gets no pairs; a null service matches this
      // one.
      if (hsz2 != nullptr && DdeCmpStringHandles(hsz2, service_) != 0) return nullptr;
      return BuildServiceTopicPairs(hsz1);
    case XTYP_CONNECT_CONFIRM:
      // The list's reference keeps the new conversation alive once the temporary from makeCounted
      // is gone.
      convs_.Add(makeCounted<CDDEConv>(this, conv, hsz1).get());
      return nullptr;
    case XTYP_DISCONNECT:
      onDisconnect(conv);
      return nullptr;
    default:
      break;
  }
  return OnOtherTransaction(type, fmt, conv, hsz1, hsz2, data, data1, data2);
}

// Info is read before DisconnectHandle, while the handle is still valid, and GetLastError takes
// any error the query raised. Only listed conversations that had an advise loop have links to
// clean up.
void CDDEServer::onDisconnect(HCONV conv) {
  CONVINFO info{};
  info.cb = sizeof info;
  DdeQueryConvInfo(conv, QID_SYNC, &info);
  GetLastError();
  if (!convs_.DisconnectHandle(conv) || (info.wStatus & ST_ADVISE) == 0) return;
  CDDETopic* topic = FindTopic(QueryString(info.hszTopic).c_str());
  if (topic == nullptr) return;
  // With a known item only that item's link is removed; otherwise each item with links drops this
  // conversation.
  if (info.hszItem != nullptr) {
    if (CDDEItem* item = topic->FindItem(QueryString(info.hszItem).c_str())) item->RemoveAdviseLink(conv);
    return;
  }
  for (CDDEItem* item : topic->itemList().items())
    if (!item->adviseLinks().empty()) item->RemoveAdviseLink(conv);
}

// Returning false passes the transaction on to OnOtherTransaction; returning true makes *result
// the answer, even when it is null.
bool CDDEServer::HandleTransaction(uint32_t type, uint32_t fmt, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                                   HDDEDATA* result) {
  // hsz1 names the topic in every case here, and hsz2 names the item where one is used.
  const std::string topic = QueryString(hsz1);
  *result = nullptr;
  switch (type & 0xFFFF) {
    case XTYP_EXECUTE: {
      AccessedData bytes(data);
      if (bytes.readable() && Execute(topic.c_str(), fmt, bytes.bytes, bytes.length())) {
        *result = flag(DDE_FACK);
        return true;
      }
      return false;
    }
    case XTYP_CONNECT:
      // Accepting a connect only requires the topic to exist.
      if (FindTopic(topic.c_str()) == nullptr) return false;
      *result = flag(1);
      return true;
    case XTYP_ADVSTART:
      if (!AdviseStart(fmt, conv, topic.c_str(), QueryString(hsz2).c_str())) return false;
      *result = flag(1);
      return true;
    case XTYP_REQUEST:
    case XTYP_ADVREQ: {
      const void* bytes = nullptr;
      int length = 0;
      // DdeCreateDataHandle copies the bytes, so pointers from DdeTextForms::answer need only last
      // through this call.
      if (!Request(fmt, topic.c_str(), QueryString(hsz2).c_str(), &bytes, &length) || length < 0) return false;
      *result = DdeCreateDataHandle(instance_, bytes, static_cast<DWORD>(length), 0, hsz2, fmt, 0);
      return true;
    }
    // Always claimed as handled; it is acknowledged only when a client conversation accepts it,
    // and otherwise the null result tells the partner no.
    case XTYP_ADVDATA: {
      AccessedData bytes(data);
      if (bytes.readable() &&
          AdviseData(fmt, conv, topic.c_str(), QueryString(hsz2).c_str(), bytes.bytes, bytes.length()))
        *result = flag(DDE_FACK);
      return true;
    }
    case XTYP_POKE: {
      AccessedData bytes(data);
      if (!bytes.readable() || !Poke(fmt, topic.c_str(), QueryString(hsz2).c_str(), bytes.bytes, bytes.length()))
        return false;
      // The poked item's other clients hear of the new value; a conversation of the instance
      // with itself does not advise itself.
      CONVINFO info{};
      info.cb = sizeof info;
      if (DdeQueryConvInfo(conv, QID_SYNC, &info) != 0 && (info.wStatus & ST_ISSELF) == 0)
        DdePostAdvise(instance_, hsz1, hsz2);
      *result = flag(DDE_FACK);
      return true;
    }
    case XTYP_ADVSTOP:
      if (!AdviseStop(conv, topic.c_str(), QueryString(hsz2).c_str())) return false;
      *result = flag(1);
      return true;
    default:
      return false;
  }
}

// A named topic gives one pair if it exists, and no name lists every topic. A null pair ends the
// list, so two topics give three pairs and a size of 3 * sizeof(HSZPAIR).
HDDEDATA CDDEServer::BuildServiceTopicPairs(HSZ hsz1) {
  std::vector<HSZPAIR> pairs;
  if (hsz1 != nullptr) {
    if (FindTopic(QueryString(hsz1).c_str()) == nullptr) return nullptr;
    pairs.push_back({service_, hsz1});
  } else {
    for (const CDDETopic* topic : topics_.topics())
      pairs.push_back({DdeCreateStringHandleA(instance_, serviceName_.c_str(), CP_WINANSI),
                       DdeCreateStringHandleA(instance_, topic->name().c_str(), CP_WINANSI)});
    if (pairs.empty()) return nullptr;
  }
  pairs.push_back({nullptr, nullptr});
  const DWORD size = static_cast<DWORD>(sizeof(HSZPAIR) * pairs.size());
  HDDEDATA h = DdeCreateDataHandle(instance_, nullptr, size, 0, nullptr, 0, 0);
  // The handle is created empty and filled in place; a null size pointer skips reporting the
  // length.
  if (uint8_t* bytes = DdeAccessData(h, nullptr)) {
    std::memcpy(bytes, pairs.data(), size);
    DdeUnaccessData(h);
  }
  return h;
}
