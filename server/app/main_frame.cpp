/*
 * Builds the main window from one static menu table. Each non-separator entry becomes a single
 * shared action that is wired to OnCommand and to the status prompt, and the menu, tool bar and
 * accelerators all reuse it. The constructor's order matters: actions before the menu and tool
 * bar, and the status bar, which also creates the log view, before SetPaneTips. OnCommand sends
 * each command to the document, the FrameCommands interface or the setup commands. Unless the
 * command is unknown or disabled, it then ends in UpdateCommandUi, which refreshes check marks,
 * enablement, counter panes and the optional mirror file.
 */
#include "main_frame.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QToolBar>
#include <QVBoxLayout>

#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

#include "core/kestrova_doc.h"
#include "core/rights.h"
#include "core/sorvane.h"
#include "core/string_ids.h"
#include "core/table_text.h"
#include "foundation/ui/status_bar.h"
#include "kestrova_view.h"
#include "paint_pacer.h"
#include "quandel.h"
#include "platform/string_table.h"
#include "platform/text.h"
#include "platform/ui/qt_text.h"
#include "setup_commands.h"
#include "ui_texts.h"

namespace kestrova {
namespace {

using platform::ui::toQString;

using platform::ui::MenuEntry;
using platform::ui::Popup;

// The menu in the three languages; the accelerator hints read the same in all of them.
const std::vector<Popup>& menuResource() {
  // Built once, on the first call. Each text triple is English, German, French. The trailing true
  // on the EMail Server entry sets germanOnly, so createMenu shows that entry only when the string
  // table's language is German.
  static const std::vector<Popup> menu = {
      {{"&File", "&Datei", "&Fichier"},
       {{ID_FILE_CLEAR, {"&Clear Window", "Fenster &leeren", "&Vider la fenêtre"}},
        {ID_ACTIVATE, {"&Activate\tStrg+A", "&Aktivieren\tStrg+A", "&Activer\tStrg+A"}},
        {0, {}},
        {ID_APP_EXIT, {"E&xit", "&Beenden", "&Quitter"}}}},
      {{"&Settings", "&Einstellungen", "&Paramètres"},
       {{ID_SETUP_GENERAL, {"&General...", "&Allgemein...", "&Général..."}},
        {ID_SELECT_LANGUAGE, {"&Language...", "&Sprache...", "&Langue..."}},
        {0, {}},
        {ID_SETUP_RECEIVERS, {"&Receiver...", "&Empfänger...", "&Destinataires..."}},
        {ID_SETUP_VOICE, {"&Voice messages...", "S&prachmeldungen...", "Messages &vocaux..."}}}},
      {{"&Tools", "E&xtras", "&Outils"},
       {{ID_SETUP_MAILSERVER, {"EMail Server...", "EMail Server...", "EMail Server..."}, true},
        {ID_SETUP_SOURCES, {"&Message sources...\tStrg+M", "&Meldungsquellen...\tStrg+M",
                            "&Sources de messages...\tStrg+M"}},
        {ID_SETUP_OUTPUTS, {"Message &output...\tStrg+U", "Meldungs&ausgabe...\tStrg+U",
                            "S&ortie des messages...\tStrg+U"}},
        {ID_SHOW_OVERVIEW, {"&Show overview...", "Ü&bersicht anzeigen...", "&Vue d’ensemble..."}},
        {0, {}},
        {ID_SETUP_MESSAGES, {"Message &filters...\tStrg+F", "Meldungs&filter...\tStrg+F",
                             "&Filtres de messages...\tStrg+F"}},
        {0, {}},
        {ID_SETUP_PASSWORD, {"&Password...", "&Kennwort...", "Mot de &passe..."}}}},
      {{"&View", "&Ansicht", "Affic&hage"},  // "&Aide" has Alt+A in French
       {{ID_VIEW_TOOLBAR, {"&Toolbar", "&Symbolleiste", "&Barre d’outils"}},
        {ID_VIEW_STATUS_BAR, {"&Statusbar", "S&tatusleiste", "Barre d’&état"}},
        {0, {}},
        {ID_DIAGNOSTICS, {"&Diagnostics...", "&Diagnose...", "&Diagnostic..."}}}},
      {{"&Help", "&Hilfe", "&Aide"},
       {{ID_HELP_INDEX, {"&Index\tF1", "&Index\tF1", "&Index\tF1"}},
        {0, {}},
        {ID_APP_ABOUT, {"&About Kestrova...", "I&nfo über Kestrova...", "À &propos de Kestrova..."}}}},
  };
  return menu;
}

// Tool-bar buttons in order; 0 marks a separator.
constexpr uint32_t kToolBarButtons[] = {ID_FILE_CLEAR,    ID_ACTIVATE, 0, ID_SETUP_GENERAL, ID_SETUP_SOURCES,
                                        ID_SETUP_OUTPUTS, 0,           ID_SETUP_MESSAGES, 0, ID_DIAGNOSTICS,
                                        ID_APP_ABOUT};

// These must match the "\tStrg+..." hints in the menu texts; any other id gets an empty sequence
// and so no shortcut.
QKeySequence acceleratorOf(uint32_t id) {
  switch (id) {
    case ID_ACTIVATE: return QKeySequence(Qt::CTRL | Qt::Key_A);
    case ID_SETUP_SOURCES: return QKeySequence(Qt::CTRL | Qt::Key_M);
    case ID_SETUP_OUTPUTS: return QKeySequence(Qt::CTRL | Qt::Key_U);
    case ID_SETUP_MESSAGES: return QKeySequence(Qt::CTRL | Qt::Key_F);
    case ID_HELP_INDEX: return QKeySequence(Qt::Key_F1);
    default: return {};
  }
}

// The 16 x 15 button images, drawn rather than loaded so the program needs no files beside it.
QIcon buttonImage(uint32_t id) {
  // The 16 x 15 size matches the icon size createToolBar sets. The transparent fill lets the bar
  // show through wherever nothing is painted.
  QPixmap pixmap(16, 15);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (id) {
    case ID_FILE_CLEAR:  // an empty page
      p.setPen(Qt::black);
      p.setBrush(Qt::white);
      p.drawRect(3, 1, 9, 12);
      break;
    case ID_ACTIVATE: {  // a green start arrow
      QPainterPath path;
      path.moveTo(4, 1);
      path.lineTo(13, 7.5);
      path.lineTo(4, 14);
      path.closeSubpath();
      p.fillPath(path, QColor(0, 160, 0));
      break;
    }
    case ID_SETUP_GENERAL:  // a grey wheel
      p.setPen(QPen(Qt::darkGray, 3));
      p.drawEllipse(3, 2, 10, 10);
      break;
    case ID_SETUP_SOURCES:  // an arrow coming in
    case ID_SETUP_OUTPUTS:  // an arrow going out
      // One shape serves both: the sources arrow has its head at the left end (x 2), the outputs
      // arrow at the right end (x 13).
      p.setPen(QPen(id == ID_SETUP_SOURCES ? QColor(0, 0, 192) : QColor(192, 0, 0), 2));
      p.drawLine(2, 7, 13, 7);
      p.drawLine(id == ID_SETUP_SOURCES ? 2 : 13, 7, 8, 3);
      p.drawLine(id == ID_SETUP_SOURCES ? 2 : 13, 7, 8, 11);
      break;
    case ID_SETUP_MESSAGES: {  // a funnel
      QPainterPath path;
      path.moveTo(1, 2);
      path.lineTo(15, 2);
      path.lineTo(9, 8);
      path.lineTo(9, 14);
      path.lineTo(7, 14);
      path.lineTo(7, 8);
      path.closeSubpath();
      p.fillPath(path, QColor(128, 96, 0));
      break;
    }
    case ID_DIAGNOSTICS:  // a magnifier
      p.setPen(QPen(Qt::black, 2));
      p.drawEllipse(2, 1, 8, 8);
      p.drawLine(9, 9, 14, 14);
      break;
    // Reached by ID_APP_ABOUT and by any id without a case of its own.
    default:  // about: a question mark
      p.setPen(QColor(0, 0, 160));
      p.setFont(QFont(QStringLiteral("Sans"), 10, QFont::Bold));
      p.drawText(QRect(0, 0, 16, 15), Qt::AlignCenter, QStringLiteral("?"));
      break;
  }
  return QIcon(pixmap);
}

// The status-line prompt of a command and its tool tip: the two halves of its string.
std::pair<std::string, std::string> promptOf(uint32_t id) {
  // Example: a string "Prompt\nTip" gives {"Prompt", "Tip"}; a string without a newline becomes
  // the whole prompt with an empty tip.
  const std::string text = platform::strings().load(id);
  const size_t newline = text.find('\n');
  if (newline == std::string::npos) return {text, {}};
  return {text.substr(0, newline), text.substr(newline + 1)};
}


}  // namespace

void CMainFrame::FileClose::operator()(std::FILE* file) const {
  // stdout is left open when the mirror was "-", because the process does not own it.
  if (file != nullptr && file != stdout) std::fclose(file);
}

CMainFrame::CMainFrame(core::CKestrovaDoc& document, FrameCommands& commands, std::string windowClass)
    : document_(document), commands_(commands), windowClass_(std::move(windowClass)), actions_(this) {
  setObjectName(QString::fromStdString(windowClass_));
  createActions();
  createMenu();
  createToolBar();
  createStatusBar();
  createIsdnControl();
  SetPaneTips();
  if (const char* path = std::getenv("KESTROVA_STATUS_MIRROR"); path != nullptr && *path != '\0') {
    // "-" mirrors to stdout; any other value appends to that file. If fopen fails the pointer
    // stays null and mirrorCounters writes nothing.
    statusMirror_.reset(std::string(path) == "-" ? stdout : std::fopen(path, "a"));
  }
  resize(760, 420);
  // A burst repaints the log and the counters at most every 40 ms.
  new PaintPacer(*this);
}

CMainFrame::~CMainFrame() {
  // Deleting a null pointer does nothing, which covers a frame that runs without the control. The
  // explicit delete runs before QMainWindow tears down its children.
  delete isdn_;  // the control goes before the bars
}

void CMainFrame::createIsdnControl() {
  // The callback captures this, so the host must not outlive the frame; the destructor deletes it
  // first.
  auto* host = new CQuandel(this, [this] { OnIncommingCall(); });
  if (!host->Create()) {
    delete host;  // not registered or not creatable: the frame runs without ISDN, silently
    return;
  }
  isdn_ = host;
  // A failure to configure the control is swallowed, and the control still counts as present.
  try {
    isdn_->SetListenServices(1);
    isdn_->SetEnabled(true);
  } catch (const platform::ComError&) {
  }
  SetIsdnControlPresent(true);
}

void CMainFrame::OnIncommingCall() {
  // A property that cannot be read raises the dispatch error here: no line is passed on.
  // CallerNumber first, then CalledNumber.
  const std::string caller = isdn_->GetCallerNumber();
  // The two numbers are read one after the other and joined by IsdnCallText before the document
  // sees them.
  const std::string called = isdn_->GetCalledNumber();
  document_.OnIsdnCall(IsdnCallText(caller, called));
}

void CMainFrame::createActions() {
  for (const Popup& popup : menuResource()) {
    for (const MenuEntry& entry : popup.entries) {
      if (entry.id == 0) continue;
      // The same action object is fetched again by createMenu and createToolBar, so a label, check
      // mark or enabled state set here shows everywhere.
      QAction* action = actions_.action(entry.id);
      action->setShortcut(acceleratorOf(entry.id));
      const uint32_t id = entry.id;
      connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
      // Hovering writes the command's prompt into pane 0; closing a menu or leaving the tool bar
      // puts "Ready" back.
      connect(action, &QAction::hovered, this, [this, id] { showPrompt(id); });
    }
  }
  setActionTexts();
  // Activate starts unchecked and gets its real state from the first UpdateCommandUi.
  for (uint32_t id : {ID_ACTIVATE, ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR}) actions_.action(id)->setCheckable(true);
  // The check marks follow the state they show: UpdateCommandUi sets them after every command.
  actions_.action(ID_VIEW_TOOLBAR)->setChecked(true);
  actions_.action(ID_VIEW_STATUS_BAR)->setChecked(true);
}

// The labels, prompts and tips in the current language.
void CMainFrame::setActionTexts() {
  for (const Popup& popup : menuResource()) {
    for (const MenuEntry& entry : popup.entries) {
      if (entry.id == 0) continue;
      QAction* action = actions_.action(entry.id);
      action->setText(uiText(entry.text));
      const auto [prompt, tip] = promptOf(entry.id);
      action->setStatusTip(toQString(prompt));
      // An empty tip leaves the tool tip unset, so Qt falls back to the action's text.
      action->setToolTip(tip.empty() ? QString() : toQString(tip));
    }
  }
}

void CMainFrame::ReloadMenu() {
  // Texts first: the actions are kept and only renamed. The popup titles, however, are set only
  // when menus are built, so the menus must be rebuilt.
  setActionTexts();
  // Later, not now: this may run inside the triggered signal of one of these menus.
  for (QAction* popup : menuBar()->actions()) {
    if (popup->menu() != nullptr) popup->menu()->deleteLater();
  }
  // clear takes the popups off the bar; the command actions live on in actions_ and createMenu
  // adds them again.
  menuBar()->clear();
  createMenu();
  menuBar()->update();
}

bool CMainFrame::RecreateView() {
  // False before createStatusBar has run, as there is no view or layout to swap.
  if (view_ == nullptr || central_ == nullptr) return false;
  CKestrovaView* old = view_;
  auto* fresh = new CKestrovaView(document_, central_);
  fresh->setFont(old->font());
  // The new view's constructor starts its own protocol timer; the old view's timer stops in its
  // destructor.
  fresh->OnInitialUpdate();
  auto* layout = static_cast<QVBoxLayout*>(central_->layout());
  // The returned item is the old view's layout entry, freed here. The stretch factor of 1 then
  // restores what createStatusBar gave the view.
  delete layout->replaceWidget(old, fresh);  // the old view's layout item is ours to free
  layout->setStretchFactor(fresh, 1);
  fresh->show();
  old->hide();
  // view_ moves to the new view before the old one is deleted, so it never points at a destroyed
  // widget.
  view_ = fresh;
  delete old;
  return true;
}

void CMainFrame::createMenu() {
  // Checked on every rebuild, so a change of language also shows or hides the German-only entries.
  const bool german = platform::strings().language() == platform::StringTable::kGerman;
  for (const Popup& popup : menuResource()) {
    QMenu* menu = menuBar()->addMenu(uiText(popup.title));
    for (const MenuEntry& entry : popup.entries) {
      if (entry.germanOnly && !german) continue;
      if (entry.id == 0) {
        menu->addSeparator();
      } else {
        menu->addAction(actions_.action(entry.id));
      }
    }
    // Each popup that closes puts "Ready" back in pane 0 after the hover prompts.
    connect(menu, &QMenu::aboutToHide, this, &CMainFrame::showReady);
  }
  foundation::attachOwnerDrawnMenus(menuBar(), this);
}

void CMainFrame::createToolBar() {
  toolBar_ = addToolBar(QStringLiteral("Toolbar"));
  // The objectNames equal the numeric values of ID_VIEW_TOOLBAR and ID_VIEW_STATUS_BAR.
  toolBar_->setObjectName(QStringLiteral("59392"));
  toolBar_->setMovable(false);
  toolBar_->setIconSize(QSize(16, 15));
  for (uint32_t id : kToolBarButtons) {
    if (id == 0) {
      toolBar_->addSeparator();
      continue;
    }
    QAction* action = actions_.action(id);
    action->setIcon(buttonImage(id));
    toolBar_->addAction(action);
  }
  // Needed for the Leave case in eventFilter, which restores "Ready".
  toolBar_->installEventFilter(this);
}

void CMainFrame::createStatusBar() {
  auto* central = new QWidget(this);
  // The log view and the status bar are stacked in this widget's QVBoxLayout rather than using
  // QMainWindow's own status bar. RecreateView relies on central_ and that layout.
  central_ = central;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  view_ = new CKestrovaView(document_, central);
  view_->OnInitialUpdate();
  statusBar_ = new foundation::XStatusBar(central);
  statusBar_->setObjectName(QStringLiteral("59393"));
  // Four indicators give four panes: pane 0 holds prompts, panes 1 to 3 the counters.
  statusBar_->SetIndicators(kIndicators, static_cast<int>(std::size(kIndicators)));
  layout->addWidget(view_, 1);
  layout->addWidget(statusBar_);
  setCentralWidget(central);
}

void CMainFrame::SetPaneTips() {
  statusBar_->SetPaneTipText(1, 27);
  statusBar_->SetPaneTipText(2, 26);
  statusBar_->SetPaneTipText(3, 29);
  // Called last, so pane 0 starts with the idle message in the current language.
  showReady();
}

void CMainFrame::showPrompt(uint32_t id) { statusBar_->SetPaneText(0, promptOf(id).first); }

void CMainFrame::showReady() { statusBar_->SetPaneText(0, core::tableText(core::strings::kReady)); }

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == toolBar_ && event->type() == QEvent::Leave) showReady();
  // The base result is returned, so the tool bar still receives every event, including Leave.
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::OnCommand(uint32_t id) {
  QAction* action = actions_.find(id);
  // find, unlike action, yields null for an id without an action, so unknown ids and disabled
  // commands return before UpdateCommandUi.
  if (action == nullptr || !action->isEnabled()) return;
  switch (id) {
    case ID_FILE_CLEAR:
      document_.ClearLog();
      break;
    case ID_ACTIVATE:
      // Without the right nothing toggles, but UpdateCommandUi still runs and keeps the check mark
      // true to the state.
      if (!commands_.CheckRight(core::kRightActivate)) break;
      if (document_.IsActive()) {
        document_.Deactivate();
      } else {
        document_.Activate();
      }
      break;
    case ID_APP_EXIT:
      // This goes through closeEvent and its password check.
      close();
      break;
    case ID_SETUP_RECEIVERS:
    case ID_SETUP_VOICE:
      // Painted first, so that the menu is gone before the paging server shows its own window.
      repaint();
      document_.PostPagingCommand(id == ID_SETUP_RECEIVERS ? core::kReceiverSetupCommand : core::kVoiceSetupCommand);
      break;
    case ID_SETUP_PASSWORD:
      commands_.SetupPassword();
      break;
    case ID_SETUP_GENERAL:
    case ID_SETUP_MESSAGES:
    case ID_SETUP_SOURCES:
    case ID_SETUP_OUTPUTS:
    case ID_SETUP_MAILSERVER:
    case ID_SHOW_OVERVIEW:
      // The right check is handed on as a callback, so the password is asked for only where the
      // setup command needs it.
      RunSetupCommand(id, document_, [this](int right) { return commands_.CheckRight(right); }, this);
      break;
    case ID_VIEW_TOOLBAR:
      toolBar_->setVisible(!toolBar_->isVisible());
      break;
    case ID_VIEW_STATUS_BAR:
      statusBar_->setVisible(!statusBar_->isVisible());
      break;
    default:
      // Anything else, such as language, help, about or diagnostics, goes to the application. Its
      // result is not used.
      commands_.OnAppCommand(id);
      break;
  }
  UpdateCommandUi();
}

