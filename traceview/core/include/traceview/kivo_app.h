// The trace viewer's application object without its windows: where its data folder and settings
// file are, every setting and its default, the trace mask the clients poll (set from the command
// line or by the "Trace" menu), the names of the 16 user traces and how they merge with the file
// beside the program. Every change of a setting is written to the settings file at once.
// Owned by the window thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traceview/trace_bytes.h"

// Trace-mask bits, one per channel; user trace i + 1 (i = 0..15) is kTraceUser1 << i.
inline constexpr uint32_t kTraceSerialData = 0x1, kTraceModem = 0x2, kTraceProtocolStates = 0x4,
                          kTraceProtocolUser = 0x8, kTraceModemExtended = 0x10, kTraceIsdn = 0x20,
                          kTraceIsdnExtended = 0x40, kTraceUser1 = 0x10000;
inline constexpr uint32_t kDefaultTraceMask = 42;  // modem, protocol user, ISDN
inline constexpr int kUserTraceCount = 16;

// Commands of the "Trace" menu.
inline constexpr uint32_t ID_TRACE_SERIAL = 32771, ID_TRACE_MODEM = 32772, ID_TRACE_MODEM_EXTENDED = 32788,
                          ID_TRACE_PROTOCOL_STATES = 32773, ID_TRACE_PROTOCOL_USER = 32774, ID_TRACE_ISDN = 32790,
                          ID_TRACE_ISDN_EXTENDED = 32905, ID_TRACE_USER1 = 32800;

// The bit a trace-mask command shows with its check mark; 0 for another command.
uint32_t TraceMaskBitOf(uint32_t command);
// The mask after the command: its bit toggled, with the couplings of the modem and ISDN pairs
// (modem off clears modem extended, modem extended on sets modem, ISDN extended on sets ISDN).
uint32_t ToggleTraceMask(uint32_t mask, uint32_t command);
// The mask a command line gives: the bit of every channel letter (S M T U X C) and user-trace
// digit ("1".."9" user traces 1 to 9, "0" user trace 10) found anywhere in it, case-sensitive;
// nullopt for an empty command line (the stored mask stays).
std::optional<uint32_t> MaskFromCommandLine(std::string_view commandLine);

struct KivoSettings {
  uint32_t State = kDefaultTraceMask;
  SerialDataOptions serialData;  // ShowAscii, HideBrackets, ShowCtrlChar, NewLine
  bool AlwaysOnTop = false;
  bool AutoOnTop = false;
  bool ShowTimeStamps = true;
  bool UseSmallFont = false;
  bool UseLongLines = false;
  bool FormatXML = false;
  std::string LogFilePath;
  bool LogFileDaily = false;
  std::string SaveTriggerText;
  bool SaveTriggerClear = false;
  int WindowX = 0, WindowY = 0, WindowR = 0, WindowB = 0;
  bool StopOnMark = false;
  std::vector<std::string> markers;
  std::array<std::string, kUserTraceCount> userTraces;
};

class CKivoApp {
 public:
  // Works on the settings file at profilePath (GetProfilePath() for the program).
  explicit CKivoApp(std::string profilePath);
  virtual ~CKivoApp() = default;
  CKivoApp(const CKivoApp&) = delete;
  CKivoApp& operator=(const CKivoApp&) = delete;

  // The data folder of a program file: "<parent>/Data" when the folder above the program's folder
  // is named exactly "Quillane", else "<program files>/Quillane/Data"; a sub-folder is appended.
  // The folder is created when missing.
  static std::string GetDataFolder(std::string_view subFolder = {});
  static std::string DataFolderOf(std::string_view programPath, std::string_view subFolder);
  // The same below the user's (or, with common, the shared) application-data folder.
  static std::string GetAppDataFolder(std::string_view subPath, bool common);
  // The data folder + "/" + the program's file title + ".cfg".
  static std::string GetProfilePath();
  // The settings file that may lie beside the program: its own path with ".cfg".
  static std::string BesideProfilePath();

  const std::string& profilePath() const { return profilePath_; }
  KivoSettings& settings() { return settings_; }
  const KivoSettings& settings() const { return settings_; }

  // Reads every setting (user traces apart) with its default.
  void LoadSettings();
  // The saves below return false, and tell onSettingsNotSaved, when the file could not be
  // written (read-only, folder gone): the settings then hold in memory only.
  // Writes the mask (deleted at 42), the toggles, log and trigger settings, and the "Marker"
  // section anew.
  bool SaveSettings();
  // The four serial-data settings, each so that the next start reads the value set.
  bool SaveSerialData();
  // The main window's rectangle, at exit.
  bool SaveWindowRect();
  // The 16 user-trace names ("Trace %d" with the number by default), then UpdateUserMenu.
  void LoadTraceUsers();
  bool SaveTraceUsers();
  // At start-up: a name that is empty or still has the default form ("Trace " and more) in the
  // settings file is taken from the file beside the program, when that file exists and names it.
  void MergeTraceUsers(const std::string& besideFile);
  // The default name of a user trace (1..16).
  static std::string DefaultTraceUserName(int number);

  uint32_t GetTraceMask() const { return settings_.State; }
  // Stores the mask, saves the settings and tells onTraceMaskChanged.
  void SetTraceMask(uint32_t mask);
  // A trace-mask command from the menu.
  void OnTraceCommand(uint32_t command);

  // The user-trace names changed: the "User" menu shows them. Nothing here.
  virtual void UpdateUserMenu() {}

  std::function<void(uint32_t)> onTraceMaskChanged;
  // A save of the settings failed; the argument is the settings file.
  std::function<void(const std::string&)> onSettingsNotSaved;

 private:
  bool saved(bool written);

  std::string profilePath_;
  KivoSettings settings_;
};
