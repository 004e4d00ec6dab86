// What Pendra32's dialogs (the second library, libpendra32ui.so, loaded by name only when a
// dialog is asked for) reach in Pendra32: the service table, the driver files and the calls on
// services and points. Pendra32 hands one of these to the dialog library's entry point, so the
// dialog library links nothing of Pendra32 and Pendra32 links nothing of Qt.
//
// Used on the thread that loaded Pendra32, for the time of one dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HWND__;

namespace pendra {

class DialogHost {
 public:
  static constexpr size_t kSlots = 20;

  virtual ~DialogHost() = default;

  // The service table: names as configured (empty for an unused slot) and the failed flags.
  virtual std::string serviceName(size_t slot) = 0;
  virtual void setServiceName(size_t slot, const std::string& name) = 0;
  virtual bool failed(size_t slot) = 0;
  virtual void setFailed(size_t slot) = 0;
  // Loads a slot's driver for the moment, and frees it again (without closing it).
  virtual bool loadDriver(size_t slot) = 0;
  virtual void freeDriver(size_t slot) = 0;

  // Files in the folder of Pendra32.
  virtual std::string driverFile(const std::string& serviceName) = 0;
  virtual std::string helpFile(const std::string& serviceName) = 0;
  virtual bool probeDriverName(const std::string& file, char* buf, int len) = 0;
  virtual int install(const std::string& source, bool replace) = 0;
  virtual void uninstall(const std::string& serviceName) = 0;
  virtual bool serviceInstalled(const std::string& path) = 0;

  // As the exports of the same names.
  virtual int serviceGetInfo(uint32_t handle) = 0;
  virtual void serviceConfig(uint32_t handle, HWND__* parent) = 0;
  virtual int serviceOpen(uint32_t handle) = 0;
  virtual void serviceClose(uint32_t handle) = 0;
  virtual int serviceState(uint32_t handle) = 0;
  virtual int serviceNumberInputs(uint32_t handle) = 0;
  virtual int serviceNumberOutputs(uint32_t handle) = 0;
  virtual int getInput(int input) = 0;
  virtual int getOutput(int output) = 0;
  virtual void setOutput(int output, int state) = 0;
  virtual void setOutputImpulse(int output, int state, int ms) = 0;
  virtual int delayTime() = 0;
  virtual int holdTime() = 0;
  virtual void setDelayTime(int ms) = 0;
  virtual void setHoldTime(int ms) = 0;
};

// The host over Pendra32's one library object.
DialogHost& libraryDialogHost();

// The dialog library's entry point, looked up by this name: runs the services dialog modally
// over parent (a QWidget*, or null) and returns 1 for "Schließen" (keep the list), 0 otherwise.
using RunServicesDialogFn = int (*)(DialogHost* host, HWND__* parent);
inline constexpr const char* kRunServicesDialog = "PendraUiRunServicesDialog";
inline constexpr const char* kDialogLibrary = "libpendra32ui.so";

}  // namespace pendra
