/*
 * Builds Kivo's main window and routes its commands. The menu table is walked twice: createActions
 * makes one action per command id in actions_, and createMenu places those actions. The tool bars
 * and accelerators reuse the same actions, so a menu item, its button and its key share one check
 * state. Each command ends in OnCommand, which ends in UpdateCommandUi, and the document's
 * onStateChanged hook calls UpdateCommandUi as well. Messages from other programs pass through
 * OnWindowMessage to the view. closeEvent asks before closing while logging, then writes the exit
 * dump and stops the trace listener through the view before it quits.
 */
#include "main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QToolBar>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/ui/status_bar.h"
#include "kivo_application.h"
#include "kivo_texts.h"
#include "kivo_view.h"
#include "platform/string_table.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"
#include "traceview/kivo_app.h"
#include "traceview/kivo_doc.h"
#include "traceview/trace_bytes.h"

namespace kivo {
namespace {

using platform::ui::fromQString;
using platform::ui::toQString;

// createActions skips this value (it gets no action) and createMenu turns it into the sub-menu
// holding the user-trace actions, so no CommandId may equal 1 or that command would silently get
// no action.
constexpr uint32_t ID_USER_MENU = 1;  // marks the "User" sub-menu in the menu resource

using platform::ui::MenuEntry;
using platform::ui::Popup;

// The menu of the main window in the three languages. The "User" sub-menu stands at position 10
// of "Trace", where the names of the user traces are put.
const std::vector<Popup>& menuResource() {
  // Built once on the first call and shared by createActions and createMenu, so an entry added
  // here gets both its action and its menu place. Each entry holds its English, German and French
  // text, and uiText picks one of them. An id of 0 with empty texts is a separator.
  static const std::vector<Popup> menu = {
      {{"&File", "&Datei", "&Fichier"},
       {{ID_STOP_DISPLAY, {"&Stop Display\tF9", "Anzeige &anhalten\tF9", "&Arrêter l’affichage\tF9"}},
        {0, {}},
        {ID_COPY_SCREEN, {"C&opy Screen\tCtrl+C", "Bildschirm &kopieren\tStrg+C", "C&opier l’écran\tCtrl+C"}},
        {ID_COPY_BUFFER, {"Copy &Buffer", "&Puffer kopieren", "Copier le &tampon"}},
        {ID_CLEAR_SCREEN, {"&Clear Screen\tDel", "Bildschirm &leeren\tEntf", "&Effacer l’écran\tSuppr"}},
        {0, {}},
        {ID_LOG_TO_FILE, {"&Log To File...", "In Datei &protokollieren...", "&Journal dans un fichier..."}},
        {ID_FILE_SAVE_AS, {"Save &As...\tCtrl+S", "Speichern &unter...\tStrg+S", "Enregistrer &sous...\tCtrl+S"}},
        {ID_SAVE_ON_TRIGGER, {"Save On Trigger...", "Speichern bei Auslöser...", "Enregistrer sur déclencheur..."}},
        {0, {}},
        {ID_FILE_PRINT, {"&Print\tCtrl+P", "&Drucken\tStrg+P", "&Imprimer\tCtrl+P"}},
        {0, {}},
        {ID_APP_EXIT, {"E&xit", "&Beenden", "&Quitter"}}}},
      {{"&Trace", "&Ablauf", "&Trace"},
       {{ID_TRACE_SERIAL, {"&Serial Data", "Serielle &Daten", "&Données série"}},
        {0, {}},
        {ID_TRACE_MODEM, {"&Modem", "&Modem", "&Modem"}},
        {ID_TRACE_MODEM_EXTENDED, {"Modem E&xtended", "Modem e&rweitert", "Modem é&tendu"}},
        {0, {}},
        {ID_TRACE_PROTOCOL_STATES, {"&Protocol States", "&Protokollzustände", "États du &protocole"}},
        {ID_TRACE_PROTOCOL_USER, {"Protocol &User", "Protokoll &Benutzer", "Protocole &utilisateur"}},
        {0, {}},
        {ID_TRACE_ISDN, {"&ISDN", "&ISDN", "&RNIS"}},
        {ID_TRACE_ISDN_EXTENDED, {"ISDN E&xtended", "ISDN e&rweitert", "RNIS é&tendu"}},
        {ID_USER_MENU, {"User", "Benutzer", "Utilisateur"}}}},
      {{"&View", "&Ansicht", "&Affichage"},
       {{ID_AUTO_ON_TOP, {"&Automatic On Top", "&Automatisch nach vorn", "Premier plan &automatique"}},
        {ID_ALWAYS_ON_TOP, {"Always &On Top", "&Immer im Vordergrund", "&Toujours au premier plan"}},
        {0, {}},
        {ID_SLOW_UPDATE, {"&Slow Update", "&Langsame Aktualisierung", "Mise à jour &lente"}},
        {ID_SMALL_FONT, {"S&mall Font", "&Kleine Schrift", "&Petite police"}},
        {ID_LONG_LINES, {"&Long Lines", "Lan&ge Zeilen", "Lignes lo&ngues"}},
        {ID_TIMESTAMPS, {"Ti&mestamps", "&Zeitstempel", "&Horodatage"}},
        {ID_FORMAT_XML, {"&Format XML", "XML &formatieren", "&Formater le XML"}},
        {0, {}},
        {ID_MARK, {"&Mark...", "&Markieren...", "&Marquer..."}},
        {ID_SERIAL_DATA, {"Serial &Data...", "Serielle &Daten...", "&Données série..."}},
        {0, {}},
        {ID_VIEW_TOOLBAR, {"&Toolbar", "&Symbolleiste", "&Barre d’outils"}},
        {ID_VIEW_STATUS_BAR, {"&Status Bar", "S&tatusleiste", "Barre d’&état"}}}},
      {{"&Help", "&Hilfe", "&Aide"}, {{ID_APP_ABOUT, {"&About Kivo...", "&Info über Kivo...", "À &propos de Kivo..."}}}},
  };
  return menu;
}

// The two tool bars (resources 104 and 113, the second hidden); 0 is a separator.
constexpr uint32_t kMainButtons[] = {ID_STOP_DISPLAY, ID_CLEAR_SCREEN, 0, ID_COPY_SCREEN, ID_FILE_SAVE_AS,
                                     ID_FILE_PRINT,   0,               ID_LOG_TO_FILE, ID_MARK, 0,
                                     ID_APP_ABOUT};
// Besides the hidden tool bar, this list drives createActions, which makes these actions
// checkable, and UpdateCommandUi, which checks them from the settings' State bits.
constexpr uint32_t kTraceButtons[] = {ID_TRACE_SERIAL,          ID_TRACE_MODEM,         ID_TRACE_MODEM_EXTENDED,
                                      ID_TRACE_PROTOCOL_STATES, ID_TRACE_PROTOCOL_USER, ID_TRACE_ISDN,
                                      ID_TRACE_ISDN_EXTENDED};

// The only source of action shortcuts: the text after the tab in the menu table is not consulted,
// so a key added there also needs a case here. Ids not listed get an empty sequence, which means
// no shortcut.
QKeySequence acceleratorOf(uint32_t id) {
  switch (id) {
    case ID_STOP_DISPLAY: return QKeySequence(Qt::Key_F9);
    case ID_COPY_SCREEN: return QKeySequence(Qt::CTRL | Qt::Key_C);
    case ID_CLEAR_SCREEN: return QKeySequence(Qt::Key_Delete);
    case ID_FILE_SAVE_AS: return QKeySequence(Qt::CTRL | Qt::Key_S);
    case ID_FILE_PRINT: return QKeySequence(Qt::CTRL | Qt::Key_P);
    default: return {};
  }
}

// The value holds red in its low byte, green in the next and blue in the third, and the top byte
// is ignored. For example, 0x0000FF gives (255, 0, 0), red, and 0x800000 gives (0, 0, 128), dark
// blue.
QColor qColor(uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// The 16 x 15 button images, drawn so that the program needs no files beside it: the trace
// channels as their letter in their colour, the other commands as small symbols.
QIcon buttonImage(uint32_t id) {
  // Same 16 x 15 size the tool bars set as their icon size, so Qt draws the image unscaled.
  QPixmap pixmap(16, 15);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const auto letter = [&](const char* text, QColor color) {
    p.setPen(color);
    p.setFont(QFont(QStringLiteral("Sans"), 9, QFont::Bold));
    p.drawText(QRect(0, 0, 16, 15), Qt::AlignCenter, QString::fromLatin1(text));
  };
  // A non-zero bit marks a trace-channel command, and its image is a letter instead of a symbol.
  const uint32_t bit = TraceMaskBitOf(id);
  if (bit != 0) {
    static const char* const kLetters[] = {"S", "M", "T", "U", "X", "C", "E"};
    // Finds the position of the single set bit. For example, bit 0x04 stops at index 2, which
    // gives "T". This needs bit to be one of the seven lowest bits, one per letter in kLetters.
    int index = 0;
    while ((bit >> index) != 1) ++index;
    // A channel with no colour falls back to 0, which is black.
    letter(kLetters[index], qColor(ChannelColorOf(bit).value_or(0)));
    return QIcon(pixmap);
  }
  // ID_APP_ABOUT has no case and falls through to the default question mark, as does any other
  // non-channel id put on a tool bar without its own case.
  switch (id) {
    case ID_STOP_DISPLAY:  // a red stop square
      p.fillRect(3, 3, 10, 9, QColor(200, 0, 0));
      break;
    case ID_CLEAR_SCREEN:  // an empty page
      p.setPen(Qt::black);
      p.setBrush(Qt::white);
      p.drawRect(3, 1, 9, 12);
      break;
    case ID_COPY_SCREEN:  // two pages
      p.setPen(Qt::black);
      p.setBrush(Qt::white);
      p.drawRect(1, 1, 8, 9);
      p.drawRect(6, 4, 8, 9);
      break;
    case ID_FILE_SAVE_AS:  // a disk
      p.fillRect(2, 1, 12, 13, QColor(0, 0, 128));
      p.fillRect(4, 1, 8, 5, Qt::white);
      break;
    case ID_FILE_PRINT:  // a printer
      p.setPen(Qt::black);
      p.setBrush(QColor(192, 192, 192));
      p.drawRect(1, 6, 13, 6);
      p.setBrush(Qt::white);
      p.drawRect(4, 1, 7, 5);
      break;
    case ID_LOG_TO_FILE:  // a page with lines
      p.setPen(Qt::black);
      p.setBrush(Qt::white);
      p.drawRect(3, 1, 9, 12);
      for (int y = 4; y <= 10; y += 3) p.drawLine(5, y, 10, y);
      break;
    case ID_MARK:  // a yellow marker stroke
      p.fillRect(1, 5, 14, 5, QColor(255, 255, 0));
      p.setPen(Qt::black);
      p.drawLine(1, 7, 14, 7);
      break;
    default:  // about: a question mark
      letter("?", QColor(0, 0, 160));
      break;
  }
  return QIcon(pixmap);
}

}  // namespace

// The order matters: the menu and tool bars fetch the actions that createActions configured, and
// the view starts its listener only at the end of createViewAndStatusBar.
CMainFrame::CMainFrame(CKivoDoc& document, KivoApplication& app)
    : document_(document), app_(app), actions_(this) {
  setObjectName(QStringLiteral("KivoFrame"));
  createActions();
  createMenu();
  createToolBars();
  createViewAndStatusBar();
  resize(720, 480);
  const KivoSettings& s = app_.settings();
  // A WindowR of 0 means no rectangle has been saved, so the 720 x 480 size stays. Otherwise right
  // and bottom turn back into a size: X 100 and R 820 give a width of 720.
  if (s.WindowR != 0) setGeometry(s.WindowX, s.WindowY, s.WindowR - s.WindowX, s.WindowB - s.WindowY);
  if (s.AlwaysOnTop) SetAlwaysOnTop(true);
  // A marker that stops the display and a log file that fails change the buttons and the pane
  // at once, not only when a menu opens.
  document_.onStateChanged = [this] { UpdateCommandUi(); };
}

// Clears the hook so that the document, which outlives the frame, cannot call a destroyed window.
CMainFrame::~CMainFrame() { document_.onStateChanged = nullptr; }

void CMainFrame::createActions() {
  for (const Popup& popup : menuResource()) {
    for (const MenuEntry& entry : popup.entries) {
      // Separators and the "User" marker have no command of their own.
      if (entry.id == 0 || entry.id == ID_USER_MENU) continue;
      QAction* action = actions_.action(entry.id);
      action->setText(uiText(entry.text));
      action->setShortcut(acceleratorOf(entry.id));
      const uint32_t id = entry.id;
      connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
  }
  // The user-trace commands are not in the menu table. Their texts are the names from the
  // settings, and UpdateUserMenu refreshes them later.
  for (int i = 0; i < kUserTraceCount; ++i) {
    const uint32_t id = ID_TRACE_USER1 + static_cast<uint32_t>(i);
    QAction* action = actions_.action(id);
    action->setText(toQString(app_.settings().userTraces[static_cast<size_t>(i)]));
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  }
  // Only these actions show a check mark. UpdateCommandUi sets each one from the state it stands
  // for, not from the toggle Qt applies on a click.
  for (uint32_t id : {ID_STOP_DISPLAY, ID_LOG_TO_FILE, ID_AUTO_ON_TOP, ID_ALWAYS_ON_TOP, ID_SLOW_UPDATE, ID_SMALL_FONT,
                      ID_LONG_LINES, ID_TIMESTAMPS, ID_FORMAT_XML, ID_MARK, ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}) {
    actions_.action(id)->setCheckable(true);
  }
  for (uint32_t id = ID_TRACE_USER1; id < ID_TRACE_USER1 + kUserTraceCount; ++id) actions_.action(id)->setCheckable(true);
  for (uint32_t id : kTraceButtons) actions_.action(id)->setCheckable(true);
}

void CMainFrame::createMenu() {
  for (const Popup& popup : menuResource()) {
    QMenu* menu = menuBar()->addMenu(uiText(popup.title));
    for (const MenuEntry& entry : popup.entries) {
      if (entry.id == 0) {
        menu->addSeparator();
      } else if (entry.id == ID_USER_MENU) {
        userMenu_ = menu->addMenu(uiText(entry.text));
        for (uint32_t id = ID_TRACE_USER1; id < ID_TRACE_USER1 + kUserTraceCount; ++id) {
          userMenu_->addAction(actions_.action(id));
        }
      } else {
        menu->addAction(actions_.action(entry.id));
      }
    }
    // Each popup refreshes its check marks just before it opens, so changes made elsewhere show
    // up.
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUi);
  }
  foundation::attachOwnerDrawnMenus(menuBar(), this);
}

// The buttons are the same QAction objects as the menu items, so setting the icon here also gives
// the menu item its image. A 0 in the list adds a separator.
void CMainFrame::createToolBars() {
  const auto build = [this](const char* id, const uint32_t* buttons, size_t count) {
    QToolBar* bar = addToolBar(QString::fromLatin1(id));
    bar->setObjectName(QString::fromLatin1(id));
    bar->setMovable(false);
    bar->setIconSize(QSize(16, 15));
    for (size_t i = 0; i < count; ++i) {
      if (buttons[i] == 0) {
        bar->addSeparator();
        continue;
      }
      QAction* action = actions_.action(buttons[i]);
      action->setIcon(buttonImage(buttons[i]));
      bar->addAction(action);
    }
    return bar;
  };
  toolBars_[0] = build("104", kMainButtons, std::size(kMainButtons));
  toolBars_[1] = build("113", kTraceButtons, std::size(kTraceButtons));
  // No command shows the second bar: ID_VIEW_TOOLBAR toggles only toolBars_[0].
  toolBars_[1]->hide();
}

void CMainFrame::createViewAndStatusBar() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The view is owned by the central widget. Its hook lets trace arriving with "Automatic On Top"
  // raise this frame.
  view_ = new CKivoView(document_, app_, central);
  view_->handler().raiseWindow = [this] { RaiseForTrace(); };
  statusBar_ = new foundation::XStatusBar(central);
  statusBar_->setObjectName(QStringLiteral("59393"));
  statusBar_->SetIndicators(kIndicators, static_cast<int>(std::size(kIndicators)));
  statusBar_->SetPaneWidth(1, kLogPaneWidth);
  // Pane 1 gets a fixed width for the log-file name, which UpdateCommandUi keeps current.
  statusBar_->SetPaneText(0, platform::strings().load(kStringReady));
  layout->addWidget(view_, 1);
  layout->addWidget(statusBar_);
  setCentralWidget(central);
  // Called last so that the trace listener starts only once the status bar exists for the updates
  // it triggers.
  view_->OnInitialUpdate();
}

void CMainFrame::OnCommand(uint32_t id) {
  // Channel commands, including the user traces, go to the application, which changes the trace
  // mask. They skip the switch below.
  if (TraceMaskBitOf(id) != 0) {
    app_.OnTraceCommand(id);
    UpdateCommandUi();
    return;
  }
  switch (id) {
    case ID_STOP_DISPLAY: document_.OnStopDisplay(); break;
    case ID_COPY_SCREEN: view_->OnCopyScreen(); break;
    case ID_COPY_BUFFER: view_->OnCopyBuffer(); break;
    case ID_CLEAR_SCREEN: view_->OnClearScreen(); break;
    case ID_LOG_TO_FILE: document_.OnLogToFile(); break;
    case ID_FILE_SAVE_AS: saveAs(); break;
    case ID_SAVE_ON_TRIGGER: document_.OnSaveOnTrigger(); break;
    case ID_FILE_PRINT: view_->OnFilePrint(); break;
    case ID_APP_EXIT: close(); break;
    case ID_AUTO_ON_TOP:
    case ID_TIMESTAMPS:
    case ID_FORMAT_XML: app_.OnToggle(id); break;
    // Toggles the setting, applies it to the window and saves the settings at once, unlike the
    // geometry, which recordRectangle only keeps in memory.
    case ID_ALWAYS_ON_TOP:
      app_.settings().AlwaysOnTop = !app_.settings().AlwaysOnTop;
      SetAlwaysOnTop(app_.settings().AlwaysOnTop);
      app_.SaveSettings();
      break;
    case ID_SLOW_UPDATE: document_.OnSlowUpdate(); break;
    case ID_SMALL_FONT: document_.OnSmallFont(); break;
    case ID_LONG_LINES: document_.OnLongLines(); break;
    case ID_MARK: document_.OnMark(); break;
    case ID_SERIAL_DATA: app_.OnSerialData(); break;
    // Uses isHidden rather than isVisible, so the toggle still works while the frame itself is not
    // shown.
    case ID_VIEW_TOOLBAR: toolBars_[0]->setVisible(toolBars_[0]->isHidden()); break;
    case ID_VIEW_STATUS_BAR: statusBar_->setVisible(statusBar_->isHidden()); break;
    case ID_APP_ABOUT: app_.OnAppAbout(); break;
    default: break;
  }
  // Every command ends here, so check marks follow the state the command just changed.
  UpdateCommandUi();
}

void CMainFrame::UpdateCommandUi() {
  const KivoSettings& s = app_.settings();
  const auto check = [this](uint32_t id, bool on) { actions_.action(id)->setChecked(on); };
  check(ID_STOP_DISPLAY, document_.IsFrozen());
  check(ID_LOG_TO_FILE, document_.IsLogging());
  check(ID_AUTO_ON_TOP, s.AutoOnTop);
  check(ID_ALWAYS_ON_TOP, s.AlwaysOnTop);
  check(ID_SLOW_UPDATE, document_.GetUpdateThrottle() != 0);
  check(ID_SMALL_FONT, s.UseSmallFont);
  check(ID_LONG_LINES, s.UseLongLines);
  check(ID_TIMESTAMPS, s.ShowTimeStamps);
  check(ID_FORMAT_XML, s.FormatXML);
  check(ID_MARK, !s.markers.empty());
  check(ID_VIEW_TOOLBAR, !toolBars_[0]->isHidden());
  check(ID_VIEW_STATUS_BAR, !statusBar_->isHidden());
  for (uint32_t id : kTraceButtons) check(id, (s.State & TraceMaskBitOf(id)) != 0);
  for (uint32_t id = ID_TRACE_USER1; id < ID_TRACE_USER1 + kUserTraceCount; ++id) {
    check(id, (s.State & TraceMaskBitOf(id)) != 0);
  }
  // Writes pane 1 only when the log file name differs from what it already shows, which avoids
  // repainting the status bar on every update.
  if (statusBar_->GetPaneText(1) != document_.GetLogFile()) statusBar_->SetPaneText(1, document_.GetLogFile());
}

void CMainFrame::UpdateUserMenu() {
  for (int i = 0; i < kUserTraceCount; ++i) {
    actions_.action(ID_TRACE_USER1 + static_cast<uint32_t>(i))
        ->setText(toQString(app_.settings().userTraces[static_cast<size_t>(i)]));
  }
}

int64_t CMainFrame::OnWindowMessage(const platform::WindowMessage& message) {
  switch (message.message) {
    // Goes through close(), so closeEvent still asks while logging, as it does for the user.
    case platform::kWmClose:
      close();
      return 0;
    case platform::kWmActivate:
      showNormal();
      raise();
      activateWindow();
      return 0;
    default:
      // Anything that is not close or activate is left to the view, which answers 0 for messages
      // it does not know.
      return view_->OnWindowMessage(message);
  }
}

// As a restore of the window: a minimised or maximised window comes back to its normal place.
void CMainFrame::RaiseForTrace() {
  // Unlike kWmActivate, this does not call activateWindow, so the raised window shows without
  // taking focus. A hidden window is also brought back.
  if (isMinimized() || isMaximized() || !isVisible()) showNormal();
  raise();
}

void CMainFrame::SetAlwaysOnTop(bool on) {
  // Read before the flag change, because afterwards the window is hidden and isVisible would
  // report false.
  const bool visible = isVisible();
  setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (visible) show();  // changing the flags hides the window
}

void CMainFrame::CloseWithoutAsking() {
  // Set before close() so that closeEvent skips the question about logging.
  closingWithoutAsking_ = true;
  close();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // Any answer other than Yes keeps the window open, and the log keeps running.
  if (!closingWithoutAsking_ && document_.IsLogging() &&
      platform::ui::messageBox(platform::strings().load(kStringCloseLogging),
                               platform::ui::MB_YESNO | platform::ui::MB_ICONERROR) != platform::ui::IDYES) {
    event->ignore();
    return;
  }
  event->accept();
  // Dialogs are closed first. The view then writes the exit dump and stops its readers and
  // listener. quit is called explicitly because main turned off quitting when the last window
  // closes.
  app_.dialogs().close();
  view_->OnDestroy();
  QApplication::quit();
}

void CMainFrame::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // Only a normal window is recorded, so a maximised or minimised geometry never replaces the
  // rectangle restored at the next start.
  if (!isMinimized() && !isMaximized()) recordRectangle();
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!isMinimized() && !isMaximized()) recordRectangle();
}

void CMainFrame::recordRectangle() {
  KivoSettings& s = app_.settings();
  const QRect r = geometry();
  s.WindowX = r.left();
  s.WindowY = r.top();
  // Right and bottom are stored as left plus width and top plus height. For example, left 100 with
  // width 720 gives 820, and the constructor subtracts them back.
  s.WindowR = r.left() + r.width();
  s.WindowB = r.top() + r.height();
}

void CMainFrame::saveAs() {
  // Without a display, no file dialog can be shown, so the command does nothing.
  if (platform::ui::Application::isHeadless()) return;
  const QString path = QFileDialog::getSaveFileName(this, QString(), toQString(document_.GetTitle()),
                                                    QStringLiteral("Log Files (*.txt)"));
  // An empty path means the dialog was cancelled, and nothing is written.
  if (path.isEmpty()) return;
  // A failed save is reported with the path and the system's text for the current errno.
  if (!document_.SaveTo(fromQString(path))) app_.dialogs().SaveFailed(fromQString(path), std::strerror(errno));
}

}  // namespace kivo
