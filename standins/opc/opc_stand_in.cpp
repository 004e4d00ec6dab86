#include "opcstandin/opc_stand_in.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "opc_objects.h"
#include "opc_world.h"
#include "platform/registry.h"

namespace opcstandin {
namespace {

// Prefixes kClassesRoot and a backslash to a key path given relative to the classes root.
std::string classesKey(const std::string& path) { return std::string(platform::kClassesRoot) + "\\" + path; }

bool registerServerProgIds(const ServerModel& server) {
  const std::string classKey = "CLSID\\" + server.classId;
  // The && chain stops at the first failed write, leaving the later keys unwritten.
  bool ok = platform::registrySetValue(classesKey(classKey), "", server.progId) &&
            platform::registrySetValue(classesKey(classKey + "\\ProgID"), "", server.progId) &&
            platform::registrySetValue(classesKey(server.progId + "\\CLSID"), "", server.classId);
  // Without a version-independent ProgID, only the three keys above are written.
  if (!server.versionIndependentProgId.empty()) {
    const std::string& independent = server.versionIndependentProgId;
    ok = ok && platform::registrySetValue(classesKey(classKey + "\\VersionIndependentProgID"), "", independent) &&
         platform::registrySetValue(classesKey(independent + "\\CLSID"), "", server.classId) &&
         platform::registrySetValue(classesKey(independent + "\\CurVer"), "", server.progId);
  }
  return ok;
}

// Raises data changes and notices edits of the item file every PollMs, for as long as the
// process runs. Owned by the first creation; stopped and joined at exit.
class Updater {
 public:
  // A function-local static is built once by the first call on any thread and destroyed at process
  // exit, when its destructor stops and joins the thread.
  static void startOnce() { static Updater updater; }
  ~Updater() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // Setting stopping_ under the lock before notifying means the wait's predicate cannot miss the
    // stop.
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  Updater() {
    // With PollMs 0 at first creation no thread starts, and polling happens only when scripted.
    if (OpcWorld::instance().pollMs() > 0) thread_ = std::thread([this] { run(); });
  }
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const int32_t ms = OpcWorld::instance().pollMs();
      // PollMs is reread each round. When it drops to 0 the thread waits in 1000 ms steps without
      // polling, and it resumes once PollMs is positive again.
      wake_.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 1000), [this] { return stopping_; });
      if (stopping_) break;
      // The lock is released during the poll, so the destructor can set stopping_ and notify
      // without blocking on it.
      lock.unlock();
      if (ms > 0) OpcWorld::instance().control("poll");
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

bool registerOpcStandIn(const std::string& modulePath, const std::string& itemFile) {
  const auto& clsid = opcauto::CLSID_OPCServer;
  bool ok = platform::registerInprocServer(clsid, "OPC Automation (Quillane stand-in)", modulePath) &&
            platform::registerProgId(opcauto::kProgIdVersioned, clsid) &&
            platform::registrySetValue(classesKey(opcauto::kProgId + std::string("\\CLSID")), "", clsid.toString()) &&
            platform::registrySetValue(classesKey(opcauto::kProgId + std::string("\\CurVer")), "",
                                       opcauto::kProgIdVersioned) &&
            platform::registrySetValue(classesKey("CLSID\\" + clsid.toString() + "\\ProgID"), "",
                                       opcauto::kProgIdVersioned) &&
            platform::registrySetValue(classesKey("CLSID\\" + clsid.toString() + "\\VersionIndependentProgID"), "",
                                       opcauto::kProgId) &&
            platform::registrySetValue(classesKey("CLSID\\" + clsid.toString() + "\\" + kItemFileKey), "", itemFile);
  OpcWorld& world = OpcWorld::instance();
  // The class keys are written before the file is read, so an unreadable file returns false with
  // those keys already in place.
  if (!world.load(itemFile)) return false;
  // ok comes last, so each server is registered even after an earlier failure.
  for (const auto& progId : world.serverProgIds()) ok = registerServerProgIds(world.serverCopy(progId)) && ok;
  return ok;
}

bool unregisterOpcStandIn(const std::string& itemFile) {
  OpcWorld& world = OpcWorld::instance();
  // The load result is ignored; servers are removed as the world lists them after the attempt.
  world.load(itemFile);
  bool ok = true;
  for (const auto& progId : world.serverProgIds()) {
    const ServerModel server = world.serverCopy(progId);
    ok = platform::unregisterClass(*platform::Guid::parse(server.classId), server.progId) && ok;
    if (!server.versionIndependentProgId.empty())
      ok = platform::registryDeleteKey(classesKey(server.versionIndependentProgId)) && ok;
  }
  ok = platform::unregisterClass(opcauto::CLSID_OPCServer, opcauto::kProgId) && ok;
  // The versioned ProgID key is deleted separately from the class.
  return platform::registryDeleteKey(classesKey(opcauto::kProgIdVersioned)) && ok;
}

std::unique_ptr<platform::ComObject> createAutomationObject() {
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    OpcWorld& world = OpcWorld::instance();
    // A file already loaded by registration or a "load" command is kept.
    if (world.itemFile().empty()) world.load(OpcWorld::defaultItemFile());
    Updater::startOnce();
  });
  // Each creation returns a new, unconnected server object.
  return std::make_unique<AutomationServer>();
}

// A null command returns -1.
int control(const char* command) { return command != nullptr ? OpcWorld::instance().control(command) : -1; }

}  // namespace opcstandin
