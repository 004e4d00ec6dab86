/*
 * Tests the status bar: the pure pane layout and scroll arithmetic, XPaneInfo copy rules, and
 * XStatusBar on a live frame. BarFixture registers blank indicator strings whose lengths size the
 * panes, puts the bar at the bottom of a shown frame and lets events settle. Pixel tests grab the
 * bar and count pixels near a colour inside a pane.
 */
#include "foundation/ui/status_bar.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "foundation/ui/status_pane_layout.h"
#include "platform/string_table.h"

using namespace foundation;

namespace {

// Id 0 is the stretching message pane; 4, 5 and 28 read the strings BarFixture registers.
constexpr uint32_t kIds[] = {0, 4, 5, 28};

void settle() {
  // Several passes so pending layout and paint events are handled before checks.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Pixels close to a colour (anti-aliased text included).
int pixelsOf(const QImage& image, const QRect& area, QColor color, int tolerance = 90) {
  int count = 0;
  // Both edges are included, so bottom() and right() of the QRect are counted.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int distance =
          std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue());
      count += distance < tolerance ? 1 : 0;
    }
  }
  return count;
}

// A frame with a bar of four panes: a stretching message pane and three counters.
struct BarFixture {
  BarFixture() {
    // Six, six and three spaces make panes 1 and 2 wider than pane 3, as checked below.
    platform::strings().add(platform::StringTable::kEnglish, 4, "      ");
    platform::strings().add(platform::StringTable::kEnglish, 5, "      ");
    platform::strings().add(platform::StringTable::kEnglish, 28, "   ");
    frame = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    bar = new XStatusBar(frame.get());
    layout->addWidget(bar);
    bar->SetIndicators(kIds, 4);
    frame->resize(400, 60);
    frame->show();
    settle();
  }
  QImage grab() { return bar->grab().toImage(); }

  std::unique_ptr<QWidget> frame;
  XStatusBar* bar = nullptr;
};

}  // namespace

// At 300 by 24 with a size grip, panes sit at y 2 with height 21. Fixed panes grow by 4 (50 to 54,
// 30 to 34) with 2-pixel gaps, and the stretching pane takes the remaining 194. Without the grip
// it takes 208, and at width 50 it shrinks only to 4.
TEST(StatusPaneLayout, PanesKeepTheirWidthAndTheFirstStretchingPaneTakesTheRest) {
  const std::vector<StatusPaneGeometry> panes = {{0, true}, {50, false}, {30, false}};
  EXPECT_EQ(layoutStatusPanes(panes, QSize(300, 24), true),
            (std::vector<QRect>{QRect(0, 2, 194, 21), QRect(196, 2, 54, 21), QRect(252, 2, 34, 21)}));
  EXPECT_EQ(layoutStatusPanes(panes, QSize(300, 24), false)[0].width(), 208);
  EXPECT_EQ(layoutStatusPanes(panes, QSize(50, 24), true)[0].width(), 4) << "never narrower than its frame";
}

// With repeat, the offset grows by one and wraps to 1 past the content width of 10. Without repeat
// it restarts at minus the pane width (-50) and counts up from there.
TEST(StatusPaneLayout, ScrollingContentRestartsPastItsExtent) {
  const struct {
    int offset, content, pane;
    bool repeat;
    int next;
  } cases[] = {
      {0, 10, 50, true, 1},    {9, 10, 50, true, 10},  {10, 10, 50, true, 1},
      {10, 10, 50, false, -50}, {-50, 10, 50, false, -49},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(advancePaneScroll(c.offset, c.content, c.pane, c.repeat), c.next) << c.offset << " repeat " << c.repeat;
  }
}

// A default pane has text style, the face background and text at half the face colour.
TEST(XPaneInfo, CopiesNeverShareTheHostedControlOrTheCommand) {
  BarFixture f;
  XPaneInfo pane;
  EXPECT_EQ(pane.GetStyle(), XPaneInfo::kText);
  EXPECT_EQ(pane.GetBackColor(false), GetSysColor(COLOR_BTNFACE));
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(pane.GetTextColor(false), RGB(GetRValue(face) / 2, GetGValue(face) / 2, GetBValue(face) / 2));
  pane.SetNumbers(17, -3);
  EXPECT_EQ(pane.GetText(true), "17");
  EXPECT_EQ(pane.GetText(false), "-3");
  pane.SetCommand(99);
  pane.SetStyle(XPaneInfo::kProgress);
  // Switching to progress style creates the control, parented to the bar the fixture built.
  ASSERT_NE(pane.GetControl(), nullptr);
  EXPECT_EQ(pane.GetControl()->parentWidget(), f.bar) << "the current status bar hosts it";

  // A copy takes the texts but never the control or the command.
  const XPaneInfo copy(pane);
  EXPECT_EQ(copy.GetControl(), nullptr);
  EXPECT_EQ(copy.GetCommand(), 0u);
  EXPECT_EQ(copy.GetText(true), "17");

  XPaneInfo target;
  target.SetCommand(7);
  // Assignment keeps the target's own command, 7, and gives it a new control of its own.
  target = pane;
  EXPECT_EQ(target.GetCommand(), 7u);
  EXPECT_NE(target.GetControl(), nullptr);
  EXPECT_NE(target.GetControl(), pane.GetControl());
  target.SetStyle(XPaneInfo::kText);
  // Going back to text style removes the control.
  EXPECT_EQ(target.GetControl(), nullptr);
}

