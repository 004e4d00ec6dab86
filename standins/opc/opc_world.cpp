/*
 * Keeps the one in-process model of the simulated OPC servers and their items, built from an
 * INI-style item file and shared by every automation object. load() parses the file into fresh
 * ServerModels outside the lock, then swaps them in under mutex_, carrying change counts over so
 * that only edited values look changed. Sessions read, write and poll items by ProgID and path
 * through the locked accessors. writeItem() saves values back into the same file, and
 * reloadIfChanged() compares content hashes to pick up outside edits. control() lets scripts drive
 * loads, polls, drops and value or quality changes.
 */
#include "opc_world.h"

#include <algorithm>
#include <limits>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "opc_objects.h"
#include "opcstandin/opc_stand_in.h"
#include "platform/ini.h"
#include "platform/registry.h"

namespace opcstandin {

using namespace opcauto;
using platform::E_FAIL;
using platform::S_OK;

namespace {

// Size of every profile read buffer: 64 KiB for one value or one whole list of key names.
constexpr size_t kListBuffer = 1 << 16;

std::vector<std::string> profileNames(const char* section, const std::string& file) {
  std::vector<char> buffer(kListBuffer);
  const uint32_t length = platform::getPrivateProfileString(section, nullptr, "", buffer, file);
  std::vector<std::string> names;
  // The buffer holds NUL-terminated names one after another up to length; each step skips a name
  // and its terminator, and empty names are dropped.
  for (size_t at = 0; at < length;) {
    std::string name(buffer.data() + at);
    at += name.size() + 1;
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::string profileString(const std::string& section, const std::string& key, const std::string& file) {
  std::vector<char> buffer(kListBuffer);
  platform::getPrivateProfileString(section.c_str(), key.c_str(), "", buffer, file);
  return buffer.data();
}

// Splits a comma list and trims spaces, so "a, b ,,c" gives {"a","b","c"}. An all-space part is
// cleared by the first erase (find_first_not_of gives npos), and then dropped.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    part.erase(0, part.find_first_not_of(' '));
    part.erase(part.find_last_not_of(' ') + 1);
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

uint64_t fnv1a(std::string_view bytes) {
  uint64_t hash = 1469598103934665603ull;
  // Each byte is xor-ed into the hash and then multiplied, so the same bytes always give the same
  // stamp across loads.
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Identifies the file's present contents, so that an edit is noticed however quickly it follows
// the last one (time stamps may not move); -1 when the file is missing. Item files are small.
int64_t fileStamp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return -1;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The top bit is masked off so that a present file never yields -1, the value kept for a missing
  // file.
  return static_cast<int64_t>(fnv1a(bytes) & static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

// Used in both directions: typeByName reads the file's type words and typeName writes them back.
const std::pair<const char*, VARTYPE> kTypeNames[] = {
    {"EMPTY", VT_EMPTY}, {"I1", VT_I1},   {"I2", VT_I2},     {"I4", VT_I4},     {"I8", VT_I8},
    {"UI1", VT_UI1},     {"UI2", VT_UI2}, {"UI4", VT_UI4},   {"UI8", VT_UI8},   {"INT", VT_INT},
    {"UINT", VT_UINT},   {"R4", VT_R4},   {"R8", VT_R8},     {"CY", VT_CY},     {"DATE", VT_DATE},
    {"BSTR", VT_BSTR},   {"BOOL", VT_BOOL}, {"ERROR", VT_ERROR}};

std::optional<VARTYPE> typeByName(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const auto& [text, type] : kTypeNames)
    if (name == text) return type;
  return std::nullopt;
}

std::string typeName(VARTYPE type) {
  for (const auto& [text, t] : kTypeNames)
    if (t == type) return text;
  // Types not in the table are written as BSTR.
  return "BSTR";
}

// "TYPE,value"; an array type "TYPE[]" takes elements separated by ';'. nullopt when malformed.
std::optional<OpcVariant> parseItemValue(const std::string& text) {
  const size_t comma = text.find(',');
  std::string type = text.substr(0, comma);
  const std::string value = comma == std::string::npos ? std::string() : text.substr(comma + 1);
  // The type must be longer than "[]" itself, so a bare "[]" is looked up as a type name and
  // fails. "I4[],1;2;3" gives a VT_I4 array of three elements, while "I4[]," gives an empty array,
  // because getline yields no part from an empty stream.
  const bool array = type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0;
  if (array) type.resize(type.size() - 2);
  const auto vt = typeByName(type);
  if (!vt) return std::nullopt;
  OpcVariant out;
  if (!array) {
    // With no comma the value text is empty, and VariantFromText decides whether that converts.
    if (VariantFromText(value, *vt, ".", out) != S_OK) return std::nullopt;
    return out;
  }
  out.vt = static_cast<VARTYPE>(*vt | VT_ARRAY);
  std::stringstream in(value);
  for (std::string part; std::getline(in, part, ';');) {
    OpcVariant element;
    if (VariantFromText(part, *vt, ".", element) != S_OK) return std::nullopt;
    out.elements.push_back(std::move(element));
  }
  return out;
}

// Produces the same "TYPE,value" or "TYPE[],a;b" form that parseItemValue reads, so a written
// value reloads as the same variant.
std::string itemValueText(const OpcVariant& value) {
  std::string text;
  if (!value.isArray()) {
    VariantToText(value, ".", text);
    return typeName(value.vt) + "," + text;
  }
  for (size_t i = 0; i < value.elements.size(); ++i) {
    std::string element;
    VariantToText(value.elements[i], ".", element);
    text += (i != 0 ? ";" : "") + element;
  }
  return typeName(static_cast<VARTYPE>(value.vt & ~VT_ARRAY)) + "[]," + text;
}

// A ProgID with no ClassID in the file gets one made from its hash: the low 48 bits become the 12
// hex digits of the last group. The same ProgID therefore gets the same class ID on every load.
std::string defaultClassId(const std::string& progId) {
  const uint64_t hash = fnv1a(progId);
  char text[64];
  std::snprintf(text, sizeof text, "{5154C0DE-0000-4000-8000-%012llX}",
                static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFull));
  return text;
}

// Settings come from the section named by the ProgID. Items come from "<ProgID> Items" as
// path=TYPE,value, with optional IDs in "<ProgID> ItemIDs" and failure words in "<ProgID>
// Failures".
ServerModel readServer(const std::string& progId, const std::string& file) {
  ServerModel server;
  server.progId = progId;
  server.versionIndependentProgId = profileString(progId, "VersionIndependentProgID", file);
  server.classId = profileString(progId, "ClassID", file);
  if (server.classId.empty()) server.classId = defaultClassId(progId);
  server.nodes = splitList(profileString(progId, "Nodes", file));
  server.refuse = platform::getPrivateProfileInt(progId.c_str(), "Refuse", 0, file) != 0;
  server.stopped = platform::getPrivateProfileInt(progId.c_str(), "Stopped", 0, file) != 0;
  server.dropAfter = platform::getPrivateProfileInt(progId.c_str(), "DropAfter", 0, file);
  server.flat = platform::getPrivateProfileInt(progId.c_str(), "Flat", 0, file) != 0;
  const std::string items = progId + " Items", ids = progId + " ItemIDs", failures = progId + " Failures";
  for (const auto& path : profileNames(items.c_str(), file)) {
    const auto value = parseItemValue(profileString(items, path, file));
    if (!value) continue;  // a malformed line offers no item
    ItemModel item;
    item.path = path;
    item.itemId = profileString(ids, path, file);
    if (item.itemId.empty()) item.itemId = path;
    item.value = *value;
    item.timestamp = utcNow();
    std::string failing = profileString(failures, path, file);
    // Matched without case and anywhere in the text, so "Read,Write" sets both flags.
    std::transform(failing.begin(), failing.end(), failing.begin(), [](unsigned char c) { return std::tolower(c); });
    item.readFails = failing.find("read") != std::string::npos;
    item.writeFails = failing.find("write") != std::string::npos;
    server.items[path] = std::move(item);
  }
  return server;
}

}  // namespace

// Seconds since the clock's epoch over 86400 give days, shifted by 25569 onto the automation-date
// scale. For example, 43200 s gives 25569.5.
double utcNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return 25569.0 + std::chrono::duration<double>(since).count() / 86400.0;
}

OpcWorld& OpcWorld::instance() {
  // Never destroyed: automation objects and the update thread may use it until the very end.
  static OpcWorld* world = new OpcWorld();
  return *world;
}

std::string OpcWorld::defaultItemFile() {
  if (const char* file = std::getenv("QUILLANE_OPC_ITEMS"); file != nullptr && *file != '\0') return file;
  // The item file named under the class entry of the OPC server class; an absent value yields ""
  // and so no file.
  const auto registered = platform::registryGetValue(std::string(platform::kClassesRoot) + "\\CLSID\\" +
                                                     CLSID_OPCServer.toString() + "\\" + kItemFileKey);
  return registered.value_or("");
}

bool OpcWorld::load(const std::string& file) {
  // The whole file is parsed before the lock is taken, so readers are held up only for the merge
  // and swap.
  std::map<std::string, ServerModel> servers;
  const int64_t stamp = fileStamp(file);
  for (const auto& key : profileNames("Servers", file)) {
    const std::string progId = profileString("Servers", key, file);
    if (!progId.empty()) servers[progId] = readServer(progId, file);
  }
  // Defaults to 250 ms when the file has no PollMs.
  const int32_t pollMs = platform::getPrivateProfileInt("Settings", "PollMs", 250, file);
  std::unique_lock lock(mutex_);
  // What did not change keeps its change count, so that no data change is raised for it.
  for (auto& [progId, server] : servers) {
    const auto old = servers_.find(progId);
    if (old == servers_.end()) continue;
    for (auto& [path, item] : server.items) {
      const auto before = old->second.items.find(path);
      // A new item keeps changeCount 1 from ItemModel, and servers missing from the file vanish
      // with the swap.
      if (before == old->second.items.end()) continue;
      if (before->second.value == item.value) {
        item.changeCount = before->second.changeCount;
        item.timestamp = before->second.timestamp;
        item.quality = before->second.quality;
      } else {
        // A changed value counts on from the old count instead of restarting at 1. A subscriber
        // that had seen count 1 would otherwise miss the change, because changedSince only tests
        // for equality.
        item.changeCount = before->second.changeCount + 1;
      }
    }
  }
  std::vector<std::string> stopped;
  for (const auto& [progId, server] : servers)
    if (server.stopped) stopped.push_back(progId);
  servers_ = std::move(servers);
  file_ = file;
  fileStamp_ = stamp;
  pollMs_ = pollMs;
  // liveSessions() takes mutex_ itself, and std::mutex is not recursive, so the drops must come
  // after the unlock.
  lock.unlock();
  // As its process has gone: every connection breaks at its next call, and no event comes.
  for (const auto& progId : stopped)
    for (const auto& session : liveSessions(progId)) session->drop();
  // The servers are replaced even when the file is missing; only the result reports the failure.
  return stamp >= 0;
}

void OpcWorld::reloadIfChanged() {
  std::string file;
  {
    std::lock_guard lock(mutex_);
    // file_ is empty until the first load. Hashing happens under the lock so that fileStamp_ and
    // file_ are read together.
    if (file_.empty() || fileStamp(file_) == fileStamp_) return;
    file = file_;
  }
  // Called after the guard ends, because load() locks mutex_ itself.
  load(file);
}

std::string OpcWorld::itemFile() const {
  std::lock_guard lock(mutex_);
  return file_;
}

int32_t OpcWorld::pollMs() const {
  std::lock_guard lock(mutex_);
  return pollMs_;
}

std::vector<std::string> OpcWorld::serverProgIds() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [progId, server] : servers_) out.push_back(progId);
  return out;
}

