#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// Where the program's own windows open.
namespace ui {

// What a window manager's frame is taken to add around a window until the window is mapped and its real
// frame is known: a title bar and thin borders.
inline constexpr QMargins kFrameAllowance(4, 32, 4, 4);

// A window that wants `wanted` on a screen whose free area is `available`, framed by `frame`: the window
// (not its frame) no larger than the area leaves inside the frame (nor smaller than `minimum`, when the
// area is smaller still) and centred in the area, moved so that the frame never leaves the area above or
// on the left (so the title bar stays on the screen), nor below or on the right while the window fits.
QRect centred_frame(QSize wanted, QSize minimum, const QRect& available, const QMargins& frame);

// Places a top-level window so on the screen's free area, its minimum size taken from the window, with
// `kFrameAllowance` for its frame; once the window is shown and framed, places it again with the real
// frame.
void place_centred(QWidget& window, QSize wanted, const QScreen& screen);

}  // namespace ui
