/*
 * Turns stream-view hints into plans of what to repaint and scroll, and maps navigation keys to
 * scroll actions. onHint adds to a shared count of scrolled lines and a pending flag over a batch
 * of hints. onUpdateScroll reads both into a ScrollPlan and resets them, so it is meant to run
 * once after each batch. postUpdate is raised only by the hint that takes the planner from idle to
 * busy, so one deferred update serves the whole batch.
 */
#include "foundation/ui/stream_view_planner.h"

#include <Qt>
#include <algorithm>

#include "foundation/stream_view_observer.h"

namespace foundation {

StreamViewPlanner::HintPlan StreamViewPlanner::onHint(int32_t hint, int32_t line, QPoint scroll) {
  HintPlan plan;
  // Flush and font-change hints return before scrolled_ and pending_ are touched, so they neither
  // open nor feed a batch.
  if (hint == StreamHint::kFlush) {
    plan.updateScrollNow = true;
    return plan;
  }
  if (hint == StreamHint::kFontChanged) {
    plan.recalcFont = true;
    plan.updateScrollNow = true;
    return plan;
  }
  // Read before this hint changes any state, so postUpdate below can recognise the first hint of a
  // batch.
  const bool wasPending = !idle();
  const int32_t kind = StreamHint::kind(hint);
  if (kind == StreamHint::kScrolledUp) {
    // Clamping before the increment caps scrolled_ at visibleLines + 1: with 20 visible lines, 20
    // becomes 21 and 21 stays 21.
    scrolled_ = std::min(scrolled_, metrics.visibleLines) + 1;
  } else if (kind == StreamHint::kRedrawAll) {
    // Jumps straight past the window height, so the test below takes the invalidate-all branch.
    scrolled_ = metrics.visibleLines + 1;
    plan.invalidateAll = true;
  }
  // A repaint span by itself does not mark the scroll sizes for update.
  if (kind != StreamHint::kRepaintSpan) pending_ = true;

  if (scrolled_ <= metrics.visibleLines) {
    const int first = StreamHint::firstColumn(hint);
    // The max keeps the span width from going negative when the end column lies before the first.
    const int end = std::max(first, StreamHint::endColumn(hint));
    plan.spans.emplace_back(first * metrics.charWidth - scroll.x(), line * metrics.lineHeight - scroll.y(),
                            (end - first) * metrics.charWidth, metrics.lineHeight);
  } else {
    // More lines moved than the window shows: one redraw of everything beats scrolling.
    plan.invalidateAll = true;
  }
  plan.postUpdate = !wasPending && !idle();
  return plan;
}

StreamViewPlanner::ScrollPlan StreamViewPlanner::onUpdateScroll() {
  ScrollPlan plan;
  plan.updateScrollSizes = pending_;
  // Past the window, 0 is reported because the whole view has already been invalidated rather than
  // scrolled.
  plan.scrolledLines = scrolled_ <= metrics.visibleLines ? scrolled_ : 0;
  pending_ = false;
  scrolled_ = 0;
  return plan;
}

StreamKeyAction streamKeyAction(int key, bool alt, bool canScrollHorizontally, bool canScrollVertically) {
  // Alt combinations always get default handling.
  if (alt) return StreamKeyAction::Default;
  const auto vertical = [&](StreamKeyAction action) {
    // When that direction cannot scroll, the key maps to Ignore rather than Default.
    return canScrollVertically ? action : StreamKeyAction::Ignore;
  };
  const auto horizontal = [&](StreamKeyAction action) {
    return canScrollHorizontally ? action : StreamKeyAction::Ignore;
  };
  switch (key) {
    case Qt::Key_PageUp: return vertical(StreamKeyAction::PageUp);
    case Qt::Key_PageDown: return vertical(StreamKeyAction::PageDown);
    case Qt::Key_End: return vertical(StreamKeyAction::Bottom);
    case Qt::Key_Home: return vertical(StreamKeyAction::Top);
    case Qt::Key_Up: return vertical(StreamKeyAction::LineUp);
    case Qt::Key_Down: return vertical(StreamKeyAction::LineDown);
    case Qt::Key_Left: return horizontal(StreamKeyAction::LineLeft);
    case Qt::Key_Right: return horizontal(StreamKeyAction::LineRight);
    default: return StreamKeyAction::Default;
  }
}

}  // namespace foundation
