#include "tavo/surface_view.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QPaintEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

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
    std::uint32_t top = 0;
    std::uint32_t height = 0;
    // Only the rows the frame changed are repainted (a blink is one row of cells).
    const bool damage = vessa_frame_take_damage(frame, &top, &height);
    {
        std::lock_guard lock(view->frame_mutex_);
        previous = view->frame_;
        view->frame_ = frame;
        if (view->record_ != nullptr) view->record_->presented_frames.fetch_add(1, std::memory_order_release);
        if (!damage) {
            view->damage_ = {0, std::numeric_limits<std::uint32_t>::max()};
        } else if (height > 0) {
            const std::uint32_t bottom = top + height;
            view->damage_ = view->damage_.first >= view->damage_.second
                                ? std::pair{top, bottom}
                                : std::pair{std::min(view->damage_.first, top), std::max(view->damage_.second, bottom)};
        }
        // One repaint in flight is enough: it paints whatever frame is newest by then.
        post = !view->repaint_pending_ && view->damage_.first < view->damage_.second;
        view->repaint_pending_ = view->repaint_pending_ || post;
    }
    vessa_frame_release(previous);
    if (!post) return;
    ui::queue_call(view, [](SurfaceView& target) {
        std::pair<std::uint32_t, std::uint32_t> rows;
        {
            std::lock_guard lock(target.frame_mutex_);
            target.repaint_pending_ = false;
            rows = std::exchange(target.damage_, {0, 0});
        }
        // Frame rows are device pixels.
        const qreal ratio = target.devicePixelRatioF();
        const int first = static_cast<int>(std::floor(rows.first / ratio));
        const int last = static_cast<int>(std::min<qreal>(std::ceil(rows.second / ratio), target.height()));
        if (first < last) target.update(QRect(0, first, target.width(), last - first));
    });
}

void SurfaceView::dispatch(void*, void (*fn)(void* arg), void* arg) {
    // Queued on the application itself, so the call runs even if the view is gone by then.
    ui::queue_call(QCoreApplication::instance(), [fn, arg](QCoreApplication&) { fn(arg); });
}

void SurfaceView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Only what is asked for: a repaint after a small change covers a few rows.
    const QRect area = event->rect();
    vessa_frame_t frame = retain_frame();
    vessa_frame_mapping_s mapping{};
    if (frame == nullptr || !vessa_frame_map(frame, &mapping)) {
        vessa_frame_release(frame);
        painter.fillRect(area, QColor(blank_));
        return;
    }
    const bool pixels = mapping.format == VESSA_FRAME_FORMAT_BGRA && mapping.pixels != nullptr &&
                        mapping.width > 0 && mapping.height > 0;
    if (!pixels) {
        painter.fillRect(area, QColor(blank_));
    } else {
        // BGRA bytes are a little-endian ARGB32 word; the image borrows the mapped pixels until unmap.
        QImage image(mapping.pixels, static_cast<int>(mapping.width), static_cast<int>(mapping.height),
                     static_cast<qsizetype>(mapping.bytes_per_row), QImage::Format_ARGB32_Premultiplied);
        const qreal ratio = devicePixelRatioF();
        image.setDevicePixelRatio(ratio);
        // The corner is padding, in the terminal's background.
        blank_ = image.pixel(0, 0);
        const QSizeF shown = image.deviceIndependentSize();
        // Whatever the frame does not cover (a resize the renderer has not caught up with) is background.
        const QRectF areaF(area);
        const QRectF right = areaF.intersected(QRectF(shown.width(), 0, width() - shown.width(), height()));
        const QRectF below = areaF.intersected(QRectF(0, shown.height(), width(), height() - shown.height()));
        if (!right.isEmpty()) painter.fillRect(right, QColor(blank_));
        if (!below.isEmpty()) painter.fillRect(below, QColor(blank_));
        const QRectF covered = areaF.intersected(QRectF(QPointF(0, 0), shown));
        if (!covered.isEmpty()) {
            const QRectF source(covered.x() * ratio, covered.y() * ratio, covered.width() * ratio,
                                covered.height() * ratio);
            painter.drawImage(covered, image, source);
        }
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
