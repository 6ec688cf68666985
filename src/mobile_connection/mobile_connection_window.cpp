/*
 * Shows the mobile relay's status and pairing data in a window whose every element is laid out by
 * hand. `take_snapshot` copies the relay state under the shared mutex. `describe` turns the
 * snapshot into a title, a colour slot and button actions. `mobile_layout` computes absolute
 * rectangles from the snapshot, the copied flag, the size and the scroll offset. The window
 * repaints, hit-tests and scrolls by recomputing that layout each time, and a single-shot 250 ms
 * timer polls the relay. `open_mobile_connection` keeps one window per view and starts a relay
 * that is stopped or failed.
 */
#include "mobile_connection/mobile_connection_window.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <variant>

#include "app/dialog_widget.h"
#include "app/shared_relay.h"
#include "app/workspace_group_view.h"
#include "backend/fennet/client_socket.h"
#include "relay/pairing.h"
#include "relay/protocol.h"
#include "ui/paint.h"
#include "ui/window_placement.h"

namespace wendlow::mobile_connection {
namespace {

using State = RelaySnapshot::State;

// The style slots this window draws with.
constexpr std::size_t kBackgroundSlot = 16;
// These are indexes into the window style's colour table, read as `style[slot]`.
constexpr std::size_t kTextSlot = 17;
constexpr std::size_t kSecondarySlot = 18;
constexpr std::size_t kReadySlot = 19;
constexpr std::size_t kBorderSlot = 20;
constexpr std::size_t kFailedSlot = 21;
constexpr std::size_t kBusySlot = 22;
constexpr std::size_t kButtonSlot = 52;
constexpr std::size_t kButtonHoveredSlot = 53;

constexpr float kPadding = 24;
constexpr float kGap = 16;
constexpr float kButtonPaddingY = 8;
constexpr float kButtonPaddingX = 16;
constexpr float kButtonRadius = 6;
constexpr float kButtonText = 13;
constexpr float kBarPadding = 16;
constexpr float kBarGap = 12;
constexpr float kDetailsMinimum = 280;
// Each QR module is drawn as a square this many pixels wide.
constexpr float kModule = 4;

constexpr std::chrono::milliseconds kPollInterval{250};

// These ids are stored in each button's `Element::id`. `click` and `paintEvent` dispatch on them.
constexpr std::string_view kSwitch = "switch-mobile-connection";
constexpr std::string_view kStart = "start-mobile-relay";
constexpr std::string_view kStop = "stop-mobile-relay";
constexpr std::string_view kReset = "reset-direct-pairing";
constexpr std::string_view kCopy = "copy-mobile-pairing";
constexpr std::string_view kHide = "hide-mobile-connection";

// Half-open on the right and bottom, so adjoining rectangles never both contain a point.
bool contains(const model::Rect& rect, float x, float y) {
    return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

// Monospace elements, such as the pairing key, switch to a monospace family at the same pixel
// size.
QFont font_for(const Element& element) {
    QFont font = ui::pixel_font(static_cast<int>(element.text_size));
    if (element.monospace) {
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
    }
    return font;
}

// The "Hide" button's colours: the failure colour over the window at 14 %, 22 % under the pointer.
QColor translucent(std::uint32_t word, double opacity) {
    // Only the alpha changes; the RGB stays the style word's colour.
    QColor colour = ui::rgb_colour(word);
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

}  // namespace

// Copies everything the drawing needs while holding the relay mutex, so painting and hit-testing
// run without the lock.
RelaySnapshot take_snapshot(app::SharedRelay& shared) {
    std::lock_guard lock(shared.mutex);
    const relay::Relay& handle = shared.relay;
    RelaySnapshot snapshot;
    std::visit(
        [&](const auto& status) {
            using T = std::decay_t<decltype(status)>;
            // Maps each status alternative to a `State`. Any alternative not listed here falls
            // through to `ShutDown`.
            if constexpr (std::is_same_v<T, relay::status::Stopped>) snapshot.state = State::Stopped;
            else if constexpr (std::is_same_v<T, relay::status::Starting>) snapshot.state = State::Starting;
            else if constexpr (std::is_same_v<T, relay::status::Ready>) {
                snapshot.state = State::Ready;
                snapshot.info = status.info;
            } else if constexpr (std::is_same_v<T, relay::status::Stopping>) snapshot.state = State::Stopping;
            else if constexpr (std::is_same_v<T, relay::status::Failed>) {
                snapshot.state = State::Failed;
                snapshot.error = status.text;
            } else snapshot.state = State::ShutDown;
        },
        handle.status());
    // An atomic read of the current number of connected streams.
    snapshot.open_streams = handle.counters().connected_streams->load();
    snapshot.api_socket_path = handle.api_socket_path();
    snapshot.direct = handle.direct;
    return snapshot;
}

// `copied` only changes the copy button's label. Everything else follows from the snapshot.
StatusContent describe(const RelaySnapshot& snapshot, bool copied) {
    StatusContent content;
    content.switch_button = {kSwitch, snapshot.direct ? "Switch to Cloudflare" : "Switch to direct connection"};
    // Only direct mode lets the bottom-bar actions wrap onto extra rows.
    content.wrapping = snapshot.direct;
    switch (snapshot.state) {
    case State::Stopped:
        content.title = "Relay stopped";
        content.colour_slot = kSecondarySlot;
        content.text = snapshot.direct ? "Start the relay to reconnect using your saved direct pairing."
                                       : "Start the relay to create a new endpoint and pairing code.";
        break;
    case State::Starting:
        content.title = snapshot.direct ? "Starting direct connection\u2026" : "Starting Cloudflare connection\u2026";
        content.colour_slot = kBusySlot;
        content.text = snapshot.direct
            ? "Starting a secure connection on your local network and loading your saved pairing."
            : "Creating a private pairing key and a temporary public endpoint. This can take up to 90 seconds.";
        break;
    case State::Ready:
        // One stream reads "Sharing · 1 connected stream"; three read "… 3 connected streams".
        content.title = fmt::format("Sharing \u00b7 {} connected {}", snapshot.open_streams,
                                    snapshot.open_streams == 1 ? "stream" : "streams");
        content.colour_slot = kReadySlot;
        break;
    case State::Stopping:
        content.title = "Stopping relay\u2026";
        content.colour_slot = kBusySlot;
        break;
    case State::Failed:
        content.title = "Connection failed";
        content.colour_slot = kFailedSlot;
        content.text = snapshot.error;
        break;
    case State::ShutDown:
        content.title = "Workspace closed";
        content.colour_slot = kSecondarySlot;
        break;
    }
    const State state = snapshot.state;
    // Reset is offered only in direct mode, and only while the relay is not busy starting or
    // stopping.
    if (snapshot.direct && (state == State::Stopped || state == State::Ready || state == State::Failed)) {
        content.actions.push_back({kReset, "Reset pairing"});
    }
    // Actions are added in the order reset, copy, stop, start. They are packed against the right
    // edge, so the last one added sits rightmost.
    if (state == State::Ready) content.actions.push_back({kCopy, copied ? "Copied" : "Copy connection data"});
    if (state == State::Starting || state == State::Ready) content.actions.push_back({kStop, "Stop relay"});
    if (state == State::Stopped || state == State::Failed) content.actions.push_back({kStart, "Start relay"});
    return content;
}

const Element* MobileLayout::find(std::string_view id) const {
    for (const Element& element : elements) {
        if (element.id == id) return &element;
    }
    return nullptr;
}

// A pure function of its inputs. Content starts at `kPadding − scroll`, so scrolling moves
// everything except the bottom bar up. `content_height` adds the scroll back, giving the
// unscrolled height.
MobileLayout mobile_layout(const RelaySnapshot& snapshot, bool copied, float width, float height, float scroll,
                           const app::MeasureText& measure) {
    const StatusContent content = describe(snapshot, copied);
    MobileLayout layout;
    auto button_size = [&](const std::string& label) {
        const app::TextSize text = measure(label, kButtonText, 0);
        // A label measured at 40×16 gives a 72×32 button: 16 pixels of horizontal padding and 8 of
        // vertical on each side.
        return app::TextSize{text.width + 2 * kButtonPaddingX, text.height + 2 * kButtonPaddingY};
    };
    auto add_button = [&](const Button& button, float x, float y, bool bar) {
        const app::TextSize size = button_size(button.label);
        layout.elements.push_back({Part::Button, std::string(button.id), button.label, kButtonText, kTextSlot, false, bar,
                                   {x, y, size.width, size.height}});
    };

    // The bottom bar: "Hide" at the left, the actions packed to the right; in direct mode the actions wrap
    // onto rows of their own when they do not fit beside it.
    const float bar_inner = std::max(0.0F, width - 2 * kBarPadding);
    // Every bar row is as tall as the "Hide" button, since all buttons share one text size and
    // padding.
    const app::TextSize hide = button_size("Hide");
    std::vector<std::vector<Button>> rows(1);
    // The first row also holds "Hide" at the left, so its width starts with Hide plus one gap.
    float row_width = hide.width + kBarGap;
    for (const Button& action : content.actions) {
        // The gap counts only when the button joins a row that already has a button.
        const float wanted = button_size(action.label).width + (rows.back().empty() ? 0 : kBarGap);
        // A new row starts only when wrapping is on and the current row is non-empty, so an
        // over-wide button still gets a row. Without wrapping, all actions stay on one row even if
        // they run past the left edge.
        if (content.wrapping && !rows.back().empty() && row_width + wanted > bar_inner) {
            rows.emplace_back();
            row_width = 0;
        }
        row_width += button_size(action.label).width + (rows.back().empty() ? 0 : kBarGap);
        rows.back().push_back(action);
    }
    const float row_height = hide.height;
    // One pixel of border, padding above and below, the rows, and gaps between them. Two 32-pixel
    // rows give 1 + 32 + 64 + 12 = 109.
    const float bar_height =
        1 + 2 * kBarPadding + static_cast<float>(rows.size()) * row_height + static_cast<float>(rows.size() - 1) * kBarGap;
    // Clamped so a window shorter than the bar puts the bar at the top instead of above it.
    const float bar_top = std::max(0.0F, height - bar_height);
    layout.elements.push_back({Part::Border, "", "", 0, kBorderSlot, false, true, {0, bar_top, width, 1}});
    add_button({kHide, "Hide"}, kBarPadding, bar_top + 1 + kBarPadding, true);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // Each row is filled from the right edge leftwards, walking its buttons in reverse.
        float x = width - kBarPadding;
        const float y = bar_top + 1 + kBarPadding + static_cast<float>(row) * (row_height + kBarGap);
        for (auto it = rows[row].rbegin(); it != rows[row].rend(); ++it) {
            x -= button_size(it->label).width;
            add_button(*it, x, y, true);
            x -= kBarGap;
        }
    }

    // The scrolling content.
    layout.content = {0, 0, width, bar_top};
    // Content is `kPadding` in from both sides and never negative in width.
    const float inner = std::max(0.0F, width - 2 * kPadding);
    const float left = kPadding;
    // Moves down as each block is added. The scroll offset is subtracted once here.
    float y = kPadding - scroll;
    auto add_text = [&](std::string text, float size, std::size_t slot, float x, float at, float wrap, bool mono = false) {
        const app::TextSize measured = measure(text, size, wrap);
        // The element's width is the wrap width, which callers pass as the measured width for
        // unwrapped text. Its height is what `measure` returned.
        layout.elements.push_back({Part::Text, "", std::move(text), size, slot, mono, false, {x, at, wrap, measured.height}});
        return measured.height;
    };

    // 1. The header: the title and the switch button, which wraps under it when narrow.
    const app::TextSize title = measure("Mobile connection", 22, 0);
    // The header puts the title and the switch button on one line only if both fit with a 12-pixel
    // gap.
    const app::TextSize switch_size = button_size(content.switch_button.label);
    if (title.width + 12 + switch_size.width <= inner) {
        const float header = std::max(title.height, switch_size.height);
        add_text("Mobile connection", 22, kTextSlot, left, y + (header - title.height) / 2, title.width);
        // Both title and button are centred vertically in a header as tall as the taller of the
        // two.
        add_button(content.switch_button, left + inner - switch_size.width, y + (header - switch_size.height) / 2, false);
        y += header + kGap;
    } else {
        add_text("Mobile connection", 22, kTextSlot, left, y, title.width);
        y += title.height + 12;
        add_button(content.switch_button, left, y, false);
        y += switch_size.height + kGap;
    }
    // 2.
    y += add_text("Connect your phone to this local Fennet server.", 13, kSecondarySlot, left, y, inner) + kGap;
    // 3. The status row.
    const app::TextSize status = measure(content.title, 13, 0);
    // The row is at least as tall as the 7-pixel status dot.
    const float status_height = std::max(status.height, 7.0F);
    layout.elements.push_back(
        {Part::Dot, "", "", 0, content.colour_slot, false, false, {left, y + (status_height - 7) / 2, 7, 7}});
    // The title starts after the 7-pixel dot and an 8-pixel gap, which is why its width is `inner
    // − 15`.
    add_text(content.title, 13, content.colour_slot, left + 7 + 8, y + (status_height - status.height) / 2, inner - 15);
    y += status_height + kGap;
    // 4. The status content.
    switch (snapshot.state) {
    case State::Stopped:
    case State::Starting:
        y += add_text(content.text, 13, kTextSlot, left, y, inner) + kGap;
        break;
    case State::Failed: {
        // Measured without wrapping, like the row's text box. The row is at least 22 pixels tall
        // so its copy button fits.
        const float error_height = std::max(22.0F, measure(content.text, 13, 0).height);
        layout.elements.push_back(
            {Part::Error, "copy-mobile-error", content.text, 13, kFailedSlot, false, false, {left, y, inner, error_height}});
        y += error_height + kGap;
        break;
    }
    case State::Ready: {
        // A ready relay with no connection info adds nothing here.
        if (!snapshot.info) break;
        const relay::ConnectionInfo& info = *snapshot.info;
        const float canvas = qr_canvas_size(info.symbol);
        const char* const caption = "Scan with your mobile app to pair";
        const app::TextSize caption_size = measure(caption, 12, 0);
        // The QR column is as wide as the wider of the code and its caption, and both are centred
        // in it.
        const float qr_width = std::max(canvas, caption_size.width);
        // For a 116-pixel code and a 552-pixel inner width, 116 + 24 + 280 = 420 fits, so the
        // details go beside the code. Narrower windows stack them below it.
        const bool side_by_side = qr_width + 24 + kDetailsMinimum <= inner;
        const float top = y;
        layout.elements.push_back(
            {Part::Qr, "qr", "", 0, 0, false, false, {left + (qr_width - canvas) / 2, y, canvas, canvas}});
        add_text(caption, 12, kTextSlot, left + (qr_width - caption_size.width) / 2, y + canvas + 12, caption_size.width);
        const float qr_bottom = y + canvas + 12 + caption_size.height;
        float details_x = left + qr_width + 24;
        float details_width = inner - qr_width - 24;
        float dy = top;
        // When stacked, the details take the full width and start 24 pixels below the caption.
        if (!side_by_side) {
            details_x = left;
            details_width = inner;
            dy = qr_bottom + 24;
        }
        const bool direct_pairing = info.pairing.connection == relay::kDirectConnection;
        auto detail = [&](std::string text, float size, std::size_t slot, bool mono = false) {
            // Each detail is followed by a 12-pixel gap, including the last one.
            dy += add_text(std::move(text), size, slot, details_x, dy, details_width, mono) + 12;
        };
        detail("COMPUTER", 11, kSecondarySlot);
        detail(info.pairing.hostname, 16, kTextSlot);
        detail(info.pairing.os_name, 12, kTextSlot);
        detail(direct_pairing ? "LOCAL ENDPOINT" : "PUBLIC ENDPOINT", 11, kSecondarySlot);
        detail(info.pairing.endpoint, 13, kTextSlot);
        detail("TWO SOCKET STREAMS", 11, kSecondarySlot);
        detail(fmt::format("{}  \u2192  fennet.sock", relay::kApiRoute), 12, kTextSlot);
        detail(fmt::format("{}  \u2192  fennet-client.sock", relay::kClientRoute), 12, kTextSlot);
        detail("PAIRING KEY", 11, kSecondarySlot);
        detail(info.pairing.psk, 11, kTextSlot, true);
        dy += 8;
        detail(direct_pairing
                   ? "This QR code grants access to this Fennet server. Keep it private. Pairing is saved for "
                     "reconnecting; Reset pairing revokes the old code. Your phone must be on a network that can "
                     "reach this computer."
                   : "This QR code grants access to this Fennet server. Keep it private. Stopping revokes access; "
                     "restarting creates a new code.",
               12, kSecondarySlot);
        // The next block starts below the taller column. `dy − 12` drops the last detail's
        // trailing gap. When stacked, `dy` is already below the code.
        y = std::max(side_by_side ? qr_bottom : 0.0F, dy - 12) + kGap;
        break;
    }
    case State::Stopping:
    case State::ShutDown:
        break;
    }
    // 5. The footer.
    layout.elements.push_back({Part::Border, "", "", 0, kBorderSlot, false, false, {left, y, inner, 1}});
    y += 1 + 12;
    // The terminal socket shown in the footer is derived from the API socket path.
    const std::string client = backend::fennet::client_socket(snapshot.api_socket_path);
    for (std::string line : {fmt::format("Local API: {}", snapshot.api_socket_path),
                             fmt::format("Local terminal: {}", client),
                             std::string("End-to-end encrypted \u00b7 Two independent WebSocket streams"),
                             std::string("Closing this window keeps sharing active. Stop the relay or close its "
                                         "workspace window to disconnect phones.")}) {
        y += add_text(std::move(line), 11, kSecondarySlot, left, y, inner) + 8;
    }
    // Swaps the last footer line's 8-pixel gap for the full bottom padding.
    y += kPadding - 8;
    layout.content_height = y + scroll;
    return layout;
}

// Four blank modules on every side: a 21-module symbol gives (21 + 8) × 4 = 116 pixels.
float qr_canvas_size(const relay::QrSymbol& symbol) { return static_cast<float>(symbol.width + 8) * kModule; }

void paint_qr(QPainter& painter, const QRectF& bounds, const relay::QrSymbol& symbol) {
    painter.fillRect(bounds, Qt::white);
    const int n = symbol.width;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            // Modules are stored row by row, `width` per row.
            if (!symbol.modules[static_cast<std::size_t>(r) * n + c]) continue;
            // The four-module offset leaves the white margin that the canvas size reserves.
            painter.fillRect(QRectF(bounds.x() + (c + 4) * kModule, bounds.y() + (r + 4) * kModule, kModule, kModule),
                             Qt::black);
        }
    }
}