HRESULT OpcWorld::checkConnect(const std::string& progId, const std::string& node) const {
  std::lock_guard lock(mutex_);
  const auto found = servers_.find(progId);
  // The checks run in order, so one failure hides later ones: a server that is both stopped and
  // refusing reports CO_E_SERVER_EXEC_FAILURE.
  if (found == servers_.end()) return platform::CO_E_CLASSSTRING;
  const auto& nodes = found->second.nodes;
  if (!isLocalNode(node) && std::find(nodes.begin(), nodes.end(), node) == nodes.end())
    return RPC_S_SERVER_UNAVAILABLE;
  if (found->second.stopped) return platform::CO_E_SERVER_EXEC_FAILURE;
  return found->second.refuse ? E_ACCESSDENIED : S_OK;
}

ServerModel OpcWorld::serverCopy(const std::string& progId) const {
  std::lock_guard lock(mutex_);
  const auto found = servers_.find(progId);
  // A copy lets callers use the model without the lock; an unknown ProgID gives an empty model.
  return found != servers_.end() ? found->second : ServerModel{};
}

// The caller must already hold mutex_. The pointer stays valid only until servers_ is replaced by
// the next load.
ItemModel* OpcWorld::itemLocked(const std::string& progId, const std::string& path) {
  const auto server = servers_.find(progId);
  if (server == servers_.end()) return nullptr;
  const auto item = server->second.items.find(path);
  return item != server->second.items.end() ? &item->second : nullptr;
}

