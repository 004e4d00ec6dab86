// OPC Data Access Automation, as the alarm server uses it: the objects that the component
// created by the ProgID "OPC.Automation" hands out (server, groups, group, items, item, browser)
// and the group's event interface. This header is that component's type library: clients and
// the component are built against it.
//
// The objects are reached in-process through their custom interfaces (ComObject::
// customInterface); each method returns an HRESULT and gives its results through out
// parameters, as the vtable side of the published dual interfaces does. Objects are shared:
// a client keeps what it was given as long as it wants, also after the server object is gone
// (calls then fail). Each object may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "opcauto/opc_variant.h"
#include "platform/com.h"
#include "platform/connection_point.h"

namespace opcauto {

using platform::Guid;
using platform::HRESULT;

inline constexpr char kProgId[] = "OPC.Automation";
inline constexpr char kProgIdVersioned[] = "OPC.Automation.1";
inline const Guid CLSID_OPCServer = platform::guidFromString("{28E68F9A-8D75-11D1-8DC3-3C302A000000}");
inline const Guid IID_IOPCAutoServer = platform::guidFromString("{28E68F92-8D75-11D1-8DC3-3C302A000000}");
// The group's event interface: DataChange, AsyncReadComplete, AsyncWriteComplete, AsyncCancelComplete.
inline const Guid DIID_DIOPCGroupEvent = platform::guidFromString("{28E68F97-8D75-11D1-8DC3-3C302A000000}");

// Results the component gives beside the platform's.
inline constexpr HRESULT OPC_E_INVALIDHANDLE = platform::hresult(0xC0040001);
inline constexpr HRESULT OPC_E_BADTYPE = platform::hresult(0xC0040004);
inline constexpr HRESULT OPC_E_UNKNOWNITEMID = platform::hresult(0xC0040007);
inline constexpr HRESULT OPC_E_INVALIDITEMID = platform::hresult(0xC0040008);
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE = platform::hresult(0x800706BA);
inline constexpr HRESULT E_ACCESSDENIED = platform::hresult(0x80070005);

// OPCItem.Read's data sources.
inline constexpr int16_t OPCCache = 1;
inline constexpr int16_t OPCDevice = 2;
// OPCServer.ServerState.
inline constexpr int32_t OPCRunning = 1;
inline constexpr int32_t OPCFailed = 2;
// OPCBrowser.Organization.
inline constexpr int32_t OPCHierarchical = 1;
inline constexpr int32_t OPCFlat = 2;

class OPCItem {
 public:
  virtual HRESULT get_ClientHandle(int32_t& out) = 0;
  virtual HRESULT get_ServerHandle(int32_t& out) = 0;
  virtual HRESULT get_CanonicalDataType(VARTYPE& out) = 0;
  // Timestamp: an automation date (days since 30 December 1899), UTC.
  virtual HRESULT Read(int16_t source, OpcVariant& value, int32_t& quality, double& timestamp) = 0;
  virtual HRESULT Write(const OpcVariant& value) = 0;

 protected:
  ~OPCItem() = default;
};

class OPCItems {
 public:
  // OPC_E_UNKNOWNITEMID when the server has no such item.
  virtual HRESULT AddItem(const std::string& itemId, int32_t clientHandle, std::shared_ptr<OPCItem>& out) = 0;
  virtual HRESULT GetOPCItem(int32_t serverHandle, std::shared_ptr<OPCItem>& out) = 0;

 protected:
  ~OPCItems() = default;
};

// The events of a group, raised while it is active and subscribed. Arrays hold numItems entries.
class DIOPCGroupEvent {
 public:
  virtual HRESULT DataChange(int32_t transactionId, int32_t numItems, std::span<const int32_t> clientHandles,
                             std::span<const OpcVariant> itemValues, std::span<const int32_t> qualities,
                             std::span<const double> timestamps) = 0;
  virtual HRESULT AsyncReadComplete(int32_t transactionId, int32_t numItems, std::span<const int32_t> clientHandles,
                                    std::span<const OpcVariant> itemValues, std::span<const int32_t> qualities,
                                    std::span<const double> timestamps, std::span<const HRESULT> errors) = 0;
  virtual HRESULT AsyncWriteComplete(int32_t transactionId, int32_t numItems, std::span<const int32_t> clientHandles,
                                     std::span<const HRESULT> errors) = 0;
  virtual HRESULT AsyncCancelComplete(int32_t cancelId) = 0;

 protected:
  ~DIOPCGroupEvent() = default;
};

// A group raises DIOPCGroupEvent through its connection point.
class OPCGroup : public platform::ConnectionPointContainer {
 public:
  virtual HRESULT put_IsActive(bool value) = 0;
  virtual HRESULT put_IsSubscribed(bool value) = 0;
  virtual HRESULT put_UpdateRate(int32_t ms) = 0;
  virtual HRESULT get_OPCItems(std::shared_ptr<OPCItems>& out) = 0;

 protected:
  ~OPCGroup() = default;
};

class OPCGroups {
 public:
  virtual HRESULT put_DefaultGroupLocaleID(int32_t lcid) = 0;
  // name: none for a group named by the server.
  virtual HRESULT Add(const std::optional<std::string>& name, std::shared_ptr<OPCGroup>& out) = 0;
  virtual HRESULT GetOPCGroup(const std::string& name, std::shared_ptr<OPCGroup>& out) = 0;

 protected:
  ~OPCGroups() = default;
};

class OPCBrowser {
 public:
  virtual HRESULT get_Organization(int32_t& out) = 0;
  virtual HRESULT put_Filter(const std::string& filter) = 0;
  virtual HRESULT put_DataType(VARTYPE type) = 0;
  virtual HRESULT put_AccessRights(int32_t rights) = 0;
  // The names the last ShowBranches or ShowLeafs found; Item is 1-based.
  virtual HRESULT get_Count(int32_t& out) = 0;
  virtual HRESULT Item(int32_t index, std::string& out) = 0;
  virtual HRESULT ShowBranches() = 0;
  virtual HRESULT ShowLeafs(bool flat) = 0;
  virtual HRESULT MoveToRoot() = 0;
  virtual HRESULT MoveDown(const std::string& branch) = 0;
  virtual HRESULT GetItemID(const std::string& leaf, std::string& out) = 0;

 protected:
  ~OPCBrowser() = default;
};

// The object "OPC.Automation" creates (custom interface IID_IOPCAutoServer).
class IOPCAutoServer {
 public:
  virtual HRESULT put_LocaleID(int32_t lcid) = 0;
  virtual HRESULT get_OPCGroups(std::shared_ptr<OPCGroups>& out) = 0;
  // The state of the connected server (OPCRunning, ...); answered without touching any item.
  virtual HRESULT get_ServerState(int32_t& out) = 0;
  // The ProgIDs of the OPC servers on node (empty: this computer).
  virtual HRESULT GetOPCServers(const std::string& node, std::vector<std::string>& out) = 0;
  virtual HRESULT Connect(const std::string& progId, const std::string& node) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT CreateBrowser(std::shared_ptr<OPCBrowser>& out) = 0;

 protected:
  ~IOPCAutoServer() = default;
};

}  // namespace opcauto
