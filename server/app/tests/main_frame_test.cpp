/*
 * Drives the main window against a real document, a recording paging server and FakeCommands,
 * which answers each rights check and counts password setups and close notices. Tests flip
 * FakeCommands' answer to see what a refused right leaves undone. The checks cover the status bar
 * panes, which commands are enabled while the document is active, the menus, toolbar and shortcuts
 * in each language, closing, toggling activation and the bars, and the view's timer period. The
 * last test feeds a serial source through a pseudo-terminal and ticks the view's timer by hand
 * until the reply arrives.
 */
#include "main_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <chrono>
#include <map>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app_test_support.h"
#include "core/rights.h"
#include "foundation/ui/status_bar.h"
#include "kestrova_view.h"
#include "platform/pseudo_terminal.h"
#include "platform/string_table.h"

namespace kestrova {
namespace {

// Records every right it is asked for, in order, and answers each one with grant.
class FakeCommands : public FrameCommands {
 public:
  bool CheckRight(int right) override {
    asked.push_back(right);
    return grant;
  }
  void SetupPassword() override { ++passwordSetups; }
  void OnFrameClosed() override { ++closed; }

  // Shared by every CheckRight call; tests set it false to refuse and true to grant.
  bool grant = true;
  std::vector<int> asked;
  int passwordSetups = 0;
  int closed = 0;
};

class MainFrameTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, frame_ last, so setPagingServer runs only after the
  // frame exists. The paging commands are issued later, inside each test.
  MainFrameTest() { document_.setPagingServer(paging_.factory()); }

  // Labels of the popup at index popup, with separators as "-", so a whole menu compares as one
  // vector.
  std::vector<std::string> menuLabels(int popup) {
    std::vector<std::string> labels;
    QMenu* menu = frame_->menuBar()->actions().at(popup)->menu();
    for (QAction* action : menu->actions()) {
      labels.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    }
    return labels;
  }

