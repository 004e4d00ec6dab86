/*
 * Reads and writes MIRK.CFG through the platform profile routines. Keys Service1..Service20 of
 * [Pendra] correspond to slots 0..19. The filter times live in [Settings] as signed decimals.
 */
#include "mirk_config.h"

#include <array>

#include "platform/ini.h"
#include "service_table.h"

namespace pendra {
namespace {

constexpr const char* kServicesSection = "Pendra";
constexpr const char* kSettingsSection = "Settings";

}  // namespace

std::string configPath(const std::string& folder) { return folder + "/MIRK.CFG"; }

void readServiceNames(ServiceTable& services, const std::string& file) {
  for (std::size_t slot = 0; slot < ServiceTable::kSlots; ++slot) {
    // One byte beyond kMaxName leaves room for the terminating NUL, so a longer stored name
    // arrives cut to kMaxName characters.
    std::array<char, ServiceEntry::kMaxName + 1> name{};
    const std::string key = "Service" + std::to_string(slot + 1);
    const auto length = platform::getPrivateProfileString(kServicesSection, key.c_str(), "", name, file);
    // An empty value ends the list just as a missing key does.
    if (length == 0) return;
    services[slot].name.assign(name.data(), length);
  }
}

bool writeServiceNames(ServiceTable& services, const std::string& file) {
  // Every key is written into the batch, and commit's result is joined with theirs, so any single
  // failure makes the whole write false.
  platform::ProfileWriteBatch batch(file);  // one replace of MIRK.CFG for the whole list
  bool ok = true;
  for (std::size_t slot = 0; slot < ServiceTable::kSlots; ++slot) {
    const std::string key = "Service" + std::to_string(slot + 1);
    const std::string& name = services[slot].name;
    // A null value deletes the key, so emptied slots leave no Service entry behind.
    ok &= platform::writePrivateProfileString(kServicesSection, key.c_str(), name.empty() ? nullptr : name.c_str(),
                                              file);
  }
  ok &= batch.commit();
  return ok;
}

uint32_t readTime(const std::string& file, const char* key) {
  return static_cast<uint32_t>(platform::getPrivateProfileInt(kSettingsSection, key, 0, file));
}

bool writeTime(const std::string& file, const char* key, uint32_t ms) {
  // The signed cast makes the text round-trip through getPrivateProfileInt. For example, 60000 is
  // written as "60000".
  const std::string text = std::to_string(static_cast<int32_t>(ms));
  return platform::writePrivateProfileString(kSettingsSection, key, text.c_str(), file);
}

}  // namespace pendra
