#include "ui/window_placement.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace ui {

QRect centred_frame(QSize wanted, QSize minimum, const QRect& available) {
    // A scaled interface (QT_SCALE_FACTOR) or a small screen leaves less room than the window wants.
    const QSize size(std::max(minimum.width(), std::min(wanted.width(), available.width())),
                     std::max(minimum.height(), std::min(wanted.height(), available.height())));
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(available.center());
    frame.moveTopLeft(QPoint(std::max(frame.left(), available.left()), std::max(frame.top(), available.top())));
    return frame;
}

void place_centred(QWidget& window, QSize wanted, const QScreen& screen) {
    window.setGeometry(centred_frame(wanted, window.minimumSize(), screen.availableGeometry()));
}

}  // namespace ui
