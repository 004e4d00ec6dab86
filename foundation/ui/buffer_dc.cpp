/*
 * Implements the off-screen painter. The constructor sizes a transparent picture to the covered
 * rectangle at the target device's pixel ratio, and gives a painter on that picture the target's
 * font, pen and brush. The destructor ends that painter, then draws the picture onto the target at
 * the rectangle's corner.
 */
#include "foundation/ui/buffer_dc.h"

#include <QPaintDevice>

namespace foundation {
namespace {

QRect clipBox(const QPainter& target) {
  if (target.hasClipping()) return target.clipBoundingRect().toAlignedRect();
  const QPaintDevice* device = target.device();
  // Without clipping, the box is the whole device; with no device, it is an empty rectangle.
  return device != nullptr ? QRect(0, 0, device->width(), device->height()) : QRect();
}

}  // namespace

CBufferDC::CBufferDC(QPainter& target, const QRect& rect) : target_(target), rect_(rect.isEmpty() ? clipBox(target) : rect) {
  const qreal ratio = target.device() != nullptr ? target.device()->devicePixelRatioF() : 1.0;
  // expandedTo keeps the picture at least 1×1 pixel, so it stays a valid image even when the
  // rectangle is empty.
  bitmap_ = QImage((rect_.size() * ratio).expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  bitmap_.setDevicePixelRatio(ratio);
  bitmap_.fill(Qt::transparent);
  painter_.emplace(&bitmap_);
  // The picture starts at the rectangle's corner; drawing keeps the target's coordinates.
  painter_->translate(-rect_.topLeft());
  painter_->setClipRect(rect_);
  painter_->setFont(target.font());
  painter_->setPen(target.pen());
  painter_->setBrush(target.brush());
}

CBufferDC::~CBufferDC() {
  // Ending the painter first finishes all drawing on the picture before it is copied.
  painter_.reset();
  if (!rect_.isEmpty()) target_.drawImage(rect_.topLeft(), bitmap_);
}

}  // namespace foundation
