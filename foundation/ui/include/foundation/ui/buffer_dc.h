// Off-screen drawing: a painter onto a picture of one rectangle of a target, copied to the target
// when it goes out of scope, so that a widget or menu item is never seen half drawn; and scoped
// pen, brush and font selections that put back what was selected before. Window thread only.
#pragma once

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QRect>

#include <optional>

#include "foundation/ui/color_adjust.h"

namespace foundation {

class CBufferDC {
 public:
  // Covers `rect` of the target, or the target's clip box when `rect` is empty. Drawing on dc()
  // uses the target's coordinates and is clipped to the covered rectangle.
  CBufferDC(QPainter& target, const QRect& rect);
  ~CBufferDC();
  CBufferDC(const CBufferDC&) = delete;
  CBufferDC& operator=(const CBufferDC&) = delete;

  QPainter& dc() { return *painter_; }
  const QRect& rect() const { return rect_; }

 private:
  QPainter& target_;
  QRect rect_;
  QImage bitmap_;
  std::optional<QPainter> painter_;
};

// A solid one-pixel pen of a colour.
class ScopedPen {
 public:
  ScopedPen(QPainter& painter, COLORREF color) : painter_(painter), old_(painter.pen()) {
    painter.setPen(QPen(toQColor(color), 1));
  }
  ~ScopedPen() { painter_.setPen(old_); }
  ScopedPen(const ScopedPen&) = delete;
  ScopedPen& operator=(const ScopedPen&) = delete;

 private:
  QPainter& painter_;
  QPen old_;
};

// A solid brush of a colour, or no brush for kNone.
class ScopedBrush {
 public:
  static constexpr COLORREF kNone = 0xFFFFFFFF;
  ScopedBrush(QPainter& painter, COLORREF color) : painter_(painter), old_(painter.brush()) {
    painter.setBrush(color == kNone ? QBrush(Qt::NoBrush) : QBrush(toQColor(color)));
  }
  ~ScopedBrush() { painter_.setBrush(old_); }
  ScopedBrush(const ScopedBrush&) = delete;
  ScopedBrush& operator=(const ScopedBrush&) = delete;

 private:
  QPainter& painter_;
  QBrush old_;
};

// The painter's current font made bold (weight 700) or normal (400), changed only when needed.
class ScopedBoldFont {
 public:
  ScopedBoldFont(QPainter& painter, bool bold) : painter_(painter), old_(painter.font()) {
    const QFont::Weight weight = bold ? QFont::Bold : QFont::Normal;
    if (old_.weight() != weight) {
      QFont font = old_;
      font.setWeight(weight);
      painter.setFont(font);
    }
  }
  ~ScopedBoldFont() { painter_.setFont(old_); }
  ScopedBoldFont(const ScopedBoldFont&) = delete;
  ScopedBoldFont& operator=(const ScopedBoldFont&) = delete;

 private:
  QPainter& painter_;
  QFont old_;
};

}  // namespace foundation
