#pragma once

#include <cstdint>

#include <QRectF>

class QColor;
class QFont;

// Colours and sizes as the windows draw them. Lengths are Qt logical pixels (the device pixel ratio
// scales them), so one layout serves every screen.
namespace ui {

// The interface's base length: paddings and gaps are given in rems.
inline constexpr double kRem = 16;

// An opaque colour from a 0x00RRGGBB word.
QColor rgb_colour(std::uint32_t word);
// A colour from a word read as red, green, blue, alpha from the most significant byte down.
QColor rgba_colour(std::uint32_t word);

// A layout rectangle (anything with x, y, width and height in logical pixels) as Qt draws it.
template <typename Rect>
QRectF qt_rect(const Rect& rect) {
    return QRectF(rect.x, rect.y, rect.width, rect.height);
}

// The application font at a size in logical pixels, so text keeps its size whatever the screen's DPI.
QFont pixel_font(int pixels);

}  // namespace ui
