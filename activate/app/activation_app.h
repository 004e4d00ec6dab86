// The Tellamire program: runs its dialog modally on its own settings file (the program's path
// with ".cfg") and ends when the dialog closes.
//
// Without a display (the offscreen platform) nobody can see the dialog: it is written to stderr
// as "[Tellamire] ..." lines (the configuration file, then one line per row: its number from 1,
// "[x]" or "[ ]", the name and its section) and answered from the script in $TELLAMIRE_ANSWERS.
// Each line of the script is "<row>=1" or "<row>=0" (check or uncheck that row), "OK" or
// "Abbrechen"; a script that ends without OK, or no script, cancels: a headless run never
// changes the configuration by accident. An empty list is followed by the line that says why.
//
// The exit code is 0 when the dialog wrote the flags or was cancelled, and 1 when it had nothing
// to offer (its settings, Path or filters are wrong) or OK could not write the file (the line
// of the message says why). Window thread only.
#pragma once

#include <deque>
#include <string>

#include "activate/ini_file.h"

namespace activate {

class CActivationDlg;

class CActivationApp {
 public:
  // Tellamire's own settings file: the program's path with its extension replaced by ".cfg".
  static std::string SettingsFile();

  // Reads the script named by $TELLAMIRE_ANSWERS, if any.
  CActivationApp();
  // The script from text, in place of the environment's.
  void setScript(const std::string& text);

  // Shows the dialog on settings; returns the program's exit code.
  int Run(const CIniFile& settings);

 private:
  void answerHeadless(CActivationDlg& dialog);

  std::deque<std::string> script_;
};

}  // namespace activate
