/*
 * Keeps OPC automation connections, one for each calling thread, server and node, and serves item
 * reads and writes through them. COpcClient maps a key made of the thread id, server and node to a
 * COpcServerConnection, which it makes and connects on first use. callWithReconnect runs each read
 * or write on that connection, and while the server stays away it tries to reconnect at most once
 * per interval. A connection holds the server object, its groups collection, one group and that
 * group's items, plus a Shared block with the item cache and a critical section that a subscribed
 * COpcGroupEventHandler fills from data changes. Errors are kept as an HRESULT and a text on the
 * connection and copied to the client when a call fails, and free helpers turn variant types,
 * qualities and HRESULTs into text.
 */
#include "expr/opc_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "foundation/com_registry.h"
#include "foundation/date_time.h"
#include "foundation/list_utils.h"
#include "foundation/number_utils.h"
#include "foundation/reg_pattern.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/locale.h"
#include "platform/shell.h"

namespace expr {
namespace {

using namespace opcauto;
using platform::ComError;
using platform::S_OK;

constexpr int32_t kSystemDefaultLocale = 2048;
// Given for any array value in place of its elements.
constexpr char kArrayText[] = "?ARRAY?";
// Name of the fallback group: it is added when an unnamed group cannot be, or fetched when that
// add is refused as well.
constexpr char kClientGroup[] = "ClientGroup";

// Client handles are unique in the process, so an event that a group raised for an item of an
// earlier connection never matches an item of a later one.
std::atomic<int32_t> clientHandleCounter{0};

// Turns a failed HRESULT into a ComError, so each connection method can record every failing step
// in one catch; success codes pass through.
void check(HRESULT hr) {
  if (platform::failed(hr)) throw ComError(hr);
}

// An item value as text. Data changes and synchronous reads both give "." as the decimal
// separator, whatever the user's locale: the conversion takes the locale's separator, which is
// then replaced. S_OK, or the failed conversion's result.
HRESULT itemValueText(const OpcVariant& value, std::string& out) {
  if (value.isArray()) {
    out = kArrayText;
    return S_OK;
  }
  const std::string separator = platform::userLocale().decimalSeparator;
  const HRESULT hr = VariantToText(value, separator, out);
  // A failed conversion, a string item, and a locale whose separator is empty or already "." keep
  // the text as converted; only numbers are rewritten.
  if (hr != S_OK || value.vt == VT_BSTR || separator.empty() || separator == ".") return hr;
  // Replaces each occurrence and moves past the "." just written; e.g. separator "," turns "3,5"
  // into "3.5".
  for (size_t at = 0; (at = out.find(separator, at)) != std::string::npos; ++at) out.replace(at, separator.size(), ".");
  return S_OK;
}

// A server's UTC time stamp as local time; the current local time for a server that gave none.
COleDateTime localStamp(double utc, int firstYear) {
  const COleDateTime stamp(utc);
  // A stamp before firstYear, such as the 0.0 of a server that sent none, falls back to the
  // current local time.
  if (stamp.isValid() && stamp.GetYear() >= firstYear) return UtcToLocalTime(stamp);
  return COleDateTime::GetCurrentTime();
}

// Receives the data changes of one connection's group; the handler object is the sink that the
// group's connection point holds.
class COpcGroupEventHandler final : public platform::ComObject, public DIOPCGroupEvent {
 public:
  // Holds the shared block rather than the connection, so the cache and its section stay alive as
  // long as anything holds this sink.
  explicit COpcGroupEventHandler(std::shared_ptr<COpcServerConnection::Shared> connection)
      : connection_(std::move(connection)) {}

  // Only reports whether the interface is supported; the pointer for the event interface comes
  // from customInterface.
  HRESULT QueryInterface(const platform::Guid& iid) override {
    return iid == DIID_DIOPCGroupEvent || iid == platform::IID_IDispatch || iid == platform::IID_IUnknown
               ? S_OK
               : platform::E_NOINTERFACE;
  }
  HRESULT Invoke(int32_t, std::span<const platform::Variant>, platform::Variant&) override {
    // Calls through IDispatch by ID are refused; events come only through the DIOPCGroupEvent
    // methods.
    return platform::DISP_E_MEMBERNOTFOUND;
  }
  void* customInterface(const platform::Guid& iid) override {
    return iid == DIID_DIOPCGroupEvent ? static_cast<DIOPCGroupEvent*>(this) : nullptr;
  }

