#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QRect>

#include "tavo/terminal_theme_state.h"

class QWidget;

namespace wendlow::app {

// A clipboard request that the terminal library holds for the host's approval.
struct ClipboardApproval {
    enum class Kind : std::uint8_t { Paste = 0, Read = 1, Write = 2 };
    std::string text;
    Kind kind = Kind::Paste;
};
// True lets the request through at once. A paste that the policy refuses stays held by the terminal until
// `PaneTerminal::answer_paste`.
using ClipboardPolicy = std::function<bool(const ClipboardApproval&)>;

// A terminal's last presented frame: 4 bytes a pixel, blue, green, red, alpha; row 0 on top.
struct TerminalFrame {
    std::vector<std::uint8_t> bgra;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class KeyAction : std::uint8_t { Release = 0, Press = 1, Repeat = 2 };

// Modifier bits of `PaneTerminal::send_key`.
enum KeyModifier : std::uint8_t { kShift = 1, kControl = 2, kAlt = 4, kCommand = 8 };

// What the workspace window asks of one pane's embedded terminal. The window owns it through `terminals`;
// dropping it ends the terminal and removes its configuration file.
class PaneTerminal {
public:
    virtual ~PaneTerminal() = default;

    // The widget placed in the pane's body; it is also the terminal's focus target.
    virtual QWidget* widget() = 0;

    virtual void set_visible(bool visible) = 0;
    virtual void set_focus(bool focused) = 0;
    // When on, wheel events always reach the program as mouse reports.
    virtual void set_mouse_scroll_reporting(bool on) = 0;
    virtual bool is_alive() const = 0;
    // Runs a binding action ("end_search", "search:text", "clear_screen"); false without a surface.
    virtual bool action(std::string_view action) = 0;
    // The last title as bytes, possibly not UTF-8; empty when none.
    virtual std::string title() const = 0;
    // The working directory the terminal reports; empty when none.
    virtual std::string directory() const = 0;
    // Whether closing would stop a running process.
    virtual bool needs_confirm() const = 0;
    // `modifiers` is a combination of `KeyModifier` bits.
    virtual void send_key(KeyAction action, std::string_view key, std::optional<std::string_view> text,
                          std::uint8_t modifiers) = 0;
    // Writes the paste the terminal holds for confirmation, or drops it; nothing when it holds none.
    virtual void answer_paste(bool paste) = 0;
    // The error is "capture native terminal frame" or "native terminal snapshot has invalid dimensions".
    virtual std::expected<TerminalFrame, std::string> snapshot_frame() = 0;

    // The layout has given the surface a frame; set by the terminal's own layout.
    bool laid_out = false;
    // The visibility last sent with `set_visible`.
    bool shown = false;
    // What the layout applies once it has set a frame.
    bool wanted_visible = true;
    // Its pane is shown and no dialog is open.
    bool active = true;
    // Its widget holds the window's focus and the window is active.
    bool focused = false;
};

// What creating a terminal for a pane takes: NUL-free texts, the configuration file that the terminal
// keeps for its life (its only configuration: the library loads no default files), and the window.
struct TerminalRequest {
    std::string cwd;
    std::string command;
    tavo::TerminalThemeState configuration;
    ClipboardPolicy clipboard;
    QWidget* window = nullptr;
    // The pane's body in the window as the window lays it out now: the terminal starts at this size, even
    // when its pane is hidden before the window's next layout. None when the window has no room for it yet.
    std::optional<QRect> geometry;
};

// Creates a pane's terminal, or gives the reason it could not (the window prefixes "initialize libvessa: ").
// A failed request drops its configuration file.
using TerminalFactory =
    std::function<std::expected<std::unique_ptr<PaneTerminal>, std::string>(TerminalRequest request)>;

}  // namespace wendlow::app
