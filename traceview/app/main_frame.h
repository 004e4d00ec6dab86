// Kivo's main window: the menu with its owner-drawn popups, two tool bars (the second hidden),
// the trace view and a five-pane status bar whose second pane shows the log file. It can stay on
// top of all windows, keeps its rectangle for the next start, asks before it closes while
// logging, and passes the trace window messages of other programs to the view.
// Window thread only.
#pragma once

#include <QMainWindow>

#include <array>
#include <cstdint>
#include <string>

#include "foundation/ui/menu_draw.h"
#include "platform/window_endpoint.h"

class QMenu;
class QToolBar;
class CKivoDoc;

namespace foundation {
class XStatusBar;
}

namespace kivo {

class CKivoView;
class KivoApplication;

// Command ids of the menu, tool bars and accelerators.
enum CommandId : uint32_t {
  ID_STOP_DISPLAY = 32907,
  ID_COPY_SCREEN = 32911,
  ID_COPY_BUFFER = 32912,
  ID_CLEAR_SCREEN = 57600,
  ID_LOG_TO_FILE = 32791,
  ID_FILE_SAVE_AS = 57604,
  ID_SAVE_ON_TRIGGER = 32913,
  ID_FILE_PRINT = 57607,
  ID_APP_EXIT = 57665,
  ID_AUTO_ON_TOP = 32787,
  ID_ALWAYS_ON_TOP = 32785,
  ID_SLOW_UPDATE = 32916,
  ID_SMALL_FONT = 32793,
  ID_LONG_LINES = 32910,
  ID_TIMESTAMPS = 32789,
  ID_FORMAT_XML = 32917,
  ID_MARK = 32914,
  ID_SERIAL_DATA = 32786,
  ID_VIEW_TOOLBAR = 59392,
  ID_VIEW_STATUS_BAR = 59393,
  ID_APP_ABOUT = 57664,
};

inline constexpr uint32_t kIndicators[] = {0, 59143, 59137, 59138, 59139};
inline constexpr int kLogPaneWidth = 400;

class CMainFrame : public QMainWindow {
 public:
  CMainFrame(CKivoDoc& document, KivoApplication& app);
  ~CMainFrame() override;

  CKivoView& view() { return *view_; }
  foundation::XStatusBar& statusBar() { return *statusBar_; }
  QToolBar& toolBar(int index) { return *toolBars_[static_cast<size_t>(index)]; }
  QMenu& userMenu() { return *userMenu_; }
  // The one action of a command (menu item, tool-bar button and accelerator).
  QAction* command(uint32_t id) { return actions_.action(id); }

  // Runs a command as the menu does.
  void OnCommand(uint32_t id);
  // Check marks from the state they show, and the log file pane.
  void UpdateCommandUi();
  // The texts of the "User" sub-menu from the user-trace names.
  void UpdateUserMenu();
  // Messages of other programs: the trace messages go to the view; close and activate as the
  // user would.
  int64_t OnWindowMessage(const platform::WindowMessage& message);
  // Brings the window up when trace arrives ("Automatic On Top").
  void RaiseForTrace();
  void SetAlwaysOnTop(bool on);
  // Closes without asking (the end of the session).
  void CloseWithoutAsking();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void createActions();
  void createMenu();
  void createToolBars();
  void createViewAndStatusBar();
  void recordRectangle();
  void saveAs();

  CKivoDoc& document_;
  KivoApplication& app_;
  foundation::CommandActions actions_;
  CKivoView* view_ = nullptr;                  // owned by the frame's widgets
  foundation::XStatusBar* statusBar_ = nullptr;
  std::array<QToolBar*, 2> toolBars_{};
  QMenu* userMenu_ = nullptr;
  bool closingWithoutAsking_ = false;
};

}  // namespace kivo
