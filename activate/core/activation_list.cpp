/*
 * Turns the tool's settings into a list of rows and writes their flags back. ActivationList reads
 * Path and the FilterN keys from the settings and opens the configuration file in that folder.
 * ScanMessages then pairs each filter with every MessageN section whose Name equals it. When no
 * row comes out, findProblem walks the likely causes in order and keeps the first, which
 * problemText turns into a German message. Save hands the rows to WriteActiveFlags, which rechecks
 * each section's name, writes the Active keys in one batch and explains a failure from file system
 * checks.
 */
#include "activate/activation_list.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>

#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace activate {
namespace {

constexpr const char* kSettings = "Settings";
constexpr const char* kConfigName = "Kestrova.cfg";

std::string messageSection(int number) { return "Message" + std::to_string(number); }

// The German texts are written in UTF-8 here; inside the program text is Windows-1252.
std::string german(const char* utf8) { return platform::utf8ToCp1252(utf8); }

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// The first folder on the way to path that the caller may not enter (it lacks the search
// permission x there); empty when none bars the way. A file behind such a folder looks missing
// to stat, so this is asked before saying that something does not exist.
std::string barredFolder(const std::string& path) {
  std::error_code ignored;
  // Absolute and normalised so each prefix below is a real folder, even for relative or ../ paths;
  // on error the path is empty and the loop does nothing.
  const std::filesystem::path whole = std::filesystem::absolute(path, ignored).lexically_normal();
  std::filesystem::path folder;
  // Stops before the last part, so only the folders leading to path are tested: for /a/b/c.cfg
  // those are /, /a and /a/b.
  for (auto part = whole.begin(); part != whole.end() && std::next(part) != whole.end(); ++part) {
    folder /= *part;
    // Only EACCES counts; a missing folder (ENOENT) is left to the caller's "missing" message.
    if (::access(folder.c_str(), X_OK) != 0 && errno == EACCES) return folder.string();
  }
  return {};
}

}  // namespace

std::string WriteFailureReason(const std::string& file) {
  // Names as the profile engine opens them.
  const std::string& path = file;
  std::string folder = GetDirectoryFromPath(file);
  // A bare file name lives in the working folder.
  if (folder.empty()) folder = ".";
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    // The profile engine refuses a file without any write permission, as the original platform
    // refuses a read-only file, even to root.
    if ((status.st_mode & 0222) == 0) return german("die Datei ist schreibgeschützt");
    if (::access(path.c_str(), W_OK) != 0) return german("Sie dürfen die Datei nicht schreiben");
  }
  // The file is replaced through a new file beside it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return german("Sie dürfen im Ordner ") + inQuotes(folder) + german(" keine Datei anlegen");
  }
  const std::string lock = file + ".lock";
  struct stat lockStatus {};
  // A lock that exists but is not a regular file, or cannot be read and written, blocks the write.
  if (::stat(lock.c_str(), &lockStatus) == 0 &&
      (!S_ISREG(lockStatus.st_mode) || ::access(lock.c_str(), R_OK | W_OK) != 0)) {
    return german("die Sperrdatei ") + inQuotes(lock) + german(" ist nicht zu benutzen");
  }
  struct statvfs disk {};
  // f_bavail is the free blocks left to unprivileged users; zero means no room for the
  // replacement.
  if (::statvfs(folder.c_str(), &disk) == 0 && disk.f_bavail == 0) return german("der Datenträger ist voll");
  return german("die Datei konnte nicht ersetzt werden");
}

std::string KestrovaConfigFile(std::string_view folder) { return CombinePath(folder, kConfigName); }

std::vector<std::string> ReadFilters(const CIniFile& settings) {
  std::vector<std::string> filters;
  // Stops at the first missing or empty FilterN, so Filter1, Filter2 and Filter4 give two filters.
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
    // A gap ends the scan: with Message1, Message2 and Message4, Message4 is never seen.
    if (name.empty()) break;
    names.push_back(std::move(name));
  }
  std::vector<ActivationRow> rows;
  // Rows come out filter by filter. With filters Door, Fire and names Door, Fire, Door, the rows
  // are Message1, Message3, Message2. A filter repeated in the settings repeats its rows.
  for (const std::string& filter : filters) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] != filter) continue;
      const int m = static_cast<int>(i) + 1;
      // A missing Active key reads as 1, so an unmarked message shows as checked.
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
    // The name is read again at save time. A section renamed or removed since the scan is skipped,
    // so its flag cannot land on a different message.
    if (section.GetString("Name", "") != row.filter) {
      result.skipped.push_back(row);
      continue;
    }
    // &= keeps ok false once any write fails, while the loop goes on with the remaining rows.
    result.ok &= section.WriteInt("Active", row.active ? 1 : 0);
  }
  result.ok &= batch.commit();
  // The reason is found only after a failure, from the file system's state at that moment.
  if (!result.ok) result.reason = WriteFailureReason(config.path());
  return result;
}

