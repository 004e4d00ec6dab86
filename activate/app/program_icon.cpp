/*
 * Draws the program icon with QPainter at 16, 32 and 48 pixels and puts all three into one QIcon.
 * Each size is drawn at its own resolution instead of being scaled from one bitmap.
 */
#include "program_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace activate {
namespace {

// A message sheet with a check mark: the tool switches messages on.
QPixmap drawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Coordinates are on a 32-unit grid scaled by s. At size 16, s is 0.5, so the sheet's corner
  // lands at (1.5, 1).
  const qreal s = size / 32.0;
  painter.setPen(QPen(QColor(0x20, 0x30, 0x60), 1.5 * s));
  painter.setBrush(QColor(0xF0, 0xF4, 0xFF));
  painter.drawRoundedRect(QRectF(3 * s, 2 * s, 26 * s, 28 * s), 3 * s, 3 * s);
  painter.setPen(QPen(QColor(0x90, 0x98, 0xB0), 2 * s));
  for (int line = 0; line < 3; ++line) painter.drawLine(QPointF(7 * s, (8 + 5 * line) * s), QPointF(25 * s, (8 + 5 * line) * s));
  QPainterPath check;
  check.moveTo(9 * s, 21 * s);
  check.lineTo(14 * s, 26 * s);
  check.lineTo(24 * s, 14 * s);
  painter.setPen(QPen(QColor(0x10, 0x90, 0x30), 3.5 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(check);
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(drawIcon(size));
  return icon;
}

}  // namespace activate
