/*
 * Exercises the stream view in two layers: StreamViewPlanner and streamKeyAction are checked as
 * plain logic on fixed metrics, then CStreamView is checked as a live widget over a CStreamDoc for
 * repaint counts, scrolling, colours, font changes and freezing, and QtStreamClipboard for
 * copying. The planner turns document hints into repaint spans and a posted update, and
 * onUpdateScroll ends the burst and reports the scroll to apply. The widget tests pump events with
 * settle after every change, because repaints and scroll updates arrive as posted events rather
 * than inside the document call.
 */
#include "foundation/ui/stream_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <string>
#include <vector>

#include "foundation/stream_doc.h"
#include "foundation/ui/stream_view_planner.h"
#include "platform/ui/test_pictures.h"

using namespace foundation;

namespace {

StreamViewPlanner plannerOf(int visibleLines) {
  StreamViewPlanner planner;
  // With these metrics a span is traced as x = column × 7 − scrollX and y = line × 10 − scrollY,
  // which the first planner test relies on.
  planner.metrics = {10, 7, visibleLines, 40};  // line height 10, character width 7
  return planner;
}

// Counts paints and keeps drawing as usual.
class CountingView : public CStreamView {
 public:
  using CStreamView::CStreamView;
  // Reset to 0 by each test once the window has settled, so only the paints caused by the step
  // under test are counted.
  int paints = 0;

