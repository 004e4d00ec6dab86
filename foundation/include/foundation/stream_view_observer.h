// What a scroll-back document tells the views that show it, and the packed update hint that
// carries which span of which line changed.
#pragma once

#include <cstdint>
#include <string>

namespace foundation {

// The packed hint: for the kinds below, bits 0-7 hold the kind, bits 24-31 the first changed
// column and bits 16-23 the column after the span. The two negative values stand alone.
struct StreamHint {
  static constexpr int32_t kRepaintSpan = 0;   // repaint the span of one line
  static constexpr int32_t kLineGrown = 1;     // repaint the span, the line count may have grown
  static constexpr int32_t kScrolledUp = 2;    // the ring dropped its oldest line
  static constexpr int32_t kRedrawAll = 3;     // redraw everything
  static constexpr int32_t kFontChanged = -2;  // measure the font again and redraw
  static constexpr int32_t kFlush = -1;        // repaint what is invalid, bring scroll sizes up to date

  // Spans are limited to 0..255 by the packing; wider lines are not supported (see CStreamDoc).
  static int32_t make(int32_t kind, int32_t firstColumn, int32_t endColumn) {
    const uint32_t packed = (static_cast<uint32_t>(kind) & 0xFFu) | ((static_cast<uint32_t>(firstColumn) & 0xFFu) << 24) |
                            ((static_cast<uint32_t>(endColumn) & 0xFFu) << 16);
    return static_cast<int32_t>(packed);
  }
  static int32_t kind(int32_t hint) { return hint < 0 && hint >= -2 ? hint : hint & 0xFF; }
  static int32_t firstColumn(int32_t hint) { return static_cast<int32_t>((static_cast<uint32_t>(hint) >> 24) & 0xFFu); }
  static int32_t endColumn(int32_t hint) { return static_cast<int32_t>((static_cast<uint32_t>(hint) >> 16) & 0xFFu); }
};

// A view of a CStreamDoc. The document calls OnUpdate on the window thread for every hint it
// sends; `line` is a line number counted from the oldest line shown (see StreamHint for `hint`).
class StreamViewObserver {
 public:
  virtual ~StreamViewObserver() = default;
  virtual void OnUpdate(int32_t hint, int32_t line) = 0;
};

// Where CStreamDoc::CopyToClipboard puts its text (Windows-1252, lines ended by CR LF).
// Returns false when the clipboard could not take it; the document ignores that.
class StreamClipboard {
 public:
  virtual ~StreamClipboard() = default;
  virtual bool setText(const std::string& text) = 0;
};

}  // namespace foundation
