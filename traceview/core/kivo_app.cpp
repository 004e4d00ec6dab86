/*
 * Keeps the viewer's settings in memory and in its settings file. LoadSettings and LoadTraceUsers
 * read each value with its default, and each Save method writes its group of keys in one write
 * batch, reporting a failed write through onSettingsNotSaved. Menu commands for the trace mask go
 * through TraceMaskBitOf and ToggleTraceMask, then SetTraceMask stores the mask, saves it and
 * tells onTraceMaskChanged. The folder helpers build their paths from the program path or from the
 * system's special folders, creating folders that are missing. MergeTraceUsers fills empty or
 * default user-trace names in the settings file from the file beside the program.
 */
#include "traceview/kivo_app.h"

#include <cstdio>

#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "foundation/profile.h"
#include "platform/ini.h"
#include "platform/shell.h"
#include "platform/string_table.h"
#include "platform/table_text.h"
#include "traceview/string_ids.h"

namespace {

// Section names in the settings file: kSettings holds the scalar settings, kMarker holds
// StopOnMark and the keys M1, M2, ..., and kUserTrace holds Trace1, Trace2, ....
constexpr const char* kSettings = "Settings";
constexpr const char* kMarker = "Marker";
constexpr const char* kUserTrace = "UserTrace";
// The names the merge looks at; the menu shows only the first 16.
constexpr int kMergedTraceNames = 32;

struct MaskLetter {
  char letter;
  uint32_t bit;
};
// No letter maps to kTraceIsdnExtended, so a command line never sets that bit. 'X' is modem
// extended and 'C' is ISDN.
constexpr MaskLetter kMaskLetters[] = {
    {'S', kTraceSerialData}, {'M', kTraceModem},        {'T', kTraceProtocolStates},
    {'U', kTraceProtocolUser}, {'X', kTraceModemExtended}, {'C', kTraceIsdn},
};

// Any non-zero stored integer counts as true. The default is passed on as 1 or 0.
bool readBool(CSection& section, const char* key, bool def) { return section.GetInt(key, nullptr, def ? 1 : 0) != 0; }

// The sub-folder is appended only when it is not empty. The whole resulting path is created when
// it does not exist.
std::string withFolder(std::string folder, std::string_view subFolder) {
  if (!subFolder.empty()) folder = CombinePath(folder, subFolder);
  if (!DirectoryExists(folder)) CreateDirectoryPath(folder);
  return folder;
}

// For example, 3 gives "Trace3", the key used in the kUserTrace section.
std::string traceKey(int number) { return "Trace" + std::to_string(number); }

}  // namespace

uint32_t TraceMaskBitOf(uint32_t command) {
  switch (command) {
    case ID_TRACE_SERIAL: return kTraceSerialData;
    case ID_TRACE_MODEM: return kTraceModem;
    case ID_TRACE_MODEM_EXTENDED: return kTraceModemExtended;
    case ID_TRACE_PROTOCOL_STATES: return kTraceProtocolStates;
    case ID_TRACE_PROTOCOL_USER: return kTraceProtocolUser;
    case ID_TRACE_ISDN: return kTraceIsdn;
    case ID_TRACE_ISDN_EXTENDED: return kTraceIsdnExtended;
    default:
      // User commands map by offset. For example, 32803 is offset 3 and gives 0x10000 << 3 =
      // 0x80000 (user trace 4). 32816 is past the 16 and gives 0.
      if (command >= ID_TRACE_USER1 && command < ID_TRACE_USER1 + kUserTraceCount) {
        return kTraceUser1 << (command - ID_TRACE_USER1);
      }
      return 0;
  }
}

