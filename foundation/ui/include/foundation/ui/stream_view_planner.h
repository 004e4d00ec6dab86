// The decisions of the scroll-back view, kept apart from the widget so that they can be checked
// without one: which areas a document hint invalidates, when the scroll sizes are brought up to
// date, and what a key does. Owned by its view, on the window thread.
#pragma once

#include <QRect>

#include <cstdint>
#include <vector>

namespace foundation {

struct StreamViewMetrics {
  int lineHeight = 1;
  int charWidth = 1;
  int visibleLines = 1;    // whole lines that fit the client area
  int visibleColumns = 1;  // whole columns that fit the client area
};

class StreamViewPlanner {
 public:
  // What the view does for one hint.
  struct HintPlan {
    bool recalcFont = false;         // measure the font again first
    bool updateScrollNow = false;    // run the scroll update at once rather than posted
    bool invalidateAll = false;      // the whole client area
    std::vector<QRect> spans;        // client-area rectangles to repaint
    bool postUpdate = false;         // post the one scroll update for this burst
  };
  // What the posted scroll update does.
  struct ScrollPlan {
    bool updateScrollSizes = false;
    int scrolledLines = 0;  // lines the content moved up; 0 when a full redraw is already due
  };

  // `scroll` is the scroll position in pixels.
  HintPlan onHint(int32_t hint, int32_t line, QPoint scroll);
  ScrollPlan onUpdateScroll();

  bool idle() const { return !pending_ && scrolled_ == 0; }
  StreamViewMetrics metrics;

 private:
  bool pending_ = false;  // a hint that may change the line count arrived since the last update
  int scrolled_ = 0;      // lines dropped by the ring since then
};

enum class StreamKeyAction { Default, Ignore, PageUp, PageDown, Top, Bottom, LineUp, LineDown, LineLeft, LineRight };

// What a key does in the view: `key` is a Qt::Key; with Alt the key gets the default handling;
// scrolling keys of a direction that cannot scroll do nothing.
StreamKeyAction streamKeyAction(int key, bool alt, bool canScrollHorizontally, bool canScrollVertically);

}  // namespace foundation
