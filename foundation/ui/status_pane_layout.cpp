/*
 * Computes pane rectangles for the status bar and the one-pixel scroll step used to animate pane
 * contents. Both are free functions of plain values, so they work without any widget.
 */
#include "foundation/ui/status_pane_layout.h"

#include <algorithm>

namespace foundation {

// Panes run left to right separated by kGap, each framed by kPaneFrame on both sides. Only the
// first pane flagged as stretch grows: it gets the width left after the grip, every frame and gap,
// and every other pane's width, and never less than 0. Later stretch flags are ignored.
std::vector<QRect> layoutStatusPanes(const std::vector<StatusPaneGeometry>& panes, QSize bar, bool sizeGrip) {
  using M = StatusBarMetrics;
  const int available = bar.width() - (sizeGrip ? M::kGripWidth : 0);
  int fixed = 0;
  bool stretchTaken = false;
  int stretchIndex = -1;
  for (size_t i = 0; i < panes.size(); ++i) {
    const int frame = 2 * M::kPaneFrame + (i > 0 ? M::kGap : 0);
    if (panes[i].stretch && !stretchTaken) {
      stretchTaken = true;
      stretchIndex = static_cast<int>(i);
      fixed += frame;
    } else {
      fixed += frame + std::max(0, panes[i].width);
    }
  }
  const int top = M::kTopBorder;
  // All panes share one height: the bar height less the top and bottom borders, and never
  // negative.
  const int height = std::max(0, bar.height() - M::kTopBorder - M::kBottomBorder);
  std::vector<QRect> rects;
  int x = 0;
  for (size_t i = 0; i < panes.size(); ++i) {
    if (i > 0) x += M::kGap;
    int content = std::max(0, panes[i].width);
    if (static_cast<int>(i) == stretchIndex) content = std::max(0, available - fixed);
    const int width = content + 2 * M::kPaneFrame;
    rects.emplace_back(x, top, width, height);
    x += width;
  }
  return rects;
}

// Moves the offset by one. Once it passes the content size, repeated content restarts at 1,
// because tiles repeat with that period. Single content jumps to minus the pane size so it
// re-enters from the far edge: content 50 wide in an 80-pixel pane goes 50, then -80.
int advancePaneScroll(int offset, int contentExtent, int paneExtent, bool repeat) {
  ++offset;
  if (offset > contentExtent) offset = repeat ? 1 : -paneExtent;
  return offset;
}

}  // namespace foundation
