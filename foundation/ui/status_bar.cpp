/*
 * Draws a status bar made of panes and hosts their optional progress controls. Per-pane layout
 * data (id, text, width, style, tip) sits in bar_, and per-pane appearance (colours, font, style,
 * command, scroll offset, progress control) sits in parallel XPaneInfo objects in panes_, with the
 * same index in both. SetIndicators must run first, since it sizes both vectors. Each paint lays
 * the panes out through layoutStatusPanes, draws them through an off-screen buffer, and advances
 * every scroll offset by one pixel. A 100 ms timer keeps repainting while any pane is animated.
 * The file-level currentBar records which bar new progress controls are parented to.
 */
#include "foundation/ui/status_bar.h"

#include <QDialog>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimerEvent>
#include <QToolTip>

#include <algorithm>

#include "foundation/ui/buffer_dc.h"
#include "foundation/ui/status_pane_layout.h"
#include "platform/text.h"
#include "platform/string_table.h"
#include "platform/ui/qt_text.h"

namespace foundation {
namespace {

using platform::ui::toQString;

// Most recently constructed bar that still exists; createControl parents new progress bars to it,
// and RestorePaneInfo points it at itself for the duration of a restore.
XStatusBar* currentBar = nullptr;

// Style sheet for the non-smooth progress look: the chunk is drawn as separate fixed-width blocks
// with a margin between them.
constexpr char kBlockProgressStyle[] =
    "QProgressBar { border: 1px solid palette(mid); background: palette(base); }"
    "QProgressBar::chunk { background-color: palette(highlight); width: 6px; margin: 1px; }";


// Halves each channel, so a face colour of (240, 240, 240) gives (120, 120, 120); this darker tone
// is the default colour for disabled text.
COLORREF halved(COLORREF c) { return RGB(GetRValue(c) / 2, GetGValue(c) / 2, GetBValue(c) / 2); }

// Maps DT_ format bits to Qt alignment. Horizontal bits are ignored while scrolling horizontally,
// because the scroll offset then sets the position. DT_VCENTER wins over DT_BOTTOM, and top is the
// fallback. For example, DT_RIGHT | DT_VCENTER without scrolling gives AlignRight | AlignVCenter.
Qt::Alignment alignmentOf(uint32_t format, bool scrollsHorizontally) {
  Qt::Alignment alignment = Qt::AlignLeft;
  if (!scrollsHorizontally) {
    if (format & DT_CENTER) alignment = Qt::AlignHCenter;
    else if (format & DT_RIGHT) alignment = Qt::AlignRight;
  }
  if (format & DT_VCENTER) return alignment | Qt::AlignVCenter;
  if (format & DT_BOTTOM) return alignment | Qt::AlignBottom;
  return alignment | Qt::AlignTop;
}

}  // namespace

// ---- XPaneInfo -------------------------------------------------------------------------------

XPaneInfo::XPaneInfo() { Reset(); }

// The progress control is deliberately left out, so the new copy owns no widget.
XPaneInfo::XPaneInfo(const XPaneInfo& other)
    : textColors_{other.textColors_[0], other.textColors_[1]},
      backColors_{other.backColors_[0], other.backColors_[1]},
      texts_{other.texts_[0], other.texts_[1]},
      font_(other.font_),
      style_(other.style_),
      scroll_(other.scroll_) {}

XPaneInfo& XPaneInfo::operator=(const XPaneInfo& other) {
  if (this == &other) return *this;
  // Index 1 of each pair holds the enabled value and index 0 the disabled one, matching the
  // setters.
  std::copy(std::begin(other.textColors_), std::end(other.textColors_), textColors_);
  std::copy(std::begin(other.backColors_), std::end(other.backColors_), backColors_);
  texts_[0] = other.texts_[0];
  texts_[1] = other.texts_[1];
  font_ = other.font_;
  scroll_ = other.scroll_;
  // A restored progress pane needs a control of its own to show, since copies never carry one.
  SetStyle(other.style_);
  return *this;
}

XPaneInfo::~XPaneInfo() { deleteControl(); }

// Index 1 holds the enabled value and index 0 the disabled value in every colour and text pair.
// Any progress control is destroyed here.
void XPaneInfo::Reset() {
  backColors_[0] = backColors_[1] = GetSysColor(COLOR_BTNFACE);
  textColors_[1] = GetSysColor(COLOR_BTNTEXT);
  textColors_[0] = halved(GetSysColor(COLOR_BTNFACE));
  texts_[0].clear();
  texts_[1].clear();
  style_ = kText;
  scroll_ = {};
  font_ = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  deleteControl();
}

// The enabled text lands in slot 1 and the disabled text in slot 0; paintPane picks the slot from
// the pane's SBPS_DISABLED bit.
void XPaneInfo::SetTexts(const std::string& enabled, const std::string& disabled) {
  texts_[1] = enabled;
  texts_[0] = disabled;
}

void XPaneInfo::SetNumbers(int enabled, int disabled) { SetTexts(std::to_string(enabled), std::to_string(disabled)); }

void XPaneInfo::SetTextColors(COLORREF enabled, COLORREF disabled) {
  textColors_[1] = enabled;
  // kDefaultColor asks for the same derived disabled colour that Reset uses.
  textColors_[0] = disabled == kDefaultColor ? halved(GetSysColor(COLOR_BTNFACE)) : disabled;
}

void XPaneInfo::SetBackColors(COLORREF enabled, COLORREF disabled) {
  backColors_[1] = enabled;
  backColors_[0] = disabled == kDefaultColor ? GetSysColor(COLOR_BTNFACE) : disabled;
}

// The size is given in tenths of a point, so 90 gives 9.0 pt. Values below 1 are clamped to 1,
// which gives 0.1 pt. A null face becomes an empty family name.
void XPaneInfo::SetPointFont(int tenthsOfPoint, const char* face) {
  font_ = QFont(toQString(face != nullptr ? face : ""));
  font_.setPointSizeF(std::max(1, tenthsOfPoint) / 10.0);
}

// Switching to the progress kind creates a control if none exists; switching to any other kind
// destroys the control. This is why assigning a style is also how operator= and paintPane obtain a
// control.
void XPaneInfo::SetStyle(uint32_t style) {
  style_ = style;
  if (kind() == kProgress) {
    if (control_.isNull()) createControl();
    control_->setTextVisible(false);
    // A smooth bar fills continuously; otherwise it fills in blocks, as the platform's
    // standard progress bar does.
    control_->setStyleSheet((style & kSmoothProgress) != 0 ? QString() : QString::fromLatin1(kBlockProgressStyle));
  } else {
    deleteControl();
  }
}

// The control starts with an empty geometry and is shown only if a bar exists to parent it;
// paintPane later sizes it and adopts it if it has no parent.
void XPaneInfo::createControl() {
  // Qt widgets are handed to their parent; the pane deletes it first when it goes earlier.
  control_ = new QProgressBar(XStatusBar::current());
  control_->setObjectName(QStringLiteral("1"));
  control_->setGeometry(QRect());
  control_->setTextVisible(false);
  if (control_->parentWidget() != nullptr) control_->show();
}

// Afterwards control_ is null, so a second call deletes nothing.
void XPaneInfo::deleteControl() {
  delete control_.data();
  control_ = nullptr;
}

// ---- XStatusBar ------------------------------------------------------------------------------

XStatusBar::XStatusBar(QWidget* parent) : QWidget(parent) {
  // From here on, progress controls created by any pane are parented to this bar until another bar
  // is constructed.
  currentBar = this;
  // paintEvent fills the whole widget, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The height is fixed at sizeHint's height: the system font plus pane frames and borders.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

XStatusBar::~XStatusBar() {
  if (currentBar == this) currentBar = nullptr;
  panes_.clear();  // hosted controls go before the widget tree that parents them
}

XStatusBar* XStatusBar::current() { return currentBar; }

// Rebuilds every pane from a list of string ids and drops all saved pane states. The call fails
// for a negative count, or for a null list with a positive count; an empty list gives a bar with
// no panes.
bool XStatusBar::SetIndicators(const uint32_t* ids, int count) {
  if (count < 0 || (ids == nullptr && count > 0)) return false;
  bar_.assign(static_cast<size_t>(count), Pane{});
  panes_.clear();
  saved_.clear();
  const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  for (int i = 0; i < count; ++i) {
    Pane& pane = bar_[static_cast<size_t>(i)];
    pane.id = ids[i];
    // An id of 0 makes a blank separator pane. Only the first pane, when it has id 0, becomes the
    // borderless stretching pane that takes the leftover width.
    if (pane.id == 0) {
      if (i == 0) pane.style = SBPS_NOBORDERS | SBPS_STRETCH;
    } else {
      // The default text is the string whose id matches the pane id, and the pane is sized to fit
      // exactly that text in the system font.
      pane.text = platform::strings().load(pane.id);
      pane.width = metrics.horizontalAdvance(toQString(pane.text));
    }
    panes_.push_back(std::make_unique<XPaneInfo>());
  }
  updateGeometry();
  update();
  return true;
}

uint32_t XStatusBar::GetPaneID(int pane) const { return valid(pane) ? bar_[static_cast<size_t>(pane)].id : 0; }

uint32_t XStatusBar::GetPaneStyle(int pane) const { return valid(pane) ? bar_[static_cast<size_t>(pane)].style : 0; }

uint32_t XStatusBar::SetPaneStyle(int pane, uint32_t style) {
  if (!valid(pane)) return 0;
  // The previous style is returned; an invalid index returns 0 and changes nothing.
  const uint32_t old = std::exchange(bar_[static_cast<size_t>(pane)].style, style);
  update();
  return old;
}

int XStatusBar::GetPaneWidth(int pane) const { return valid(pane) ? bar_[static_cast<size_t>(pane)].width : 0; }

void XStatusBar::SetPaneWidth(int pane, int width) {
  if (!valid(pane)) return;
  // Negative widths are stored as 0.
  bar_[static_cast<size_t>(pane)].width = std::max(0, width);
  update();
}

void XStatusBar::SetPaneText(int pane, const std::string& text) {
  if (!valid(pane)) return;
  bar_[static_cast<size_t>(pane)].text = text;
  update();
}

std::string XStatusBar::GetPaneText(int pane) const { return valid(pane) ? bar_[static_cast<size_t>(pane)].text : std::string(); }

void XStatusBar::SetPaneTipText(int pane, uint32_t stringId) { SetPaneTipText(pane, platform::strings().load(stringId)); }

void XStatusBar::SetPaneTipText(int pane, const std::string& text) {
  if (valid(pane)) bar_[static_cast<size_t>(pane)].tip = text;
}

// A non-zero command replaces the pane id in the paneCommand signal sent on double-click.
void XStatusBar::SetPaneCommand(int pane, uint32_t command) {
  if (valid(pane)) panes_[static_cast<size_t>(pane)]->SetCommand(command);
}

XPaneInfo& XStatusBar::GetPaneInfo(int pane) {
  // A pane index out of range is a caller's fault; it gets a pane that is shown nowhere.
  static XPaneInfo nowhere;
  return valid(pane) ? *panes_[static_cast<size_t>(pane)] : nowhere;
}

QWidget* XStatusBar::GetPaneControl(int pane) { return valid(pane) ? panes_[static_cast<size_t>(pane)]->GetControl() : nullptr; }

// Only the first save is kept: saving again before a restore leaves the older snapshot in place.
// The snapshot is a copy, so it holds no progress control.
void XStatusBar::SavePaneInfo(int pane) {
  if (valid(pane) && saved_.count(pane) == 0) saved_.emplace(pane, *panes_[static_cast<size_t>(pane)]);
}

// Restoring consumes the snapshot, so each save allows one restore. Without a snapshot the call
// only repaints.
void XStatusBar::RestorePaneInfo(int pane) {
  const auto it = saved_.find(pane);
  if (it != saved_.end() && valid(pane)) {
    // If the restored style is a progress style, assignment creates a control through
    // XStatusBar::current(); switching currentBar makes that control a child of this bar rather
    // than of whichever bar was constructed last.
    XStatusBar* previous = std::exchange(currentBar, this);  // a new control belongs here
    *panes_[static_cast<size_t>(pane)] = it->second;
    currentBar = previous;
    saved_.erase(it);
  }
  update();
}

// The rectangles are recomputed on every call from the current widths, stretch flags, widget size
// and grip visibility, so they always match the present size.
std::vector<QRect> XStatusBar::paneRects() const {
  std::vector<StatusPaneGeometry> geometry;
  for (const Pane& pane : bar_) geometry.push_back({pane.width, (pane.style & SBPS_STRETCH) != 0});
  return layoutStatusPanes(geometry, size(), showsSizeGrip());
}

QRect XStatusBar::GetItemRect(int pane) const {
  if (!valid(pane)) return {};
  return paneRects()[static_cast<size_t>(pane)];
}

int XStatusBar::PaneFromPoint(QPoint point) const {
  // When the bar sits in a dialog, the point is taken as dialog coordinates; otherwise it must
  // already be in bar coordinates.
  if (auto* dialog = qobject_cast<QDialog*>(parentWidget())) point = mapFrom(dialog, point);
  return paneAt(point);
}

// Returns the first pane whose rectangle contains the point, or -1 for gaps, borders and the grip
// area.
int XStatusBar::paneAt(QPoint point) const {
  const std::vector<QRect> rects = paneRects();
  for (size_t i = 0; i < rects.size(); ++i) {
    if (rects[i].contains(point)) return static_cast<int>(i);
  }
  return -1;
}

// The grip appears only when the bar sits inside another window that can be resized (its minimum
// and maximum sizes differ) and is not maximized, and noSizeGrip_ is off.
bool XStatusBar::showsSizeGrip() const {
  const QWidget* frame = window();
  const bool resizable = frame != this && frame->minimumSize() != frame->maximumSize();
  return !noSizeGrip_ && resizable && !frame->isMaximized();
}

QSize XStatusBar::sizeHint() const {
  const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  return {200, metrics.height() + 2 * StatusBarMetrics::kPaneFrame + StatusBarMetrics::kTopBorder +
                   StatusBarMetrics::kBottomBorder};
}

// Painting also drives the animation: each paint moves every scrolling pane by one pixel, and the
// timer below keeps paints coming every kAnimationMs while any pane is animated. Once no pane is
// animated, the timer is stopped.
void XStatusBar::paintEvent(QPaintEvent* event) {
  QPainter target(this);
  // One off-screen picture per paint, so the 100 ms animation does not flicker.
  CBufferDC buffer(target, event->rect());
  QPainter& painter = buffer.dc();
  painter.fillRect(rect(), toQColor(GetSysColor(COLOR_BTNFACE)));
  const std::vector<QRect> rects = paneRects();
  bool animated = false;
  for (size_t i = 0; i < rects.size(); ++i) {
    paintPane(painter, static_cast<int>(i), rects[i]);
    if (panes_[i]->GetStyle() & XPaneInfo::kAnimated) animated = true;
  }
  // The timer is started only if it is not already running, so repeated paints do not restart it.
  if (animated && !animation_.isActive()) animation_.start(kAnimationMs, this);
  if (!animated) animation_.stop();
  if (showsSizeGrip()) paintSizeGrip(painter);
}

void XStatusBar::paintPane(QPainter& painter, int index, const QRect& outer) {
  // pane holds the layout and default text; info holds the colours, font, kind and scroll offset
  // for the same index.
  const Pane& pane = bar_[static_cast<size_t>(index)];
  XPaneInfo& info = *panes_[static_cast<size_t>(index)];
  const QColor light = toQColor(GetSysColor(COLOR_BTNHIGHLIGHT));
  const QColor shadow = toQColor(GetSysColor(COLOR_BTNSHADOW));
  // Borders are sunken by default (shadow on top and left, light on bottom and right); SBPS_POPOUT
  // swaps the colours to look raised.
  if ((pane.style & SBPS_NOBORDERS) == 0) {
    const bool raised = (pane.style & SBPS_POPOUT) != 0;
    // The right and bottom edges are pulled in by one pixel so that all four lines fall inside the
    // pane rectangle.
    const QRect r = outer.adjusted(0, 0, -1, -1);
    painter.setPen(raised ? light : shadow);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(raised ? shadow : light);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
  }
  const bool enabled = (pane.style & SBPS_DISABLED) == 0;
  // The content area sits inside the one-pixel border, and the clip keeps text and bitmaps from
  // spilling over it.
  const QRect inner = outer.adjusted(1, 1, -1, -1);
  painter.fillRect(inner, toQColor(info.GetBackColor(enabled)));
  painter.save();
  painter.setClipRect(inner);
  switch (info.kind()) {
    case XPaneInfo::kBitmap:
      // For a bitmap pane, the text names the image; an empty own text falls back to the pane's
      // default text.
      paintBitmap(painter, info, info.GetText(enabled).empty() ? pane.text : info.GetText(enabled), inner);
      break;
    case XPaneInfo::kProgress:
      // This recreates a control that was lost, for example one created while no bar existed.
      if (info.GetControl() == nullptr) info.SetStyle(info.GetStyle());
      if (QProgressBar* control = info.GetControl()) {
        if (control->parentWidget() != this) control->setParent(this);
        // The control covers the whole pane including its border, which the inner rectangle grown
        // by one pixel on each side gives.
        control->setGeometry(inner.adjusted(-1, -1, 1, 1));
        control->show();
      }
      break;
    default: {
      const std::string& own = info.GetText(enabled);
      paintText(painter, info, own.empty() ? pane.text : own, inner, enabled);
      break;
    }
  }
  painter.restore();
}

// Draws the text once, aligned, or tiles it when kRepeat is set. In both cases the scroll offset
// then moves one pixel along each scrolling axis and is stored back for the next paint.
void XStatusBar::paintText(QPainter& painter, XPaneInfo& info, const std::string& text, const QRect& rect, bool enabled) {
  if (text.empty()) return;
  const uint32_t style = info.GetStyle();
  const bool scrollH = (style & XPaneInfo::kScrollHorizontally) != 0;
  const bool scrollV = (style & XPaneInfo::kScrollVertically) != 0;
  const bool repeat = (style & XPaneInfo::kRepeat) != 0;
  painter.setFont(info.GetLogFont());
  painter.setPen(toQColor(info.GetTextColor(enabled)));
  const QFontMetrics metrics(info.GetLogFont());
  // Two spaces separate repeated copies of the text.
  const QString shown = toQString(repeat ? text + "  " : text);
  // The extent is at least 1 on each axis, so the tiling loops always move forward.
  const QSize extent(std::max(1, metrics.horizontalAdvance(shown)), std::max(1, metrics.height()));
  const Qt::Alignment alignment = alignmentOf(style & XPaneInfo::kFormatMask, scrollH);
  QPoint offset = info.scrollOffset();
  if (repeat) {
    for (int y = rect.top() - (scrollV ? offset.y() : 0); y < rect.bottom(); y += extent.height()) {
      for (int x = rect.left() - (scrollH ? offset.x() : 0); x < rect.right(); x += extent.width()) {
        painter.drawText(QRect(QPoint(x, y), extent), Qt::AlignLeft | Qt::AlignTop, shown);
      }
      // Without vertical scrolling, only one row of copies is drawn.
      if (!scrollV) break;
    }
  } else {
    painter.drawText(rect.translated(scrollH ? -offset.x() : 0, scrollV ? -offset.y() : 0), alignment, shown);
  }
  if (scrollH) offset.setX(advancePaneScroll(offset.x(), extent.width(), rect.width(), repeat));
  if (scrollV) offset.setY(advancePaneScroll(offset.y(), extent.height(), rect.height(), repeat));
  info.setScrollOffset(offset);
}

// The name is tried first as a file path and then as a Qt resource under ":/". An image that loads
// from neither leaves the pane with only its background.
void XStatusBar::paintBitmap(QPainter& painter, XPaneInfo& info, const std::string& name, const QRect& rect) {
  QPixmap bitmap(toQString(name));
  if (bitmap.isNull()) bitmap = QPixmap(QStringLiteral(":/") + toQString(name));
  if (bitmap.isNull()) return;
  const uint32_t style = info.GetStyle();
  const bool scrollH = (style & XPaneInfo::kScrollHorizontally) != 0;
  const bool scrollV = (style & XPaneInfo::kScrollVertically) != 0;
  QPoint offset = info.scrollOffset();
  if (style & XPaneInfo::kRepeat) {
    const QPoint start(rect.left() - (scrollH ? offset.x() : 0), rect.top() - (scrollV ? offset.y() : 0));
    // When only one axis scrolls, the other axis stops after a single tile; with neither or both
    // scrolling, the whole pane is tiled.
    const int right = scrollH || !scrollV ? rect.right() : start.x() + 1;
    const int bottom = scrollV || !scrollH ? rect.bottom() : start.y() + 1;
    for (int y = start.y(); y < bottom; y += bitmap.height()) {
      for (int x = start.x(); x < right; x += bitmap.width()) painter.drawPixmap(x, y, bitmap);
    }
  } else if (scrollH || scrollV) {
    painter.drawPixmap(rect.left() - (scrollH ? offset.x() : 0), rect.top() - (scrollV ? offset.y() : 0), bitmap);
  } else if (style & XPaneInfo::kStretchBitmap) {
    painter.drawPixmap(rect, bitmap);
  } else {
    int x = rect.left();
    int y = rect.top();
    const uint32_t placement = style & XPaneInfo::kFormatMask;
    // Centring adds half the free space: a 100-pixel pane and a 40-pixel bitmap give x = left +
    // 30. Right and bottom placement use right()+1 and bottom()+1, because QRect edges are
    // inclusive.
    if (placement & XPaneInfo::kCentreHorizontally) x += (rect.width() - bitmap.width()) / 2;
    else if (placement & XPaneInfo::kRight) x = rect.right() + 1 - bitmap.width();
    if (placement & XPaneInfo::kCentreVertically) y += (rect.height() - bitmap.height()) / 2;
    else if (placement & XPaneInfo::kBottom) y = rect.bottom() + 1 - bitmap.height();
    painter.drawPixmap(x, y, bitmap);
  }
  if (scrollH) offset.setX(advancePaneScroll(offset.x(), bitmap.width(), rect.width(), style & XPaneInfo::kRepeat));
  if (scrollV) offset.setY(advancePaneScroll(offset.y(), bitmap.height(), rect.height(), style & XPaneInfo::kRepeat));
  info.setScrollOffset(offset);
}

// Draws six dots in a 3-2-1 triangle with a 4-pixel pitch against the bottom-right corner. Each
// dot is a 2x2 shadow square with a 2x2 light square one pixel lower and to the right.
void XStatusBar::paintSizeGrip(QPainter& painter) {
  const QColor light = toQColor(GetSysColor(COLOR_BTNHIGHLIGHT));
  const QColor shadow = toQColor(GetSysColor(COLOR_BTNSHADOW));
  const QPoint corner(width() - 1, height() - 1);
  for (const QPoint dot : {QPoint(-1, -1), QPoint(-5, -1), QPoint(-9, -1), QPoint(-1, -5), QPoint(-1, -9), QPoint(-5, -5)}) {
    const QPoint at = corner + dot;
    painter.fillRect(QRect(at - QPoint(1, 1), QSize(2, 2)), shadow);
    painter.fillRect(QRect(at, QSize(2, 2)), light);
  }
}

// Each animation tick only schedules a repaint; the painting code moves the scroll offsets. Other
// timers go to QWidget.
void XStatusBar::timerEvent(QTimerEvent* event) {
  if (event->timerId() == animation_.timerId()) {
    update();
    return;
  }
  QWidget::timerEvent(event);
}

void XStatusBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const int pane = paneAt(event->position().toPoint());
    if (pane >= 0) {
      const uint32_t command = panes_[static_cast<size_t>(pane)]->GetCommand();
      emit paneCommand(command != 0 ? command : bar_[static_cast<size_t>(pane)].id);
    }
  }
  event->ignore();  // the parent sees every mouse message too
}

