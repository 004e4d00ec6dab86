/*
 * Shows the lines of a CStreamDoc in a scroll area, using a fixed-pitch font and a per-line colour
 * attribute. The view registers with the document in its constructor and unregisters in its
 * destructor. Document changes arrive through OnUpdate, where planner_ decides whether to change
 * the font, repaint regions or scroll, and OnUpdateScroll applies queued scroll work. Scroll bar
 * values are in pixels, computed from the line height and character width that RecalcFont
 * measures. Keys are translated by streamKeyAction using the scrollability flags set in
 * UpdateScrollSizes.
 */
#include "foundation/ui/stream_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cstring>

#include "platform/text.h"
#include "platform/ui/qt_text.h"

namespace foundation {
namespace {

using platform::ui::toQString;

// The low byte is red, the next byte green and the third blue, so 0x0000FF gives pure red; higher
// bits, such as the mark flags, are ignored here.
QColor colorOf(int32_t attribute) {
  return QColor(attribute & 0xFF, (attribute >> 8) & 0xFF, (attribute >> 16) & 0xFF);
}

}  // namespace

CStreamView::CStreamView(CStreamDoc& document, QWidget* parent) : QAbstractScrollArea(parent), document_(document) {
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  document_.AddView(this);
}

CStreamView::~CStreamView() { document_.RemoveView(this); }

void CStreamView::OnInitialUpdate() {
  RecalcFont();
  // The window may already have its size, measured with the metrics before the font.
  UpdateScrollSizes();
  OnUpdate(0, 0);
}

void CStreamView::RecalcFont() {
  // The face name is cut to at most 31 characters.
  font_ = QFont(toQString(document_.GetFontFace().substr(0, 31)));
  font_.setPointSize(std::max(1, document_.GetFontSize()));
  font_.setStyleHint(QFont::TypeWriter);
  font_.setFixedPitch(true);
  font_.setWeight(QFont::Normal);
  const QFontMetrics metrics(font_, viewport());
  // Line height and character width are at least 1, so the divisions in the measuring and hit-test
  // code never divide by zero. The width of '0' serves as the width of every column.
  planner_.metrics.lineHeight = std::max(1, metrics.height() + std::max(0, metrics.leading()));
  planner_.metrics.charWidth = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
  measureClient();
  viewport()->update();
}

// Only whole lines and columns count: a 205-pixel viewport with 16-pixel lines gives 12 visible
// lines.
void CStreamView::measureClient() {
  planner_.metrics.visibleLines = viewport()->height() / planner_.metrics.lineHeight;
  planner_.metrics.visibleColumns = viewport()->width() / planner_.metrics.charWidth;
}

QPoint CStreamView::scrollPosition() const {
  return {horizontalScrollBar()->value(), verticalScrollBar()->value()};
}

// Besides resizing the scroll bars, this always jumps to the left edge and the last line, so the
// newest output is shown after every call.
void CStreamView::UpdateScrollSizes() {
  const StreamViewMetrics& m = planner_.metrics;
  const int rows = document_.GetLastLine() + 1;
  const int columns = document_.GetColumnCount();
  // The vertical maximum is the pixel offset that brings the last line to the bottom: 100 rows, 20
  // visible and 16-pixel lines give 1280. A page step is one line short of a screen, so one line
  // stays in view.
  verticalScrollBar()->setRange(0, std::max(0, rows - m.visibleLines) * m.lineHeight);
  verticalScrollBar()->setPageStep(std::max(1, m.visibleLines - 1) * m.lineHeight);
  verticalScrollBar()->setSingleStep(m.lineHeight);
  horizontalScrollBar()->setRange(0, std::max(0, columns * m.charWidth - viewport()->width()));
  horizontalScrollBar()->setPageStep(10 * m.charWidth);
  horizontalScrollBar()->setSingleStep(m.charWidth);
  // These flags let streamKeyAction ignore scroll keys along an axis whose content already fits.
  canScrollHorizontally_ = m.visibleColumns < columns;
  canScrollVertically_ = m.visibleLines < rows;
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// y is in viewport pixels. The result is -1 above the view or past the document's last line.
int CStreamView::LineFromPoint(int y) const {
  const int line = (y + verticalScrollBar()->value()) / planner_.metrics.lineHeight;
  return y >= 0 && line >= 0 && line <= document_.GetLastLine() ? line : -1;
}

// first may be only partly visible; last is clamped to the document's final line.
void CStreamView::GetVisibleLineRange(int& first, int& last) const {
  const int y = verticalScrollBar()->value();
  first = y / planner_.metrics.lineHeight;
  last = std::min(document_.GetLineCount() - 1, (y + viewport()->height()) / planner_.metrics.lineHeight);
}

void CStreamView::OnUpdate(int32_t hint, int32_t line) {
  const StreamViewPlanner::HintPlan plan = planner_.onHint(hint, line, scrollPosition());
  if (plan.recalcFont) {
    // New line height: the scroll ranges change even when no line arrived.
    RecalcFont();
    UpdateScrollSizes();
  }
  // An immediate scroll update replaces the partial repaints below.
  if (plan.updateScrollNow) {
    OnUpdateScroll();
    return;
  }
  if (plan.invalidateAll) viewport()->update();
  for (const QRect& span : plan.spans) viewport()->update(span);
  if (plan.postUpdate) {
    // Runs once the window thread has handled what is queued now, so a burst is handled once;
    // dropped with the view.
    QMetaObject::invokeMethod(this, &CStreamView::OnUpdateScroll, Qt::QueuedConnection);
  }
}

void CStreamView::OnUpdateScroll() {
  const StreamViewPlanner::ScrollPlan plan = planner_.onUpdateScroll();
  if (plan.updateScrollSizes) UpdateScrollSizes();
  // The ring moved its lines up under a steady scroll position.
  if (plan.scrolledLines > 0) viewport()->update();
}

void CStreamView::scrollContentsBy(int, int) {
  // Lines move between hints and scrolls in ways a blit cannot follow; redraw (once per pass).
  viewport()->update();
}

// The painter must target the viewport, because QAbstractScrollArea paints its content there.
void CStreamView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  OnDraw(painter, event->rect());
}

// Draws only the lines crossing the damaged area. Each line's text starts at the horizontal scroll
// offset with its baseline at the font ascent. Empty lines are skipped because the viewport
// background is already filled.
void CStreamView::OnDraw(QPainter& painter, const QRect& area) {
  const StreamViewMetrics& m = planner_.metrics;
  const QPoint scroll = scrollPosition();
  painter.setFont(font_);
  const int ascent = QFontMetrics(font_, viewport()).ascent();
  const int first = std::max(0, (scroll.y() + area.top()) / m.lineHeight);
  const int last = std::min(document_.GetLineCount() - 1, (scroll.y() + area.bottom()) / m.lineHeight);
  const QColor window = palette().color(QPalette::Base);
  for (int i = first; i <= last; ++i) {
    const char* text = document_.GetDisplayLineText(i);
    if (*text == '\0') continue;
    const int32_t attribute = document_.GetDisplayLineAttribute(i);
    const QString line = toQString(text);
    const QRect cells(-scroll.x(), i * m.lineHeight - scroll.y(), static_cast<int>(std::strlen(text)) * m.charWidth,
                      m.lineHeight);
    QColor foreground = colorOf(attribute);
    // A marked line gets a yellow background in place of reverse video. A reverse-video line is
    // filled with its text colour and drawn in the window colour. Either background covers only
    // the text's own cells.
    if ((attribute & CStreamDoc::kMarked) != 0) {
      painter.fillRect(cells, QColor(0xFF, 0xFF, 0x00));
    } else if ((attribute & CStreamDoc::kReverseVideo) != 0) {
      painter.fillRect(cells, foreground);
      foreground = window;
    }
    painter.setPen(foreground);
    painter.drawText(cells.left(), cells.top() + ascent, line);
  }
}

// Sizes are measured again after the base class has resized the viewport; UpdateScrollSizes then
// also returns the view to the newest line.
void CStreamView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  measureClient();
  UpdateScrollSizes();
}