TEST(XStatusBar, SizesIndicatorPanesFromTheirStrings) {
  BarFixture f;
  EXPECT_EQ(f.bar->GetCount(), 4);
  // The message pane has no borders and stretches; SetPaneStyle returns the style it replaces.
  EXPECT_EQ(f.bar->GetPaneStyle(0), SBPS_NOBORDERS | SBPS_STRETCH);
  EXPECT_GT(f.bar->GetPaneWidth(1), 0);
  EXPECT_GT(f.bar->GetPaneWidth(1), f.bar->GetPaneWidth(3));
  EXPECT_EQ(f.bar->GetPaneID(3), 28u);
  EXPECT_EQ(f.bar->SetPaneStyle(1, SBPS_POPOUT), SBPS_NORMAL);
}

// The first save keeps progress style. Restoring it creates a control that is placed on the pane's
// item rectangle once painted.
TEST(XStatusBar, RestoringASavedProgressPaneGivesItAControlToPaint) {
  BarFixture f;
  f.bar->GetPaneInfo(2).SetStyle(XPaneInfo::kProgress);
  f.bar->SavePaneInfo(2);
  f.bar->GetPaneInfo(2).SetStyle(XPaneInfo::kText);  // the live pane changes meanwhile
  f.bar->SavePaneInfo(2);                            // a second save keeps the first
  EXPECT_EQ(f.bar->GetPaneControl(2), nullptr);

  f.bar->RestorePaneInfo(2);
  f.grab();  // paints: must not crash
  QWidget* control = f.bar->GetPaneControl(2);
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->geometry(), f.bar->GetItemRect(2));

  f.bar->SavePaneInfo(2);
  f.bar->RestorePaneInfo(2);  // restoring onto a progress pane keeps its control
  f.grab();
  EXPECT_NE(f.bar->GetPaneControl(2), nullptr);

  f.bar->GetPaneInfo(1).SetTexts("x", "y");
  f.bar->RestorePaneInfo(1);  // never saved: only repaints
  // A pane that was never saved keeps its current texts on restore.
  EXPECT_EQ(f.bar->GetPaneInfo(1).GetText(true), "x");
}

TEST(XStatusBar, DisabledPaneShowsItsDisabledTextColoursAndEmptyTextsShowThePaneText) {
  BarFixture f;
  XPaneInfo& pane = f.bar->GetPaneInfo(1);
  // Each setter takes the enabled value first and the disabled one second.
  pane.SetTexts("XXXXXX", "######");
  pane.SetTextColors(RGB(0, 0, 255), RGB(255, 0, 0));
  pane.SetBackColors(RGB(0, 255, 0), RGB(255, 255, 0));
  pane.SetStyle(XPaneInfo::kText | DT_VCENTER | DT_SINGLELINE);
  f.bar->SetPaneStyle(1, SBPS_DISABLED);
  // Inset by one pixel so the pane border is not counted.
  const QRect inner = f.bar->GetItemRect(1).adjusted(1, 1, -1, -1);
  QImage image = f.grab();
  // Disabled, more than half the pane is the disabled background, the text is in the disabled
  // colour and the enabled colour is absent.
  EXPECT_GT(pixelsOf(image, inner, QColor(255, 255, 0)), inner.width() * inner.height() / 2);
  EXPECT_GT(pixelsOf(image, inner, QColor(255, 0, 0)), 5);
  EXPECT_EQ(pixelsOf(image, inner, QColor(0, 0, 255)), 0);

  f.bar->SetPaneStyle(1, SBPS_NORMAL);
  image = f.grab();
  EXPECT_GT(pixelsOf(image, inner, QColor(0, 255, 0)), inner.width() * inner.height() / 2);
  EXPECT_GT(pixelsOf(image, inner, QColor(0, 0, 255)), 5);

  // With both texts empty nothing is drawn until SetPaneText supplies the pane's own text, shown
  // in the enabled colour.
  pane.SetTexts("", "");
  image = f.grab();
  EXPECT_EQ(pixelsOf(image, inner, QColor(0, 0, 255)), 0) << "empty pane text draws nothing";
  f.bar->SetPaneText(1, "Ready");
  image = f.grab();
  EXPECT_GT(pixelsOf(image, inner, QColor(0, 0, 255)), 5) << "the pane's own text shows";
}

