// The plant behind the OPC automation stand-in: the OPC servers it offers and their items, read
// from the item file, with the values that clients write and the data changes still to be
// delivered. One world per process, shared by every automation object; guarded by its mutex,
// any thread may call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opcauto/opc_automation.h"

namespace opcstandin {

using platform::HRESULT;

struct ItemModel {
  std::string path;    // browse path: branches and leaf separated by '.'
  std::string itemId;  // the ID the server knows the item by (the path unless given)
  opcauto::OpcVariant value;
  int32_t quality = 0xC0;
  double timestamp = 0;  // UTC automation date of the last change
  uint64_t changeCount = 1;
  bool readFails = false;
  bool writeFails = false;
  uint32_t deviceReads = 0;
};

struct ServerModel {
  std::string progId;
  std::string versionIndependentProgId;  // registered with CurVer when not empty
  std::string classId;
  std::vector<std::string> nodes;  // other node names it answers on
  bool refuse = false;
  bool stopped = false;  // its process has ended and cannot be started
  int32_t dropAfter = 0;  // a session breaks at its (dropAfter + 1)th item call; 0: never
  bool flat = false;
  std::map<std::string, ItemModel> items;  // by path
};

class Session;
class Group;

class OpcWorld {
 public:
  static OpcWorld& instance();

  // The item file: $QUILLANE_OPC_ITEMS, else the one registered with the class, else none.
  static std::string defaultItemFile();

  // Reads the item file again; values that did not change keep their change count, and the
  // sessions of a server that is now stopped break. False when the file cannot be read (the
  // world then offers nothing).
  bool load(const std::string& file);
  // Reloads when the file changed on disk since the last load.
  void reloadIfChanged();
  std::string itemFile() const;
  int32_t pollMs() const;

  std::vector<std::string> serverProgIds() const;
  // S_OK, or why a connect fails: unknown ProgID, refused, node not served, stopped.
  HRESULT checkConnect(const std::string& progId, const std::string& node) const;
  ServerModel serverCopy(const std::string& progId) const;

  // Item access for a session's objects; every call counts against the session's drop limit.
  HRESULT findItemPath(const std::string& progId, const std::string& itemId, std::string& path,
                       opcauto::VARTYPE& type) const;
  HRESULT readItem(const std::string& progId, const std::string& path, opcauto::OpcVariant& value, int32_t& quality,
                   double& timestamp);
  HRESULT writeItem(const std::string& progId, const std::string& path, const opcauto::OpcVariant& value);
  // The item's current state when it changed since seenChange (which it advances).
  bool changedSince(const std::string& progId, const std::string& path, uint64_t& seenChange,
                    opcauto::OpcVariant& value, int32_t& quality, double& timestamp) const;

  // Sessions and groups register themselves so that drops and deliveries reach them.
  void addSession(const std::shared_ptr<Session>& session);
  void addGroup(const std::shared_ptr<Group>& group);
  std::vector<std::shared_ptr<Session>> liveSessions(const std::string& progId) const;
  std::vector<std::shared_ptr<Group>> liveGroups() const;

  // Scripting: the commands of QuillaneOpcControl (see opc_stand_in.h).
  int control(const std::string& command);

 private:
  OpcWorld() = default;
  // Delivers pending data changes to every active, subscribed group; the number of events.
  int deliver();
  ItemModel* itemLocked(const std::string& progId, const std::string& path);

  mutable std::mutex mutex_;
  std::string file_;
  int64_t fileStamp_ = -1;
  int32_t pollMs_ = 0;
  std::map<std::string, ServerModel> servers_;
  std::vector<std::weak_ptr<Session>> sessions_;
  std::vector<std::weak_ptr<Group>> groups_;
};

// Now as an automation date, UTC.
double utcNow();

}  // namespace opcstandin
