#include "activate/activation_list.h"

#include "foundation/path_utils.h"
#include "platform/ini.h"

namespace activate {
namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kConfigName = "Kestrova.cfg";

std::string messageSection(int number) { return "Message" + std::to_string(number); }

}  // namespace

std::string KestrovaConfigFile(std::string_view folder) { return CombinePath(folder, kConfigName); }

std::vector<std::string> ReadFilters(const CIniFile& settings) {
  std::vector<std::string> filters;
  for (int n = 1;; ++n) {
    std::string filter = settings.GetString(kSettings, ("Filter" + std::to_string(n)).c_str(), "");
    if (filter.empty()) return filters;
    filters.push_back(std::move(filter));
  }
}

std::vector<ActivationRow> ScanMessages(const CIniFile& config, const std::vector<std::string>& filters) {
  // The names once, in section order; the scan ends at the first section without a name.
  std::vector<std::string> names;
  for (int m = 1;; ++m) {
    std::string name = config.GetString(messageSection(m).c_str(), "Name", "");
    if (name.empty()) break;
    names.push_back(std::move(name));
  }
  std::vector<ActivationRow> rows;
  for (const std::string& filter : filters) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] != filter) continue;
      const int m = static_cast<int>(i) + 1;
      rows.push_back({filter, m, config.GetInt(messageSection(m).c_str(), "Active", 1) != 0});
    }
  }
  return rows;
}

WriteResult WriteActiveFlags(CIniFile& config, const std::vector<ActivationRow>& rows) {
  platform::ProfileWriteBatch batch(config.path());  // one replace of the file for every flag
  WriteResult result;
  for (const ActivationRow& row : rows) {
    CIniSection section(&config, messageSection(row.message));
    if (section.GetString("Name", "") != row.filter) {
      result.skipped.push_back(row);
      continue;
    }
    result.ok &= section.WriteInt("Active", row.active ? 1 : 0);
  }
  result.ok &= batch.commit();
  return result;
}

ActivationList::ActivationList(const CIniFile& settings)
    : config_(KestrovaConfigFile(settings.GetString(kSettings, "Path", ""))),
      rows_(ScanMessages(config_, ReadFilters(settings))) {}

void ActivationList::SetActive(size_t row, bool active) {
  if (row < rows_.size()) rows_[row].active = active;
}

WriteResult ActivationList::Save() { return WriteActiveFlags(config_, rows_); }

}  // namespace activate
