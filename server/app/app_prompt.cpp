/*
 * Each message box and password prompt either opens a real dialog or, without an application or on
 * the headless platform, is answered from a queue of script lines and logged to stderr. Boxes and
 * prompts share that queue: nextAnswer takes lines front first, so the script's order must match
 * the order of the calls. The constructor fills the queue, and setScript may replace it later.
 */
#include "app_prompt.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "password_dialogs.h"
#include "platform/text.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"

namespace kestrova {
namespace {

constexpr char kCancelLine[] = "<Cancel>";
constexpr char kCaption[] = "Kestrova";

// Exact, case-sensitive match, so "ok" or an unknown name gives nullopt and the caller keeps its
// default button.
std::optional<int> buttonFromName(const std::string& name) {
  struct Button {
    const char* name;
    int id;
  };
  static constexpr Button buttons[] = {
      {"OK", platform::ui::IDOK},       {"Cancel", platform::ui::IDCANCEL}, {"Yes", platform::ui::IDYES},
      {"No", platform::ui::IDNO},       {"Abort", platform::ui::IDABORT},   {"Retry", platform::ui::IDRETRY},
      {"Ignore", platform::ui::IDIGNORE},
  };
  for (const auto& button : buttons) {
    if (name == button.name) return button.id;
  }
  return std::nullopt;
}

// Any id not listed, IDOK and unknown values included, is logged as "OK".
const char* buttonName(int id) {
  switch (id) {
    case platform::ui::IDCANCEL: return "Cancel";
    case platform::ui::IDYES: return "Yes";
    case platform::ui::IDNO: return "No";
    case platform::ui::IDABORT: return "Abort";
    case platform::ui::IDRETRY: return "Retry";
    case platform::ui::IDIGNORE: return "Ignore";
    default: return "OK";
  }
}

void report(const std::string& text, const std::string& answer) {
  // The text is converted from cp1252 to UTF-8 for the terminal; the answer is printed as given.
  std::fprintf(stderr, "[%s] %s -> %s\n", kCaption, platform::cp1252ToUtf8(text).c_str(), answer.c_str());
  std::fflush(stderr);
}

}  // namespace

AppPrompt::AppPrompt() {
  const char* path = std::getenv("KESTROVA_ANSWERS");
  // An unset or empty variable leaves the script empty, so every headless box gets its default.
  if (path == nullptr || *path == '\0') return;
  // A file that cannot be opened yields empty text, and setScript then stores no lines.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  setScript(text.str());
}

void AppPrompt::setScript(const std::string& text) {
  // Replaces any earlier script rather than appending to it.
  script_.clear();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Strips CR so files with CR LF line ends work: "Yes\r" becomes "Yes".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Empty lines are kept. At a box one matches no button and gives the default; at a prompt it
    // enters an empty text.
    script_.push_back(platform::utf8ToCp1252(line));
  }
}

bool AppPrompt::headless() { return platform::ui::Application::instance() == nullptr || platform::ui::Application::isHeadless(); }

std::optional<std::string> AppPrompt::nextAnswer() {
  if (script_.empty()) return std::nullopt;
  std::string answer = script_.front();
  script_.pop_front();
  return answer;
}

int AppPrompt::showMessage(const std::string& text, uint32_t type) {
  if (!headless()) return platform::ui::messageBox(text, type, kCaption);
  // The default stays unless the line names a button; an unrecognised line is still used up.
  int answer = platform::ui::defaultAnswer(type);
  if (const auto line = nextAnswer()) {
    if (const auto button = buttonFromName(*line)) answer = *button;
  }
  report(text, buttonName(answer));
  return answer;
}

void AppPrompt::ShowMessage(const std::string& text) {
  showMessage(text, platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
}

std::optional<std::string> AppPrompt::EnterPassword() {
  // The dialog path consumes no script lines.
  if (!headless()) return CEnterPasswordDlg::ask(parent_);
  const auto line = nextAnswer();
  const std::string title = CEnterPasswordDlg::title();
  // The text entered is never logged, only "***".
  if (!line || *line == kCancelLine) {
    report(title, "Cancel");
    return std::nullopt;
  }
  report(title, "***");
  return line;
}

bool AppPrompt::SetupPassword(core::PasswordSetupValues& values) {
  if (!headless()) return CSetupPasswordDlg::run(parent_, values);
  const auto line = nextAnswer();
  const std::string title = CSetupPasswordDlg::title();
  if (!line || *line == kCancelLine) {
    report(title, "Cancel");
    return false;
  }
  // Both fields get the same line, so they always agree.
  values.input = *line;
  values.repeat = *line;
  report(title, "***");
  return true;
}

}  // namespace kestrova
