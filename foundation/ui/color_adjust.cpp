/*
 * Supplies system colours and converts colours between RGB and a packed HLS form. The packed form
 * holds hue in bits 0–7, lightness in bits 8–15 and saturation in bits 16–23, each scaled to
 * 0..255. GetSysColor reads the running GUI application's palette, or falls back to fixed classic
 * values. AdjustColor unpacks a colour to HLS, moves its lightness and saturation by percentages,
 * then repacks it and converts back to RGB.
 */
#include "foundation/ui/color_adjust.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace foundation {
namespace {

// These fixed values serve when no GUI application exists and for unmapped indexes; an unknown
// index gives black.
COLORREF classicSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_MENUTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(49, 106, 197);
    case COLOR_BTNFACE: return RGB(236, 233, 216);
    case COLOR_BTNSHADOW: return RGB(172, 168, 153);
    case COLOR_BTNTEXT: return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
    default: return RGB(0, 0, 0);
  }
}

// Gives one channel from the intermediates m1 and m2. Hue is wrapped into 0..360 once, which
// covers the hue±120 inputs from HlsToRgb. The result ramps up over 0–60, holds m2 to 180, ramps
// down to 240, and stays m1 after that.
double hueToValue(double m1, double m2, double hue) {
  if (hue < 0) hue += 360;
  if (hue >= 360) hue -= 360;
  if (hue < 60) return m1 + (m2 - m1) * hue / 60;
  if (hue < 180) return m2;
  if (hue < 240) return m1 + (m2 - m1) * (240 - hue) / 60;
  return m1;
}

// Rounds a 0..1 fraction to a byte; for example, 0.5 gives lround(127.5) = 128.
int toByte(double unit) { return std::clamp(static_cast<int>(std::lround(unit * 255)), 0, 255); }

// A positive percent closes that share of the gap to 255; a negative one scales toward 0. For
// example, value 100 at +50 gives 100 + 155*50/100 = 177, and at -50 gives 50.
int adjust(int value, int percent) {
  if (percent > 0) return value + (255 - value) * percent / 100;
  return value * (100 + percent) / 100;
}

}  // namespace

COLORREF GetSysColor(int index) {
  // The palette is only available through a QGuiApplication, so without one the classic values are
  // used.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return classicSysColor(index);
  const QPalette palette = QGuiApplication::palette();
  switch (index) {
    case COLOR_WINDOW: return fromQColor(palette.color(QPalette::Base));
    case COLOR_MENUTEXT: return fromQColor(palette.color(QPalette::WindowText));
    case COLOR_HIGHLIGHT: return fromQColor(palette.color(QPalette::Highlight));
    case COLOR_BTNFACE: return fromQColor(palette.color(QPalette::Button));
    case COLOR_BTNSHADOW: return fromQColor(palette.color(QPalette::Mid));
    case COLOR_BTNTEXT: return fromQColor(palette.color(QPalette::ButtonText));
    case COLOR_BTNHIGHLIGHT: return fromQColor(palette.color(QPalette::Light));
    default: return classicSysColor(index);
  }
}

uint32_t RgbToHls(COLORREF color) {
  const double r = GetRValue(color) / 255.0;
  const double g = GetGValue(color) / 255.0;
  const double b = GetBValue(color) / 255.0;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double lightness = (max + min) / 2;
  double hue = 0;
  double saturation = 0;
  // Greys (max equal to min) keep hue and saturation at zero.
  if (max != min) {
    const double delta = max - min;
    saturation = lightness <= 0.5 ? delta / (max + min) : delta / (2 - max - min);
    if (r == max) {
      hue = (g - b) / delta;
    } else if (g == max) {
      hue = 2 + (b - r) / delta;
    } else {
      hue = 4 + (r - g) / delta;
    }
    hue *= 60;
    if (hue < 0) hue += 360;
  }
  // Degrees are rescaled to a byte; for example, 180° gives lround(127.5) = 128.
  const int h = std::clamp(static_cast<int>(std::lround(hue * 255 / 360)), 0, 255);
  return static_cast<uint32_t>(h | (toByte(lightness) << 8) | (toByte(saturation) << 16));
}

COLORREF HlsToRgb(uint32_t hls) {
  const double hue = (hls & 0xFF) * 360.0 / 255;
  const double lightness = ((hls >> 8) & 0xFF) / 255.0;
  const double saturation = ((hls >> 16) & 0xFF) / 255.0;
  if (saturation == 0) {
    const int grey = toByte(lightness);
    return RGB(grey, grey, grey);
  }
  // m2 is the channel maximum and m1 the minimum, mirrored around lightness.
  const double m2 = lightness <= 0.5 ? lightness + lightness * saturation : lightness + saturation - lightness * saturation;
  const double m1 = 2 * lightness - m2;
  // Red, green and blue are read at hue+120, hue and hue-120 respectively.
  return RGB(toByte(hueToValue(m1, m2, hue + 120)), toByte(hueToValue(m1, m2, hue)), toByte(hueToValue(m1, m2, hue - 120)));
}

COLORREF AdjustColor(COLORREF color, int lightPercent, int satPercent) {
  const uint32_t hls = RgbToHls(color);
  const int lightness = adjust(static_cast<int>((hls >> 8) & 0xFF), lightPercent);
  const int saturation = adjust(static_cast<int>((hls >> 16) & 0xFF), satPercent);
  // The hue byte passes through unchanged. Clamping keeps the bytes in range when a percent lies
  // outside -100..100.
  return HlsToRgb((hls & 0xFF) | (static_cast<uint32_t>(std::clamp(lightness, 0, 255)) << 8) |
                  (static_cast<uint32_t>(std::clamp(saturation, 0, 255)) << 16));
}

}  // namespace foundation