  HRESULT DataChange(int32_t, int32_t numItems, std::span<const int32_t> clientHandles,
                     std::span<const OpcVariant> itemValues, std::span<const int32_t> qualities,
                     std::span<const double> timestamps) override {
    // Stamped before the lock is taken, so a data change counts as a sign of life for knownAlive
    // even while a reader holds the section.
    connection_->lastHeard.store(platform::tickCount(), std::memory_order_relaxed);
    CCritSectGuard guard(&connection_->section, true);
    // The shortest of numItems and the arrays, so unequal arrays or a negative count never index
    // out of range; e.g. numItems 5 with 4 handles handles 4 items.
    const size_t count = std::min({static_cast<size_t>(std::max(numItems, 0)), clientHandles.size(),
                                   itemValues.size(), qualities.size(), timestamps.size()});
    for (size_t i = 0; i < count; ++i) {
      COpcItemValue* item = connection_->items.FindByClientHandle(clientHandles[i]);
      // Handles of items no longer cached, or from an earlier connection, are skipped.
      if (item == nullptr) continue;
      std::string text;
      // A value that cannot be made into text leaves the cached value, stamp and quality as they
      // were.
      if (itemValueText(itemValues[i], text) != S_OK) continue;
      item->value = std::move(text);
      item->timestamp = localStamp(timestamps[i], 1900);
      item->quality = qualities[i];
    }
    return S_OK;
  }
  HRESULT AsyncReadComplete(int32_t, int32_t, std::span<const int32_t>, std::span<const OpcVariant>,
                            std::span<const int32_t>, std::span<const double>, std::span<const HRESULT>) override {
    // No asynchronous reads, writes or cancels are started here; their completions are
    // acknowledged and ignored.
    return S_OK;
  }
  HRESULT AsyncWriteComplete(int32_t, int32_t, std::span<const int32_t>, std::span<const HRESULT>) override {
    return S_OK;
  }
  HRESULT AsyncCancelComplete(int32_t) override { return S_OK; }

 private:
  const std::shared_ptr<COpcServerConnection::Shared> connection_;
};

std::string hex8(uint32_t value) {
  char text[16];
  // Eight upper-case hex digits with leading zeros; e.g. 255 gives "000000FF".
  std::snprintf(text, sizeof text, "%08" PRIX32, value);
  return text;
}

}  // namespace

// ---- Item values ----

COpcItemValue* COpcItemValues::Lookup(const std::string& itemId) {
  // Exact match on the ID the caller used when the item was added.
  const auto found = map_.find(itemId);
  return found != map_.end() ? &found->second : nullptr;
}

COpcItemValue* COpcItemValues::FindByClientHandle(int32_t clientHandle) {
  // A linear scan, so each item in an event costs one pass over the cache.
  for (auto& [id, value] : map_)
    if (value.clientHandle == clientHandle) return &value;
  return nullptr;
}

// ---- Connection ----

COpcServerConnection::COpcServerConnection(std::string server, std::string node, int32_t updateRate)
    : server_(std::move(server)), node_(std::move(node)), updateRate_(updateRate) {}

// Unsubscribes the sink and empties the shared cache before the members are destroyed.
COpcServerConnection::~COpcServerConnection() { Disconnect(); }

// Connected only while all four objects are held; a failed Connect clears the group, so a
// half-made connection counts as not connected.
bool COpcServerConnection::IsConnected() const { return opcServer_ && opcGroups_ && opcGroup_ && opcItems_; }

void COpcServerConnection::ClearError() {
  lastHresult_ = 0;
  lastErrorText_.clear();
}

size_t COpcServerConnection::cachedItemCount() {
  // Locked because the event handler changes the cache from another thread.
  CCritSectGuard guard(&shared_->section, true);
  return shared_->items.GetCount();
}

void COpcServerConnection::record(const ComError& error) {
  // Only the first failure since the last ClearError is kept: a negative lastHresult_ means one is
  // already stored.
  if (lastHresult_ >= 0) {
    lastHresult_ = error.Error();
    lastErrorText_ = ComErrorMessage(error.Error());
  }
  // An unavailable RPC server drops the whole connection, so the next call goes through a
  // reconnect.
  if (error.Error() == RPC_S_SERVER_UNAVAILABLE) Disconnect();
}

bool COpcServerConnection::reconnectDue(uint32_t now) const {
  // Unsigned subtraction keeps this right across tick wrap; e.g. last try 0xFFFFFF00 and now 0x100
  // give 0x200 elapsed.
  return !lastFailedReconnect_ || now - *lastFailedReconnect_ >= kReconnectIntervalMs;
}

bool COpcServerConnection::Reconnect() {
  // Success clears the failure stamp, so a later failure may reconnect at once; a failure stamps
  // now, and reconnectDue then waits out the interval.
  if (ConnectQuietly()) {
    lastFailedReconnect_.reset();
    return true;
  }
  lastFailedReconnect_ = platform::tickCount();
  return false;
}

bool COpcServerConnection::knownAlive() {
  // Three update periods, at least kMinQuietMs, worked out in 64 bits so a large rate cannot
  // overflow; e.g. an updateRate_ of 500 gives 1500 unless the minimum is larger.
  const uint32_t quiet = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{3} * updateRate_, kMinQuietMs, INT32_MAX));
  if (platform::tickCount() - shared_->lastHeard.load(std::memory_order_relaxed) <= quiet) return true;
  // No data change says whether the server is there (values that do not change raise none), so
  // it is asked, with a call that touches no item.
  try {
    int32_t state = 0;
    check(opcServer_->get_ServerState(state));
    heard();
    return true;
  } catch (const ComError& error) {
    record(error);  // a server that has gone disconnects here
  }
  // Disconnecting empties the cache, so stale values are never served after the server stopped
  // answering.
  if (IsConnected()) Disconnect();  // whatever else it answered, its values are not to be trusted
  return false;
}

