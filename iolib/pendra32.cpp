// The exports of Pendra32: thin shims over the one library object.

#include "iolib/pendra32.h"

#include "dialog_host.h"
#include "driver_install.h"
#include "pendra_library.h"
#include "pendra_start.h"

namespace {

// Owned by the thread that loaded the library. Declared before the lifetime below, so it is
// built before library start and destroyed after library end.
pendra::PendraLibrary theLibrary;

// Library start when the loader maps the library, library end when it unmaps it.
struct LibraryLifetime {
  LibraryLifetime() { pendra::libraryStart(); }
  ~LibraryLifetime() { pendra::libraryEnd(); }
  // Not copyable, so exactly one object runs start and end.
  LibraryLifetime(const LibraryLifetime&) = delete;
  LibraryLifetime& operator=(const LibraryLifetime&) = delete;
};
const LibraryLifetime lifetime;

// A global point number as the table sees it: a negative number reads as a huge one and is
// therefore carried by no driver.
uint32_t pointNumber(int n) { return static_cast<uint32_t>(n); }

}  // namespace

namespace pendra {

// Gives other files start and end without exposing theLibrary itself.
void libraryStart() { theLibrary.start(); }
void libraryEnd() { theLibrary.end(); }

}  // namespace pendra

int PendraOpen(void) { return theLibrary.open(); }
void PendraClose(void) { theLibrary.close(); }
int PendraState(void) { return theLibrary.state(); }

uint32_t PendraGetFirstService(void) { return theLibrary.firstService(); }
uint32_t PendraGetNextService(void) { return theLibrary.nextService(); }

int PendraServiceGetName(uint32_t handle, char* buf, int len) {
  auto* service = theLibrary.service(handle);
  // A null buffer or a length of zero or less returns 0 without reaching the driver.
  if (!service || !buf || len <= 0) return 0;
  return service->IoServiceGetName(buf, len);
}

int PendraServiceGetNumberInputs(uint32_t handle) {
  auto* service = theLibrary.service(handle);
  return service ? service->IoServiceGetNumberInputs() : 0;
}

int PendraServiceGetNumberOutputs(uint32_t handle) {
  auto* service = theLibrary.service(handle);
  return service ? service->IoServiceGetNumberOutputs() : 0;
}

int PendraServiceGetInfo(uint32_t handle) {
  auto* service = theLibrary.service(handle);
  return service ? service->IoServiceGetInfo() : 0;
}

void PendraServiceConfig(uint32_t handle, HWND__* parent) {
  if (auto* service = theLibrary.service(handle)) service->IoServiceConfig(parent);
}

int PendraServiceOpen(uint32_t handle) {
  auto* service = theLibrary.service(handle);
  // An unloaded slot reports PendraDriverNotLoaded (2), the same code PendraOpen uses for a driver
  // it could not load.
  return service ? service->IoServiceOpen() : PendraDriverNotLoaded;
}

void PendraServiceClose(uint32_t handle) {
  if (auto* service = theLibrary.service(handle)) service->IoServiceClose();
}

int PendraServiceState(uint32_t handle) {
  auto* service = theLibrary.service(handle);
  // An unloaded slot reads as IoServiceError (3).
  return service ? service->IoServiceState() : IoServiceError;
}

namespace {

// The handle's local number against a count the driver gives now (a negative count has room
// for nothing).
int isAvailable(uint32_t handle, IoServiceCountFn pendra::ServiceEntry::*count) {
  auto* service = theLibrary.service(handle);
  if (!service) return 0;
  // Widening to 64 bits keeps a negative count negative, so a count of -1 has room for no local
  // number. Example: handle 0x01000005 against 8 inputs gives 5 < 8, so the result is 1.
  const int64_t points = (service->*count)();
  return static_cast<int64_t>(handle & PendraLocalMask) < points ? 1 : 0;
}

}  // namespace

int PendraIsInputAvailable(uint32_t handle) {
  return isAvailable(handle, &pendra::ServiceEntry::IoServiceGetNumberInputs);
}

int PendraIsOutputAvailable(uint32_t handle) {
  return isAvailable(handle, &pendra::ServiceEntry::IoServiceGetNumberOutputs);
}

// Through pointNumber, -1 becomes 4294967295.
int PendraGetInput(int input) { return theLibrary.getInput(pointNumber(input)); }
int PendraGetOutput(int output) { return theLibrary.getOutput(pointNumber(output)); }
void PendraSetOutput(int output, int state) { theLibrary.setOutput(pointNumber(output), state); }

void PendraSetOutputImpulse(int output, int state, int ms) {
  theLibrary.setOutputImpulse(pointNumber(output), state, static_cast<uint32_t>(ms));
}

