/*
 * Implements the automation objects a client walks through. AutomationServer.Connect creates a
 * Session and registers it with OpcWorld; GroupsObject creates Groups and registers them too; each
 * Group holds its ItemObjects by server handle; and a Browser walks the dotted item paths of the
 * server. All objects from one connection share its Session and check it at each call. Calls that
 * reach an item go through Session::itemCall, which counts them against the drop limit. Values
 * never live in these objects: reads, writes, path lookups and change detection all go to OpcWorld
 * by ProgID and item path.
 */
#include "opc_objects.h"

#include <unistd.h>

#include <set>

#include "opc_world.h"

namespace opcstandin {

using namespace opcauto;
using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_NOINTERFACE;
using platform::S_OK;

bool isLocalNode(const std::string& node) {
  if (node.empty() || node == "." || node == "localhost") return true;
  char host[256] = {};
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
  // terminated even when truncated.
  return ::gethostname(host, sizeof host - 1) == 0 && node == host;
}

bool wildcardMatch(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  // A star tries every length of text it could absorb, shortest first, so "B?iler*" matches
  // "Boiler.Temp".
  if (pattern.front() == '*') {
    for (size_t skip = 0; skip <= text.size(); ++skip)
      if (wildcardMatch(pattern.substr(1), text.substr(skip))) return true;
    return false;
  }
  if (text.empty() || (pattern.front() != '?' && pattern.front() != text.front())) return false;
  return wildcardMatch(pattern.substr(1), text.substr(1));
}

// ---- Session ----

HRESULT Session::check() const {
  // Ended is tested first, so after Disconnect a session that was also dropped reports E_FAIL.
  if (ended_) return E_FAIL;
  return dropped_ ? RPC_S_SERVER_UNAVAILABLE : S_OK;
}

HRESULT Session::itemCall() {
  if (const HRESULT hr = check(); hr != S_OK) return hr;
  // With DropAfter=5, counted calls 1 to 5 pass and the 6th drops the session. A limit of 0 or
  // less never counts, and calls after the drop stop at check() without counting.
  if (dropAfter_ > 0 && ++calls_ > dropAfter_) {
    drop();
    return RPC_S_SERVER_UNAVAILABLE;
  }
  return S_OK;
}

// ---- Item ----

HRESULT ItemObject::get_ClientHandle(int32_t& out) {
  // out is filled before the session check, so the caller gets the handle even when an error is
  // returned.
  out = clientHandle_;
  return session_->check();
}

HRESULT ItemObject::get_ServerHandle(int32_t& out) {
  out = serverHandle_;
  return session_->check();
}

HRESULT ItemObject::get_CanonicalDataType(VARTYPE& out) {
  out = type_;
  return session_->check();
}

HRESULT ItemObject::Read(int16_t, OpcVariant& value, int32_t& quality, double& timestamp) {
  if (const HRESULT hr = session_->itemCall(); hr != S_OK) return hr;
  // The source argument is ignored; every read goes to the world.
  return OpcWorld::instance().readItem(session_->progId(), path_, value, quality, timestamp);
}

HRESULT ItemObject::Write(const OpcVariant& value) {
  if (const HRESULT hr = session_->itemCall(); hr != S_OK) return hr;
  return OpcWorld::instance().writeItem(session_->progId(), path_, value);
}

// ---- Group and its items ----

HRESULT Group::FindConnectionPoint(const platform::Guid& iid, platform::ConnectionPoint*& point) {
  // Only the group event interface has a connection point; any other IID leaves point null.
  point = iid == DIID_DIOPCGroupEvent ? &events_ : nullptr;
  return point != nullptr ? S_OK : platform::CONNECT_E_NOCONNECTION;
}

HRESULT Group::put_IsActive(bool value) {
  // The flag is stored even when the session has failed, and the failure is still returned.
  active_ = value;
  return session_->check();
}

HRESULT Group::put_IsSubscribed(bool value) {
  subscribed_ = value;
  return session_->check();
}

HRESULT Group::put_UpdateRate(int32_t ms) {
  updateRate_ = ms;
  return session_->check();
}

HRESULT Group::get_OPCItems(std::shared_ptr<OPCItems>& out) {
  if (const HRESULT hr = session_->check(); hr != S_OK) return hr;
  // Shares the group's own ownership through self_, so the returned OPCItems keeps the Group
  // alive. This needs setSelf to have been called, as GroupsObject::Add does right after creating
  // the group.
  out = std::shared_ptr<OPCItems>(self_.lock(), static_cast<OPCItems*>(this));
  return S_OK;
}

HRESULT Group::AddItem(const std::string& itemId, int32_t clientHandle, std::shared_ptr<OPCItem>& out) {
  // Adding counts as an item call, so it moves the session toward its drop limit just like Read
  // and Write.
  if (const HRESULT hr = session_->itemCall(); hr != S_OK) return hr;
  std::string path;
  VARTYPE type = VT_EMPTY;
  if (const HRESULT hr = OpcWorld::instance().findItemPath(session_->progId(), itemId, path, type); hr != S_OK)
    return hr;
  std::lock_guard lock(mutex_);
  // Server handles start at 1 and only grow, so adding the same item ID twice yields two entries
  // with distinct handles.
  const int32_t serverHandle = nextServerHandle_++;
  auto item = std::make_shared<ItemObject>(session_, path, type, clientHandle, serverHandle);
  // seenChange starts at 0 and is passed by reference to changedSince in deliverChanges, so each
  // entry tracks its own progress through the changes.
  entries_[serverHandle] = Entry{item, 0};
  out = item;
  return S_OK;
}

HRESULT Group::GetOPCItem(int32_t serverHandle, std::shared_ptr<OPCItem>& out) {
  if (const HRESULT hr = session_->check(); hr != S_OK) return hr;
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(serverHandle);
  // Unknown handles, 0 included, give OPC_E_INVALIDHANDLE.
  if (found == entries_.end()) return OPC_E_INVALIDHANDLE;
  out = found->second.item;
  return S_OK;
}

bool Group::deliverChanges() {
  // Nothing is raised for a dropped or ended session, or for a group that is inactive or
  // unsubscribed.
  if (!session_->live() || !active_ || !subscribed_) return false;
  std::vector<int32_t> handles;
  std::vector<OpcVariant> values;
  std::vector<int32_t> qualities;
  std::vector<double> stamps;
  {
    // Values are gathered under the lock, but the event fires after it is released, so a sink may
    // call back into this group, such as GetOPCItem, without deadlocking.
    std::lock_guard lock(mutex_);
    for (auto& [serverHandle, entry] : entries_) {
      OpcVariant value;
      int32_t quality = 0;
      double stamp = 0;
      if (!OpcWorld::instance().changedSince(session_->progId(), entry.item->path(), entry.seenChange, value, quality,
                                             stamp))
        continue;
      handles.push_back(entry.item->clientHandle());
      values.push_back(std::move(value));
      qualities.push_back(quality);
      stamps.push_back(stamp);
    }
  }
  if (handles.empty()) return false;
  // Transaction numbers advance only when an event is actually raised.
  const int32_t transaction = nextTransaction_++;
  const auto count = static_cast<int32_t>(handles.size());
  events_.fire<DIOPCGroupEvent>(
      [&](DIOPCGroupEvent& sink) { sink.DataChange(transaction, count, handles, values, qualities, stamps); });
  return true;
}

// ---- Groups ----

HRESULT GroupsObject::put_DefaultGroupLocaleID(int32_t) { return session_->check(); }

HRESULT GroupsObject::Add(const std::optional<std::string>& name, std::shared_ptr<OPCGroup>& out) {
  if (const HRESULT hr = session_->check(); hr != S_OK) return hr;
  std::shared_ptr<Group> group;
  {
    std::lock_guard lock(mutex_);
    // Unnamed groups become "Group1", "Group2" and so on; the counter advances only for unnamed
    // adds.
    const std::string groupName = name ? *name : "Group" + std::to_string(nextName_++);
    // An empty or already used name fails with E_INVALIDARG and creates nothing.
    if (groupName.empty() || groups_.count(groupName) != 0) return E_INVALIDARG;
    group = std::make_shared<Group>(session_, groupName);
    group->setSelf(group);
    groups_[groupName] = group;
  }
  // addGroup runs after this object's mutex is released.
  OpcWorld::instance().addGroup(group);
  out = group;
  return S_OK;
}

HRESULT GroupsObject::GetOPCGroup(const std::string& name, std::shared_ptr<OPCGroup>& out) {
  if (const HRESULT hr = session_->check(); hr != S_OK) return hr;
  std::lock_guard lock(mutex_);
  const auto found = groups_.find(name);
  // Unknown names give E_INVALIDARG.
  if (found == groups_.end()) return E_INVALIDARG;
  out = found->second;
  return S_OK;
}

// ---- Browser ----

HRESULT Browser::get_Organization(int32_t& out) {
  if (const HRESULT hr = session_->check(); hr != S_OK) return hr;
  // The server model is fetched anew at each call.
  out = OpcWorld::instance().serverCopy(session_->progId()).flat ? OPCFlat : OPCHierarchical;
  return S_OK;
}

HRESULT Browser::put_Filter(const std::string& filter) {
  std::lock_guard lock(mutex_);
  // An empty filter means "*", which matches every name.
  filter_ = filter.empty() ? "*" : filter;
  return session_->check();
}

HRESULT Browser::put_DataType(VARTYPE) { return session_->check(); }
HRESULT Browser::put_AccessRights(int32_t) { return session_->check(); }

HRESULT Browser::get_Count(int32_t& out) {
  std::lock_guard lock(mutex_);
  out = static_cast<int32_t>(names_.size());
  return session_->check();
}

HRESULT Browser::Item(int32_t index, std::string& out) {
  if (const HRESULT hr = session_->check(); hr != S_OK) return hr;
  std::lock_guard lock(mutex_);
  // Indexes are 1-based into the list built by the last ShowBranches or ShowLeafs.
  if (index < 1 || index > static_cast<int32_t>(names_.size())) return E_INVALIDARG;
  out = names_[static_cast<size_t>(index - 1)];
  return S_OK;
}

std::string Browser::position() const {
  std::string prefix;
  // ["Plant", "Boiler"] gives "Plant.Boiler." and the root gives "", so the prefix can be compared
  // directly with the start of full paths.
  for (const auto& part : position_) prefix += part + ".";
  return prefix;
}

HRESULT Browser::show(bool branches, bool flat) {
  if (const HRESULT hr = session_->check(); hr != S_OK) return hr;
  const ServerModel server = OpcWorld::instance().serverCopy(session_->progId());
  std::lock_guard lock(mutex_);
  // A flat server ignores the position and always lists from the root.
  const std::string prefix = server.flat ? std::string() : position();
  std::set<std::string> found;
  for (const auto& [path, item] : server.items) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = path.substr(prefix.size());
    const size_t dot = rest.find('.');
    std::string name;
    // Worked: with items Plant.Boiler.Temperature, Plant.Pump.Speed and Plant.Level at position
    // Plant, ShowBranches lists Boiler and Pump, ShowLeafs(false) lists Level, and ShowLeafs(true)
    // lists Boiler.Temperature, Level and Pump.Speed. A flat server or a flat browse lists no
    // branches.
    if (server.flat || flat)
      name = branches ? std::string() : rest;
    else if (branches)
      name = dot == std::string::npos ? std::string() : rest.substr(0, dot);
    else
      name = dot == std::string::npos ? rest : std::string();
    if (!name.empty() && wildcardMatch(filter_, name)) found.insert(name);
  }
  // The set sorts and removes duplicates, so a branch with two items under it is listed once; each
  // show replaces the previous list.
  names_.assign(found.begin(), found.end());
  return S_OK;
}

