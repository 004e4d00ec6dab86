// The OPC Data Access client behind the expression language's OPC references: one connection
// for each calling thread, server and node, made on first use, with a cache of item values that
// the server's data-change events keep up to date; reads give the cached value, else read the
// device; reads and writes reconnect once after a failure that broke the connection. A cached
// value is answered only while the server is known to be there: a server that fell silent is
// asked first, so that a dead one never goes on giving its last value.
//
// The servers are reached only through the automation component "OPC.Automation"
// (opcauto/opc_automation.h), created through the COM layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/crit_sect_guard.h"
#include "foundation/ole_date_time.h"
#include "opcauto/opc_automation.h"
#include "platform/clock.h"

namespace expr {

using opcauto::VARTYPE;
using platform::HRESULT;

// The last known state of one item of a connection.
struct COpcItemValue {
  int32_t serverHandle = 0;
  int32_t clientHandle = 0;
  std::string itemId;  // as the caller asked for it
  VARTYPE canonicalType = 0;
  std::string value;
  int32_t quality = 0;
  COleDateTime timestamp{0.0};  // local time of the last value; null status until one arrived

  COpcItemValue() { timestamp.SetStatus(COleDateTime::null); }
};

// A connection's items by item ID, found also by client handle. Guarded by the connection's lock.
class COpcItemValues {
 public:
  COpcItemValue* Lookup(const std::string& itemId);
  COpcItemValue* FindByClientHandle(int32_t clientHandle);
  void SetAt(const std::string& itemId, COpcItemValue value) { map_[itemId] = std::move(value); }
  void RemoveAll() { map_.clear(); }
  size_t GetCount() const { return map_.size(); }

 private:
  std::unordered_map<std::string, COpcItemValue> map_;
};

// Used by the thread that created it (its automation objects belong to that thread); its
// data-change handler runs on the server's thread. The lock and the item cache are shared with
// the handler, which the server may still call once after the connection unadvised it.
class COpcServerConnection {
 public:
  static constexpr int32_t kDefaultUpdateRate = 1000;
  // A connection found broken at the start of a call is connected again at once; after a
  // reconnect that failed, the next is tried only this much later.
  static constexpr uint32_t kReconnectIntervalMs = 10000;
  // Cached values are trusted while the server was heard from within three update periods,
  // and at least this long.
  static constexpr uint32_t kMinQuietMs = 10000;

  struct Shared {
    CCriticalSection section;
    COpcItemValues items;
    // Tick of the last sign of life: a call that succeeded or a data change.
    std::atomic<uint32_t> lastHeard{0};
  };

  COpcServerConnection(std::string server, std::string node, int32_t updateRate = kDefaultUpdateRate);
  virtual ~COpcServerConnection();
  COpcServerConnection(const COpcServerConnection&) = delete;
  COpcServerConnection& operator=(const COpcServerConnection&) = delete;

  bool Connect();
  bool ConnectQuietly();
  bool Disconnect();
  std::shared_ptr<opcauto::OPCItem> GetItem(const std::string& itemId);
  bool SyncReadItem(const std::string& itemId, std::string& value, int32_t* quality, COleDateTime* time);
  bool ReadItem(const std::string& itemId, std::string& value, int32_t* quality, COleDateTime* time);
  bool WriteItem(const std::string& itemId, const char* value);
  std::string ResolveItemId(const std::string& itemId);
  int BrowseLeaves(const std::string& branch, const std::string& filter, std::vector<std::string>& names,
                   std::vector<std::string>& itemIds);
  int BrowseBranches(const std::string& path, const std::string& filter, std::vector<std::string>& names);
  bool IsConnected() const;
  void SetUpdateRate(int32_t ms) { updateRate_ = ms; }
  void ClearError();

  // True when a connection found broken may be connected again at tick now: at once, unless a
  // reconnect failed less than kReconnectIntervalMs before.
  bool reconnectDue(uint32_t now) const;
  // ConnectQuietly, noting when it fails (see reconnectDue).
  bool Reconnect();