// Cast back to int, so a negative value stored in MIRK.CFG reads back as that same negative.
int PendraGetInputDelayTime(void) { return static_cast<int>(theLibrary.delayTime()); }
int PendraGetInputMonoTime(void) { return static_cast<int>(theLibrary.holdTime()); }
void PendraSetInputDelayTime(int ms) { theLibrary.setDelayTime(static_cast<uint32_t>(ms)); }
void PendraSetInputMonoTime(int ms) { theLibrary.setHoldTime(static_cast<uint32_t>(ms)); }

// The arguments are ignored, and each call is one tick.
void ImpulseTimerProc(HWND__*, unsigned int, unsigned int, uint32_t) { theLibrary.timerTick(); }

int PendraInstall(const char* source, int replace) {
  // A null or empty source is answered before the library folder is used.
  if (source == nullptr || *source == '\0') return pendra::kSourceUnreadable;
  return pendra::installDriver(theLibrary.folder(), source, replace != 0);
}

void PendraUninstall(const char* serviceName) {
  if (serviceName != nullptr && *serviceName != '\0') pendra::uninstallDriver(theLibrary.folder(), serviceName);
}

int PendraServiceInstalled(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  return pendra::driverInstalled(theLibrary.folder(), path) ? 1 : 0;
}

namespace {

// The dialogs' view of this library: the table of the one library object and the exports.
class LibraryDialogHost : public pendra::DialogHost {
 public:
  // An out-of-range slot reads as an empty name, and the setters ignore it.
  std::string serviceName(size_t slot) override { return inRange(slot) ? table()[slot].name : std::string(); }
  void setServiceName(size_t slot, const std::string& name) override {
    // Cut to kMaxName, the same length readServiceNames allows.
    if (inRange(slot)) table()[slot].name = name.substr(0, pendra::ServiceEntry::kMaxName);
  }
  bool failed(size_t slot) override { return inRange(slot) && table()[slot].failed != 0; }
  void setFailed(size_t slot) override {
    if (inRange(slot)) table()[slot].failed = 1;
  }
  // Drivers are loaded from the library folder ($PENDRA32_DIR when that is set).
  bool loadDriver(size_t slot) override { return table().load(slot, theLibrary.folder()); }
  void freeDriver(size_t slot) override { table().unload(slot); }

  std::string driverFile(const std::string& name) override { return pendra::driverPath(theLibrary.folder(), name); }
  // The help file lies beside the drivers as the service name plus ".HLP".
  std::string helpFile(const std::string& name) override { return theLibrary.folder() + "/" + name + ".HLP"; }
  bool probeDriverName(const std::string& file, char* buf, int len) override {
    return pendra::probeDriverName(file, buf, len);
  }
  // Going through the exports applies their null and empty checks here as well.
  int install(const std::string& source, bool replace) override { return PendraInstall(source.c_str(), replace); }
  void uninstall(const std::string& name) override { PendraUninstall(name.c_str()); }
  bool serviceInstalled(const std::string& path) override { return PendraServiceInstalled(path.c_str()) != 0; }

  int serviceGetInfo(uint32_t handle) override { return PendraServiceGetInfo(handle); }
  void serviceConfig(uint32_t handle, HWND__* parent) override { PendraServiceConfig(handle, parent); }
  int serviceOpen(uint32_t handle) override { return PendraServiceOpen(handle); }
  void serviceClose(uint32_t handle) override { PendraServiceClose(handle); }
  int serviceState(uint32_t handle) override { return PendraServiceState(handle); }
  int serviceNumberInputs(uint32_t handle) override { return PendraServiceGetNumberInputs(handle); }
  int serviceNumberOutputs(uint32_t handle) override { return PendraServiceGetNumberOutputs(handle); }
  int getInput(int input) override { return PendraGetInput(input); }
  int getOutput(int output) override { return PendraGetOutput(output); }
  void setOutput(int output, int state) override { PendraSetOutput(output, state); }
  void setOutputImpulse(int output, int state, int ms) override { PendraSetOutputImpulse(output, state, ms); }
  int delayTime() override { return PendraGetInputDelayTime(); }
  int holdTime() override { return PendraGetInputMonoTime(); }
  void setDelayTime(int ms) override { PendraSetInputDelayTime(ms); }
  void setHoldTime(int ms) override { PendraSetInputMonoTime(ms); }

 private:
  static bool inRange(size_t slot) { return slot < kSlots; }
  // This is the library object's own table, so names the dialog edits are what config then writes
  // to MIRK.CFG or replaces from it.
  static pendra::ServiceTable& table() { return theLibrary.services(); }
};

}  // namespace

// No entry is passed, so config takes the dialog library's own entry point.
void PendraConfig(HWND__* parent) { theLibrary.config(pendra::libraryDialogHost(), parent); }

namespace pendra {

DialogHost& libraryDialogHost() {
  // Built on first use and shared by every dialog.
  static LibraryDialogHost host;
  return host;
}

// The caller supplies the dialog entry point, so the dialog library is not loaded.
void configWith(RunServicesDialogFn run, HWND__* parent) { theLibrary.config(libraryDialogHost(), parent, run); }

}  // namespace pendra