bool COpcServerConnection::ConnectQuietly() { return Connect(); }  // no critical-error boxes here

bool COpcServerConnection::readyForCall() {
  // Cleared first so that, with record keeping only the first failure, this call's error is the
  // one reported.
  ClearError();
  return IsConnected() || ConnectQuietly();
}

bool COpcServerConnection::Connect() {
  ClearError();
  // The automation object is created only when none is held, so after Disconnect it is made
  // afresh.
  if (!opcServer_) {
    std::unique_ptr<platform::ComObject> object;
    HRESULT hr = platform::createInstance(kProgId, platform::CLSCTX_ALL, object);
    auto* server = platform::succeeded(hr) ? static_cast<IOPCAutoServer*>(object->customInterface(IID_IOPCAutoServer))
                                           : nullptr;
    if (server == nullptr) {
      // A created object lacking the interface still reports a failure code instead of success.
      lastHresult_ = platform::failed(hr) ? hr : platform::E_NOINTERFACE;
      lastErrorText_ = "Could not load OPC.Automation";
      return false;
    }
    serverObject_ = std::move(object);
    opcServer_ = server;
  }
  try {
    if (connectSteps()) {
      heard();
      return true;
    }
  } catch (const ComError& error) {
    record(error);
  }
  // Clearing the group makes IsConnected false while the server object is kept for the next
  // attempt.
  opcGroup_.reset();
  return false;
}

bool COpcServerConnection::connectSteps() {
  // The locale is set before connecting, and again on the groups collection before any group is
  // added.
  check(opcServer_->put_LocaleID(kSystemDefaultLocale));
  std::string current;
  // Tries the current versioned ProgID first, then the name as given, and, only when no current
  // one was found, the name with ".1"; e.g. "X.Y" then "X.Y.1".
  const bool haveCurrent = ResolveCurrentProgId(server_.c_str(), current);
  if (!haveCurrent || platform::failed(opcServer_->Connect(current, node_))) {
    HRESULT hr = opcServer_->Connect(server_, node_);
    if (platform::failed(hr) && !haveCurrent) hr = opcServer_->Connect(server_ + ".1", node_);
    if (platform::failed(hr)) {
      lastHresult_ = hr;
      lastErrorText_ = "Could not connect to server '" + server_ + "'";
      return false;
    }
  }
  // A success that yields no collection is treated as a failure.
  if (const HRESULT hr = opcServer_->get_OPCGroups(opcGroups_); platform::failed(hr) || !opcGroups_) {
    lastHresult_ = platform::failed(hr) ? hr : platform::E_FAIL;
    lastErrorText_ = "Could not get groups";
    opcGroups_.reset();
    return false;
  }
  check(opcGroups_->put_DefaultGroupLocaleID(kSystemDefaultLocale));
  // An unnamed group first, then one named kClientGroup, and last the existing group of that name.
  if (platform::failed(opcGroups_->Add(std::nullopt, opcGroup_)) || !opcGroup_) {
    if (platform::failed(opcGroups_->Add(std::string(kClientGroup), opcGroup_)) || !opcGroup_)
      opcGroups_->GetOPCGroup(kClientGroup, opcGroup_);
  }
  if (!opcGroup_) return false;
  if (platform::failed(opcGroup_->get_OPCItems(opcItems_)) || !opcItems_) return false;
  // Active and subscribed so the server sends data changes at updateRate_.
  check(opcGroup_->put_IsActive(true));
  check(opcGroup_->put_IsSubscribed(true));
  check(opcGroup_->put_UpdateRate(updateRate_));
  // The handler becomes the member only after the advise succeeds, so a throw leaves eventHandler_
  // empty and Disconnect skips the unadvise.
  auto handler = std::make_shared<COpcGroupEventHandler>(shared_);
  check(platform::connectionAdvise(*opcGroup_, DIID_DIOPCGroupEvent, handler, adviseCookie_));
  eventHandler_ = std::move(handler);
  return true;
}

