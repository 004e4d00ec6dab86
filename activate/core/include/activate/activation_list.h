// The messages Tellamire offers: those of Kestrova's configuration file whose names its own
// settings name as filters, each with its "Active" flag, and the writing of those flags back.
//
// Tellamire's settings, section "Settings": "Path" is the folder of Kestrova.cfg (empty: the
// current folder), "Filter1", "Filter2", ... the message names to offer, up to the first empty or
// missing one.
//
// Owned by the window thread of Tellamire (or a test); no lock: the files are shared through the
// profile engine's own locking.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "activate/ini_file.h"

namespace activate {

// One offered message.
struct ActivationRow {
  std::string filter;  // the filter text, which is the message's "Name"
  int message = 0;     // the number of its [Message%d] section
  bool active = true;

  bool operator==(const ActivationRow&) const = default;
};

// Kestrova's configuration file in folder: the folder, "/" unless it is empty or already ends in
// a separator, and "Kestrova.cfg" (always this name, whatever instance runs).
std::string KestrovaConfigFile(std::string_view folder);

// The filter texts of Tellamire's settings, in order.
std::vector<std::string> ReadFilters(const CIniFile& settings);

// For each filter in order, every [Message m] (m = 1, 2, ... up to the first section whose "Name"
// is empty) whose "Name" equals the filter byte for byte; active when "Active" (default 1) is not 0.
std::vector<ActivationRow> ScanMessages(const CIniFile& config, const std::vector<std::string>& filters);

// The result of writing the flags back.
struct WriteResult {
  bool ok = true;                       // false when the file could not be written
  std::vector<ActivationRow> skipped;   // rows whose section no longer holds that message
  std::string reason;                   // why it could not, in German (Windows-1252), when !ok
};

// Why a list is empty, when something is wrong: the settings file, its Path or its filters, or
// Kestrova's configuration file; or no message bears a name the filters give.
enum class ListProblem {
  None,
  SettingsMissing,
  SettingsUnreadable,
  NoFilters,
  FolderMissing,
  ConfigMissing,
  ConfigUnreadable,
  FolderBarred,  // a folder on the way to a file may not be entered (no search permission)
  NothingFound,
};

// Why a write of file (the profile engine refused it or could not replace it) failed, as far
// as the file, its folder, its lock file and the disk tell: a German text, Windows-1252.
std::string WriteFailureReason(const std::string& file);

// Writes "Active" of every row's [Message m] as "0" or "1" (always written). Every key Tellamire
// writes goes through here, so that the whole set can become one replace of the file. A row
// whose section's "Name" is no longer the row's (Kestrova's setup rewrote the messages while
// the dialog was open) is not written: the flag would switch another message, or create a
// stray section that a message added later inherits.
WriteResult WriteActiveFlags(CIniFile& config, const std::vector<ActivationRow>& rows);

// What the dialog works on: the configuration file named by Tellamire's settings and the rows.
class ActivationList {
 public:
  // Reads the settings and scans the configuration file they name.
  explicit ActivationList(const CIniFile& settings);

  const std::string& configFile() const { return config_.path(); }
  const std::vector<ActivationRow>& rows() const { return rows_; }
  // None unless the list is empty; then why, and the reason in German (Windows-1252) that names
  // the file to mend.
  ListProblem problem() const { return problem_; }
  std::string problemText() const;
  // Row index out of range: nothing.
  void SetActive(size_t row, bool active);
  WriteResult Save();

 private:
  ListProblem findProblem(const std::string& folder);
  // Missing, or FolderBarred (then barred_ is the folder and barredFile_ the file behind it).
  ListProblem missingOrBarred(const std::string& path, ListProblem missing);

  std::string settingsFile_;
  std::string folder_;
  std::vector<std::string> filters_;
  CIniFile config_;
  std::vector<ActivationRow> rows_;
  ListProblem problem_ = ListProblem::None;
  std::string barred_;
  std::string barredFile_;
};

}  // namespace activate