void CMainFrame::UpdateCommandUi() {
  actions_.action(ID_ACTIVATE)->setChecked(document_.IsActive());
  for (uint32_t id : {ID_SETUP_GENERAL, ID_SETUP_SOURCES, ID_SETUP_OUTPUTS}) {
    // These three setups stay disabled while the document is active.
    actions_.action(id)->setEnabled(!document_.IsActive());
  }
  actions_.action(ID_VIEW_TOOLBAR)->setChecked(!toolBar_->isHidden());
  actions_.action(ID_VIEW_STATUS_BAR)->setChecked(!statusBar_->isHidden());
  const core::DispatchCounters& counters = document_.counters();
  // Signed, as the panes always showed them.
  setPaneTextIfChanged(1, " " + std::to_string(static_cast<int32_t>(counters.totalLines)));
  setPaneTextIfChanged(2, " " + std::to_string(static_cast<int32_t>(counters.handledLines)));
  setPaneTextIfChanged(3, " " + std::to_string(static_cast<int32_t>(counters.sendErrors)));
  // This reads the pane texts back, so it must follow the three updates above.
  mirrorCounters();
}

void CMainFrame::setPaneTextIfChanged(int pane, const std::string& text) {
  // Writing only on a change spares the status bar a redraw on every idle pass.
  if (statusBar_->GetPaneText(pane) != text) statusBar_->SetPaneText(pane, text);
}

void CMainFrame::mirrorCounters() {
  if (!statusMirror_) return;
  // Example: panes " 12", " 3" and " 0" give the line " 12\t 3\t 0", leading spaces kept.
  const std::string line = statusBar_->GetPaneText(1) + "\t" + statusBar_->GetPaneText(2) + "\t" +
                           statusBar_->GetPaneText(3);
  // Idle passes repeat often, so identical lines are dropped and only changes are written.
  if (line == mirroredCounters_) return;
  mirroredCounters_ = line;
  std::fprintf(statusMirror_.get(), "%s\n", line.c_str());
  // Flushed at once, so a reader of the file or pipe sees each change as it happens.
  std::fflush(statusMirror_.get());
}

void CMainFrame::CloseWithoutAsking() {
  closingWithoutAsking_ = true;
  close();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // A refused check ignores the event, and the window stays open.
  if (!closingWithoutAsking_ && !commands_.CheckRight(core::kRightClose)) {
    event->ignore();
    return;
  }
  event->accept();
  // Reached only after accepting, so the application ends only for a close that really happens.
  commands_.OnFrameClosed();
}

}  // namespace kestrova
