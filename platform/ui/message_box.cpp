/*
 * Implements message boxes and prompts along three paths, tried in order. A live ScriptedAnswers
 * records each call and answers from its queues. A run without a Qt application, or on a headless
 * platform, prints the question and its default answer to stderr. Otherwise a modal Qt dialog asks
 * the user. The type packs the button set into bits 0 to 3, the icon into bits 4 to 7 and the
 * default button's index into bits 8 to 11.
 */
#include "platform/ui/message_box.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

#include <cstdio>
#include <vector>

#include "platform/text.h"
#include "platform/ui/application.h"
#include "platform/ui/qt_text.h"

namespace platform::ui {
namespace {

// This is the one script in force; ScriptedAnswers' constructor sets it and its destructor clears
// it.
ScriptedAnswers* script = nullptr;

std::vector<int> buttonsOf(uint32_t type) {
  // Unknown button sets, MB_OK among them, fall back to a single OK.
  switch (type & 0xF) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

const char* buttonName(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
  }
}

// IDOK and any unknown id map to Ok.
QMessageBox::StandardButton toQt(int id) {
  switch (id) {
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::Ok;
  }
}


std::string captionOr(const std::string& caption) {
  if (!caption.empty()) return caption;
  // Without a Qt application there is no name to fall back on, so the caption stays empty.
  if (QCoreApplication::instance() != nullptr) {
    return fromQString(QCoreApplication::applicationName());
  }
  return {};
}

// Either case means nobody can see or answer a dialog.
bool nobodyToAsk() { return QApplication::instance() == nullptr || Application::isHeadless(); }

int showQtBox(const std::string& text, uint32_t type, const std::string& caption) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // For example, MB_YESNO | MB_ICONQUESTION = 0x24 masks to 0x20, which gives the Question icon.
  switch (type & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
  }
  QMessageBox box(icon, toQString(caption), toQString(text), QMessageBox::NoButton, QApplication::activeWindow());
  for (int id : buttonsOf(type)) box.addButton(toQt(id));
  box.setDefaultButton(toQt(defaultAnswer(type)));
  // exec returns the StandardButton clicked, which is matched back to the ID of one of this type's
  // buttons.
  const int clicked = box.exec();
  for (int id : buttonsOf(type)) {
    if (clicked == toQt(id)) return id;
  }
  return (type & 0xF) == MB_OK ? IDOK : IDCANCEL;  // closed by the window manager
}

}  // namespace

int defaultAnswer(uint32_t type) {
  const std::vector<int> buttons = buttonsOf(type);
  // For example, MB_YESNOCANCEL | MB_DEFBUTTON3 = 0x203 gives index 2, which is IDCANCEL. An index
  // past the set, such as MB_DEFBUTTON3 on MB_YESNO, falls back to the first button.
  const size_t index = (type >> 8) & 0xF;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

int messageBox(const std::string& text, uint32_t type, const std::string& caption) {
  const std::string title = captionOr(caption);
  if (script != nullptr) {
    // Every box is recorded, even after the answers run out; from then on its default answer is
    // returned.
    script->shown_.push_back({title, text, type});
    if (script->answers_.empty()) return defaultAnswer(type);
    const int answer = script->answers_.front();
    script->answers_.pop_front();
    return answer;
  }
  if (nobodyToAsk()) {
    const int answer = defaultAnswer(type);
    // Caption and text are converted to UTF-8 for the terminal, e.g. "[App] Save? -> Yes".
    std::fprintf(stderr, "[%s] %s -> %s\n", cp1252ToUtf8(title).c_str(), cp1252ToUtf8(text).c_str(), buttonName(answer));
    return answer;
  }
  return showQtBox(text, type, title);
}

std::optional<std::string> prompt(const std::string& label, const std::string& value, const std::string& caption) {
  const std::string title = captionOr(caption);
  if (script != nullptr) {
    // A prompt is recorded with its label as the text and type 0xFFFFFFFF; once the script is used
    // up, the prompt accepts the starting value.
    script->shown_.push_back({title, label, 0xFFFFFFFFu});
    if (script->promptAnswers_.empty()) return value;
    auto answer = script->promptAnswers_.front();
    script->promptAnswers_.pop_front();
    return answer;
  }
  if (nobodyToAsk()) {
    std::fprintf(stderr, "[%s] %s -> \"%s\"\n", cp1252ToUtf8(title).c_str(), cp1252ToUtf8(label).c_str(),
                 cp1252ToUtf8(value).c_str());
    return value;
  }
  bool ok = false;
  const QString text = QInputDialog::getText(QApplication::activeWindow(), toQString(title), toQString(label),
                                             QLineEdit::Normal, toQString(value), &ok);
  // Cancel gives nullopt; OK returns the edited text converted back to Windows-1252.
  if (!ok) return std::nullopt;
  return fromQString(text);
}

// A newer script replaces an older one; the destructor clears the pointer only while it still
// points here.
ScriptedAnswers::ScriptedAnswers() { script = this; }

ScriptedAnswers::~ScriptedAnswers() {
  if (script == this) script = nullptr;
}

}  // namespace platform::ui