uint32_t ToggleTraceMask(uint32_t mask, uint32_t command) {
  const uint32_t bit = TraceMaskBitOf(command);
  // on is computed before the toggle, so the couplings see the new state. For example, mask 0x12
  // with ID_TRACE_MODEM gives on = false and 0x12 ^ 0x2 = 0x10; the extended bit is then cleared
  // too, leaving 0.
  const bool on = (mask & bit) == 0;
  mask ^= bit;
  if (command == ID_TRACE_MODEM && !on) mask &= ~kTraceModemExtended;
  if (command == ID_TRACE_MODEM_EXTENDED && on) mask |= kTraceModem;
  if (command == ID_TRACE_ISDN_EXTENDED && on) mask |= kTraceIsdn;
  return mask;
}

std::optional<uint32_t> MaskFromCommandLine(std::string_view commandLine) {
  // A non-empty line with no known character still returns a mask. For example, "-x" gives 0
  // (lowercase does not match), which switches every channel off.
  if (commandLine.empty()) return std::nullopt;
  uint32_t mask = 0;
  for (const char c : commandLine) {
    for (const MaskLetter& entry : kMaskLetters) {
      if (c == entry.letter) mask |= entry.bit;
    }
    // '3' gives 0x10000 << 2 = 0x40000 (user trace 3). '0' shifts by 9 to user trace 10. Repeated
    // characters OR in the same bit.
    if (c >= '1' && c <= '9') mask |= kTraceUser1 << (c - '1');
    if (c == '0') mask |= kTraceUser1 << 9;
  }
  return mask;
}

CKivoApp::CKivoApp(std::string profilePath) : profilePath_(std::move(profilePath)) {
  // Default names are filled in so the menu has a name for each trace before LoadTraceUsers runs.
  for (int i = 0; i < kUserTraceCount; ++i) settings_.userTraces[i] = DefaultTraceUserName(i + 1);
}

std::string CKivoApp::DataFolderOf(std::string_view programPath, std::string_view subFolder) {
  // Goes up two levels from the program file. For example, ".../Quillane/bin/kivo.exe" gives
  // ".../Quillane"; its name matches exactly, so the result is ".../Quillane/Data".
  const std::string parent = GetDirectoryFromPath(GetDirectoryFromPath(programPath));
  if (GetFileNameFromPath(parent) == "Quillane") return withFolder(CombinePath(parent, "Data"), subFolder);
  const std::string programFiles = platform::specialFolder(platform::SpecialFolder::ProgramFiles);
  return withFolder(CombinePath(CombinePath(programFiles, "Quillane"), "Data"), subFolder);
}

std::string CKivoApp::GetDataFolder(std::string_view subFolder) {
  return DataFolderOf(platform::programPath(), subFolder);
}

std::string CKivoApp::GetAppDataFolder(std::string_view subPath, bool common) {
  const std::string base =
      platform::specialFolder(common ? platform::SpecialFolder::CommonAppData : platform::SpecialFolder::AppData);
  return withFolder(CombinePath(CombinePath(base, "Quillane"), "Data"), subPath);
}

std::string CKivoApp::GetProfilePath() {
  return CombinePath(GetDataFolder(), GetFileTitleFromPath(platform::programPath()) + ".cfg");
}

std::string CKivoApp::BesideProfilePath() { return RemoveFileExtension(platform::programPath()) + ".cfg"; }

