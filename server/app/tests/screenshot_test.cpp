// Renders Kestrova's main window off-screen with a coloured log and counted status panes into a
// PNG under the build tree (for people to look at), and checks the colours in the picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontInfo>
#include <QImage>

#include <cstdlib>

#include "app_test_support.h"
#include "core/dispatch.h"
#include "foundation/ui/status_bar.h"
#include "kestrova_view.h"
#include "main_frame.h"
#include "platform/ui/test_pictures.h"

namespace kestrova {
namespace {

class GrantAll : public FrameCommands {
 public:
  bool CheckRight(int) override { return true; }
  void SetupPassword() override {}
  void OnFrameClosed() override {}
};

using platform::ui::pixelsNear;

// The picture is drawn with fonts chosen by name, ones scripts/setup installs, so that it does
// not change with what else a machine has installed (a thin Courier clone halves the green).
constexpr char kLogFont[] = "DejaVu Sans Mono";
constexpr char kUiFont[] = "DejaVu Sans";

TEST(Screenshot, MainWindowWithColouredLogAndCounters) {
  const QFont uiFont(kUiFont, 9);
  ASSERT_EQ(QFontInfo(uiFont).family(), kUiFont) << "run scripts/setup: it installs the fonts the picture uses";
  const QFont savedFont = QApplication::font();
  QApplication::setFont(uiFont);
  test::ConfigFolder folder;
  core::CKestrovaDoc document(folder.files());
  document.SetFont(kLogFont, 10);
  GrantAll commands;
  CMainFrame frame(document, commands, "KestrovaAppClass");
  frame.setWindowTitle("Kestrova");

  core::LineSource source("COM1");
  document.DispatchCountedLine(source, "12:00:01 door bell 4711");  // no message: black
  document.SetLineAttribute(core::kColorMatched);
  document.WriteChars("FIRE 12;Hall 3;smoke\n");
  document.SetLineAttribute(core::kColorSentText);
  document.WriteChars("Message to 0171234567: Fire alarm Hall 3 from COM1\n");
  document.SetLineAttribute(core::kColorSendError);
  document.WriteChars("ERROR(80040154): The message could not be sent to Sorvane !\n");
  document.SetLineAttribute(core::kColorUnmatched);
  frame.UpdateCommandUi();

  frame.resize(640, 300);
  frame.show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QImage picture = frame.grab().toImage();
  const QString path = QStringLiteral(KESTROVA_TEST_OUTPUT_DIR "/kestrova_main_window.png");
  ASSERT_TRUE(picture.save(path)) << path.toStdString();

  ASSERT_EQ(QFontInfo(frame.view().streamFont()).family(), kLogFont);
  // Lines from the metrics of the font the view measured and drew with.
  const QRect view(frame.view().viewport()->mapTo(&frame, QPoint(0, 0)), frame.view().viewport()->size());
  const int line = frame.view().lineHeight();
  const auto lineRect = [&](int index) { return QRect(view.left(), view.top() + index * line, view.width() / 2, line); };
  // Thin fixed-pitch fonts leave few pixels of the full colour: the count differs by font.
  EXPECT_GT(pixelsNear(picture, lineRect(1), QColor(0, 0x80, 0)), 10) << "green matched line";
  EXPECT_GT(pixelsNear(picture, lineRect(2), QColor(0xFF, 0, 0)), 20) << "red sent text";
  EXPECT_GT(pixelsNear(picture, lineRect(3), QColor(0xFF, 0, 0)), 200) << "red background of the send error";
  EXPECT_EQ(pixelsNear(picture, lineRect(0), QColor(0, 0x80, 0)), 0);

  foundation::XStatusBar& bar = frame.statusBar();
  EXPECT_EQ(bar.GetPaneText(1), " 1");
  const QRect pane(bar.mapTo(&frame, bar.GetItemRect(1).topLeft()), bar.GetItemRect(1).size());
  EXPECT_TRUE(picture.rect().contains(pane));
  EXPECT_GT(pixelsNear(picture, pane, QColor(0, 0, 0)), 0) << "the count is drawn in its pane";
  QApplication::setFont(savedFont);
}

}  // namespace
}  // namespace kestrova