 protected:
  void OnDraw(QPainter& painter, const QRect& area) override {
    ++paints;
    // Drawing still goes through the base class, so grabbed images and scroll state match an
    // uncounted view.
    CStreamView::OnDraw(painter, area);
  }
};

void settle() {
  // Five rounds give posted events time to post further events (a hint posts an update, the update
  // repaints) before a test checks the result.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Pixels of one document line whose colour is close to `color` (anti-aliased text included).
int pixelsNear(const QImage& image, int top, int height, QColor color, int tolerance = 60) {
  // Restricts the count to one horizontal band of the image, the full width of the viewport and
  // height pixels starting at top.
  return platform::ui::pixelsNear(image, QRect(0, top, image.width(), height), color, tolerance);
}

}  // namespace

TEST(StreamViewPlanner, TurnsHintsIntoSpansAndOnePostedUpdatePerBurst) {
  StreamViewPlanner planner = plannerOf(5);
  // A span of line 2, columns 3 to 6, scrolled by (7, 10) pixels.
  StreamViewPlanner::HintPlan plan = planner.onHint(StreamHint::make(0, 3, 6), 2, QPoint(7, 10));
  // Traced: x = 3 × 7 − 7 = 14, y = 2 × 10 − 10 = 10, width = (6 − 3) × 7 = 21, height one line of
  // 10.
  EXPECT_EQ(plan.spans, (std::vector<QRect>{QRect(14, 10, 21, 10)}));
  EXPECT_FALSE(plan.postUpdate) << "a repaint of a span changes no scroll sizes";
  EXPECT_TRUE(planner.idle());

  // A hint made with 1 as its first argument changes scroll sizes, so the first one in a burst
  // posts an update and leaves the planner busy.
  plan = planner.onHint(StreamHint::make(1, 0, 4), 3, QPoint());
  EXPECT_TRUE(plan.postUpdate);
  plan = planner.onHint(StreamHint::make(1, 0, 4), 4, QPoint());
  EXPECT_FALSE(plan.postUpdate) << "one posted update per burst";
  EXPECT_EQ(plan.spans.size(), 1u);

  // Ending the burst reports that scroll sizes must be recomputed and returns the planner to idle
  // for the next burst.
  StreamViewPlanner::ScrollPlan scroll = planner.onUpdateScroll();
  EXPECT_TRUE(scroll.updateScrollSizes);
  EXPECT_EQ(scroll.scrolledLines, 0);
  EXPECT_TRUE(planner.idle());
}

TEST(StreamViewPlanner, BurstLargerThanTheWindowRedrawsEverythingOnce) {
  StreamViewPlanner planner = plannerOf(3);
  int posted = 0;
  bool whole = false;
  for (int i = 0; i < 4; ++i) {
    const auto plan = planner.onHint(StreamHint::make(2, 0, 5), 9, QPoint());
    posted += plan.postUpdate ? 1 : 0;
    whole = plan.invalidateAll;
  }
  EXPECT_EQ(posted, 1);
  // Only the last plan is kept in whole, so this checks that invalidateAll is still set by the
  // fourth hint.
  EXPECT_TRUE(whole) << "four lines dropped in a window of three";
  const auto scroll = planner.onUpdateScroll();
  EXPECT_TRUE(scroll.updateScrollSizes);
  EXPECT_EQ(scroll.scrolledLines, 0) << "no scroll on top of a full redraw";

  // After the burst closes, one such hint fits in the window and becomes a one-line scroll instead
  // of a full redraw.
  planner.onHint(StreamHint::make(2, 0, 5), 9, QPoint());
  EXPECT_EQ(planner.onUpdateScroll().scrolledLines, 1);
}

TEST(StreamViewPlanner, RedrawFontAndFlushHints) {
  StreamViewPlanner planner = plannerOf(3);
  auto plan = planner.onHint(StreamHint::make(3, 0, 0), 0, QPoint());
  EXPECT_TRUE(plan.invalidateAll);
  EXPECT_TRUE(plan.postUpdate);
  // Closes the burst opened by the full redraw, so the following hints are judged on their own.
  planner.onUpdateScroll();

  plan = planner.onHint(StreamHint::kFontChanged, 0, QPoint());
  EXPECT_TRUE(plan.recalcFont);
  // Font and flush hints ask for the scroll update immediately instead of posting one; only the
  // font hint asks for the font to be measured again.
  EXPECT_TRUE(plan.updateScrollNow);
  plan = planner.onHint(StreamHint::kFlush, 0, QPoint());
  EXPECT_FALSE(plan.recalcFont);
  EXPECT_TRUE(plan.updateScrollNow);
}

// Vertical keys act only when the view can scroll vertically, Left and Right only when it can
// scroll horizontally, and Alt or an unmapped key falls back to the default handling.
TEST(StreamViewPlanner, KeysScrollOnlyWhereTheViewCanScroll) {
  const struct {
    int key;
    bool alt, canH, canV;
    StreamKeyAction action;
  } cases[] = {
      {Qt::Key_PageUp, false, false, true, StreamKeyAction::PageUp},
      {Qt::Key_PageDown, false, false, true, StreamKeyAction::PageDown},
      {Qt::Key_Home, false, false, true, StreamKeyAction::Top},
      {Qt::Key_End, false, false, true, StreamKeyAction::Bottom},
      {Qt::Key_Up, false, false, true, StreamKeyAction::LineUp},
      {Qt::Key_Down, false, false, true, StreamKeyAction::LineDown},
      {Qt::Key_Down, false, true, false, StreamKeyAction::Ignore},
      {Qt::Key_Left, false, true, false, StreamKeyAction::LineLeft},
      {Qt::Key_Right, false, true, false, StreamKeyAction::LineRight},
      {Qt::Key_Right, false, false, true, StreamKeyAction::Ignore},
      {Qt::Key_PageUp, true, true, true, StreamKeyAction::Default},
      {Qt::Key_A, false, true, true, StreamKeyAction::Default},
  };
  for (const auto& c : cases) {
    // Keys print in hex so a failing case can be matched to its Qt::Key value.
    EXPECT_EQ(streamKeyAction(c.key, c.alt, c.canH, c.canV), c.action) << "key " << std::hex << c.key;
  }
}

TEST(CStreamView, BurstOfLinesGivesOneRepaintAndShowsTheNewestLine) {
  // With 200 lines the ring wraps while 400 lines are written, so the view must cope with line
  // numbers moving under it.
  for (const int ringLines : {2400, 200}) {  // the second ring overflows during the burst
    SCOPED_TRACE(ringLines);
    CStreamDoc doc(ringLines, 80);
    for (int i = 0; i < 100; ++i) doc.Printf("line %d\n", i);  // the scroll bar already shows
    CountingView view(doc);
    view.resize(400, 200);
    view.show();
    view.OnInitialUpdate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    settle();
    view.paints = 0;

    for (int i = 100; i < 500; ++i) doc.Printf("line %d\n", i);
    settle();
    // Four hundred new lines cost a single paint, not one per line.
    EXPECT_EQ(view.paints, 1);
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    int first = 0;
    int last = 0;
    view.GetVisibleLineRange(first, last);
    EXPECT_LE(first, doc.GetLastLine());
    EXPECT_GE(last, doc.GetLastLine());
    // A point at the top maps to the first visible line, and one far below the text maps to -1.
    EXPECT_EQ(view.LineFromPoint(0), first);
    EXPECT_EQ(view.LineFromPoint(100000), -1);

    view.paints = 0;
    // Text without a newline only repaints a span of the last line, which still takes exactly one
    // paint.
    doc.WriteChars("x");  // a span of the current line, no scrolling
    settle();
    EXPECT_EQ(view.paints, 1);
  }
}

TEST(CStreamView, KeysScrollTheLog) {
  CStreamDoc doc(2400, 80);
  for (int i = 0; i < 100; ++i) doc.Printf("%d\n", i);
  CStreamView view(doc);
  view.OnInitialUpdate();
  // The window is 40 characters wide and 10 lines high plus 4 pixels, so the 80-column, 100-line
  // document can scroll both ways.
  view.resize(view.charWidth() * 40 + 4, view.lineHeight() * 10 + 4);
  view.show();
  settle();
  ASSERT_TRUE(view.canScrollVertically());
  ASSERT_TRUE(view.canScrollHorizontally()) << "80 columns in a window 40 characters wide";
  QScrollBar* v = view.verticalScrollBar();
  QScrollBar* h = view.horizontalScrollBar();

  QTest::keyClick(&view, Qt::Key_Home);
  EXPECT_EQ(v->value(), 0);
  QTest::keyClick(&view, Qt::Key_Down);
  // Down moves by one line height, PageDown by the scroll bar's page step, End to the maximum and
  // Right by one character width.
  EXPECT_EQ(v->value(), view.lineHeight());
  QTest::keyClick(&view, Qt::Key_PageDown);
  EXPECT_EQ(v->value(), view.lineHeight() + v->pageStep());
  QTest::keyClick(&view, Qt::Key_End);
  EXPECT_EQ(v->value(), v->maximum());
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_EQ(h->value(), view.charWidth());

  // At 90 characters the 80 columns fit, so the horizontal scroll bar has nothing to move and
  // Right is ignored.
  view.resize(view.charWidth() * 90, view.height());
  settle();
  EXPECT_FALSE(view.canScrollHorizontally());
  QTest::keyClick(&view, Qt::Key_Right);
  EXPECT_EQ(h->value(), 0);
}

TEST(CStreamView, DrawsColoursReverseVideoAndMarkedLines) {
  CStreamDoc doc(100, 80);
  const struct {
    int32_t attribute;
    QColor expected;  // a colour that must cover many pixels of the line
  } lines[] = {
      {0x00C000, QColor(0, 0xC0, 0)},                                // green text
      {static_cast<int32_t>(0x800000FF), QColor(0xFF, 0, 0)},        // reverse red: red background
      {CStreamDoc::kMarked | 0xFF0000, QColor(0xFF, 0xFF, 0)},       // marked blue: yellow background
  };
  for (const auto& line : lines) {
    doc.SetLineAttribute(line.attribute);
    doc.WriteChars("MMMMMMMMMMMMMMMMMMMM\n");
  }
  CStreamView view(doc);
  view.OnInitialUpdate();
  view.resize(400, 200);
  view.show();
  settle();
  const QImage image = view.viewport()->grab().toImage();
  const int lh = view.lineHeight();
  EXPECT_GT(pixelsNear(image, 0, lh, lines[0].expected), 20);
  // Reverse video must colour at least half the area of the line's 20 characters, that is 20 ×
  // charWidth × lineHeight / 2 pixels, which plain coloured text would not reach.
  EXPECT_GT(pixelsNear(image, lh, lh, lines[1].expected), 20 * view.charWidth() * lh / 2);
  EXPECT_GT(pixelsNear(image, 2 * lh, lh, lines[2].expected), 20 * view.charWidth() * lh / 2);
  // The marked line gets a yellow background, yet some of its glyph pixels must still be blue.
  EXPECT_GT(pixelsNear(image, 2 * lh, lh, QColor(0, 0, 0xFF)), 10) << "marked text keeps its colour";
}

TEST(CStreamView, FontChangeMeasuresAgainAndFrozenDocumentKeepsItsRange) {
  CStreamDoc doc(2400, 80);
  for (int i = 0; i < 50; ++i) doc.Printf("%d\n", i);
  CStreamView view(doc);
  view.OnInitialUpdate();
  view.resize(300, 100);
  view.show();
  settle();
  const int small = view.lineHeight();
  doc.SetFont("Courier", 20);
  // A document font change reaches the view without settle and makes lines taller at once.
  EXPECT_GT(view.lineHeight(), small);

  const int range = view.verticalScrollBar()->maximum();
  doc.SetFrozen(true);
  for (int i = 0; i < 50; ++i) doc.Printf("more %d\n", i);
  // While frozen, even an explicit scroll update keeps the old range; after unfreezing, the posted
  // update takes in the 50 new lines.
  view.UpdateScrollSizes();
  EXPECT_EQ(view.verticalScrollBar()->maximum(), range);
  doc.SetFrozen(false);
  settle();
  EXPECT_GT(view.verticalScrollBar()->maximum(), range);
}

TEST(QtStreamClipboard, CopiesTheDocumentAsUnicodeText) {
  CStreamDoc doc(10, 80);
  QtStreamClipboard clipboard;
  doc.SetClipboard(&clipboard);
  // The document's single-byte characters must arrive as UTF-8, with every line ended by CR LF,
  // the empty line after the newline included.
  doc.WriteChars("gr\xfc\xdf\n");
  doc.CopyToClipboard();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("gr\xc3\xbc\xc3\x9f\r\n\r\n"));
}
