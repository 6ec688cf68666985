#pragma once

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialog_layout.h"
#include "message/copyable_message.h"
#include "model/workspace.h"
#include "windows/style/window_style.h"

class QPainter;
class QRectF;
class QTimer;

namespace wendlow::relay {
struct ConnectionInfo;
struct QrSymbol;
}  // namespace wendlow::relay

namespace wendlow::app {
struct SharedRelay;
class WorkspaceGroupView;
}  // namespace wendlow::app

namespace wendlow::mobile_connection {

inline constexpr int kWindowWidth = 780;
inline constexpr int kWindowHeight = 720;
inline constexpr int kMinimumWidth = 480;
inline constexpr int kMinimumHeight = 360;

// The relay as one render sees it, copied under the relay's mutex: the pairing is shared, not copied.
struct RelaySnapshot {
    enum class State : std::uint8_t { Stopped, Starting, Ready, Stopping, Failed, ShutDown };
    State state = State::Stopped;
    std::shared_ptr<const relay::ConnectionInfo> info;  // Ready only
    std::string error;                                  // Failed only
    std::size_t open_streams = 0;
    std::string api_socket_path;
    bool direct = false;
};

RelaySnapshot take_snapshot(app::SharedRelay& shared);

struct Button {
    std::string_view id;
    std::string label;
    bool operator==(const Button&) const = default;
};

// What a relay state shows: the status title and its colour slot, the status content and the buttons.
struct StatusContent {
    std::string title;
    std::size_t colour_slot = 0;
    std::string text;              // Stopped and Starting: one line; Failed: the error
    Button switch_button;          // always, in the header
    std::vector<Button> actions;   // the bottom bar's right group, in order
    bool wrapping = false;         // the bottom bar wraps only in direct mode
};

StatusContent describe(const RelaySnapshot& snapshot, bool copied);

// Every drawn element, with its rectangle in window coordinates (content already moved by the scroll).
enum class Part : std::uint8_t { Text, Dot, Qr, Button, Error, Border };

struct Element {
    Part part = Part::Text;
    std::string id;  // buttons and the error
    std::string text;
    float text_size = 0;
    std::size_t colour_slot = 17;
    bool monospace = false;
    bool bottom_bar = false;  // outside the scrolling content
    model::Rect rect;
};

struct MobileLayout {
    std::vector<Element> elements;
    model::Rect content;  // the scrolling area
    float content_height = 0;
    const Element* find(std::string_view id) const;
};

MobileLayout mobile_layout(const RelaySnapshot& snapshot, bool copied, float width, float height, float scroll,
                           const app::MeasureText& measure);

// The pairing's QR code: a white canvas with a four-module quiet zone, each dark module a 4-point black
// square; the canvas is (n + 8) × 4 points for n modules per side.
float qr_canvas_size(const relay::QrSymbol& symbol);
void paint_qr(QPainter& painter, const QRectF& bounds, const relay::QrSymbol& symbol);

// The window that shares a workspace window's relay: its status, the pairing and the relay's buttons.
class MobileConnectionWindow final : public QWidget {
public:
    MobileConnectionWindow(std::shared_ptr<app::SharedRelay> relay, const windows::WorkspaceGroupWindowStyle& style,
                           bool close_on_connect);
    ~MobileConnectionWindow() override;

    // One tick of the 250 ms poll.
    void poll_once();
    // The click of a button, by element id.
    void click(std::string_view id);
    // The layout of the relay as it is now.
    MobileLayout render() const;

    std::shared_ptr<app::SharedRelay> relay;
    windows::WorkspaceGroupWindowStyle style;
    bool copied = false;
    bool close_on_connect = true;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void start_poll_loop();
    MobileLayout layout_of(const RelaySnapshot& snapshot) const;
    // Places the child widgets for the relay as it is now and asks for a paint.
    void redraw();
    // Places the failure's copyable message, or removes it.
    void place_error(const MobileLayout& layout);

    QPointer<QTimer> poll_task_;
    message::CopiedMessages copied_messages_;
    QPointer<message::CopyableMessage> error_message_;
    std::string hovered_;
    float scroll_ = 0;
};

// Opens the workspace window's mobile-connection window, or brings it to the front; starts a stopped or
// failed relay. Does nothing for a window without a relay.
void open_mobile_connection(app::WorkspaceGroupView& view);

}  // namespace wendlow::mobile_connection
