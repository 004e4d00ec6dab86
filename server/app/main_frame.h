// Kestrova's main window: menu, tool bar, the log view and a four-pane status bar whose panes
// show the prompts and the document's counters. It carries the window class of its instance
// ("KestrovaAppClass[:instance]"), by which a second start finds it, and asks for the password
// (right 3) before it closes. A hidden child window hosts the ISDN control, whose calls become
// lines of the document; where the control is not registered the frame runs without it.
// Window thread only.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/ui/menu_draw.h"

class QToolBar;

namespace core {
class CKestrovaDoc;
}
namespace foundation {
class XStatusBar;
}

namespace kestrova {

class CKestrovaView;
class CQuandel;

// What the frame asks of the application.
class FrameCommands {
 public:
  virtual ~FrameCommands() = default;
  // True when the user may do what the right guards (asks for the password when protected).
  virtual bool CheckRight(int right) = 0;
  // The password setup command.
  virtual void SetupPassword() = 0;
  // The frame has accepted its close: the program ends in order.
  virtual void OnFrameClosed() = 0;
  // A command the application carries out (language, help, about, diagnostics); false when it
  // has none of that id.
  virtual bool OnAppCommand(uint32_t /*id*/) { return false; }
};

// Command ids of the menu, tool bar and accelerators.
enum CommandId : uint32_t {
  ID_FILE_CLEAR = 32784,
  ID_ACTIVATE = 32774,
  ID_APP_EXIT = 57665,
  ID_SETUP_GENERAL = 32775,
  ID_SELECT_LANGUAGE = 32783,
  ID_SETUP_RECEIVERS = 32781,
  ID_SETUP_VOICE = 32782,
  ID_SETUP_MAILSERVER = 32786,
  ID_SETUP_SOURCES = 32772,
  ID_SETUP_OUTPUTS = 32779,
  ID_SHOW_OVERVIEW = 32780,
  ID_SETUP_MESSAGES = 32773,
  ID_SETUP_PASSWORD = 32795,
  ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_STATUS_BAR = 59393,
  ID_DIAGNOSTICS = 32788,
  ID_HELP_INDEX = 57666,
  ID_APP_ABOUT = 57664,
};

// Status-bar indicators and the string ids of their tips.
inline constexpr uint32_t kIndicators[] = {0, 4, 5, 28};

class CMainFrame : public QMainWindow {
 public:
  CMainFrame(core::CKestrovaDoc& document, FrameCommands& commands, std::string windowClass);
  ~CMainFrame() override;

  const std::string& windowClass() const { return windowClass_; }
  foundation::XStatusBar& statusBar() { return *statusBar_; }
  QToolBar& toolBar() { return *toolBar_; }
  CKestrovaView& view() { return *view_; }
  // The one action of a command (menu item, tool-bar button and accelerator).
  QAction* command(uint32_t id) { return actions_.action(id); }

  // Runs a command as the menu does; a disabled command does nothing.
  void OnCommand(uint32_t id);
  // The idle update: command states and the three counter panes (" " + the count).
  void UpdateCommandUi();
  // The tips of panes 1 to 3 and the idle message, in the current language.
  void SetPaneTips();
  // Closes without asking for the password: the end of the session (SIGTERM).
  void CloseWithoutAsking();
  // After a change of language: a new log view of the document in place of the old one, and
  // the menu, prompts and tips in the current language.
  bool RecreateView();
  void ReloadMenu();
  // The ISDN control's host; null when the control could not be created.
  CQuandel* isdnControl() { return isdn_; }
  // The control's IncommingCall event: "<caller>-<called>" to the document.
  void OnIncommingCall();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createActions();
  void setActionTexts();
  void createMenu();
  void createToolBar();
  void createStatusBar();
  void createIsdnControl();
  void showPrompt(uint32_t id);
  void showReady();
  void setPaneTextIfChanged(int pane, const std::string& text);
  void mirrorCounters();

  core::CKestrovaDoc& document_;
  FrameCommands& commands_;
  std::string windowClass_;
  foundation::CommandActions actions_;
  foundation::XStatusBar* statusBar_ = nullptr;  // owned by the frame's widgets
  QToolBar* toolBar_ = nullptr;
  CKestrovaView* view_ = nullptr;
  QWidget* central_ = nullptr;
  CQuandel* isdn_ = nullptr;  // a child widget, destroyed first
  bool closingWithoutAsking_ = false;

  // $KESTROVA_STATUS_MIRROR: the three counter panes, one line per change.
  struct FileClose {
    void operator()(std::FILE* file) const;
  };
  std::unique_ptr<std::FILE, FileClose> statusMirror_;
  std::string mirroredCounters_;
};

}  // namespace kestrova
