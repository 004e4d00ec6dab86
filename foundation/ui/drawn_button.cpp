/*
 * Implements a self-painted widget that acts either as a push button or as a spin button split
 * into up and down halves. Pressing a spin half emits step (+1 or -1) at once, and again on each
 * repeat tick while the pointer stays on that half. A push button emits clicked only when the left
 * button is released over it. pressed_ and pressedInside_ hold the press state shared by the mouse
 * handlers, the timer and painting. Colours are read from the system colours on every paint.
 */
#include "foundation/ui/drawn_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <algorithm>
#include <utility>

#include "foundation/ui/color_adjust.h"
#include "foundation/ui/window_utils.h"

namespace foundation {

DrawnButton::DrawnButton(Kind kind, QWidget* parent)
    : QWidget(parent), kind_(kind), hover_(new HoverTracker(this, HoverTracker::kRepaint)) {
  hover_->Attach(this);
}

DrawnButton::~DrawnButton() = default;

bool DrawnButton::hovering() const { return hover_->hovering(); }

// A spin button is fixed at 16×22; a push button is the text width plus 16, and never narrower
// than 60.
QSize DrawnButton::sizeHint() const { return kind_ == Kind::Spin ? QSize(16, 22) : QSize(std::max(60, fontMetrics().horizontalAdvance(text_) + 16), 22); }

DrawnButton::Part DrawnButton::PartAt(QPoint point) const {
  if (!rect().contains(point)) return Part::None;
  if (kind_ == Kind::Push) return Part::Push;
  // With height 22, y 0..10 is Up and 11..21 is Down.
  return point.y() < height() / 2 ? Part::Up : Part::Down;
}

// Only called while a spin half is pressed, so anything other than Up means Down.
void DrawnButton::emitStep() { emit step(pressed_ == Part::Up ? 1 : -1); }

void DrawnButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The widget keeps the mouse until the release (the toolkit's implicit grab), so a release
  // outside still ends the press here.
  pressed_ = PartAt(event->position().toPoint());
  pressedInside_ = pressed_ != Part::None;
  if (pressed_ == Part::Up || pressed_ == Part::Down) {
    emitStep();
    repeat_.start(kRepeatMs, this);
  }
  update();
}

void DrawnButton::mouseMoveEvent(QMouseEvent* event) {
  if (pressed_ == Part::None) return;
  // Inside means over the same part that was pressed, so sliding from Up onto Down counts as
  // outside and pauses repeats.
  const bool inside = PartAt(event->position().toPoint()) == pressed_;
  if (inside != pressedInside_) {
    pressedInside_ = inside;
    update();
  }
}

void DrawnButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || pressed_ == Part::None) return;
  // The click is decided before the state is cleared; dragging off and releasing cancels it.
  const bool click = pressed_ == Part::Push && PartAt(event->position().toPoint()) == Part::Push;
  pressed_ = Part::None;
  pressedInside_ = false;
  repeat_.stop();
  update();
  // Emitted last, so slots see the button already idle.
  if (click) emit clicked();
}

void DrawnButton::timerEvent(QTimerEvent* event) {
  // Timers other than the repeat timer go to the base class.
  if (event->timerId() != repeat_.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  // The timer keeps running while the pointer is outside, so steps resume when it returns.
  if (pressedInside_) emitStep();
}

void DrawnButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor face = toQColor(GetSysColor(COLOR_BTNFACE));
  // The hover fill is the highlight lightened by 70% with its saturation cut by 57%.
  const QColor light = toQColor(AdjustColor(GetSysColor(COLOR_HIGHLIGHT), 70, -57));
  const QColor frame = toQColor(GetSysColor(COLOR_HIGHLIGHT));
  const QColor text = toQColor(GetSysColor(COLOR_BTNTEXT));
  auto drawPart = [&](const QRect& area, Part part) {
    const bool down = pressed_ == part && pressedInside_;
    // Fill precedence is pressed-and-inside first, then hover, then the plain face; hover covers
    // the whole widget, so both spin halves light together.
    painter.fillRect(area, down ? frame.lighter(150) : hovering() ? light : face);
    painter.setPen(hovering() || down ? frame : toQColor(GetSysColor(COLOR_BTNSHADOW)));
    // Shrinking by one pixel keeps the one-pixel outline inside the area.
    painter.drawRect(area.adjusted(0, 0, -1, -1));
  };
  if (kind_ == Kind::Push) {
    drawPart(rect(), Part::Push);
    painter.setPen(text);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text_);
    return;
  }
  const QRect up(0, 0, width(), height() / 2);
  // The lower half takes any odd pixel: height 23 gives 11 up and 12 down.
  const QRect downHalf(0, height() / 2, width(), height() - height() / 2);
  drawPart(up, Part::Up);
  drawPart(downHalf, Part::Down);
  painter.setRenderHint(QPainter::Antialiasing);
  for (const auto& [area, pointsUp] : {std::pair{up, true}, std::pair{downHalf, false}}) {
    const QPointF c = QRectF(area).center();
    QPainterPath arrow;
    // Each arrow is a triangle 6 wide and 3 tall, centred in its half.
    arrow.moveTo(c.x() - 3, pointsUp ? c.y() + 1.5 : c.y() - 1.5);
    arrow.lineTo(c.x() + 3, pointsUp ? c.y() + 1.5 : c.y() - 1.5);
    arrow.lineTo(c.x(), pointsUp ? c.y() - 1.5 : c.y() + 1.5);
    arrow.closeSubpath();
    painter.fillPath(arrow, text);
  }
}

}  // namespace foundation
