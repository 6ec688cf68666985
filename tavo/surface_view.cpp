#include "tavo/surface_view.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "tavo/vessa_shim_internal.h"
#include "ui/queued_call.h"

namespace tavo {

SurfaceView::SurfaceView(QWidget* parent) : QWidget(parent) {
    platform_.userdata = this;
    platform_.set_contents = &SurfaceView::set_contents;
    platform_.dispatch = &SurfaceView::dispatch;
    // Input reaches the widget underneath, which forwards it; the view only shows frames.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Each frame covers the whole view.
    setAttribute(Qt::WA_OpaquePaintEvent);
    hide();
}

SurfaceView::~SurfaceView() {
    std::lock_guard lock(frame_mutex_);
    vessa_frame_release(frame_);
    frame_ = nullptr;
}

void SurfaceView::set_surface_state(tavo_vessa_surface* record) {
    std::lock_guard lock(frame_mutex_);
    record_ = record;
}

tavo_vessa_surface* SurfaceView::surface_state() const {
    std::lock_guard lock(frame_mutex_);
    return record_;
}

vessa_frame_t SurfaceView::retain_frame() const {
    std::lock_guard lock(frame_mutex_);
    vessa_frame_retain(frame_);
    return frame_;
}

// Any thread: the renderer presents from its own.
void SurfaceView::set_contents(void* userdata, vessa_frame_t frame) {
    auto* view = static_cast<SurfaceView*>(userdata);
    vessa_frame_t previous = nullptr;
    bool post = false;
    {
        std::lock_guard lock(view->frame_mutex_);
        previous = view->frame_;
        view->frame_ = frame;
        if (view->record_ != nullptr) view->record_->presented_frames.fetch_add(1, std::memory_order_release);
        // One repaint in flight is enough: it paints whatever frame is newest by then.
        post = !view->repaint_pending_;
        view->repaint_pending_ = true;
    }
    vessa_frame_release(previous);
    if (!post) return;
    ui::queue_call(view, [](SurfaceView& target) {
        {
            std::lock_guard lock(target.frame_mutex_);
            target.repaint_pending_ = false;
        }
        target.update();
    });
}

void SurfaceView::dispatch(void*, void (*fn)(void* arg), void* arg) {
    // Queued on the application itself, so the call runs even if the view is gone by then.
    ui::queue_call(QCoreApplication::instance(), [fn, arg](QCoreApplication&) { fn(arg); });
}

void SurfaceView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    vessa_frame_t frame = retain_frame();
    vessa_frame_mapping_s mapping{};
    if (frame == nullptr || !vessa_frame_map(frame, &mapping)) {
        vessa_frame_release(frame);
        painter.fillRect(rect(), QColor(blank_));
        return;
    }
    const bool pixels = mapping.format == VESSA_FRAME_FORMAT_BGRA && mapping.pixels != nullptr &&
                        mapping.width > 0 && mapping.height > 0;
    if (!pixels) {
        painter.fillRect(rect(), QColor(blank_));
    } else {
        // BGRA bytes are a little-endian ARGB32 word; the image borrows the mapped pixels until unmap.
        QImage image(mapping.pixels, static_cast<int>(mapping.width), static_cast<int>(mapping.height),
                     static_cast<qsizetype>(mapping.bytes_per_row), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(devicePixelRatioF());
        // The corner is padding, in the terminal's background.
        blank_ = image.pixel(0, 0);
        const QSizeF shown = image.deviceIndependentSize();
        // Whatever the frame does not cover (a resize the renderer has not caught up with) is background.
        if (shown.width() < width()) painter.fillRect(QRectF(shown.width(), 0, width() - shown.width(), height()), QColor(blank_));
        if (shown.height() < height()) painter.fillRect(QRectF(0, shown.height(), width(), height() - shown.height()), QColor(blank_));
        painter.drawImage(QPointF(0, 0), image);
    }
    vessa_frame_unmap(frame);
    vessa_frame_release(frame);
}

void SurfaceView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    follow_window_screen();
    sync_display_id();
}

void SurfaceView::follow_window_screen() {
    QWindow* window = this->window()->windowHandle();
    if (window == followed_window_) return;
    if (followed_window_ != nullptr) QObject::disconnect(followed_window_, nullptr, this, nullptr);
    followed_window_ = window;
    if (window == nullptr) return;
    QObject::connect(window, &QWindow::screenChanged, this, [this](QScreen*) { sync_display_id(); });
    QObject::connect(window, &QObject::destroyed, this, [this] { followed_window_ = nullptr; });
}

std::uint32_t SurfaceView::display_id_of(const QScreen* screen) {
    if (screen == nullptr) return 0;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const qsizetype index = screens.indexOf(const_cast<QScreen*>(screen));
    return index < 0 ? 0 : static_cast<std::uint32_t>(index + 1);
}

void SurfaceView::sync_display_id() {
    tavo_vessa_surface* record = surface_state();
    if (record == nullptr || record->surface == nullptr) return;
    QWindow* window = this->window()->windowHandle();
    QScreen* screen = window != nullptr ? window->screen() : nullptr;
    const std::uint32_t display = display_id_of(screen);
    if (display == 0 || display == record->display_id) return;
    // The rate first, so the surface's drawing is paced right from the moment it moves.
    vessa_display_set_refresh_rate(display, screen->refreshRate());
    vessa_surface_set_display_id(record->surface, display);
    record->display_id = display;
}

}  // namespace tavo
