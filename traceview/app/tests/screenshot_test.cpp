// Renders Kivo's main window off-screen with trace lines of several channels into a PNG under
// the build tree (for people to look at), and checks the colours in the picture.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>

#include "foundation/ui/status_bar.h"
#include "kivo_test_support.h"
#include "kivo_view.h"
#include "platform/ui/test_pictures.h"

namespace kivo::test {
namespace {

using platform::ui::pixelsNear;

TEST_F(KivoWindowTest, MainWindowShowsTraceLinesInTheColoursOfTheirChannels) {
  start();
  app_->settings().markers = {"ALARM"};
  KivoTraceHandler& trace = frame().view().handler();
  const auto text = [&](const std::string& t) {
    std::vector<uint8_t> data(t.begin(), t.end());
    data.push_back(0);
    trace.OnCopyData(4, data);
  };
  trace.OnTraceCommand(9, 0x2);
  text("ATDT0171234567\n");  // line 1: blue modem line (line 0 is the date line)
  for (const uint8_t b : std::string("CONNECT\r\n")) trace.OnTraceCommand(7, b);  // line 2: grey
  trace.OnTraceCommand(9, 0x4);
  text("Siedle(1) frame complete\n");  // line 3: green
  trace.OnTraceCommand(9, 0x8);
  text("ALARM Hall 3 smoke\n");  // line 4: dark green, marked yellow
  trace.OnTraceCommand(9, 0x20);
  text("CAPI CONNECT_IND\n");  // line 5: dark blue

  frame().resize(720, 360);
  frame().show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QImage picture = frame().grab().toImage();
  const QString path = QStringLiteral(KIVO_TEST_OUTPUT_DIR "/kivo_main_window.png");
  ASSERT_TRUE(picture.save(path)) << path.toStdString();

  CKivoView& view = frame().view();
  const QRect area(view.viewport()->mapTo(&frame(), QPoint(0, 0)), view.viewport()->size());
  const int height = view.lineHeight();
  const auto line = [&](int index) { return QRect(area.left(), area.top() + index * height, area.width() / 2, height); };
  const int dateBlue = pixelsNear(picture, line(0), QColor(0, 0, 0xFF));
  EXPECT_GT(dateBlue, 1000) << "reverse blue date line";
  EXPECT_GT(pixelsNear(picture, line(1), QColor(0, 0, 0xFF)), 10) << "blue modem text";
  EXPECT_LT(pixelsNear(picture, line(1), QColor(0, 0, 0xFF)), dateBlue / 2) << "on white";
  EXPECT_GT(pixelsNear(picture, line(2), QColor(0x80, 0x80, 0x80)), 10) << "grey serial data";
  EXPECT_GT(pixelsNear(picture, line(3), QColor(0, 0xFF, 0)), 10) << "green protocol state";
  EXPECT_GT(pixelsNear(picture, line(4), QColor(0xFF, 0xFF, 0)), 200) << "yellow marked line";
  EXPECT_GT(pixelsNear(picture, line(5), QColor(0, 0, 0x80)), 10) << "dark blue ISDN";
  EXPECT_EQ(pixelsNear(picture, line(2), QColor(0, 0xFF, 0)), 0);
  EXPECT_EQ(lines()[2], "09:30:15.250 CONNECT[CR][LF]");
}

}  // namespace
}  // namespace kivo::test
