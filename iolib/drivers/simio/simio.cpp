// SIMIO.IOS: a simulated I/O service, so Pendra32 and everything above it can be tried and tested
// without hardware. Its inputs and outputs live in a state file beside the driver, named like the
// driver file with ".state" in place of ".IOS" (SIMIO.IOS keeps SIMIO.state; a copy named
// SIMB.IOS keeps SIMB.state, so several copies are several independent services).
//
// The state file is UTF-8 text in INI form, read afresh on every call, so a person or a test
// changes an input by editing it while the service runs:
//
//   [Simio]
//   Name=Simulated I/O   ; display name (default "Simulated I/O")
//   InputCount=8         ; number of inputs (default 8), reported as it stands
//   OutputCount=8        ; number of outputs (default 8), reported as it stands
//   OpenResult=0         ; what opening returns: 0 ready, any other value is the error code
//   State=1              ; when present, the state reported (0 ready, 1 initialising,
//                        ; 2 inactive, 3 error, ...); without it: 0 while open, else 2
//   Open=1               ; written by the service: 1 after a successful open, 0 after close
//   ConfigDialog=1       ; report a configuration dialog of its own (default 0); the service
//                        ; shows none (this file is its configuration) but counts the calls:
//   ConfigCalls=1        ; written by the service at every IoServiceConfig
//   [Inputs]
//   9=1                  ; input 9 is on (local numbers from 0; missing or 0 is off)
//   [Outputs]
//   3=1                  ; written by the service when output 3 is set on; removed when off
//
// A missing file reads as empty: eight inputs, all off, and eight outputs. Points outside the
// counts read 0 and are never written.
//
// Threads: called by Pendra32 on the thread that loaded it; the state file itself may be edited
// by other processes at any time (the INI engine replaces it atomically).

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "iolib/io_service.h"
#include "platform/dynlib.h"
#include "platform/ini.h"

namespace {

constexpr const char* kSettings = "Simio";
constexpr const char* kInputs = "Inputs";
constexpr const char* kOutputs = "Outputs";
constexpr int kDefaultCount = 8;

// Whether this copy of the driver has been opened and not closed since.
bool opened = false;

const std::string& stateFile() {
  static const std::string file = [] {
    static const int anchor = 0;  // any address inside this driver
    std::string path = platform::modulePathOf(&anchor);
    const auto nameStart = path.find_last_of('/') + 1;
    const auto dot = path.rfind('.');
    if (dot != std::string::npos && dot >= nameStart) path.erase(dot);
    return path + ".state";
  }();
  return file;
}

int setting(const char* key, int defaultValue) {
  return platform::getPrivateProfileInt(kSettings, key, defaultValue, stateFile());
}

bool hasSetting(const char* key) {
  std::array<char, 2> probe{};
  return platform::getPrivateProfileString(kSettings, key, "", probe, stateFile()) != 0;
}

bool inRange(int local, const char* countKey) { return local >= 0 && local < setting(countKey, kDefaultCount); }

int point(const char* section, int local) {
  return platform::getPrivateProfileInt(section, std::to_string(local).c_str(), 0, stateFile()) != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int IoServiceGetName(char* buf, int len) {
  if (!buf || len <= 0) return 0;
  std::array<char, 80> name{};
  const auto length = platform::getPrivateProfileString(kSettings, "Name", "Simulated I/O", name, stateFile());
  const auto copied = std::min<std::size_t>(length, static_cast<std::size_t>(len) - 1);
  std::memcpy(buf, name.data(), copied);
  buf[copied] = '\0';
  return static_cast<int>(copied);
}

int IoServiceGetNumberInputs(void) { return setting("InputCount", kDefaultCount); }
int IoServiceGetNumberOutputs(void) { return setting("OutputCount", kDefaultCount); }
int IoServiceGetInfo(void) { return setting("ConfigDialog", 0) != 0 ? IoServiceInfoHasConfigDialog : 0; }

int IoServiceConfig(HWND__*) {
  const std::string calls = std::to_string(setting("ConfigCalls", 0) + 1);
  platform::writePrivateProfileString(kSettings, "ConfigCalls", calls.c_str(), stateFile());
  return 0;
}

int IoServiceOpen(void) {
  const int result = setting("OpenResult", 0);
  if (result == 0) {
    opened = true;
    platform::writePrivateProfileString(kSettings, "Open", "1", stateFile());
  }
  return result;
}

int IoServiceClose(void) {
  opened = false;
  platform::writePrivateProfileString(kSettings, "Open", "0", stateFile());
  return 0;
}

int IoServiceState(void) {
  if (hasSetting("State")) return setting("State", IoServiceError);
  return opened ? IoServiceReady : IoServiceInactive;
}

int IoServiceSetOutput(int local, int state) {
  if (!inRange(local, "OutputCount")) return 0;
  platform::writePrivateProfileString(kOutputs, std::to_string(local).c_str(), state != 0 ? "1" : nullptr,
                                      stateFile());
  return 0;
}

int IoServiceGetOutput(int local) { return inRange(local, "OutputCount") ? point(kOutputs, local) : 0; }
int IoServiceGetInput(int local) { return inRange(local, "InputCount") ? point(kInputs, local) : 0; }

}  // extern "C"