TEST(XStatusBar, DoubleClickOnAPaneSendsItsCommandButNotOnTheGap) {
  BarFixture f;
  QSignalSpy commands(f.bar, &XStatusBar::paneCommand);
  QTest::mouseDClick(f.bar, Qt::LeftButton, Qt::NoModifier, f.bar->GetItemRect(1).center());
  f.bar->SetPaneCommand(2, 32774);
  QTest::mouseDClick(f.bar, Qt::LeftButton, Qt::NoModifier, f.bar->GetItemRect(2).center());
  const QPoint gap(f.bar->GetItemRect(2).left() - 1, f.bar->GetItemRect(2).center().y());
  // The pixel just left of pane 2 is in the gap between panes and maps to -1.
  EXPECT_EQ(f.bar->PaneFromPoint(gap), -1);
  QTest::mouseDClick(f.bar, Qt::LeftButton, Qt::NoModifier, gap);
  // Exactly two signals: pane 1 sends its indicator id 4 for lack of a command, pane 2 sends
  // 32774, and the gap sends nothing.
  ASSERT_EQ(commands.count(), 2);
  EXPECT_EQ(commands[0][0].toUInt(), 4u) << "no command: the indicator id";
  EXPECT_EQ(commands[1][0].toUInt(), 32774u);
}

// Each grab paints once and moves the offset by one pixel. Scrolling style starts the timer and
// plain text style stops it again.
TEST(XStatusBar, ScrollingPanesRunTheAnimationTimer) {
  BarFixture f;
  f.grab();
  EXPECT_FALSE(f.bar->animating());
  XPaneInfo& pane = f.bar->GetPaneInfo(0);
  pane.SetTexts("Alarm on door 3", "");
  pane.SetStyle(XPaneInfo::kText | XPaneInfo::kScrollHorizontally | XPaneInfo::kRepeat);
  f.grab();
  EXPECT_TRUE(f.bar->animating());
  EXPECT_EQ(pane.scrollOffset().x(), 1);
  f.grab();
  EXPECT_EQ(pane.scrollOffset().x(), 2);
  pane.SetStyle(XPaneInfo::kText);
  f.grab();
  EXPECT_FALSE(f.bar->animating());
}

TEST(XStatusBar, PointsInADialogAreTakenInTheDialogsCoordinates) {
  QDialog dialog;
  dialog.resize(300, 100);
  auto* bar = new XStatusBar(&dialog);
  bar->SetIndicators(kIds, 4);
  bar->setGeometry(10, 70, 280, 24);
  const QRect pane = bar->GetItemRect(1);
  // Points are in the dialog's coordinates, so the bar's offset (10, 70) is added to the pane
  // centre.
  EXPECT_EQ(bar->PaneFromPoint(pane.center() + QPoint(10, 70)), 1);
  EXPECT_EQ(bar->PaneFromPoint(QPoint(5, 5)), -1);
}

TEST(XStatusBar, SizeGripResizesTheWindowUnlessSwitchedOff) {
  BarFixture fixture;
  XStatusBar& bar = *fixture.bar;
  const QPoint grip = bar.GetSizeGripRect().center();
  const QSize before = fixture.frame->size();
  QTest::mousePress(&bar, Qt::LeftButton, {}, grip);
  // The move carries the held left button, and dragging the grip by (30, 20) grows the frame by
  // the same amount.
  QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(30, 20)), QPointF(bar.mapToGlobal(grip + QPoint(30, 20))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&bar, &move);
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, grip + QPoint(30, 20));
  EXPECT_EQ(before + QSize(30, 20), fixture.frame->size());

  // With the grip switched off, the same gesture leaves the frame size unchanged.
  bar.SetNoSizeGrip(true);
  const QSize now = fixture.frame->size();
  QTest::mousePress(&bar, Qt::LeftButton, {}, bar.GetSizeGripRect().center());
  QCoreApplication::sendEvent(&bar, &move);
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, bar.GetSizeGripRect().center());
  EXPECT_EQ(now, fixture.frame->size());
}

TEST(XStatusBar, ProgressPanesFillInBlocksUnlessSmooth) {
  BarFixture fixture;
  XPaneInfo& pane = fixture.bar->GetPaneInfo(1);
  pane.SetStyle(XPaneInfo::kProgress);
  ASSERT_NE(nullptr, pane.GetControl());
  // Block filling comes from a style sheet with a chunk rule; smooth progress clears the sheet.
  EXPECT_TRUE(pane.GetControl()->styleSheet().contains("chunk"));
  pane.SetStyle(XPaneInfo::kProgress | XPaneInfo::kSmoothProgress);
  EXPECT_TRUE(pane.GetControl()->styleSheet().isEmpty());
}
