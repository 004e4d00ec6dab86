// Where the panes of a status bar go and how its scrolling panes move: plain decisions, kept
// apart from the widget so that they can be checked without one.
#pragma once

#include <QRect>
#include <QSize>

#include <vector>

namespace foundation {

struct StatusPaneGeometry {
  int width = 0;         // of the content
  bool stretch = false;  // takes the room the other panes leave
};

struct StatusBarMetrics {
  static constexpr int kTopBorder = 2;
  static constexpr int kBottomBorder = 1;
  static constexpr int kGap = 2;         // between two panes; a double click there hits no pane
  static constexpr int kPaneFrame = 2;   // border and inner margin on each side of a pane's content
  static constexpr int kGripWidth = 14;  // kept free at the right while the size grip shows
};

// Panes from left to right, each its content width plus its frame; the first stretching pane
// gets what is left of the bar (never less than its frame). Rectangles are in bar coordinates.
std::vector<QRect> layoutStatusPanes(const std::vector<StatusPaneGeometry>& panes, QSize bar, bool sizeGrip);

// The next scroll offset of a scrolling pane: one pixel further; past the content's extent it
// starts again at 1 when the content repeats, else at minus the pane's extent so that the
// content comes back in from the far edge.
int advancePaneScroll(int offset, int contentExtent, int paneExtent, bool repeat);

}  // namespace foundation