QRect XStatusBar::GetSizeGripRect() const {
  const int side = StatusBarMetrics::kGripWidth;
  return {width() - side, height() - side, side, side};
}

// A left press on the visible grip starts sizing and records the global start point and window
// size; any other press is passed to the parent.
void XStatusBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && showsSizeGrip() && GetSizeGripRect().contains(event->position().toPoint())) {
    // The grip sizes the window as its bottom right corner would.
    sizing_ = true;
    sizingFrom_ = event->globalPosition().toPoint();
    sizingSize_ = window()->size();
    event->accept();
    return;
  }
  event->ignore();
}

void XStatusBar::mouseMoveEvent(QMouseEvent* event) {
  if (!sizing_) {
    event->ignore();
    return;
  }
  const QPoint moved = event->globalPosition().toPoint() - sizingFrom_;
  // The new size is the start size plus the total movement, never below the window minimum. For
  // example, starting at 400x300 and moving by (+20, -10) gives 420x290.
  window()->resize((sizingSize_ + QSize(moved.x(), moved.y())).expandedTo(window()->minimumSize()));
  event->accept();
}

void XStatusBar::mouseReleaseEvent(QMouseEvent* event) {
  if (sizing_ && event->button() == Qt::LeftButton) {
    sizing_ = false;
    event->accept();
    return;
  }
  event->ignore();
}

// Tooltip events always return true, which stops QWidget from showing its own tooltip. Passing the
// pane rectangle makes Qt hide the tip once the cursor leaves that pane.
bool XStatusBar::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const int pane = paneAt(help->pos());
    if (pane >= 0 && !bar_[static_cast<size_t>(pane)].tip.empty()) {
      QToolTip::showText(help->globalPos(), toQString(bar_[static_cast<size_t>(pane)].tip), this,
                         GetItemRect(pane));
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

}  // namespace foundation