HRESULT OpcWorld::findItemPath(const std::string& progId, const std::string& itemId, std::string& path,
                               VARTYPE& type) const {
  std::lock_guard lock(mutex_);
  const auto server = servers_.find(progId);
  if (server == servers_.end()) return OPC_E_UNKNOWNITEMID;
  // Linear search in path order; when two items share an ID, the first path wins.
  for (const auto& [p, item] : server->second.items) {
    if (item.itemId != itemId) continue;
    path = p;
    type = item.value.vt;
    return S_OK;
  }
  return OPC_E_UNKNOWNITEMID;
}

HRESULT OpcWorld::readItem(const std::string& progId, const std::string& path, OpcVariant& value, int32_t& quality,
                           double& timestamp) {
  std::lock_guard lock(mutex_);
  ItemModel* item = itemLocked(progId, path);
  if (item == nullptr) return OPC_E_INVALIDHANDLE;
  // Counted before the failure check, so the "reads" command also counts failed device reads.
  ++item->deviceReads;
  if (item->readFails) return E_FAIL;
  value = item->value;
  quality = item->quality;
  timestamp = item->timestamp;
  return S_OK;
}

HRESULT OpcWorld::writeItem(const std::string& progId, const std::string& path, const OpcVariant& value) {
  std::string file, line;
  {
    std::lock_guard lock(mutex_);
    ItemModel* item = itemLocked(progId, path);
    if (item == nullptr) return OPC_E_INVALIDHANDLE;
    if (item->writeFails) return E_FAIL;
    // The variant type must match exactly; no conversion is tried.
    if (value.vt != item->value.vt) return OPC_E_BADTYPE;
    // Writing an equal value refreshes only the timestamp and leaves changeCount alone, so no data
    // change is raised.
    if (!(item->value == value)) {
      item->value = value;
      ++item->changeCount;
    }
    item->timestamp = utcNow();
    file = file_;
    line = itemValueText(value);
  }
  // Written back, so that whoever watches the file sees what clients wrote; the change of the
  // file then reloads nothing new.
  if (!file.empty()) {
    platform::writePrivateProfileString((progId + " Items").c_str(), path.c_str(), line.c_str(), file);
    std::lock_guard lock(mutex_);
    // Checked because a load of another file may have run between the two locked blocks, and then
    // that file's stamp must stay.
    if (file == file_) fileStamp_ = fileStamp(file);
  }
  return S_OK;
}