void CStreamView::keyPressEvent(QKeyEvent* event) {
  const bool alt = (event->modifiers() & Qt::AltModifier) != 0;
  QScrollBar* v = verticalScrollBar();
  QScrollBar* h = horizontalScrollBar();
  switch (streamKeyAction(event->key(), alt, canScrollHorizontally_, canScrollVertically_)) {
    // Keys the view does not handle go to the scroll area and are not accepted here; Ignore keys
    // are accepted and swallowed without any action.
    case StreamKeyAction::Default: QAbstractScrollArea::keyPressEvent(event); return;
    case StreamKeyAction::Ignore: break;
    case StreamKeyAction::PageUp: v->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case StreamKeyAction::PageDown: v->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case StreamKeyAction::Top: v->triggerAction(QAbstractSlider::SliderToMinimum); break;
    case StreamKeyAction::Bottom: v->triggerAction(QAbstractSlider::SliderToMaximum); break;
    case StreamKeyAction::LineUp: v->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case StreamKeyAction::LineDown: v->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case StreamKeyAction::LineLeft: h->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case StreamKeyAction::LineRight: h->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
  }
  event->accept();
}

// Returns false only when the application has no clipboard; otherwise the text replaces the
// clipboard contents.
bool QtStreamClipboard::setText(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->setText(toQString(text));
  return true;
}

}  // namespace foundation