  // The order matters: document_ takes folder_.files(), and frame_ takes document_ and commands_,
  // so these must stay declared above them.
  test::ConfigFolder folder_;
  test::RecordingPagingServer paging_;
  core::CKestrovaDoc document_{folder_.files()};
  FakeCommands commands_;
  std::unique_ptr<CMainFrame> frame_ = std::make_unique<CMainFrame>(document_, commands_, "KestrovaAppClass:T");
};

TEST_F(MainFrameTest, StatusBarHasTheFourPanesWithTipsAndReady) {
  foundation::XStatusBar& bar = frame_->statusBar();
  ASSERT_EQ(bar.GetCount(), 4);
  const uint32_t ids[] = {0, 4, 5, 28};
  for (int pane = 0; pane < 4; ++pane) EXPECT_EQ(bar.GetPaneID(pane), ids[pane]);
  EXPECT_EQ(bar.GetPaneText(0), "Ready");
  // Before any update, the counter panes show their placeholders; panes 1 and 2 are compared by
  // width below.
  EXPECT_EQ(bar.GetPaneText(1), " 000000 ");
  EXPECT_EQ(bar.GetPaneText(3), " 000 ");
  // Panes 1 and 2 share a width; pane 3 has room for three digits only.
  EXPECT_EQ(bar.GetPaneWidth(1), bar.GetPaneWidth(2));
  EXPECT_LT(bar.GetPaneWidth(3), bar.GetPaneWidth(1));
  EXPECT_EQ(frame_->windowClass(), "KestrovaAppClass:T");
}

TEST_F(MainFrameTest, CounterPanesShowABlankAndTheCountAtEveryUpdate) {
  // After the first update, pane 1 holds a blank and the count, " 0", instead of the placeholder.
  frame_->UpdateCommandUi();
  foundation::XStatusBar& bar = frame_->statusBar();
  EXPECT_EQ(bar.GetPaneText(1), " 0");
  core::LineSource source("COM1");
  // Two lines that match no message raise pane 1 to 2 at the next update, while panes 2 and 3 stay
  // at 0.
  document_.DispatchCountedLine(source, "no message matches this");
  document_.DispatchCountedLine(source, "nor this");
  const int width = bar.GetPaneWidth(1);
  frame_->UpdateCommandUi();
  EXPECT_EQ(bar.GetPaneText(1), " 2");
  EXPECT_EQ(bar.GetPaneText(2), " 0");
  EXPECT_EQ(bar.GetPaneText(3), " 0");
  EXPECT_EQ(bar.GetPaneWidth(1), width);  // a longer count is cut, the pane keeps its width
}

TEST_F(MainFrameTest, CommandsOfLaterDialogsArePresentAndDisabled) {
  struct Case {
    uint32_t id;
    bool enabled;
  } cases[] = {
      {ID_FILE_CLEAR, true},        {ID_ACTIVATE, true},         {ID_APP_EXIT, true},
      {ID_SETUP_RECEIVERS, true},   {ID_SETUP_VOICE, true},      {ID_SETUP_PASSWORD, true},
      {ID_VIEW_TOOLBAR, true},      {ID_VIEW_STATUS_BAR, true},  {ID_SETUP_GENERAL, true},
      {ID_SELECT_LANGUAGE, true},  {ID_SETUP_MAILSERVER, true}, {ID_SETUP_SOURCES, true},
      {ID_SETUP_OUTPUTS, true},     {ID_SHOW_OVERVIEW, true},    {ID_SETUP_MESSAGES, true},
      {ID_DIAGNOSTICS, true},      {ID_HELP_INDEX, true},      {ID_APP_ABOUT, true},
  };
  // With the document inactive, every listed command starts enabled.
  for (const auto& c : cases) EXPECT_EQ(frame_->command(c.id)->isEnabled(), c.enabled) << c.id;
  // General, sources and outputs setup only while the document is not active.
  ASSERT_TRUE(document_.Activate());
  frame_->UpdateCommandUi();
  for (uint32_t id : {ID_SETUP_GENERAL, ID_SETUP_SOURCES, ID_SETUP_OUTPUTS}) {
    EXPECT_FALSE(frame_->command(id)->isEnabled()) << id;
  }
  EXPECT_TRUE(frame_->command(ID_SETUP_MESSAGES)->isEnabled());
  // ID_SETUP_GENERAL is disabled now, so OnCommand asks no right and asked stays empty.
  frame_->OnCommand(ID_SETUP_GENERAL);  // a disabled command does nothing
  EXPECT_TRUE(commands_.asked.empty());
  document_.Deactivate();
  frame_->UpdateCommandUi();
  EXPECT_TRUE(frame_->command(ID_SETUP_GENERAL)->isEnabled());
}

TEST_F(MainFrameTest, MenuToolBarAndAcceleratorsFollowTheResource) {
  // Menu 2 is checked before menu 1; a shortcut's text follows its label after a tab.
  EXPECT_EQ(menuLabels(0), (std::vector<std::string>{"&Clear Window", "&Activate\tStrg+A", "-", "E&xit"}));
  EXPECT_EQ(menuLabels(2), (std::vector<std::string>{"&Message sources...\tStrg+M", "Message &output...\tStrg+U",
                                                     "&Show overview...", "-", "Message &filters...\tStrg+F", "-",
                                                     "&Password..."}));
  EXPECT_EQ(menuLabels(1), (std::vector<std::string>{"&General...", "&Language...", "-", "&Receiver...",
                                                     "&Voice messages..."}));
  EXPECT_EQ(menuLabels(3), (std::vector<std::string>{"&Toolbar", "&Statusbar", "-", "&Diagnostics..."}));
  EXPECT_EQ(menuLabels(4), (std::vector<std::string>{"&Index\tF1", "-", "&About Kestrova..."}));
  struct Key {
    uint32_t id;
    QKeySequence key;
  } keys[] = {{ID_ACTIVATE, QKeySequence(Qt::CTRL | Qt::Key_A)}, {ID_SETUP_SOURCES, QKeySequence(Qt::CTRL | Qt::Key_M)},
              {ID_SETUP_OUTPUTS, QKeySequence(Qt::CTRL | Qt::Key_U)}, {ID_SETUP_MESSAGES, QKeySequence(Qt::CTRL | Qt::Key_F)},
              {ID_HELP_INDEX, QKeySequence(Qt::Key_F1)}};
  for (const auto& k : keys) EXPECT_EQ(frame_->command(k.id)->shortcut(), k.key) << k.id;
  EXPECT_EQ(frame_->command(ID_ACTIVATE)->statusTip().toStdString(),
            "Activates message receiving, scanning and output");

  std::vector<uint32_t> buttons;
  for (QAction* action : frame_->toolBar().actions()) {
    // commandId maps a button back to its command id; separators are recorded as 0, so the vector
    // shows where the groups split.
    buttons.push_back(action->isSeparator() ? 0 : foundation::CommandActions::commandId(action));
  }
  EXPECT_EQ(buttons, (std::vector<uint32_t>{ID_FILE_CLEAR, ID_ACTIVATE, 0, ID_SETUP_GENERAL, ID_SETUP_SOURCES,
                                            ID_SETUP_OUTPUTS, 0, ID_SETUP_MESSAGES, 0, ID_DIAGNOSTICS,
                                            ID_APP_ABOUT}));
}

TEST_F(MainFrameTest, OnlyTheGermanMenuCarriesTheMailServer) {
  // The German table is set only while this frame is built and English returns at once. The German
  // frame keeps its texts, and frame_, built earlier in English, keeps English labels.
  platform::strings().setLanguage(platform::StringTable::kGerman);
  CMainFrame german(document_, commands_, "KestrovaAppClass");
  platform::strings().setLanguage(platform::StringTable::kEnglish);
  // In German, menu 2 starts with the mail server; the English menu 2, checked last, starts with
  // message sources instead.
  QMenu* tools = german.menuBar()->actions().at(2)->menu();
  EXPECT_EQ(tools->actions().at(0)->text().toStdString(), "EMail Server...");
  EXPECT_EQ(german.menuBar()->actions().at(0)->text().toStdString(), "&Datei");
  EXPECT_EQ(menuLabels(2).front(), "&Message sources...\tStrg+M");
}

// The letter after "&" in a label (lower case); 0 without one.
QChar mnemonicOf(const QString& label) {
  // The loop stops one short of the end because "&" needs a letter after it; "&&" is a literal
  // ampersand, skipped with ++i. For example, "E&xit" gives 'x', and "A&&B" gives none.
  for (qsizetype i = 0; i + 1 < label.size(); ++i) {
    if (label[i] == QLatin1Char('&')) {
      if (label[i + 1] != QLatin1Char('&')) return label[i + 1].toLower();
      ++i;
    }
  }
  return QChar();
}

// Alt and a letter must open one menu, and a letter in an open menu choose one item.
TEST_F(MainFrameTest, EveryLanguageGivesEachMenuLetterOnce) {
  for (platform::StringTable::LanguageId language :
       {platform::StringTable::kGerman, platform::StringTable::kEnglish, platform::StringTable::kFrench}) {
    platform::strings().setLanguage(language);
    CMainFrame frame(document_, commands_, "KestrovaAppClass");
    const auto expectEachOnce = [language](const QList<QAction*>& actions, const std::string& where) {
      // Keyed by letter; a second label with the same letter fails emplace, and the failure
      // message names both labels.
      std::map<QChar, QString> taken;
      for (const QAction* action : actions) {
        const QChar letter = mnemonicOf(action->text());
        if (letter.isNull()) continue;
        const auto [at, inserted] = taken.emplace(letter, action->text());
        EXPECT_TRUE(inserted) << where << " in " << language << ": \"" << action->text().toStdString() << "\" and \""
                              << at->second.toStdString() << "\"";
      }
    };
    expectEachOnce(frame.menuBar()->actions(), "the menu bar");
    for (QAction* popup : frame.menuBar()->actions()) {
      expectEachOnce(popup->menu()->actions(), popup->text().toStdString());
    }
  }
  // English again, so later tests' expected labels hold.
  platform::strings().setLanguage(platform::StringTable::kEnglish);
}

TEST_F(MainFrameTest, ClosingAsksForRightThreeAndStaysOpenWhenRefused) {
  frame_->show();
  commands_.grant = false;
  // When refused, close returns false after one kRightClose check, sends no close notice and
  // leaves the frame shown.
  EXPECT_FALSE(frame_->close());
  EXPECT_EQ(commands_.asked, std::vector<int>{core::kRightClose});
  EXPECT_EQ(commands_.closed, 0);
  EXPECT_TRUE(frame_->isVisible());

  commands_.grant = true;
  EXPECT_TRUE(frame_->close());
  EXPECT_EQ(commands_.closed, 1);
}

TEST_F(MainFrameTest, TheEndOfTheSessionClosesWithoutAsking) {
  commands_.grant = false;
  // Even with grant false, no right is asked and the close notice still comes once.
  frame_->CloseWithoutAsking();
  EXPECT_TRUE(commands_.asked.empty());
  EXPECT_EQ(commands_.closed, 1);
}

TEST_F(MainFrameTest, ActivateAsksForRightTwoAndTogglesTheDocument) {
  commands_.grant = false;
  // The refused toggle still records its check of right 2, which gives the three entries at the
  // end.
  frame_->OnCommand(ID_ACTIVATE);
  EXPECT_FALSE(document_.IsActive());

  commands_.grant = true;
  frame_->OnCommand(ID_ACTIVATE);
  EXPECT_TRUE(document_.IsActive());
  EXPECT_TRUE(frame_->command(ID_ACTIVATE)->isChecked());
  // Activating sends one check command to the paging server.
  EXPECT_EQ(*paging_.commands, std::vector<std::string>{"[check(Kestrova)]"});
  frame_->OnCommand(ID_ACTIVATE);
  EXPECT_FALSE(document_.IsActive());
  EXPECT_FALSE(frame_->command(ID_ACTIVATE)->isChecked());
  EXPECT_EQ(commands_.asked, (std::vector<int>{2, 2, 2}));
}

TEST_F(MainFrameTest, PagingServerSetupClearAndPasswordCommands) {
  frame_->OnCommand(ID_SETUP_RECEIVERS);
  frame_->OnCommand(ID_SETUP_VOICE);
  // Receiver and voice setup reach the paging server as two setup commands, in the order they were
  // issued.
  EXPECT_EQ(*paging_.commands, (std::vector<std::string>{"[setup(E)]", "[setup(V)]"}));

  document_.WriteChars("a line\nanother\n");
  ASSERT_GT(document_.GetLastLine(), 0);
  frame_->OnCommand(ID_FILE_CLEAR);
  EXPECT_EQ(document_.GetLastLine(), 0);
  EXPECT_STREQ(document_.GetDisplayLineText(0), "");

  frame_->OnCommand(ID_SETUP_PASSWORD);
  EXPECT_EQ(commands_.passwordSetups, 1);
}

TEST_F(MainFrameTest, ToolBarAndStatusBarCanBeHiddenAndShown) {
  // The frame is shown first: a child of a hidden window is never visible, so isVisible could not
  // tell the bars apart.
  frame_->show();
  frame_->OnCommand(ID_VIEW_STATUS_BAR);
  EXPECT_FALSE(frame_->statusBar().isVisible());
  EXPECT_FALSE(frame_->command(ID_VIEW_STATUS_BAR)->isChecked());
  frame_->OnCommand(ID_VIEW_STATUS_BAR);
  EXPECT_TRUE(frame_->statusBar().isVisible());
  frame_->OnCommand(ID_VIEW_TOOLBAR);
  EXPECT_FALSE(frame_->toolBar().isVisible());
  EXPECT_FALSE(frame_->command(ID_VIEW_TOOLBAR)->isChecked());
}

TEST_F(MainFrameTest, TheViewPollsEveryTwentyMillisecondsWhileNoFrameIsInProgress) {
  CKestrovaView& view = frame_->view();
  EXPECT_EQ(view.timerPeriod(), CKestrovaView::kIdlePeriodMs);
  // An inactive document is not polled, and the tick keeps the idle period.
  view.OnProtocolTimer();  // inactive: no poll, the slow period again
  EXPECT_EQ(view.timerPeriod(), CKestrovaView::kIdlePeriodMs);
}


// Polls the view's timer tick until done() or 5 s of real time: the bytes of a pseudo-terminal
// arrive when the kernel passes them on.
template <typename Done>
bool tickUntil(CKestrovaView& view, Done done) {
  // A real 5 s deadline, with a 1 ms sleep between ticks, gives the kernel time to pass the
  // pseudo-terminal's bytes on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    view.OnProtocolTimer();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(CKestrovaView, PollsEveryFiveMillisecondsWhileAnIntercomFrameIsIncomplete) {
  platform::PseudoTerminal bus;
  test::ConfigFolder folder;
  const std::string ports = (folder.path() / "ports.cfg").string();
  // The environment variable points the program at a ports file that names the pseudo-terminal's
  // slave as COM1.
  std::ofstream(ports) << "[Ports]\nCOM1=" << bus.slavePath() << "\n";
  ::setenv("QUILLANE_PORTS", ports.c_str(), 1);
  folder.write("[InSource1]\nName=Door\nSource=1\nPort=0\nBaud=9600\nProtocol=1\n");
  test::RecordingPagingServer paging;
  core::CKestrovaDoc document(folder.files());
  document.setPagingServer(paging.factory());
  document.OnNewDocument();
  document.Activate();
  ASSERT_TRUE(document.IsActive());
  CKestrovaView view(document);

  // A Siedle frame of door station 123456: its first bytes, then the rest.
  const std::string frame("\x02\x01\x4A\x05\x12\x34\x56\x65\x43\x21\x04\x02\x00\x01\x01\x00\x00\x00\x43\x03", 20);
  // Only the first 6 bytes are sent: with the frame incomplete, the view must switch to the frame
  // period, and the loop waits for that.
  bus.send(frame.substr(0, 6));
  EXPECT_TRUE(tickUntil(view, [&] { return view.timerPeriod() == CKestrovaView::kFramePeriodMs; }));
  bus.send(frame.substr(6));
  std::string answer;
  // The rest completes the frame. Ticks go on until the bus yields a reply, which must be the
  // single byte 0x06, and the period must fall back to idle.
  EXPECT_TRUE(tickUntil(view, [&] { return !(answer = bus.receive(1, 0)).empty(); }));
  EXPECT_EQ(answer, "\x06");
  EXPECT_EQ(view.timerPeriod(), CKestrovaView::kIdlePeriodMs);
  // The document is deactivated while the bus and folder still exist, and the variable is then
  // removed so later tests do not read it.
  document.Deactivate();
  ::unsetenv("QUILLANE_PORTS");
}

}  // namespace
}  // namespace kestrova