bool OpcWorld::changedSince(const std::string& progId, const std::string& path, uint64_t& seenChange,
                            OpcVariant& value, int32_t& quality, double& timestamp) const {
  std::lock_guard lock(mutex_);
  const auto server = servers_.find(progId);
  if (server == servers_.end()) return false;
  const auto found = server->second.items.find(path);
  // Any difference counts, not only a larger count, so the counts restarted by a reload are
  // noticed too.
  if (found == server->second.items.end() || found->second.changeCount == seenChange) return false;
  seenChange = found->second.changeCount;
  value = found->second.value;
  quality = found->second.quality;
  timestamp = found->second.timestamp;
  return true;
}

void OpcWorld::addSession(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex_);
  // Expired entries are pruned on each add, so the lists grow only with live objects.
  std::erase_if(sessions_, [](const auto& s) { return s.expired(); });
  sessions_.push_back(session);
}

void OpcWorld::addGroup(const std::shared_ptr<Group>& group) {
  std::lock_guard lock(mutex_);
  std::erase_if(groups_, [](const auto& g) { return g.expired(); });
  groups_.push_back(group);
}

std::vector<std::shared_ptr<Session>> OpcWorld::liveSessions(const std::string& progId) const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Session>> out;
  for (const auto& weak : sessions_)
    if (auto s = weak.lock(); s && s->live() && s->progId() == progId) out.push_back(std::move(s));
  return out;
}

