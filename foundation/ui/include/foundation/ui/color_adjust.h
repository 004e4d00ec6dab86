// Colour values of the original platform (COLORREF 0x00BBGGRR), its system colours, and the
// lighten/darken operations in the HLS colour space that the owner-drawn look is built from.
// Plain functions; the system colours come from the application palette when there is one.
#pragma once

#include <QColor>

#include <cstdint>

namespace foundation {

using COLORREF = uint32_t;

constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }
inline QColor toQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF fromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// System colour indices used here, with the platform's numbers.
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_MENUTEXT = 7;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_BTNTEXT = 18;
constexpr int COLOR_BTNHIGHLIGHT = 20;

// From the application palette when a Qt GUI application exists, else the classic defaults.
COLORREF GetSysColor(int index);

// HLS value: byte 0 hue (0-255 for 0-360 degrees), byte 1 lightness, byte 2 saturation.
uint32_t RgbToHls(COLORREF color);
COLORREF HlsToRgb(uint32_t hls);
// Moves lightness and saturation by percentages: a positive one towards 255 by that share of
// the distance, a negative one scales down (integer arithmetic, truncating towards zero).
COLORREF AdjustColor(COLORREF color, int lightPercent, int satPercent);

}  // namespace foundation
