#include "ui/window_placement.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

#include "ui/queued_call.h"

namespace ui {
namespace {

// Places a window once more when it is first exposed, if its real frame moves it. A window manager frames
// a window before it maps it, so its frame margins are known by then (none without a window manager);
// until then the placement could only allow for them.
class PlaceWithItsFrame final : public QObject {
public:
    PlaceWithItsFrame(QWidget& window, QSize wanted, const QRect& available, const QRect& placed)
        : QObject(&window), window_(window), wanted_(wanted), available_(available), placed_(placed) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        QWindow* handle = window_.windowHandle();
        if (watched == &window_ && event->type() == QEvent::Show && handle != nullptr) {
            handle->installEventFilter(this);
        } else if (watched == handle && handle != nullptr && event->type() == QEvent::Expose && handle->isExposed()) {
            queue_call(&window_, [wanted = wanted_, available = available_, placed = placed_](QWidget& window) {
                const QWindow* shown = window.windowHandle();
                if (shown == nullptr) return;
                const QRect framed = centred_frame(wanted, window.minimumSize(), available, shown->frameMargins());
                if (framed != placed) window.setGeometry(framed);
            });
            deleteLater();
        }
        return false;
    }

private:
    QWidget& window_;
    QSize wanted_;
    QRect available_;
    QRect placed_;
};

}  // namespace

QRect centred_frame(QSize wanted, QSize minimum, const QRect& available, const QMargins& frame) {
    // A scaled interface (QT_SCALE_FACTOR) or a small screen leaves less room than the window wants.
    const QRect room = available.marginsRemoved(frame);
    const QSize size(std::max(minimum.width(), std::min(wanted.width(), room.width())),
                     std::max(minimum.height(), std::min(wanted.height(), room.height())));
    QRect window(QPoint(0, 0), size);
    window.moveCenter(available.center());
    // Inside the room on the right and below first; then on the left and above, which wins for a window
    // that is larger than the room, so its title bar stays reachable.
    window.moveTopLeft(
        QPoint(std::max(room.left(), std::min(window.left(), room.left() + room.width() - size.width())),
               std::max(room.top(), std::min(window.top(), room.top() + room.height() - size.height()))));
    return window;
}

void place_centred(QWidget& window, QSize wanted, const QScreen& screen) {
    const QRect available = screen.availableGeometry();
    const QRect placed = centred_frame(wanted, window.minimumSize(), available, kFrameAllowance);
    window.setGeometry(placed);
    new PlaceWithItsFrame(window, wanted, available, placed);
}

}  // namespace ui