ActivationList::ActivationList(const CIniFile& settings)
    : settingsFile_(settings.path()),
      folder_(settings.GetString(kSettings, "Path", "")),
      filters_(ReadFilters(settings)),
      config_(KestrovaConfigFile(folder_)),
      rows_(ScanMessages(config_, filters_)) {
  // Problems are looked for only when the list is empty; a list with rows keeps None.
  if (rows_.empty()) problem_ = findProblem(folder_);
}

ListProblem ActivationList::findProblem(const std::string& folder) {
  // Order matters: a missing settings file also explains the absent filters, so the earliest cause
  // wins.
  if (!exists(settingsFile_)) return missingOrBarred(settingsFile_, ListProblem::SettingsMissing);
  if (!readable(settingsFile_)) return ListProblem::SettingsUnreadable;
  if (filters_.empty()) return ListProblem::NoFilters;
  // An empty Path skips the folder check; the configuration file checks below still run.
  if (!folder.empty() && !DirectoryExists(folder)) return missingOrBarred(folder, ListProblem::FolderMissing);
  if (!exists(configFile())) return missingOrBarred(configFile(), ListProblem::ConfigMissing);
  if (!readable(configFile())) return ListProblem::ConfigUnreadable;
  // Both files exist and can be read, so the filters simply match no Name.
  return ListProblem::NothingFound;
}

// barred_ is set on every call, but barredFile_ only when a folder bars the way; FolderBarred's
// text uses both.
ListProblem ActivationList::missingOrBarred(const std::string& path, ListProblem missing) {
  barred_ = barredFolder(path);
  if (barred_.empty()) return missing;
  barredFile_ = path;
  return ListProblem::FolderBarred;
}

std::string ActivationList::problemText() const {
  const std::string settings = inQuotes(settingsFile_);
  const std::string config = inQuotes(configFile());
  switch (problem_) {
    case ListProblem::None:
      return {};
    case ListProblem::SettingsMissing:
      return german("Die Einstellungsdatei ") + settings +
             german(" fehlt. Sie nennt unter [Settings] den Ordner der Datei Kestrova.cfg (Path) und die Namen "
                    "der Meldungen (Filter1, Filter2, ...).");
    case ListProblem::SettingsUnreadable:
      return german("Die Einstellungsdatei ") + settings + german(" darf nicht gelesen werden.");
    case ListProblem::NoFilters:
      return german("Die Einstellungsdatei ") + settings +
             german(" nennt keine Meldung: Filter1 fehlt unter [Settings] oder ist leer.");
    case ListProblem::FolderMissing:
      return german("Den Ordner ") + inQuotes(folder_) + german(" (Path in ") + settings + german(") gibt es nicht.");
    case ListProblem::ConfigMissing:
      return german("Die Konfigurationsdatei ") + config + german(" gibt es nicht. Prüfen Sie Path in ") + settings +
             ".";
    case ListProblem::ConfigUnreadable:
      return german("Die Konfigurationsdatei ") + config + german(" darf nicht gelesen werden.");
    case ListProblem::FolderBarred:
      return inQuotes(barredFile_) + german(" ist nicht zu erreichen: Sie dürfen den Ordner ") + inQuotes(barred_) +
             german(" nicht betreten (Ihnen fehlt dort das Recht x zum Durchsuchen).");
    case ListProblem::NothingFound: {
      std::string names;
      // Quoted and joined with commas, for example "Door", "Fire".
      for (const std::string& filter : filters_) names += (names.empty() ? "" : ", ") + inQuotes(filter);
      return german("Keine Meldung in ") + config + german(" trägt einen der Namen aus ") + settings + ": " + names +
             ".";
    }
  }
  return {};
}

void ActivationList::SetActive(size_t row, bool active) {
  // Out-of-range rows are ignored.
  if (row < rows_.size()) rows_[row].active = active;
}

WriteResult ActivationList::Save() { return WriteActiveFlags(config_, rows_); }

}  // namespace activate
