// The library object of Pendra32 (its application object, named "Pendra"): the driver
// table, the manager state, the service cursor, the input filters and the impulse table, and the
// manager operations behind the exports.
//
// One process-wide instance, owned by the thread that loaded the library; no lock.
#pragma once

#include <cstdint>
#include <string>

#include "dialog_host.h"
#include "iolib/pendra32.h"
#include "impulse_timer.h"
#include "platform/dynlib.h"
#include "service_table.h"

namespace pendra {

class PendraLibrary {
 public:
  static constexpr uint32_t kMaxFilterTime = 60000;

  // Library start: every table cleared (drivers still loaded are closed first), the folder taken
  // ($PENDRA32_DIR, else the library's own), MIRK.CFG read, the timer armed; state inactive.
  void start();
  // Library end: every driver closed, the timer disarmed.
  void end();

  int open();
  void close();
  int state();

  uint32_t firstService();
  uint32_t nextService();
  // The loaded driver of a handle's slot, or nullptr.
  ServiceEntry* service(uint32_t handle) { return services_.loadedSlot(handle); }

  int getInput(uint32_t n) { return filter_.read(services_, n); }
  int getOutput(uint32_t n);
  void setOutput(uint32_t n, int state);
  void setOutputImpulse(uint32_t n, int state, uint32_t ms);

  uint32_t delayTime() const { return filter_.delayTime(); }
  uint32_t holdTime() const { return filter_.holdTime(); }
  void setDelayTime(uint32_t ms);
  void setHoldTime(uint32_t ms);

  // One tick of the 20 ms timer; nothing while the timer is not armed.
  void timerTick();

  // The services dialog (PendraConfig): closes an open manager, runs the dialog of the dialog
  // library on host, writes the service list to MIRK.CFG when it is kept, else reads it again,
  // and opens the manager again when it was open. A dialog library that cannot be loaded
  // counts as a cancelled dialog and is reported on stderr.
  // run stands in for the dialog library's entry point when given (tests).
  void config(DialogHost& host, HWND__* parent, RunServicesDialogFn run = nullptr);

  // The folder of the drivers and of MIRK.CFG.
  const std::string& folder() const { return folder_; }
  // The table as the dialogs see it.
  ServiceTable& services() { return services_; }

 private:
  std::string configFile() const;
  RunServicesDialogFn dialogEntry();

  ServiceTable services_;
  ImpulseTable impulses_;
  InputFilter filter_;
  int32_t state_ = PendraStateInactive;
  uint32_t cursor_ = 0;
  uint32_t lastTick_ = 0;
  uint32_t timerId_ = 0;  // 0 while the timer is not armed
  std::string folder_;
  platform::DynamicLibrary dialogs_;  // loaded at the first dialog, kept until library end
};

}  // namespace pendra