  HRESULT lastHresult() const { return lastHresult_; }
  const std::string& lastErrorText() const { return lastErrorText_; }
  const std::string& server() const { return server_; }
  const std::string& node() const { return node_; }
  size_t cachedItemCount();

 private:
  void record(const platform::ComError& error);
  // Clears the error and connects when not connected: false when that fails.
  bool readyForCall();
  bool connectSteps();
  void heard() { shared_->lastHeard.store(platform::tickCount(), std::memory_order_relaxed); }
  // Before a cached value is answered: true when the server was heard from lately, or answers a
  // call that touches no item now. A connection that does not answer is disconnected.
  bool knownAlive();
  std::shared_ptr<opcauto::OPCItem> addItem(const std::string& itemId);

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  const std::string server_;
  const std::string node_;
  int32_t updateRate_;
  std::unique_ptr<platform::ComObject> serverObject_;
  opcauto::IOPCAutoServer* opcServer_ = nullptr;  // the custom interface of serverObject_
  std::shared_ptr<opcauto::OPCGroups> opcGroups_;
  std::shared_ptr<opcauto::OPCGroup> opcGroup_;
  std::shared_ptr<opcauto::OPCItems> opcItems_;
  std::shared_ptr<platform::ComObject> eventHandler_;
  uint32_t adviseCookie_ = 0;
  HRESULT lastHresult_ = 0;
  std::string lastErrorText_;
  std::optional<uint32_t> lastFailedReconnect_;
};

// The OPC client of one variable store. Any thread may read and write; each gets connections
// of its own. The connection map and the last error have a lock of their own.
class COpcClient {
 public:
  COpcClient();
  virtual ~COpcClient();
  COpcClient(const COpcClient&) = delete;
  COpcClient& operator=(const COpcClient&) = delete;

  bool ReadValue(const char* server, const char* node, const char* itemId, std::string& value, int32_t* quality,
                 COleDateTime* time);
  bool WriteValue(const char* server, const char* node, const char* itemId, const char* value);
  // The calling thread's connection to server on node, made and connected when there is none;
  // null when it could not connect (the client then holds the reason).
  COpcServerConnection* GetConnection(const std::string& server, const std::string& node);
  void RemoveAllConnections();
  void RemoveConnection(const std::string& server, const std::string& node);

  void LoadServerList();
  bool IsAutomationAvailable();
  int GetServerList(std::vector<std::string>& out);

  HRESULT lastHresult() const;
  std::string lastErrorText() const;
  void ClearError();
  void SetUpdateRate(int32_t ms) { updateRate_ = ms; }
  size_t connectionCount() const;

 private:
  static std::string connectionKey(const std::string& server, const std::string& node);
  void takeError(const COpcServerConnection& connection);
  // The calling thread's connection, call on it, and once more after a reconnect when the call
  // broke the connection; the connection's error is taken on failure.
  template <class Call>
  bool callWithReconnect(const char* server, const char* node, Call call);

  mutable std::mutex lock_;  // the map, the server list and the last error
  std::map<std::string, std::unique_ptr<COpcServerConnection>> connections_;
  std::unique_ptr<platform::ComObject> serverBrowser_;
  bool listLoaded_ = false;
  bool automationAvailable_ = false;
  std::vector<std::string> serverProgIds_;
  std::atomic<int32_t> updateRate_{COpcServerConnection::kDefaultUpdateRate};
  HRESULT lastHresult_ = 0;
  std::string lastErrorText_;
};

// The name of a VARTYPE code without its prefix ("I2", "BSTR", ...); "UNKNOWN" for any other.
std::string VarTypeName(VARTYPE type);
// The name of an OPC quality word (its bits 0xFC), else "QUALITY(n)".
std::string QualityText(int32_t quality);
// Description, version and time of the file that serves "OPC.Automation"; empty when not found.
std::string GetAutomationDescription();
std::string GetFileDescriptionText(const std::string& path);
// The message text of a COM error, as the platform describes an HRESULT.
std::string ComErrorMessage(HRESULT hr);

}  // namespace expr
