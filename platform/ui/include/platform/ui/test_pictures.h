// Test support: looking at pictures of windows drawn off-screen. Anti-aliased text blends its
// colour with the background, so a pixel counts as a colour when it lies near it.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdlib>

namespace platform::ui {

// Pixels of the area (clipped to the picture) whose colour lies within tolerance of color, the
// distance being the sum of the three channels' differences.
inline int pixelsNear(const QImage& image, const QRect& area, QColor color, int tolerance = 90) {
  const QRect clipped = area.intersected(image.rect());
  int near = 0;
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      near += std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                  std::abs(c.blue() - color.blue()) <
              tolerance;
    }
  }
  return near;
}

// The share of the area's pixels that lie near color (0 for an empty area).
inline double shareNear(const QImage& image, const QRect& area, QColor color, int tolerance = 90) {
  const QRect clipped = area.intersected(image.rect());
  const int all = clipped.width() * clipped.height();
  return all <= 0 ? 0 : static_cast<double>(pixelsNear(image, clipped, color, tolerance)) / all;
}

}  // namespace platform::ui