MobileConnectionWindow::MobileConnectionWindow(std::shared_ptr<app::SharedRelay> relay,
                                               const windows::WorkspaceGroupWindowStyle& style, bool close_on_connect)
    : relay(std::move(relay)), style(style), close_on_connect(close_on_connect) {
    // Closing the window deletes it. The poll timer, as its child, goes with it.
    setAttribute(Qt::WA_DeleteOnClose);
    // `paintEvent` fills the whole rectangle first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events arrive with no button held, which hover highlighting needs.
    setMouseTracking(true);
    setWindowTitle(QStringLiteral("Mobile connection \u2014 Wendlow"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    start_poll_loop();
}

MobileConnectionWindow::~MobileConnectionWindow() = default;

void MobileConnectionWindow::start_poll_loop() {
    // Single-shot and restarted after each tick, so a slow tick never queues more ticks behind it. The
    // timer is the view's child: closing the window ends the task.
    poll_task_ = new QTimer(this);
    poll_task_->setSingleShot(true);
    poll_task_->setInterval(kPollInterval);
    // The next tick starts only while the window is visible. A hidden window stops polling.
    QObject::connect(poll_task_, &QTimer::timeout, this, [this] {
        poll_once();
        if (poll_task_ && isVisible()) poll_task_->start();
    });
    poll_task_->start();
}

void MobileConnectionWindow::poll_once() {
    bool close_now = false;
    {
        std::lock_guard lock(relay->mutex);
        // Whenever `poll` returns true, the copy button's "Copied" label reverts.
        if (relay->relay.poll()) copied = false;
        // With auto-close on, the window closes once the relay is ready and a phone has paired.
        close_now = close_on_connect && std::holds_alternative<relay::status::Ready>(relay->relay.status()) &&
                    relay->relay.counters().paired->load();
    }
    // After the unlock: closing and painting take the same mutex.
    if (close_now) {
        // `close` deletes this window, so nothing runs after it.
        close();
        return;
    }
    redraw();
}

void MobileConnectionWindow::click(std::string_view id) {
    if (id == kHide) {
        close();
        return;
    }
    if (id == kCopy) {
        // `take_snapshot` takes the mutex itself, so this branch runs outside the locked block
        // below.
        const RelaySnapshot snapshot = take_snapshot(*relay);
        if (!snapshot.info) return;
        // The clipboard gets the connection payload, not the text shown in the window.
        QGuiApplication::clipboard()->setText(QString::fromStdString(snapshot.info->payload));
        copied = true;
        redraw();
        return;
    }
    {
        std::lock_guard lock(relay->mutex);
        relay::Relay& handle = relay->relay;
        // A closed relay is not stopped or restarted by the switch and reset actions.
        const bool shut_down = std::holds_alternative<relay::status::Closed>(handle.status());
        if (id == kSwitch) {
            // Stop first: stopping clears a pending restart.
            if (!shut_down) {
                handle.stop();
                handle.direct = !handle.direct;
                handle.restart_pending = true;
                handle.poll();
            }
        } else if (id == kStart) {
            handle.start();
        } else if (id == kStop) {
            handle.stop();
        } else if (id == kReset) {
            if (handle.direct && !shut_down) {
                handle.stop();
                handle.reset_pairing = true;
                handle.restart_pending = true;
                handle.poll();
            }
        } else {
            // An unknown id changes nothing, not even the copied label or auto-close.
            return;
        }
    }
    copied = false;
    // Start, switch and reset all re-arm auto-close, so the window closes once a phone pairs. Stop
    // does not.
    if (id != kStop) close_on_connect = true;
    redraw();
}

// Takes a fresh snapshot, and so the relay mutex, every time it is called.
MobileLayout MobileConnectionWindow::render() const { return layout_of(take_snapshot(*relay)); }

MobileLayout MobileConnectionWindow::layout_of(const RelaySnapshot& snapshot) const {
    // Uses the current widget size and scroll, so a resize or a scroll changes every rectangle.
    return mobile_layout(snapshot, copied, static_cast<float>(width()), static_cast<float>(height()), scroll_,
                         app::widget_text_measure(*this));
}

void MobileConnectionWindow::redraw() {
    // The error row is placed before the repaint, so the child widget and the painted layout
    // agree.
    place_error(render());
    update();
}

void MobileConnectionWindow::resizeEvent(QResizeEvent*) { redraw(); }

void MobileConnectionWindow::place_error(const MobileLayout& layout) {
    const Element* failure = layout.find("copy-mobile-error");
    // The copyable error row exists only while the layout has a failed state's error element.
    // Otherwise it is deleted.
    message::show_optional_message(error_message_, failure ? std::optional<std::string>(failure->text) : std::nullopt,
                                   message::ElementId("copy-mobile-error"), style, copied_messages_, *this, 13,
                                   style[kFailedSlot]);
    if (!error_message_) return;
    // Kept inside the scrolling area.
    const QRect area = ui::qt_rect(layout.content).toRect();
    // `failure` is non-null here: without it the row was just deleted, the pointer went null, and
    // the function returned above.
    error_message_->setGeometry(ui::qt_rect(failure->rect).toRect());
    // The row is hidden once it scrolls wholly out of the content area.
    error_message_->setVisible(area.intersects(error_message_->geometry()));
}

void MobileConnectionWindow::paintEvent(QPaintEvent*) {
    // One snapshot under the lock; the drawing below holds none.
    const RelaySnapshot snapshot = take_snapshot(*relay);
    const MobileLayout layout = layout_of(snapshot);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), ui::rgb_colour(style[kBackgroundSlot]));
    for (const Element& element : layout.elements) {
        painter.save();
        // Scrolling elements are clipped to the content area so they never draw over the bottom
        // bar.
        if (!element.bottom_bar) painter.setClipRect(ui::qt_rect(layout.content));
        const QRectF box = ui::qt_rect(element.rect);
        switch (element.part) {
        case Part::Text:
            painter.setFont(font_for(element));
            painter.setPen(ui::rgb_colour(style[element.colour_slot]));
            // The box grows by one pixel so measured text is not clipped at its edge. Monospace
            // text may also break inside a word.
            painter.drawText(box.adjusted(0, 0, 1, 1), Qt::TextWordWrap | (element.monospace ? Qt::TextWrapAnywhere : 0),
                             QString::fromStdString(element.text));
            break;
        case Part::Dot:
            painter.setPen(Qt::NoPen);
            painter.setBrush(ui::rgb_colour(style[element.colour_slot]));
            painter.drawEllipse(box);
            break;
        case Part::Border:
            painter.fillRect(box, ui::rgb_colour(style[element.colour_slot]));
            break;
        case Part::Qr:
            // The QR element exists only when the layout had connection info. This check guards
            // the snapshot taken for painting.
            if (snapshot.info) {
                // Antialiasing is turned off so module edges fall on whole pixels. `restore` turns
                // it back on for the next element.
                painter.setRenderHint(QPainter::Antialiasing, false);
                paint_qr(painter, box, snapshot.info->symbol);
            }
            break;
        case Part::Button: {
            const bool hovered = hovered_ == element.id;
            QColor fill;
            QColor label = ui::rgb_colour(style[kTextSlot]);
            if (element.id == kHide) {
                fill = translucent(style[kFailedSlot], hovered ? 0.22 : 0.14);
                label = ui::rgb_colour(style[kFailedSlot]);
            } else {
                fill = ui::rgb_colour(style[hovered ? kButtonHoveredSlot : kButtonSlot]);
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(box, kButtonRadius, kButtonRadius);
            painter.setPen(label);
            painter.setFont(ui::pixel_font(static_cast<int>(kButtonText)));
            painter.drawText(box, Qt::AlignCenter, QString::fromStdString(element.text));
            break;
        }
        case Part::Error:
            // The error text is drawn by the `CopyableMessage` child that `place_error` positions,
            // not here.
            break;
        }
        painter.restore();
    }
}

void MobileConnectionWindow::mouseMoveEvent(QMouseEvent* event) {
    const MobileLayout layout = render();
    const auto x = static_cast<float>(event->position().x());
    const auto y = static_cast<float>(event->position().y());
    std::string over;
    for (const Element& element : layout.elements) {
        if (element.part != Part::Button || !contains(element.rect, x, y)) continue;
        // A content button scrolled under the bottom bar is neither hovered nor clickable.
        if (!element.bottom_bar && !contains(layout.content, x, y)) continue;
        over = element.id;
    }
    setCursor(over.empty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Repaints only when the hovered button actually changes.
    if (over != hovered_) {
        hovered_ = std::move(over);
        update();
    }
}

void MobileConnectionWindow::leaveEvent(QEvent*) {
    // With the pointer gone, no button stays highlighted.
    hovered_.clear();
    update();
}

void MobileConnectionWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const MobileLayout layout = render();
    const auto x = static_cast<float>(event->position().x());
    const auto y = static_cast<float>(event->position().y());
    for (const Element& element : layout.elements) {
        if (element.part != Part::Button || !contains(element.rect, x, y)) continue;
        if (!element.bottom_bar && !contains(layout.content, x, y)) continue;
        event->accept();
        // Only the first button under the pointer gets the click.
        click(element.id);
        return;
    }
}

void MobileConnectionWindow::wheelEvent(QWheelEvent* event) {
    const MobileLayout layout = render();
    const float limit = std::max(0.0F, layout.content_height - layout.content.height);
    // Uses the pixel delta when the device reports one. Otherwise one 120-unit wheel notch scrolls
    // 48 pixels, so a notch down (−120) adds 48 to `scroll_`.
    const float step = event->pixelDelta().isNull() ? static_cast<float>(event->angleDelta().y()) / 120.0F * 48.0F
                                                    : static_cast<float>(event->pixelDelta().y());
    // Clamped between the top and the point where the content's end meets the bar.
    scroll_ = std::clamp(scroll_ - step, 0.0F, limit);
    redraw();
    event->accept();
}

void open_mobile_connection(app::WorkspaceGroupView& view) {
    // 1.
    if (!view.relay) return;
    // 2. An open window only comes to the front; the relay is left as it is.
    if (QPointer<QWidget> open = view.mobile_window) {
        open->raise();
        open->activateWindow();
        return;
    }
    // 3.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen no window is made; the view shows the reason in its status.
    if (screen == nullptr) {
        // 5.
        view.status = "Could not open mobile connection window: no screen";
        view.update();
        return;
    }
    bool close_on_connect = true;
    {
        std::lock_guard lock(view.relay->mutex);
        // If a phone is already paired on a ready relay, opening the window to look at it does not
        // close it right away.
        close_on_connect = !(std::holds_alternative<relay::status::Ready>(view.relay->relay.status()) &&
                             view.relay->relay.counters().paired->load());
    }
    auto* window = new MobileConnectionWindow(view.relay, view.style, close_on_connect);
    // The window is centred on the primary screen at its default size.
    ui::place_centred(*window, QSize(kWindowWidth, kWindowHeight), *screen);
    // 4.
    view.mobile_window = window;
    {
        std::lock_guard lock(view.relay->mutex);
        const relay::Status& status = view.relay->relay.status();
        // Only a stopped or failed relay is started. Any other state is left running as it is.
        if (std::holds_alternative<relay::status::Stopped>(status) || std::holds_alternative<relay::status::Failed>(status)) {
            view.relay->relay.start();
        }
    }
    // Shown and activated after the unlock: painting takes the relay's mutex.
    window->show();
    window->raise();
    window->activateWindow();
    // 6.
    view.update();
}

}  // namespace wendlow::mobile_connection