bool COpcServerConnection::Disconnect() {
  {
    // The cache goes first, under its lock, so no reader takes values or server handles that
    // belong to a server being dropped.
    CCritSectGuard guard(&shared_->section, true);
    shared_->items.RemoveAll();
  }
  bool result = true;
  try {
    if (eventHandler_) {
      if (opcGroup_) platform::connectionUnadvise(*opcGroup_, DIID_DIOPCGroupEvent, adviseCookie_);
      eventHandler_.reset();
      adviseCookie_ = 0;
    }
    opcItems_.reset();
    opcGroup_.reset();
    opcGroups_.reset();
    if (opcServer_) {
      // opcServer_ is cleared before the call, so the connection counts as disconnected even when
      // the server's Disconnect fails; the object is released before the result is checked.
      IOPCAutoServer* server = opcServer_;
      opcServer_ = nullptr;
      const HRESULT hr = server->Disconnect();
      serverObject_.reset();
      check(hr);
    }
  } catch (const ComError& error) {
    // The same first-failure rule as record, without calling Disconnect again from inside it.
    if (lastHresult_ >= 0) {
      lastHresult_ = error.Error();
      lastErrorText_ = ComErrorMessage(error.Error());
    }
    result = false;
  }
  return result;
}

std::shared_ptr<OPCItem> COpcServerConnection::GetItem(const std::string& itemId) {
  CCritSectGuard guard(&shared_->section, true);
  if (!IsConnected() && !ConnectQuietly()) return nullptr;
  // A cached item is fetched by its server handle instead of being added again.
  if (const COpcItemValue* known = shared_->items.Lookup(itemId)) {
    try {
      std::shared_ptr<OPCItem> item;
      check(opcItems_->GetOPCItem(known->serverHandle, item));
      heard();
      return item;
    } catch (const ComError& error) {
      record(error);
      return nullptr;
    }
  }
  return addItem(itemId);
}

std::shared_ptr<OPCItem> COpcServerConnection::addItem(const std::string& itemId) {
  // One handle for this add, used again for the retry under a resolved ID.
  const int32_t clientHandle = ++clientHandleCounter;
  std::shared_ptr<OPCItem> item;
  try {
    check(opcItems_->AddItem(itemId, clientHandle, item));
  } catch (const ComError& error) {
    // An unknown ID is not recorded yet: the browse below may still find the item under its full
    // ID.
    if (error.Error() != OPC_E_UNKNOWNITEMID) {
      record(error);
      return nullptr;
    }
  }
  std::string resolved;
  if (!item) {
    // Searches the text after the last dot among the leaves of the part before it; e.g. "A.B.C"
    // looks for leaf "C" in branch "A.B".
    resolved = ResolveItemId(itemId);
    if (!resolved.empty() && opcItems_) {
      try {
        check(opcItems_->AddItem(resolved, clientHandle, item));
      } catch (const ComError& error) {
        record(error);
      }
    }
  }
  if (item) {
    try {
      COpcItemValue value;
      check(item->get_ServerHandle(value.serverHandle));
      check(item->get_ClientHandle(value.clientHandle));
      check(item->get_CanonicalDataType(value.canonicalType));
      value.itemId = itemId;
      // Keyed by the caller's ID, so the next call with the same short ID finds the cache entry
      // and skips the browse.
      shared_->items.SetAt(itemId, std::move(value));  // keyed by the ID the caller used
      heard();
      return item;
    } catch (const ComError& error) {
      record(error);
      return nullptr;
    }
  }
  lastHresult_ = platform::E_FAIL;
  // The text names the resolved ID when one was found, else the caller's; e.g. "Unknown:A.B.C".
  lastErrorText_ = "Unknown:" + (resolved.empty() ? itemId : resolved);
  return nullptr;
}

