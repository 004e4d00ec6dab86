/*
 * Holds the one library object's state and the logic behind the exports. start clears everything
 * and reads the folder, the filter times and the service names from MIRK.CFG. open loads and opens
 * drivers slot by slot, and close ends impulse bookkeeping and unloads every loaded slot.
 * timerTick derives elapsed milliseconds from the platform tick count, then expires impulses and
 * runs the input filter over the shared services_ table. timerId_ is non-zero only between start
 * and end, which gates the timer.
 */
#include "pendra_library.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "commlib/timer.h"
#include "iolib/pendra32.h"
#include "mirk_config.h"
#include "platform/clock.h"
#include "platform/dynlib.h"

namespace pendra {
namespace {

// Drivers and MIRK.CFG lie beside the library; tests point elsewhere with $PENDRA32_DIR.
std::string libraryFolder() {
  // A set but empty $PENDRA32_DIR counts as unset.
  if (const char* dir = std::getenv("PENDRA32_DIR"); dir && *dir) return dir;
  static const int anchor = 0;  // any address inside this library
  return platform::folderOf(platform::modulePathOf(&anchor));
}

}  // namespace

void PendraLibrary::start() {
  // Closing first means a repeated start leaves no driver loaded.
  close();
  services_.clear();
  impulses_.clear();
  filter_.clear();
  folder_ = libraryFolder();
  const auto file = configFile();
  filter_.setDelayTime(readTime(file, kDelayTimeKey));
  filter_.setHoldTime(readTime(file, kHoldTimeKey));
  readServiceNames(services_, file);
  cursor_ = 0;
  lastTick_ = 0;
  timerId_ = 1;
  state_ = PendraStateInactive;
}

void PendraLibrary::end() {
  close();
  timerId_ = 0;
}

int PendraLibrary::open() {
  // The list ends at the first empty name, so an empty slot 0 means nothing is configured.
  if (services_[0].name.empty()) {
    state_ = PendraStateInactive;
    return PendraNothingConfigured;
  }
  for (std::size_t slot = 0; slot < ServiceTable::kSlots && !services_[slot].name.empty(); ++slot) {
    const int result = services_.load(slot, folder_) ? services_[slot].IoServiceOpen() : PendraDriverNotLoaded;
    if (result != PendraOk) {
      // close unloads every loaded slot, the failing one too if its load succeeded, so no partly
      // opened set remains.
      close();
      state_ = PendraStateError;
      return result;
    }
  }
  state_ = PendraStateOpen;
  return PendraOk;
}

void PendraLibrary::close() {
  impulses_.clear();
  for (std::size_t slot = 0; slot < ServiceTable::kSlots; ++slot) {
    if (!services_[slot].loaded) continue;
    services_[slot].IoServiceClose();
    services_.unload(slot);
  }
  state_ = PendraStateInactive;
}

int PendraLibrary::state() {
  if (state_ != PendraStateOpen) return state_;
  int highest = 0;
  for (std::size_t slot = 0; slot < ServiceTable::kSlots; ++slot) {
    // The worst state wins: drivers reporting 0 and 1 give 1 (initialising).
    if (services_[slot].loaded) highest = std::max(highest, services_[slot].IoServiceState());
  }
  return highest;
}

uint32_t PendraLibrary::firstService() {
  cursor_ = 0;
  return cursor_;
}

uint32_t PendraLibrary::nextService() {
  const uint32_t next = (cursor_ >> PendraSlotShift) + 1;
  // Example: cursor 0x01000000 gives next 2, which returns 0x02000000 if slot 2 is loaded and 0
  // otherwise. A cursor of 0 moves on to slot 1.
  cursor_ = next < ServiceTable::kSlots && services_[next].loaded ? next << PendraSlotShift : 0;
  return cursor_;
}

int PendraLibrary::getOutput(uint32_t n) {
  const auto point = services_.mapOutput(n);
  return point ? point->entry->IoServiceGetOutput(point->local) : 0;
}

void PendraLibrary::setOutput(uint32_t n, int state) {
  if (const auto point = services_.mapOutput(n)) point->entry->IoServiceSetOutput(point->local, state);
}

void PendraLibrary::setOutputImpulse(uint32_t n, int state, uint32_t ms) {
  setOutput(n, state);
  // Recorded also when no driver carries the output now: the end maps the number again.
  impulses_.record(n, static_cast<uint32_t>(state), TimerStart(ms));
}

void PendraLibrary::setDelayTime(uint32_t ms) {
  // A negative int taken as unsigned is huge, so it is clamped to kMaxFilterTime.
  ms = std::min(ms, kMaxFilterTime);
  writeTime(configFile(), kDelayTimeKey, ms);
  filter_.setDelayTime(ms);
}

void PendraLibrary::setHoldTime(uint32_t ms) {
  ms = std::min(ms, kMaxFilterTime);
  writeTime(configFile(), kHoldTimeKey, ms);
  filter_.setHoldTime(ms);
}

void PendraLibrary::timerTick() {
  if (timerId_ == 0) return;
  const uint32_t now = platform::tickCount();
  // Unsigned subtraction stays correct across a wrap of the tick counter. The first tick after
  // start sees a large elapsed value, which countDown saturates to 0.
  const uint32_t elapsed = now - lastTick_;
  lastTick_ = now;
  impulses_.expire(services_);
  filter_.tick(services_, elapsed);
}

std::string PendraLibrary::configFile() const { return configPath(folder_); }

void PendraLibrary::config(DialogHost& host, HWND__* parent, RunServicesDialogFn run) {
  const bool wasOpen = state_ == PendraStateOpen;
  if (wasOpen) close();
  if (run == nullptr) run = dialogEntry();
  // Only a dialog result of 1 keeps the edited list. Any other result, or no dialog library at
  // all, reloads the list from the file.
  if (run != nullptr && run(&host, parent) == 1) {
    writeServiceNames(services_, configFile());
  } else {
    // The list as the file has it, also when the dialog added services behind it.
    for (std::size_t slot = 0; slot < ServiceTable::kSlots; ++slot) services_[slot].name.clear();
    readServiceNames(services_, configFile());
  }
  // The manager is reopened only if it was open before, and the result of open is not checked.
  if (wasOpen) open();
}

RunServicesDialogFn PendraLibrary::dialogEntry() {
  if (!dialogs_) {
    // The dialog library lies beside this library (not in the drivers' folder).
    static const int anchor = 0;
    const std::string path = platform::folderOf(platform::modulePathOf(&anchor)) + "/" + kDialogLibrary;
    dialogs_ = platform::DynamicLibrary::open(path);
    // dialogs_ stays empty after a failure, so the next dialog tries to load the library again.
    if (!dialogs_) {
      std::fprintf(stderr, "Pendra32: the dialogs cannot be shown: %s\n", dialogs_.error().c_str());
      return nullptr;
    }
  }
  return dialogs_.function<RunServicesDialogFn>(kRunServicesDialog);
}

}  // namespace pendra