HRESULT Browser::ShowBranches() { return show(true, false); }
HRESULT Browser::ShowLeafs(bool flat) { return show(false, flat); }

HRESULT Browser::MoveToRoot() {
  std::lock_guard lock(mutex_);
  // The position is cleared even when the session has failed.
  position_.clear();
  return session_->check();
}

HRESULT Browser::MoveDown(const std::string& branch) {
  if (const HRESULT hr = session_->check(); hr != S_OK) return hr;
  const ServerModel server = OpcWorld::instance().serverCopy(session_->progId());
  std::lock_guard lock(mutex_);
  const std::string prefix = position() + branch + ".";
  // Succeeds only when some item path lies below position plus branch. A leaf name or an unknown
  // branch fails and leaves the position unchanged.
  if (server.flat || branch.empty()) return E_INVALIDARG;
  for (const auto& [path, item] : server.items) {
    if (path.compare(0, prefix.size(), prefix) == 0) {
      position_.push_back(branch);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT Browser::GetItemID(const std::string& leaf, std::string& out) {
  if (const HRESULT hr = session_->check(); hr != S_OK) return hr;
  const ServerModel server = OpcWorld::instance().serverCopy(session_->progId());
  std::lock_guard lock(mutex_);
  // The leaf is joined with the current position, except on a flat server, where it must be the
  // whole path.
  const auto found = server.items.find(server.flat ? leaf : position() + leaf);
  if (found == server.items.end()) return E_INVALIDARG;
  out = found->second.itemId;
  return S_OK;
}

// ---- Server ----

AutomationServer::AutomationServer() = default;

// Destroying the object disconnects, so the session ends and every object handed out from it
// starts failing with E_FAIL.
AutomationServer::~AutomationServer() { Disconnect(); }

HRESULT AutomationServer::QueryInterface(const platform::Guid& iid) {
  return iid == IID_IOPCAutoServer || iid == platform::IID_IDispatch || iid == platform::IID_IUnknown
             ? S_OK
             : E_NOINTERFACE;
}

HRESULT AutomationServer::Invoke(int32_t, std::span<const platform::Variant>, platform::Variant&) {
  return platform::DISP_E_MEMBERNOTFOUND;  // reached through its custom interface only
}

// Returns the IOPCAutoServer base for that IID, and null for every other one, including IDispatch
// and IUnknown, which QueryInterface accepts.
void* AutomationServer::customInterface(const platform::Guid& iid) {
  return iid == IID_IOPCAutoServer ? static_cast<IOPCAutoServer*>(this) : nullptr;
}

HRESULT AutomationServer::put_LocaleID(int32_t) { return S_OK; }

HRESULT AutomationServer::get_OPCGroups(std::shared_ptr<OPCGroups>& out) {
  std::lock_guard lock(mutex_);
  // E_FAIL before Connect and after Disconnect, when there is no session.
  if (!session_) return E_FAIL;
  if (const HRESULT hr = session_->check(); hr != S_OK) return hr;
  out = groups_;
  return S_OK;
}

HRESULT AutomationServer::get_ServerState(int32_t& out) {
  std::lock_guard lock(mutex_);
  if (!session_) return E_FAIL;
  if (const HRESULT hr = session_->check(); hr != S_OK) return hr;
  out = OPCRunning;
  return S_OK;
}

HRESULT AutomationServer::GetOPCServers(const std::string& node, std::vector<std::string>& out) {
  out.clear();
  OpcWorld& world = OpcWorld::instance();
  for (const auto& progId : world.serverProgIds()) {
    // Only RPC_S_SERVER_UNAVAILABLE hides a ProgID; a server whose connect fails for any other
    // reason is still listed. The call itself always succeeds.
    if (world.checkConnect(progId, node) != RPC_S_SERVER_UNAVAILABLE) out.push_back(progId);
  }
  return S_OK;
}

HRESULT AutomationServer::Connect(const std::string& progId, const std::string& node) {
  std::lock_guard lock(mutex_);
  // A dropped session no longer counts as connected, so Connect may replace it without a
  // Disconnect.
  if (session_ && session_->live()) return E_FAIL;  // already connected
  OpcWorld& world = OpcWorld::instance();
  if (const HRESULT hr = world.checkConnect(progId, node); hr != S_OK) return hr;
  // The drop limit is taken from the server model at connect time and stays fixed for this
  // session.
  session_ = std::make_shared<Session>(progId, node, world.serverCopy(progId).dropAfter);
  groups_ = std::make_shared<GroupsObject>(session_);
  world.addSession(session_);
  return S_OK;
}

HRESULT AutomationServer::Disconnect() {
  std::lock_guard lock(mutex_);
  if (!session_) return S_OK;
  // A dropped session is reported as RPC_S_SERVER_UNAVAILABLE but is ended anyway. A second
  // Disconnect finds no session and returns S_OK.
  const HRESULT hr = session_->check() == RPC_S_SERVER_UNAVAILABLE ? RPC_S_SERVER_UNAVAILABLE : S_OK;
  session_->end();
  session_.reset();
  groups_.reset();
  return hr;
}

HRESULT AutomationServer::CreateBrowser(std::shared_ptr<OPCBrowser>& out) {
  std::lock_guard lock(mutex_);
  if (!session_) return E_FAIL;
  if (const HRESULT hr = session_->check(); hr != S_OK) return hr;
  // Each call creates a fresh browser at the root with filter "*".
  out = std::make_shared<Browser>(session_);
  return S_OK;
}

}  // namespace opcstandin