bool COpcServerConnection::SyncReadItem(const std::string& itemId, std::string& value, int32_t* quality,
                                         COleDateTime* time) {
  CCritSectGuard guard(&shared_->section, true);
  if (!readyForCall()) return false;
  // Cleared only once a connection is ready; a failed connect leaves the caller's text untouched.
  value.clear();
  const auto item = GetItem(itemId);
  if (!item) return false;
  try {
    OpcVariant read;
    int32_t readQuality = 0;
    double stamp = 0;
    // OPCDevice asks the server to read the device rather than its own cache.
    check(item->Read(OPCDevice, read, readQuality, stamp));
    check(itemValueText(read, value));
    const COleDateTime local = localStamp(stamp, 1900);
    if (quality) *quality = readQuality;
    if (time) *time = local;
    // Refreshes the cache entry, if any, so later ReadItem calls can answer from it.
    if (COpcItemValue* cached = shared_->items.Lookup(itemId)) {
      cached->value = value;
      cached->quality = readQuality;
      cached->timestamp = local;
    }
    heard();
    return true;
  } catch (const ComError& error) {
    record(error);
    return false;
  }
}

bool COpcServerConnection::ReadItem(const std::string& itemId, std::string& value, int32_t* quality,
                                    COleDateTime* time) {
  CCritSectGuard guard(&shared_->section, true);
  if (!readyForCall()) return false;
  // Only an entry with a valid stamp is served: entries made by addItem have none until an event
  // or a synchronous read fills them.
  if (const COpcItemValue* cached = shared_->items.Lookup(itemId);
      cached != nullptr && cached->timestamp.GetStatus() == COleDateTime::valid) {
    // The cache is filled by the server's events: it is only as good as the server is alive.
    if (!knownAlive()) return false;
    value = cached->value;
    if (quality) *quality = cached->quality;
    if (time) *time = cached->timestamp;
    return true;
  }
  // An item not yet added is added first; SyncReadItem then finds it cached and fills the entry.
  if (!GetItem(itemId)) return false;
  return SyncReadItem(itemId, value, quality, time);
}

bool COpcServerConnection::WriteItem(const std::string& itemId, const char* value) {
  CCritSectGuard guard(&shared_->section, true);
  if (!readyForCall()) return false;
  const auto item = GetItem(itemId);
  if (!item) return false;
  try {
    const COpcItemValue* known = shared_->items.Lookup(itemId);
    OpcVariant converted;
    // Converted to the item's canonical type when known, else sent as a string, reading numbers
    // with the user's separator; a null value writes an empty text.
    check(VariantFromText(value ? value : "", known ? known->canonicalType : VT_BSTR,
                          platform::userLocale().decimalSeparator, converted));
    check(item->Write(converted));
    heard();
    return true;
  } catch (const ComError& error) {
    record(error);
    return false;
  }
}

std::string COpcServerConnection::ResolveItemId(const std::string& itemId) {
  // With no dot the whole ID is the leaf and the search stays at the root.
  const size_t dot = itemId.rfind('.');
  const std::string branch = dot == std::string::npos ? std::string() : itemId.substr(0, dot);
  const std::string leaf = dot == std::string::npos ? itemId : itemId.substr(dot + 1);
  std::vector<std::string> names, ids;
  BrowseLeaves(branch, leaf, names, ids);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == leaf) return ids[i];
  return "";
}