std::vector<std::shared_ptr<Group>> OpcWorld::liveGroups() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Group>> out;
  for (const auto& weak : groups_)
    if (auto g = weak.lock(); g && g->session()->live()) out.push_back(std::move(g));
  return out;
}

int OpcWorld::deliver() {
  int raised = 0;
  // liveGroups() returns owning copies and releases the lock, so deliverChanges can call back into
  // the world.
  for (const auto& group : liveGroups()) raised += group->deliverChanges() ? 1 : 0;
  return raised;
}

// Commands: "load [file]" gives 0 or -1 and "poll" gives the events raised. "drop P", "sessions P"
// and "groups P" give counts. "reads P path", "set P path TYPE,value" and "quality P path N" give
// -1 for an unknown item or verb.
int OpcWorld::control(const std::string& command) {
  std::istringstream in(command);
  std::string verb, progId, path;
  in >> verb;
  if (verb == "load") {
    std::string file;
    // With no file after the verb, the default item file is loaded.
    std::getline(in >> std::ws, file);
    return load(file.empty() ? defaultItemFile() : file) ? 0 : -1;
  }
  if (verb == "poll") {
    reloadIfChanged();
    return deliver();
  }
  in >> progId;
  if (verb == "drop") {
    const auto sessions = liveSessions(progId);
    for (const auto& s : sessions) s->drop();
    return static_cast<int>(sessions.size());
  }
  if (verb == "sessions") return static_cast<int>(liveSessions(progId).size());
  if (verb == "groups") {
    int count = 0;
    for (const auto& g : liveGroups()) count += g->session()->progId() == progId ? 1 : 0;
    return count;
  }
  in >> path;
  std::string rest;
  std::getline(in >> std::ws, rest);
  // Held to the end, so an item change is atomic with respect to changedSince.
  std::lock_guard lock(mutex_);
  ItemModel* item = itemLocked(progId, path);
  if (item == nullptr) return -1;
  if (verb == "reads") return static_cast<int>(item->deviceReads);
  if (verb == "set" || verb == "quality") {
    if (verb == "set") {
      const auto value = parseItemValue(rest);
      if (!value) return -1;
      item->value = *value;
    } else {
      // std::atoi gives 0 for text that is not a number.
      item->quality = std::atoi(rest.c_str());
    }
    item->timestamp = utcNow();
    // Bumped even when the new value equals the old one, so a scripted set or quality change
    // always raises a data change.
    ++item->changeCount;
    return 0;
  }
  return -1;
}

}  // namespace opcstandin
