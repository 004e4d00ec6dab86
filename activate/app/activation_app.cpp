/*
 * Drives the program's one dialog. The constructor loads an optional answer script from an
 * environment variable. Run builds the dialog from the settings and either shows it modally or,
 * without a display, prints its rows to stderr and replays the script against them. The script is
 * a queue of non-empty lines consumed from the front. The exit code is worked out afterwards from
 * the list's problem state and the dialog's write flag, so both modes end the same way.
 */
#include "activation_app.h"

#include <QListWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "activation_dlg.h"
#include "foundation/path_utils.h"
#include "platform/shell.h"
#include "platform/text.h"
#include "platform/ui/application.h"

namespace activate {
namespace {

void report(const std::string& utf8) {
  std::fprintf(stderr, "[Tellamire] %s\n", utf8.c_str());
  std::fflush(stderr);
}

bool headless() { return platform::ui::Application::instance() == nullptr || platform::ui::Application::isHeadless(); }

}  // namespace

std::string CActivationApp::SettingsFile() { return RemoveFileExtension(platform::programPath()) + ".cfg"; }

CActivationApp::CActivationApp() {
  const char* path = std::getenv("TELLAMIRE_ANSWERS");
  if (path == nullptr || *path == '\0') return;
  std::stringstream text;
  // A missing or unreadable file gives an empty buffer, hence an empty script, and a headless run
  // then cancels.
  text << std::ifstream(path).rdbuf();
  setScript(text.str());
}

void CActivationApp::setScript(const std::string& text) {
  script_.clear();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Drops a trailing CR so CRLF scripts still match "OK" and parse their numbers; blank lines
    // are not queued.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) script_.push_back(line);
  }
}

int CActivationApp::Run(const CIniFile& settings) {
  CActivationDlg dialog(settings);
  if (headless()) {
    answerHeadless(dialog);
  } else {
    dialog.exec();
  }
  const bool failed = dialog.list().problem() != ListProblem::None || dialog.writeFailed();
  return failed ? 1 : 0;
}

void CActivationApp::answerHeadless(CActivationDlg& dialog) {
  QListWidget& list = dialog.checkList();
  report("Kestrova Aktivierung: " + platform::cp1252ToUtf8(dialog.configFile()));
  for (int i = 0; i < list.count(); ++i) {
    const QListWidgetItem& item = *list.item(i);
    report(std::to_string(i + 1) + ": " + (item.checkState() == Qt::Checked ? "[x] " : "[ ] ") +
           item.text().toStdString() + " (Message" +
           std::to_string(item.data(CActivationDlg::kMessageRole).toInt()) + ")");
  }
  if (dialog.list().problem() != ListProblem::None) report(platform::cp1252ToUtf8(dialog.list().problemText()));
  for (; !script_.empty(); script_.pop_front()) {
    const std::string& line = script_.front();
    if (line == "OK") {
      report("-> OK");
      dialog.accept();
      // A failed write leaves the dialog open and not Accepted, so it is rejected here;
      // writeFailed() still makes Run return 1.
      if (dialog.result() == QDialog::Accepted) return;
      report("-> nicht geschrieben");
      dialog.reject();
      return;
    }
    if (line == "Abbrechen" || line == "Cancel") break;
    const size_t equals = line.find('=');
    // "2=1" gives row 2. A line without '=' or with a non-numeric prefix gives 0 from atoi (or
    // npos) and is reported and skipped below.
    const int row = std::atoi(line.substr(0, equals).c_str());
    if (equals == std::string::npos || row < 1 || row > list.count()) {
      report("unknown answer \"" + line + "\"");
      continue;
    }
    // Any value but exactly "0" checks the row, so "3=yes" checks row 3.
    const bool check = line.substr(equals + 1) != "0";
    list.item(row - 1)->setCheckState(check ? Qt::Checked : Qt::Unchecked);
    report(line);
  }
  report("-> Abbrechen");
  dialog.reject();
}

}  // namespace activate