int COpcServerConnection::BrowseLeaves(const std::string& branch, const std::string& filter,
                                       std::vector<std::string>& names, std::vector<std::string>& itemIds) {
  if (!IsConnected() && !ConnectQuietly()) return 0;
  try {
    std::shared_ptr<OPCBrowser> browser;
    check(opcServer_->CreateBrowser(browser));
    check(browser->MoveToRoot());
    // Branch parts are separated by "." and numbered from 1; an empty part ends the walk, and a
    // part that cannot be entered returns 0.
    for (int n = 1;; ++n) {
      const std::string part = GetListItem(branch, n, '.');
      if (part.empty()) break;
      if (platform::failed(browser->MoveDown(part))) return 0;
    }
    check(browser->put_DataType(VT_EMPTY));
    check(browser->put_Filter(filter));
    check(browser->put_AccessRights(3));
    check(browser->ShowLeafs(false));
    // "*" takes every leaf without a pattern; any other filter is turned from a wildcard into a
    // regular expression.
    const bool all = filter == "*";
    CRegPattern pattern(all ? "" : WildcardToRegex(filter.c_str()).c_str());
    const bool matchAll = all || !pattern.IsValid();  // an invalid pattern matches everything
    int32_t count = 0;
    check(browser->get_Count(count));
    // The browser's collection is indexed from 1.
    for (int32_t i = 1; i <= count; ++i) {
      std::string name, id;
      check(browser->Item(i, name));
      check(browser->GetItemID(name, id));
      if (matchAll || pattern.Match(name.c_str())) {
        names.push_back(name);
        itemIds.push_back(id);
      }
    }
  } catch (const ComError& error) {
    record(error);
  }
  // Counts what was gathered, so leaves found before a failing step are still returned.
  return static_cast<int>(names.size());
}

int COpcServerConnection::BrowseBranches(const std::string& path, const std::string& filter,
                                         std::vector<std::string>& names) {
  if (!IsConnected() && !ConnectQuietly()) return 0;
  try {
    std::shared_ptr<OPCBrowser> browser;
    check(opcServer_->CreateBrowser(browser));
    int32_t organization = 0;
    check(browser->get_Organization(organization));
    // A flat address space has no branches, so the answer is 0.
    if (organization != OPCHierarchical) return 0;
    check(browser->MoveToRoot());
    for (int n = 1;; ++n) {
      // Unlike BrowseLeaves, this path is separated by "/".
      const std::string part = GetListItem(path, n, '/');
      if (part.empty()) break;
      if (platform::failed(browser->MoveDown(part))) return 0;
    }
    check(browser->put_Filter(filter));
    check(browser->ShowBranches());
    int32_t count = 0;
    check(browser->get_Count(count));
    for (int32_t i = 1; i <= count; ++i) {
      std::string name;
      check(browser->Item(i, name));
      names.push_back(name);
    }
  } catch (const ComError& error) {
    record(error);
  }
  return static_cast<int>(names.size());
}

// ---- Client ----

COpcClient::COpcClient() = default;

COpcClient::~COpcClient() {
  // Connections go first, outside the lock; the server browser and the list are dropped after.
  RemoveAllConnections();
  std::lock_guard lock(lock_);
  serverBrowser_.reset();
  serverProgIds_.clear();
}

std::string COpcClient::connectionKey(const std::string& server, const std::string& node) {
  // E.g. thread 0x1A2B, server "S" and an empty node give "00001A2B:S@.", so each thread has its
  // own connection.
  return hex8(currentThreadId()) + ":" + server + "@" + (node.empty() ? "." : node);
}

HRESULT COpcClient::lastHresult() const {
  std::lock_guard lock(lock_);
  return lastHresult_;
}

std::string COpcClient::lastErrorText() const {
  std::lock_guard lock(lock_);
  return lastErrorText_;
}

void COpcClient::ClearError() {
  std::lock_guard lock(lock_);
  lastHresult_ = 0;
  lastErrorText_.clear();
}

void COpcClient::takeError(const COpcServerConnection& connection) {
  std::lock_guard lock(lock_);
  // Copies the connection's error so the client's lastHresult and lastErrorText describe the call
  // that just failed.
  lastHresult_ = connection.lastHresult();
  lastErrorText_ = connection.lastErrorText();
}

size_t COpcClient::connectionCount() const {
  std::lock_guard lock(lock_);
  return connections_.size();
}

void COpcClient::LoadServerList() {
  std::lock_guard lock(lock_);
  // The error is cleared on every call, but the list is loaded once: listLoaded_ is set before
  // trying, so a failed first load is not tried again.
  lastHresult_ = 0;
  lastErrorText_.clear();
  if (listLoaded_) return;
  listLoaded_ = true;
  std::unique_ptr<platform::ComObject> object;
  auto* server = platform::succeeded(platform::createInstance(kProgId, platform::CLSCTX_ALL, object))
                     ? static_cast<IOPCAutoServer*>(object->customInterface(IID_IOPCAutoServer))
                     : nullptr;
  automationAvailable_ = server != nullptr;
  if (!server) return;
  serverBrowser_ = std::move(object);
  std::vector<std::string> progIds;
  if (platform::failed(server->GetOPCServers("", progIds))) return;
  for (auto& progId : progIds) {
    std::string independent;
    // The version-independent ProgID is listed when one is found, else the one the server gave.
    serverProgIds_.push_back(GetVersionIndependentProgId(progId.c_str(), independent) ? independent : progId);
  }
}

