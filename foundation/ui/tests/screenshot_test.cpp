// Renders a coloured log with a status bar off-screen into a PNG under the build tree (for people
// to look at) and checks the colours of its lines in the picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontInfo>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/stream_doc.h"
#include "foundation/ui/status_bar.h"
#include "foundation/ui/stream_view.h"
#include "platform/string_table.h"
#include "platform/ui/test_pictures.h"

using namespace foundation;

namespace {

using platform::ui::shareNear;

// The picture is drawn with fonts chosen by name, ones scripts/setup installs, so that it does
// not change with what else a machine has installed (a thin Courier clone halves the green).
constexpr char kLogFont[] = "DejaVu Sans Mono";
// Both fonts are asked for by family name, and the test stops at once if the UI font resolves to
// another family.
constexpr char kUiFont[] = "DejaVu Sans";

}  // namespace

TEST(Screenshot, ColouredLogWithStatusBar) {
  const QFont uiFont(kUiFont, 9);
  ASSERT_EQ(QFontInfo(uiFont).family(), kUiFont) << "run scripts/setup: it installs the fonts the picture uses";
  // The application font is swapped so the status bar is measured and drawn in the chosen UI font;
  // it is put back at the end.
  const QFont savedFont = QApplication::font();
  QApplication::setFont(uiFont);
  CStreamDoc doc(2400, 80);
  doc.SetFont(kLogFont, 10);
  const int32_t black = 0;
  // Colours are 0x00BBGGRR, so 0xFF0000 is blue and 0x0000FF is red.
  const int32_t green = 0x00A000;                        // 0x00BBGGRR
  const int32_t blue = 0xFF0000;
  const int32_t redBackground = CStreamDoc::kReverseVideo | 0x0000FF;
  doc.SetLineAttribute(black);
  doc.WriteChars("12:00:01 Kestrova started\n");
  doc.SetLineAttribute(green);
  doc.WriteChars("12:00:05 COM1: FIRE ALARM door 3 -> matched message 7\n");
  doc.SetLineAttribute(blue);
  doc.WriteChars("12:00:06 Sent to 0171 555 12 34: Fire alarm at door 3\n");
  doc.SetLineAttribute(redBackground);
  doc.WriteChars("12:00:09 Send error: paging server not ready\n");
  doc.SetLineAttribute(black);
  // No trailing newline: the last line stays open.
  doc.WriteChars("12:00:10 Waiting");

  QWidget window;
  window.setWindowTitle("Kestrova");
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* view = new CStreamView(doc, &window);
  layout->addWidget(view);
  auto* bar = new XStatusBar(&window);
  layout->addWidget(bar);
  // Indicator panes 4 and 5 take their widths from these template strings, so the shorter texts
  // set later fit.
  platform::strings().add(platform::StringTable::kEnglish, 4, "  Sent: 000000 ");
  platform::strings().add(platform::StringTable::kEnglish, 5, "  Failed: 000 ");
  const uint32_t ids[] = {0, 4, 5};
  // Id 0 is the message pane, which gets its text from SetPaneText.
  bar->SetIndicators(ids, 3);
  bar->SetPaneText(0, "Ready");
  bar->GetPaneInfo(1).SetTexts("  Sent: 1", "");
  // Text style with vertical centring on one line, as used for both counter panes.
  bar->GetPaneInfo(1).SetStyle(XPaneInfo::kText | DT_VCENTER | DT_SINGLELINE);
  bar->GetPaneInfo(2).SetTexts("  Failed: 1", "");
  bar->GetPaneInfo(2).SetTextColors(RGB(255, 255, 255));
  bar->GetPaneInfo(2).SetBackColors(RGB(200, 0, 0));
  bar->GetPaneInfo(2).SetStyle(XPaneInfo::kText | DT_VCENTER | DT_SINGLELINE);
  // Runs before the font check so the view has measured and taken on kLogFont.
  view->OnInitialUpdate();
  ASSERT_EQ(QFontInfo(view->streamFont()).family(), kLogFont);
  window.resize(560, 160);
  window.show();
  // Several passes let layout and painting finish before the window is grabbed.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

  const QImage image = window.grab().toImage();
  const QString path = QStringLiteral(FOUNDATION_UI_TEST_OUTPUT_DIR "/stream_view_screenshot.png");
  ASSERT_TRUE(image.save(path)) << path.toStdString();

  // Cells from the metrics of the font the view measured and drew with.
  const QPoint origin = view->viewport()->mapTo(&window, QPoint(0, 0));
  const auto cellsOf = [&](int line) {
    // Each cell covers the displayed characters of one line: length times charWidth wide and one
    // lineHeight tall.
    const int length = static_cast<int>(std::strlen(doc.GetDisplayLineText(line)));
    return QRect(origin.x(), origin.y() + line * view->lineHeight(), length * view->charWidth(), view->lineHeight());
  };
  EXPECT_GT(shareNear(image, cellsOf(1), QColor(0, 0xA0, 0)), 0.05) << "green text";
  EXPECT_EQ(shareNear(image, cellsOf(1), QColor(0, 0, 0xFF)), 0.0);
  EXPECT_GT(shareNear(image, cellsOf(2), QColor(0, 0, 0xFF)), 0.05) << "blue text";
  EXPECT_EQ(shareNear(image, cellsOf(2), QColor(0, 0xA0, 0)), 0.0);
  EXPECT_GT(shareNear(image, cellsOf(3), QColor(0xFF, 0, 0)), 0.6) << "red background";
  EXPECT_GT(shareNear(image, cellsOf(3), QColor(0xFF, 0xFF, 0xFF)), 0.05) << "text in the window colour";
  EXPECT_GT(shareNear(image, cellsOf(0), QColor(0, 0, 0)), 0.05) << "black text";
  // Inset by one pixel to leave out the pane border, then moved into window coordinates.
  const QRect failed = bar->GetItemRect(2).adjusted(1, 1, -1, -1).translated(bar->mapTo(&window, QPoint(0, 0)));
  EXPECT_GT(shareNear(image, failed, QColor(200, 0, 0)), 0.5) << "coloured status pane";
  QApplication::setFont(savedFont);
}
