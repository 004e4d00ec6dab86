// The scroll-back view: draws a CStreamDoc in a scrolling window with one fixed-pitch font, one
// text line per document line coloured by its attribute, and keeps the newest line in sight as
// lines arrive. A burst of document hints costs one scroll-size update and one repaint.
// Lives on the window thread, as its document.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>

#include <cstdint>

#include "foundation/stream_doc.h"
#include "foundation/ui/stream_view_planner.h"

class QPainter;

namespace foundation {

class CStreamView : public QAbstractScrollArea, public StreamViewObserver {
 public:
  // Registers with the document; the document must outlive the view.
  explicit CStreamView(CStreamDoc& document, QWidget* parent = nullptr);
  ~CStreamView() override;

  CStreamDoc& GetDocument() const { return document_; }

  // Measures the font, then treats the document as just changed.
  void OnInitialUpdate();
  // Builds the document's font and measures line height and character width.
  void RecalcFont();
  // Sets the scroll ranges from the document and scrolls to the newest line.
  virtual void UpdateScrollSizes();
  // The document line (counted from the oldest shown) at client y, or -1 below the last line.
  int LineFromPoint(int y) const;
  void GetVisibleLineRange(int& first, int& last) const;

  void OnUpdate(int32_t hint, int32_t line) override;
  // The one posted update of a burst: scroll sizes, then the moved content.
  void OnUpdateScroll();

  int lineHeight() const { return planner_.metrics.lineHeight; }
  int charWidth() const { return planner_.metrics.charWidth; }
  bool canScrollHorizontally() const { return canScrollHorizontally_; }
  bool canScrollVertically() const { return canScrollVertically_; }
  const QFont& streamFont() const { return font_; }

 protected:
  // Draws the lines that meet `area` (client coordinates).
  virtual void OnDraw(QPainter& painter, const QRect& area);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void measureClient();
  QPoint scrollPosition() const;

  CStreamDoc& document_;
  StreamViewPlanner planner_;
  QFont font_;
  bool canScrollHorizontally_ = false;
  bool canScrollVertically_ = false;
};

// The system clipboard for CStreamDoc::CopyToClipboard.
class QtStreamClipboard : public StreamClipboard {
 public:
  bool setText(const std::string& text) override;
};

}  // namespace foundation