bool COpcClient::IsAutomationAvailable() {
  LoadServerList();
  std::lock_guard lock(lock_);
  return automationAvailable_;
}

int COpcClient::GetServerList(std::vector<std::string>& out) {
  LoadServerList();
  std::lock_guard lock(lock_);
  out = serverProgIds_;
  return static_cast<int>(out.size());
}

COpcServerConnection* COpcClient::GetConnection(const std::string& server, const std::string& node) {
  LoadServerList();
  const std::string key = connectionKey(server, node);
  {
    std::lock_guard lock(lock_);
    // The pointer stays valid until RemoveConnection or RemoveAllConnections takes it from the
    // map.
    if (const auto found = connections_.find(key); found != connections_.end()) return found->second.get();
  }
  // Only this thread makes connections under its key, so connecting needs no lock.
  auto connection = std::make_unique<COpcServerConnection>(server, node, updateRate_);
  // A connection that cannot connect is not kept; the next call builds a new one.
  if (!connection->ConnectQuietly()) {
    takeError(*connection);
    return nullptr;
  }
  std::lock_guard lock(lock_);
  return (connections_[key] = std::move(connection)).get();
}

void COpcClient::RemoveAllConnections() {
  std::map<std::string, std::unique_ptr<COpcServerConnection>> gone;
  {
    std::lock_guard lock(lock_);
    // Swapped out so the destructors, which disconnect, run without holding the lock.
    gone.swap(connections_);
  }
  gone.clear();  // each disconnects, outside the lock
}

void COpcClient::RemoveConnection(const std::string& server, const std::string& node) {
  // Declared before the lock guard, so the removed connection is destroyed after the lock is
  // released.
  std::unique_ptr<COpcServerConnection> gone;
  std::lock_guard lock(lock_);
  if (const auto found = connections_.find(connectionKey(server, node)); found != connections_.end()) {
    gone = std::move(found->second);
    connections_.erase(found);
  }
}

template <class Call>
bool COpcClient::callWithReconnect(const char* server, const char* node, Call call) {
  COpcServerConnection* c = GetConnection(server ? server : "", node ? node : "");
  if (c == nullptr) return false;
  // A connection found broken is connected again rather than given up for the rest of the run;
  // while its server stays away, at most once per interval, so that a dead server costs a
  // failed connect per interval and not one per read.
  if (!c->IsConnected() && !(c->reconnectDue(platform::tickCount()) && c->Reconnect())) {
    // The connection is kept; its error is copied so the caller can read it from the client.
    takeError(*c);
    return false;
  }
  if (call(*c)) return true;
  // The call itself broke the connection: one reconnect and one more call, however soon after
  // the last reconnect, since a server that restarted twice is there again.
  if (!c->IsConnected() && c->Reconnect() && call(*c)) return true;
  takeError(*c);
  return false;
}

bool COpcClient::ReadValue(const char* server, const char* node, const char* itemId, std::string& value,
                           int32_t* quality, COleDateTime* time) {
  // Outputs are reset first, so any failure leaves an empty value and a quality of 0.
  value.clear();
  if (quality) *quality = 0;
  const std::string id = itemId ? itemId : "";
  return callWithReconnect(server, node, [&](COpcServerConnection& c) { return c.ReadItem(id, value, quality, time); });
}

bool COpcClient::WriteValue(const char* server, const char* node, const char* itemId, const char* value) {
  const std::string id = itemId ? itemId : "";
  return callWithReconnect(server, node, [&](COpcServerConnection& c) { return c.WriteItem(id, value); });
}

// ---- Helpers ----

