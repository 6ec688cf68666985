#pragma once

#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// Where the program's own windows open.
namespace ui {

// A window that wants `wanted` on a screen whose free area is `available`: no larger than that area (nor
// smaller than `minimum`, when the area is smaller still), centred in it, its top left corner never above
// or left of the area, so the title bar stays on the screen.
QRect centred_frame(QSize wanted, QSize minimum, const QRect& available);

// Places a top-level window so on the screen's free area, its minimum size taken from the window.
void place_centred(QWidget& window, QSize wanted, const QScreen& screen);

}  // namespace ui
