#pragma once

#include <QWidget>

#include <cstdint>
#include <mutex>
#include <utility>

#include "vessa.h"

struct tavo_vessa_surface;
class QWindow;

namespace tavo {

// The shim's own view of one terminal: a plain child widget of the host widget that shows the surface's
// latest frame. It never takes the mouse or the focus (every event reaches the widget underneath, which
// forwards it to the shim), and starts hidden. The library's renderer hands it frames from its own thread.
class SurfaceView : public QWidget {
public:
    explicit SurfaceView(QWidget* parent);
    ~SurfaceView() override;

    // What the library is given as the surface's platform view; `this` is its userdata.
    const vessa_platform_view_s* platform_view() const { return &platform_; }

    // The record this view reports to (presented frames, display id); null once the record goes.
    // Cleared under the frame lock, so a frame arriving meanwhile never reaches a freed record.
    void set_surface_state(tavo_vessa_surface* record);
    tavo_vessa_surface* surface_state() const;

    // The frame shown now, with a reference the caller releases; null before the first.
    vessa_frame_t retain_frame() const;

    // Sends the display id of the screen the view's window is on when it changed, and that screen's
    // refresh rate before it.
    void sync_display_id();

    // The display id of a screen: its index in the application's screen list plus one; 0 for none.
    static std::uint32_t display_id_of(const QScreen* screen);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    static void set_contents(void* userdata, vessa_frame_t frame);
    static void dispatch(void* userdata, void (*fn)(void* arg), void* arg);
    void follow_window_screen();

    vessa_platform_view_s platform_{};
    mutable std::mutex frame_mutex_;
    vessa_frame_t frame_ = nullptr;
    tavo_vessa_surface* record_ = nullptr;
    bool repaint_pending_ = false;
    // The rows of frame pixels changed since the last repaint was asked for, [first, second).
    std::pair<std::uint32_t, std::uint32_t> damage_{0, 0};
    // What the view fills where it has no frame pixels: the background of the last frame painted (a
    // surface lets go of its frame while hidden and shows a fresh one soon after it is shown again), black
    // before the first.
    QRgb blank_ = qRgb(0, 0, 0);
    QWindow* followed_window_ = nullptr;
};

}  // namespace tavo