std::string VarTypeName(VARTYPE type) {
  static const char* const kLow[] = {nullptr,   "NULL",    "I2",     "I4",   "R4",     "R8",     "CY",
                                     "DATE",    "BSTR",    "DISPATCH", "ERROR", "BOOL", "VARIANT", "UNKNOWN",
                                     "DECIMAL", nullptr,   "I1",     "UI1",  "UI2",    "UI4",    "I8",
                                     "UI8",     "INT",     "UINT",   "VOID", "HRESULT", "PTR",   "SAFEARRAY",
                                     "CARRAY",  "USERDEFINED", "LPSTR", "LPWSTR"};
  static const char* const kHigh[] = {"FILETIME", "BLOB", "STREAM", "STORAGE", "STREAMED_OBJECT",
                                      "STORED_OBJECT", "BLOB_OBJECT", "CF", "CLSID"};
  // The holes at 0 and 15 fall through the checks below and give "UNKNOWN".
  if (type < std::size(kLow) && kLow[type] != nullptr) return kLow[type];
  if (type == 36) return "RECORD";
  // 64 to 72 index the second table; e.g. 66 gives "STREAM".
  if (type >= 64 && type <= 72) return kHigh[type - 64];
  if (type == 4095) return "BSTR_BLOB";
  if (type == 4096) return "VECTOR";
  return "UNKNOWN";
}

std::string QualityText(int32_t quality) {
  static const std::pair<int32_t, const char*> kNames[] = {
      {0x00, "BAD"},           {0x40, "UNCERTAIN"},      {0xC0, "GOOD"},          {0x04, "CONFIG_ERROR"},
      {0x08, "NOT_CONNECTED"}, {0x0C, "DEVICE_FAILURE"}, {0x10, "SENSOR_FAILURE"}, {0x14, "LAST_KNOWN"},
      {0x18, "COMM_FAILURE"},  {0x1C, "OUT_OF_SERVICE"}, {0x44, "LAST_USABLE"},   {0x50, "SENSOR_CAL"},
      {0x54, "EGU_EXCEEDED"},  {0x58, "SUB_NORMAL"},     {0xD8, "LOCAL_OVERRIDE"}};
  // The low two bits are dropped before the lookup; e.g. 0xC3 gives 0xC0, "GOOD", and 0x2B gives
  // 0x28, not listed, so "QUALITY(40)".
  const int32_t masked = quality & 0xFC;
  for (const auto& [code, name] : kNames)
    if (code == masked) return name;
  return "QUALITY(" + std::to_string(masked) + ")";
}

std::string GetFileDescriptionText(const std::string& path) {
  std::vector<std::string> values{"FileDescription", "FileVersion"};
  // Both strings and the file's modification time are needed; any failure gives an empty text.
  if (GetFileVersionStrings(path, values) == 0) return "";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "";
  return values[0] + ",  Version " + values[1] + ",  " +
         FormatCTimeLocale(CTime(static_cast<int64_t>(info.st_mtime)), kDateBits | kTimeBits | kTimeSeconds);
}

std::string GetAutomationDescription() {
  std::string path;
  if (!GetComServerPath(kProgId, path)) return "";
  // Surrounding quotes of the registered path are removed before it is checked.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  // The program's own folder and the system's library folder stand where the original looked in
  // its Windows and system folders.
  const std::string name = std::filesystem::path(path).filename().string();
  for (const std::string& candidate :
       {path, platform::folderOf(platform::programPath()) + "/" + name, std::string("/usr/lib/") + name}) {
    // The first candidate that exists is described; later ones are not looked at.
    if (std::filesystem::exists(candidate)) return GetFileDescriptionText(candidate);
  }
  return "";
}

std::string ComErrorMessage(HRESULT hr) {
  static const std::pair<uint32_t, const char*> kTexts[] = {
      {0x800706BA, "The RPC server is unavailable."},
      {0x80004005, "Unspecified error"},
      {0x80004002, "No such interface supported"},
      {0x80070005, "Access is denied."},
      {0x80070057, "The parameter is incorrect."},
      {0x80040154, "Class not registered"},
      {0x800401F3, "Invalid class string"},
      {0x80020005, "Type mismatch."},
      {0x8002000A, "Out of present range."},
      {0x80040200, "Cannot connect."},
      {0xC0040001, "The value of the handle is invalid."},
      {0xC0040004, "The server cannot convert the data between the specified format and the requested data type."},
      {0xC0040007, "The item ID is not defined in the server address space."},
      {0xC0040008, "The item ID does not conform to the server's syntax."}};
  for (const auto& [code, text] : kTexts)
    if (code == static_cast<uint32_t>(hr)) return text;
  // Unlisted codes are shown as hex; e.g. 0x8000FFFF gives "Unknown error 0x8000FFFF".
  return "Unknown error 0x" + hex8(static_cast<uint32_t>(hr));
}

}  // namespace expr
