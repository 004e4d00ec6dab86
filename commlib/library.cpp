#include "library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "commlib/vesk3260.h"
#include "modem_table.h"
#include "parallel_table.h"
#include "serial_table.h"
#include "foundation/never_destroyed.h"

namespace vesk {
namespace {

// The banner names the flavour the library always runs as here: "NT", the one with a writer
// thread per open port.
constexpr char kDllInfoFormat[] = "Vesk/W%s V6.40.001 * 22-Jan-2007";
constexpr char kFamily[] = "NT";

struct AttachState {
  std::mutex mutex;
  int32_t count = 0;
};

AttachState& attachState() {
  // Never destroyed, so that the detach of the library's unload finds it.
  static NeverDestroyed<AttachState> state;
  return state.get();
}

}  // namespace

void libraryAttach() {
  AttachState& state = attachState();
  std::lock_guard lock(state.mutex);
  if (state.count == 0) {
    TimerUnlock();
    initSerialTable();
    initModemTable();
    initParallelTable();
  }
  ++state.count;
}

void libraryDetach() {
  AttachState& state = attachState();
  std::lock_guard lock(state.mutex);
  if (state.count == 0) return;
  if (--state.count > 0) return;
  closeParallelTable();
  closeModemTable();
  closeSerialTable();
}

int32_t libraryAttachCount() {
  AttachState& state = attachState();
  std::lock_guard lock(state.mutex);
  return state.count;
}

}  // namespace vesk

extern "C" int32_t VeskGetDllInfo(char* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return 0;
  char info[100];
  std::snprintf(info, sizeof info, vesk::kDllInfoFormat, vesk::kFamily);
  const size_t n = std::min(std::strlen(info), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, info, n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}
