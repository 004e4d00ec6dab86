// The table of I/O-service drivers: twenty slots in configuration order, loading and freeing a
// slot's driver, and the numbering that maps a global input or output number to a driver and its
// local number.
//
// Owned by the thread that loaded Pendra32 (inside the library object); no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "iolib/io_service.h"
#include "platform/dynlib.h"

namespace pendra {

// One driver slot.
struct ServiceEntry {
  static constexpr std::size_t kMaxName = 79;
  static constexpr int32_t kUnknownCount = -1;

  int32_t loaded = 0;  // 1 while the driver is loaded and all entry points are bound
  int32_t failed = 0;  // 1 when the last load attempt found no library
  std::string name;    // as configured, empty for an unused slot
  platform::DynamicLibrary module;
  // Counts of the driver's points, kUnknownCount until the numbering has asked a ready driver;
  // then fixed until the driver is loaded again.
  int32_t inputCount = kUnknownCount;
  int32_t outputCount = kUnknownCount;
  // The bound entry points, valid while loaded.
  IoServiceGetNameFn IoServiceGetName = nullptr;
  IoServiceCountFn IoServiceGetNumberInputs = nullptr;
  IoServiceCountFn IoServiceGetNumberOutputs = nullptr;
  IoServiceGetInfoFn IoServiceGetInfo = nullptr;
  IoServiceConfigFn IoServiceConfig = nullptr;
  IoServiceOpenFn IoServiceOpen = nullptr;
  IoServiceCloseFn IoServiceClose = nullptr;
  IoServiceStateFn IoServiceState = nullptr;
  IoServiceSetOutputFn IoServiceSetOutput = nullptr;
  IoServiceGetPointFn IoServiceGetOutput = nullptr;
  IoServiceGetPointFn IoServiceGetInput = nullptr;
};

// A global point number resolved to the driver that carries it.
struct MappedPoint {
  ServiceEntry* entry;
  int local;
};

// The path of a service's driver file: folder, "/", and the name with the extension of its file
// name part replaced by ".IOS" (appended when that part has no '.'). A '.' in the folder or in a
// sub-folder of the name is left alone.
std::string driverPath(const std::string& folder, const std::string& name);

class ServiceTable {
 public:
  static constexpr std::size_t kSlots = 20;

  // Every slot freed (drivers unloaded without being closed) and emptied.
  void clear();

  ServiceEntry& operator[](std::size_t slot) { return slots_[slot]; }

  // Loads the driver of slot from folder and binds its entry points. Fails for a slot that is
  // already loaded or out of range, a file that does not load (sets failed), and a library that
  // lacks an entry point (freed again, loaded and failed cleared).
  bool load(std::size_t slot, const std::string& folder);

  // Frees a loaded slot's driver without calling it; clears loaded and failed.
  void unload(std::size_t slot);

  // The loaded slot named by bits 24..31 of handle, or nullptr.
  ServiceEntry* loadedSlot(uint32_t handle);

  // Global number -> driver and local number, over the loaded slots in order. A driver whose
  // count is still unknown is asked for it once it reports ready; until then it is passed over,
  // so no number reaches a driver that has not said how many points it has.
  std::optional<MappedPoint> mapInput(uint32_t n) {
    return map(n, &ServiceEntry::inputCount, &ServiceEntry::IoServiceGetNumberInputs);
  }
  std::optional<MappedPoint> mapOutput(uint32_t n) {
    return map(n, &ServiceEntry::outputCount, &ServiceEntry::IoServiceGetNumberOutputs);
  }

 private:
  std::optional<MappedPoint> map(uint32_t n, int32_t ServiceEntry::*count,
                                 IoServiceCountFn ServiceEntry::*fetch);

  std::array<ServiceEntry, kSlots> slots_;
};

}  // namespace pendra
