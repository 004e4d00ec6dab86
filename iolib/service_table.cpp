#include "service_table.h"

#include <algorithm>
#include <utility>

#include "iolib/pendra32.h"

namespace pendra {
namespace {

template <typename F>
bool bind(const platform::DynamicLibrary& module, const char* name, F& target) {
  target = module.function<F>(name);
  return target != nullptr;
}

bool bindEntryPoints(ServiceEntry& entry) {
  const auto& m = entry.module;
  // Evaluate every lookup (no short cut), so a half-bound entry never survives by accident.
  bool ok = bind(m, "IoServiceGetName", entry.IoServiceGetName);
  ok &= bind(m, "IoServiceGetNumberInputs", entry.IoServiceGetNumberInputs);
  ok &= bind(m, "IoServiceGetNumberOutputs", entry.IoServiceGetNumberOutputs);
  ok &= bind(m, "IoServiceGetInfo", entry.IoServiceGetInfo);
  ok &= bind(m, "IoServiceConfig", entry.IoServiceConfig);
  ok &= bind(m, "IoServiceOpen", entry.IoServiceOpen);
  ok &= bind(m, "IoServiceClose", entry.IoServiceClose);
  ok &= bind(m, "IoServiceState", entry.IoServiceState);
  ok &= bind(m, "IoServiceSetOutput", entry.IoServiceSetOutput);
  ok &= bind(m, "IoServiceGetOutput", entry.IoServiceGetOutput);
  ok &= bind(m, "IoServiceGetInput", entry.IoServiceGetInput);
  return ok;
}

}  // namespace

std::string driverPath(const std::string& folder, const std::string& name) {
  const auto fileStart = name.find_last_of("/\\");
  const auto nameStart = fileStart == std::string::npos ? 0 : fileStart + 1;
  const auto dot = name.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot >= nameStart;
  return folder + "/" + name.substr(0, hasExtension ? dot : name.size()) + ".IOS";
}

void ServiceTable::clear() {
  for (auto& slot : slots_) slot = ServiceEntry{};
}

bool ServiceTable::load(std::size_t slot, const std::string& folder) {
  if (slot >= kSlots || slots_[slot].loaded) return false;
  auto& entry = slots_[slot];
  entry.module = platform::DynamicLibrary::open(driverPath(folder, entry.name));
  if (!entry.module) {
    entry.failed = 1;
    return false;
  }
  entry.loaded = 1;
  entry.inputCount = ServiceEntry::kUnknownCount;
  entry.outputCount = ServiceEntry::kUnknownCount;
  if (!bindEntryPoints(entry)) {
    unload(slot);
    return false;
  }
  return true;
}

void ServiceTable::unload(std::size_t slot) {
  if (slot >= kSlots) return;
  // Everything but the configured name and the counts (kept until the next load) goes; the old
  // module handle unloads the library as it is replaced.
  ServiceEntry freed;
  freed.name = std::move(slots_[slot].name);
  freed.inputCount = slots_[slot].inputCount;
  freed.outputCount = slots_[slot].outputCount;
  slots_[slot] = std::move(freed);
}

ServiceEntry* ServiceTable::loadedSlot(uint32_t handle) {
  const uint32_t slot = handle >> PendraSlotShift;
  if (slot >= kSlots || !slots_[slot].loaded) return nullptr;
  return &slots_[slot];
}

std::optional<MappedPoint> ServiceTable::map(uint32_t n, int32_t ServiceEntry::*count,
                                             IoServiceCountFn ServiceEntry::*fetch) {
  for (auto& entry : slots_) {
    if (!entry.loaded) continue;
    if (entry.*count == ServiceEntry::kUnknownCount) {
      if (entry.IoServiceState() != IoServiceReady) continue;  // not ready yet: passed over
      // A driver that reports a negative count carries nothing; never let such a count read
      // as "unknown" (asked again and again) or, taken as unsigned, as a huge range.
      entry.*count = std::max((entry.*fetch)(), 0);
    }
    const auto known = static_cast<uint32_t>(entry.*count);
    if (n < known) return MappedPoint{&entry, static_cast<int>(n)};
    n -= known;
  }
  return std::nullopt;
}

}  // namespace pendra