void CKivoApp::LoadSettings() {
  CProfile profile(profilePath_.c_str());
  CSection section(&profile, kSettings);
  KivoSettings& s = settings_;
  int32_t state = 0;
  // State is read as a signed 32-bit value and cast back, so a mask with bit 31 set keeps its bits
  // unchanged.
  section.GetLong("State", &state, static_cast<int32_t>(kDefaultTraceMask));
  s.State = static_cast<uint32_t>(state);
  s.serialData.showAscii = readBool(section, "ShowAscii", true);
  s.serialData.hideBrackets = readBool(section, "HideBrackets", true);
  s.serialData.showCtrlChar = readBool(section, "ShowCtrlChar", true);
  s.serialData.newLine = readBool(section, "NewLine", true);
  s.AlwaysOnTop = readBool(section, "AlwaysOnTop", false);
  s.AutoOnTop = readBool(section, "AutoOnTop", false);
  s.ShowTimeStamps = readBool(section, "ShowTimeStamps", true);
  s.UseSmallFont = readBool(section, "UseSmallFont", false);
  s.UseLongLines = readBool(section, "UseLongLines", false);
  s.FormatXML = readBool(section, "FormatXML", false);
  section.GetString("LogFilePath", s.LogFilePath, "");
  s.LogFileDaily = readBool(section, "LogFileDaily", false);
  section.GetString("SaveTriggerText", s.SaveTriggerText, "");
  s.SaveTriggerClear = readBool(section, "SaveTriggerClear", false);
  section.GetInt("WindowX", &s.WindowX, 0);
  section.GetInt("WindowY", &s.WindowY, 0);
  section.GetInt("WindowR", &s.WindowR, 0);
  section.GetInt("WindowB", &s.WindowB, 0);

  CSection marker(&profile, kMarker);
  s.StopOnMark = readBool(marker, "StopOnMark", false);
  s.markers.clear();
  // The marker list ends at the first missing or empty Mn. A marker stored after such a gap is
  // never read.
  for (int i = 1;; ++i) {
    std::string text;
    marker.GetString(("M" + std::to_string(i)).c_str(), text, "");
    if (text.empty()) break;
    s.markers.push_back(std::move(text));
  }
}

// Only failures are reported. The flag is returned unchanged so each Save method can return it
// directly.
bool CKivoApp::saved(bool written) {
  if (!written && onSettingsNotSaved) onSettingsNotSaved(profilePath_);
  return written;
}

bool CKivoApp::SaveSettings() {
  // ok collects each write with &=. One failed write therefore fails the save without skipping the
  // writes after it.
  platform::ProfileWriteBatch batch(profilePath_);  // one replace of the settings file
  CProfile profile(profilePath_.c_str());
  CSection section(&profile, kSettings);
  const KivoSettings& s = settings_;
  bool ok = section.WriteLong("State", static_cast<int32_t>(s.State), static_cast<int32_t>(kDefaultTraceMask));
  ok &= section.WriteInt("AlwaysOnTop", s.AlwaysOnTop);
  ok &= section.WriteInt("AutoOnTop", s.AutoOnTop);
  ok &= section.WriteInt("ShowTimeStamps", s.ShowTimeStamps);
  ok &= section.WriteInt("UseSmallFont", s.UseSmallFont);
  ok &= section.WriteInt("UseLongLines", s.UseLongLines);
  ok &= section.WriteInt("FormatXML", s.FormatXML);
  ok &= section.WriteString("LogFilePath", s.LogFilePath.c_str(), nullptr);
  ok &= section.WriteInt("LogFileDaily", s.LogFileDaily);
  ok &= section.WriteString("SaveTriggerText", s.SaveTriggerText.c_str(), nullptr);
  ok &= section.WriteInt("SaveTriggerClear", s.SaveTriggerClear);

  CSection marker(&profile, kMarker);
  // The section is cleared first so that markers removed since the last save leave no old Mn keys
  // behind for LoadSettings to read.
  ok &= marker.Delete();
  ok &= marker.WriteInt("StopOnMark", s.StopOnMark);
  for (size_t i = 0; i < s.markers.size(); ++i) {
    ok &= marker.WriteString(("M" + std::to_string(i + 1)).c_str(), s.markers[i].c_str(), nullptr);
  }
  return saved(batch.commit() && ok);
}

bool CKivoApp::SaveSerialData() {
  platform::ProfileWriteBatch batch(profilePath_);
  CProfile profile(profilePath_.c_str());
  CSection section(&profile, kSettings);
  const SerialDataOptions& o = settings_.serialData;
  bool ok = section.WriteInt("ShowAscii", o.showAscii);
  ok &= section.WriteInt("HideBrackets", o.hideBrackets);
  ok &= section.WriteInt("ShowCtrlChar", o.showCtrlChar);
  ok &= section.WriteInt("NewLine", o.newLine);
  return saved(batch.commit() && ok);
}

