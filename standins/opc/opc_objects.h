// The automation objects of the OPC stand-in. A successful OPCServer.Connect starts a session;
// every object handed out during it keeps the session, so a dropped or ended session makes all
// of them fail alike. Any thread may call any object; each guards its own state.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "opcauto/opc_automation.h"

namespace opcstandin {

using platform::HRESULT;

class Session {
 public:
  Session(std::string progId, std::string node, int32_t dropAfter)
      : progId_(std::move(progId)), node_(std::move(node)), dropAfter_(dropAfter) {}

  // S_OK while connected; RPC_S_SERVER_UNAVAILABLE once dropped; E_FAIL once ended.
  HRESULT check() const;
  // check() for a call that reaches an item: it counts against the drop limit, and the call
  // past the limit drops the session.
  HRESULT itemCall();
  void drop() { dropped_ = true; }
  void end() { ended_ = true; }
  bool live() const { return !dropped_ && !ended_; }
  const std::string& progId() const { return progId_; }

 private:
  const std::string progId_;
  const std::string node_;
  const int32_t dropAfter_;
  std::atomic<int32_t> calls_{0};
  std::atomic<bool> dropped_{false};
  std::atomic<bool> ended_{false};
};

class Group;

class ItemObject final : public opcauto::OPCItem {
 public:
  ItemObject(std::shared_ptr<Session> session, std::string path, opcauto::VARTYPE type, int32_t clientHandle,
             int32_t serverHandle)
      : session_(std::move(session)), path_(std::move(path)), type_(type), clientHandle_(clientHandle),
        serverHandle_(serverHandle) {}

  HRESULT get_ClientHandle(int32_t& out) override;
  HRESULT get_ServerHandle(int32_t& out) override;
  HRESULT get_CanonicalDataType(opcauto::VARTYPE& out) override;
  HRESULT Read(int16_t source, opcauto::OpcVariant& value, int32_t& quality, double& timestamp) override;
  HRESULT Write(const opcauto::OpcVariant& value) override;

  const std::string& path() const { return path_; }
  int32_t clientHandle() const { return clientHandle_; }

 private:
  const std::shared_ptr<Session> session_;
  const std::string path_;
  const opcauto::VARTYPE type_;
  const int32_t clientHandle_;
  const int32_t serverHandle_;
};

class Group final : public opcauto::OPCGroup, public opcauto::OPCItems {
 public:
  Group(std::shared_ptr<Session> session, std::string name) : session_(std::move(session)), name_(std::move(name)) {}

  HRESULT FindConnectionPoint(const platform::Guid& iid, platform::ConnectionPoint*& point) override;
  HRESULT put_IsActive(bool value) override;
  HRESULT put_IsSubscribed(bool value) override;
  HRESULT put_UpdateRate(int32_t ms) override;
  HRESULT get_OPCItems(std::shared_ptr<opcauto::OPCItems>& out) override;
  HRESULT AddItem(const std::string& itemId, int32_t clientHandle, std::shared_ptr<opcauto::OPCItem>& out) override;
  HRESULT GetOPCItem(int32_t serverHandle, std::shared_ptr<opcauto::OPCItem>& out) override;

  // Raises DataChange with the items that changed since they were last delivered; true when
  // it raised one.
  bool deliverChanges();
  const std::string& name() const { return name_; }
  const std::shared_ptr<Session>& session() const { return session_; }
  void setSelf(std::weak_ptr<Group> self) { self_ = std::move(self); }

 private:
  struct Entry {
    std::shared_ptr<ItemObject> item;
    uint64_t seenChange = 0;
  };

  const std::shared_ptr<Session> session_;
  const std::string name_;
  std::weak_ptr<Group> self_;
  std::atomic<bool> active_{true};
  std::atomic<bool> subscribed_{true};
  std::atomic<int32_t> updateRate_{1000};
  std::mutex mutex_;
  std::map<int32_t, Entry> entries_;  // by server handle
  int32_t nextServerHandle_ = 1;
  std::atomic<int32_t> nextTransaction_{1};
  platform::ConnectionPoint events_{opcauto::DIID_DIOPCGroupEvent};
};

class GroupsObject final : public opcauto::OPCGroups {
 public:
  explicit GroupsObject(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  HRESULT put_DefaultGroupLocaleID(int32_t lcid) override;
  HRESULT Add(const std::optional<std::string>& name, std::shared_ptr<opcauto::OPCGroup>& out) override;
  HRESULT GetOPCGroup(const std::string& name, std::shared_ptr<opcauto::OPCGroup>& out) override;

 private:
  const std::shared_ptr<Session> session_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Group>> groups_;
  int32_t nextName_ = 1;
};

class Browser final : public opcauto::OPCBrowser {
 public:
  explicit Browser(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  HRESULT get_Organization(int32_t& out) override;
  HRESULT put_Filter(const std::string& filter) override;
  HRESULT put_DataType(opcauto::VARTYPE type) override;
  HRESULT put_AccessRights(int32_t rights) override;
  HRESULT get_Count(int32_t& out) override;
  HRESULT Item(int32_t index, std::string& out) override;
  HRESULT ShowBranches() override;
  HRESULT ShowLeafs(bool flat) override;
  HRESULT MoveToRoot() override;
  HRESULT MoveDown(const std::string& branch) override;
  HRESULT GetItemID(const std::string& leaf, std::string& out) override;

 private:
  HRESULT show(bool branches, bool flat);
  std::string position() const;

  const std::shared_ptr<Session> session_;
  std::mutex mutex_;
  std::vector<std::string> position_;
  std::string filter_ = "*";
  std::vector<std::string> names_;
};

// The object "OPC.Automation" creates.
class AutomationServer final : public platform::ComObject, public opcauto::IOPCAutoServer {
 public:
  AutomationServer();
  ~AutomationServer() override;

  HRESULT QueryInterface(const platform::Guid& iid) override;
  HRESULT Invoke(int32_t dispid, std::span<const platform::Variant> args, platform::Variant& result) override;
  void* customInterface(const platform::Guid& iid) override;

  HRESULT put_LocaleID(int32_t lcid) override;
  HRESULT get_OPCGroups(std::shared_ptr<opcauto::OPCGroups>& out) override;
  HRESULT get_ServerState(int32_t& out) override;
  HRESULT GetOPCServers(const std::string& node, std::vector<std::string>& out) override;
  HRESULT Connect(const std::string& progId, const std::string& node) override;
  HRESULT Disconnect() override;
  HRESULT CreateBrowser(std::shared_ptr<opcauto::OPCBrowser>& out) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<Session> session_;
  std::shared_ptr<GroupsObject> groups_;
};

// True for the names of this computer: empty, ".", "localhost" and the host name.
bool isLocalNode(const std::string& node);
// '*' any text, '?' one character; case-sensitive.
bool wildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace opcstandin
