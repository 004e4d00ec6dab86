// Renders Kivo's main window off-screen with trace lines of several channels into a PNG under
// the build tree (for people to look at), and checks the colours in the picture.
#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>

#include "foundation/profile.h"
#include "foundation/ui/status_bar.h"
#include "kivo_test_support.h"
#include "kivo_view.h"
#include "platform/ui/message_box.h"
#include "platform/ui/test_pictures.h"

namespace kivo::test {
namespace {

using platform::ui::pixelsNear;

// Feeds the trace handler directly, with no pipe. `OnTraceCommand(9, …)` picks the channel for the
// lines that follow.
TEST_F(KivoWindowTest, MainWindowShowsTraceLinesInTheColoursOfTheirChannels) {
  start();
  app_->settings().markers = {"ALARM"};
  KivoTraceHandler& trace = frame().view().handler();
  const auto text = [&](const std::string& t) {
    std::vector<uint8_t> data(t.begin(), t.end());
    data.push_back(0);
    // Each text is passed with a terminating zero, as copy data with the number 4.
    trace.OnCopyData(4, data);
  };
  trace.OnTraceCommand(9, 0x2);
  text("ATDT0171234567\n");  // line 1: blue modem line (line 0 is the date line)
  // Each byte of "CONNECT\r\n" goes in through command 7 and lands on one line. The CR and LF show
  // as `[CR][LF]`, as checked at the end.
  for (const uint8_t b : std::string("CONNECT\r\n")) trace.OnTraceCommand(7, b);  // line 2: grey
  trace.OnTraceCommand(9, 0x4);
  text("Siedle(1) frame complete\n");  // line 3: green
  trace.OnTraceCommand(9, 0x8);
  text("ALARM Hall 3 smoke\n");  // line 4: dark green, marked yellow
  trace.OnTraceCommand(9, 0x20);
  text("CAPI CONNECT_IND\n");  // line 5: dark blue

  frame().resize(720, 360);
  frame().show();
  // Several rounds of events let the shown window lay out and paint before it is grabbed.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QImage picture = frame().grab().toImage();
  const QString path = QStringLiteral(KIVO_TEST_OUTPUT_DIR "/kivo_main_window.png");
  ASSERT_TRUE(picture.save(path)) << path.toStdString();

  CKivoView& view = frame().view();
  // The grab covers the whole frame, so the viewport's origin is mapped into frame coordinates
  // before the rows are cut out.
  const QRect area(view.viewport()->mapTo(&frame(), QPoint(0, 0)), view.viewport()->size());
  const int height = view.lineHeight();
  // Row `index` is `lineHeight` pixels tall from the viewport top, over the left half of its
  // width.
  const auto line = [&](int index) { return QRect(area.left(), area.top() + index * height, area.width() / 2, height); };
  const int dateBlue = pixelsNear(picture, line(0), QColor(0, 0, 0xFF));
  EXPECT_GT(dateBlue, 1000) << "reverse blue date line";
  EXPECT_GT(pixelsNear(picture, line(1), QColor(0, 0, 0xFF)), 10) << "blue modem text";
  EXPECT_LT(pixelsNear(picture, line(1), QColor(0, 0, 0xFF)), dateBlue / 2) << "on white";
  EXPECT_GT(pixelsNear(picture, line(2), QColor(0x80, 0x80, 0x80)), 10) << "grey serial data";
  EXPECT_GT(pixelsNear(picture, line(3), QColor(0, 0xFF, 0)), 10) << "green protocol state";
  EXPECT_GT(pixelsNear(picture, line(4), QColor(0xFF, 0xFF, 0)), 200) << "yellow marked line";
  EXPECT_GT(pixelsNear(picture, line(5), QColor(0, 0, 0x80)), 10) << "dark blue ISDN";
  // No green pixels may appear on the grey serial line, so one channel's colour does not show up
  // on another's line.
  EXPECT_EQ(pixelsNear(picture, line(2), QColor(0, 0xFF, 0)), 0);
  // The line carries the fake clock's time, and the control bytes are shown by name.
  EXPECT_EQ(lines()[2], "09:30:15.250 CONNECT[CR][LF]");
}

// Grabs the widget, saves it under the test output folder, reports a failed save and returns the
// picture for pixel checks.
QImage save(QWidget& widget, const char* name) {
  const QImage picture = widget.grab().toImage();
  const QString path = QStringLiteral(KIVO_TEST_OUTPUT_DIR "/") + QString::fromLatin1(name);
  EXPECT_TRUE(picture.save(path)) << path.toStdString();
  return picture;
}

// The Stop and Log buttons and the log pane change when the document does: the display stopped
// by a marker, the log file lost with its folder. Nobody opens a menu in between.
TEST_F(KivoWindowTest, StopAndLogButtonsFollowAMarkerStopAndALostLogFile) {
  std::filesystem::create_directory(root_ / "logs");
  const std::string log = (root_ / "logs" / "trace.txt").string();
  {
    // The profile sets a log file, stop-on-mark and the marker "ALARM" before `start()` reads
    // them.
    CProfile profile(profile_.c_str());
    profile.WriteString("Settings", "LogFilePath", log.c_str(), nullptr);
    profile.WriteString("Marker", "StopOnMark", "1", nullptr);
    profile.WriteString("Marker", "M1", "ALARM", nullptr);
  }
  start();
  frame().resize(720, 360);
  frame().show();
  // The Stop and Log buttons are the tool buttons of toolbar 0 for those actions. Their check
  // state is read directly from them.
  QToolButton* stop = qobject_cast<QToolButton*>(frame().toolBar(0).widgetForAction(frame().command(ID_STOP_DISPLAY)));
  QToolButton* logging = qobject_cast<QToolButton*>(frame().toolBar(0).widgetForAction(frame().command(ID_LOG_TO_FILE)));
  ASSERT_NE(stop, nullptr);
  ASSERT_NE(logging, nullptr);
  EXPECT_FALSE(stop->isChecked());
  EXPECT_TRUE(logging->isChecked());

  KivoTraceHandler& trace = frame().view().handler();
  const auto text = [&](const std::string& t) {
    std::vector<uint8_t> data(t.begin(), t.end());
    data.push_back(0);
    trace.OnCopyData(4, data);
  };
  // The ALARM line stops the display. The five lines after it do not unfreeze it.
  text("Siedle(2) frame complete\nALARM Hall 3 smoke\n");
  for (int i = 1; i <= 5; ++i) text("line " + std::to_string(i) + " after the alarm\n");
  EXPECT_TRUE(doc().IsFrozen());
  EXPECT_TRUE(stop->isChecked()) << "the Stop button shows the stopped display";
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  save(frame(), "kivo_stopped_on_marker.png");

  platform::ui::ScriptedAnswers answers;
  std::filesystem::remove_all(root_ / "logs");
  // With its folder gone, logging ends while lines are being written. The loop stops as soon as
  // `IsLogging()` turns false, and after at most 300 lines of 60 dots.
  for (int i = 0; i < 300 && doc().IsLogging(); ++i) text(std::string(60, '.') + "\n");
  EXPECT_FALSE(doc().IsLogging());
  EXPECT_FALSE(logging->isChecked()) << "the Log button shows that logging ended";
  EXPECT_EQ(frame().statusBar().GetPaneText(1), "");
  // The message about the lost log file arrives through the event loop, so the test pumps until it
  // is shown.
  ASSERT_TRUE(pumpUntil([&] { return !answers.shown().empty(); }));
  EXPECT_TRUE(answers.shown()[0].text.starts_with("The trace is no longer logged to " + log)) << answers.shown()[0].text;
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  save(frame(), "kivo_log_file_lost.png");
}

TEST_F(KivoWindowTest, TraceMenuShowsTheArrowOfItsUserSubMenu) {
  start();
  frame().show();
  // The second menu-bar entry is the Trace menu.
  QMenu* trace = frame().menuBar()->actions().at(1)->menu();
  ASSERT_NE(trace, nullptr);
  trace->popup(frame().mapToGlobal(QPoint(60, 20)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(trace));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QImage picture = save(*trace, "kivo_trace_menu.png");
  const auto arrowPixels = [&](QAction* action) {
    const QRect item = trace->actionGeometry(action);
    // Counts near-black pixels in a 12-pixel strip at the right edge of the item, where a submenu
    // arrow is drawn.
    return pixelsNear(picture, QRect(item.right() - 12, item.top(), 12, item.height()), QColor(0, 0, 0), 120);
  };
  EXPECT_GT(arrowPixels(frame().userMenu().menuAction()), 10) << "the arrow of \"User\"";
  // ISDN is a plain item, so its strip must have no such pixels.
  EXPECT_EQ(arrowPixels(frame().command(ID_TRACE_ISDN)), 0);
  // Hides the popup so it does not stay open after the test.
  trace->hide();
}

}  // namespace
}  // namespace kivo::test