bool CKivoApp::SaveWindowRect() {
  // Writes only the four rectangle keys. Every other key in the file keeps its stored value.
  platform::ProfileWriteBatch batch(profilePath_);
  CProfile profile(profilePath_.c_str());
  CSection section(&profile, kSettings);
  bool ok = section.WriteInt("WindowX", settings_.WindowX);
  ok &= section.WriteInt("WindowY", settings_.WindowY);
  ok &= section.WriteInt("WindowR", settings_.WindowR);
  ok &= section.WriteInt("WindowB", settings_.WindowB);
  return saved(batch.commit() && ok);
}

std::string CKivoApp::DefaultTraceUserName(int number) {
  // With the built-in format, number 3 gives "Trace 3".
  std::string format = platform::strings().load(kivo::kStringTraceName);
  if (format.empty()) format = "Trace %d";
  // The format comes from our own table; a table without "%d" still names the trace.
  if (format.find("%d") == std::string::npos) return format + " " + std::to_string(number);
  return platform::formatTable(format, {number});
}

void CKivoApp::LoadTraceUsers() {
  CProfile profile(profilePath_.c_str());
  CSection section(&profile, kUserTrace);
  for (int i = 0; i < kUserTraceCount; ++i) {
    // A missing key falls back to "Trace n". UpdateUserMenu runs only once all 16 names are read.
    section.GetString(traceKey(i + 1).c_str(), settings_.userTraces[i], DefaultTraceUserName(i + 1).c_str());
  }
  UpdateUserMenu();
}

bool CKivoApp::SaveTraceUsers() {
  bool ok = true;
  {
    // The batch has its own scope, so it is committed and gone before UpdateUserMenu runs and
    // before a failure is reported.
    platform::ProfileWriteBatch batch(profilePath_);
    CProfile profile(profilePath_.c_str());
    CSection section(&profile, kUserTrace);
    for (int i = 0; i < kUserTraceCount; ++i) {
      ok &= section.WriteString(traceKey(i + 1).c_str(), settings_.userTraces[i].c_str(), nullptr);
    }
    ok &= batch.commit();
  }
  UpdateUserMenu();
  return saved(ok);
}

void CKivoApp::MergeTraceUsers(const std::string& besideFile) {
  // Without a file beside the program, the settings file is left untouched.
  if (!FileExists(besideFile)) return;
  CProfile own(profilePath_.c_str());
  CProfile beside(besideFile.c_str());
  for (int i = 1; i <= kMergedTraceNames; ++i) {
    const std::string key = traceKey(i);
    const std::string name = own.GetString(kUserTrace, key.c_str(), "");
    // A name counts as default by the literal prefix "Trace ", whatever the string table gives.
    // For example, "Trace 7" and "" are replaced, while "Tracer" and "Modem log" stay.
    if (!name.empty() && name.rfind("Trace ", 0) != 0) continue;
    // A name the file beside the program does not give is left as it is: writing an empty one
    // would only replace the default by nothing.
    const std::string other = beside.GetString(kUserTrace, key.c_str(), "");
    // Names are written straight to the settings file; settings_.userTraces does not change here.
    // The merged names reach memory and the menu only when LoadTraceUsers reads them.
    if (!other.empty()) CSection(&own, kUserTrace).WriteString(key.c_str(), other.c_str(), nullptr);
  }
}

void CKivoApp::SetTraceMask(uint32_t mask) {
  settings_.State = mask;
  // The save result is not checked here. A failure has already gone to onSettingsNotSaved, and the
  // new mask is still stored and announced.
  SaveSettings();
  if (onTraceMaskChanged) onTraceMaskChanged(mask);
}

void CKivoApp::OnTraceCommand(uint32_t command) {
  // A command without a mask bit returns before anything is saved or announced.
  if (TraceMaskBitOf(command) == 0) return;
  SetTraceMask(ToggleTraceMask(settings_.State, command));
}
