/*
 * Unpacks colour words into QColor byte by byte, and sizes a copy of the application font in
 * pixels.
 */
#include "ui/paint.h"

#include <QApplication>
#include <QColor>
#include <QFont>

namespace ui {

QColor rgb_colour(std::uint32_t word) {
    return QColor(static_cast<int>((word >> 16) & 0xff), static_cast<int>((word >> 8) & 0xff),
                  static_cast<int>(word & 0xff));
}

QColor rgba_colour(std::uint32_t word) {
    // A 32-bit unsigned shift by 24 keeps only red, so no mask is needed.
    return QColor(static_cast<int>(word >> 24), static_cast<int>((word >> 16) & 0xff),
                  static_cast<int>((word >> 8) & 0xff), static_cast<int>(word & 0xff));
}

QFont pixel_font(int pixels) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    return font;
}

}  // namespace ui
