#pragma once
// What tmux control mode tells its viewer: one value per notification line or command block.

#include <cstdint>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace vessa::tmux {

// Text fields are views into the control-mode parser's buffer: they stay valid only until the
// parser is given its next byte, so a receiver handles or copies them at once.
struct Notification {
    struct Enter {
        bool operator==(const Enter&) const = default;
    };
    struct Exit {
        bool operator==(const Exit&) const = default;
    };
    // The output of a command block that ended with "%end".
    struct BlockEnd {
        std::string_view text;
        bool operator==(const BlockEnd&) const = default;
    };
    // The output of a command block that ended with "%error".
    struct BlockErr {
        std::string_view text;
        bool operator==(const BlockErr&) const = default;
    };
    struct Output {
        std::uint64_t pane_id = 0;
        std::string_view data;
        bool operator==(const Output&) const = default;
    };
    struct SessionChanged {
        std::uint64_t id = 0;
        std::string_view name;
        bool operator==(const SessionChanged&) const = default;
    };
    struct SessionsChanged {
        bool operator==(const SessionsChanged&) const = default;
    };
    struct LayoutChange {
        std::uint64_t window_id = 0;
        std::string_view layout;
        std::string_view visible_layout;
        std::string_view raw_flags;
        bool operator==(const LayoutChange&) const = default;
    };
    struct WindowAdd {
        std::uint64_t id = 0;
        bool operator==(const WindowAdd&) const = default;
    };
    struct WindowRenamed {
        std::uint64_t id = 0;
        std::string_view name;
        bool operator==(const WindowRenamed&) const = default;
    };
    struct WindowPaneChanged {
        std::uint64_t window_id = 0;
        std::uint64_t pane_id = 0;
        bool operator==(const WindowPaneChanged&) const = default;
    };
    struct ClientDetached {
        std::string_view client;
        bool operator==(const ClientDetached&) const = default;
    };
    struct ClientSessionChanged {
        std::string_view client;
        std::uint64_t session_id = 0;
        std::string_view name;
        bool operator==(const ClientSessionChanged&) const = default;
    };

    // The tag is the alternative's index.
    using Payload = std::variant<Enter, Exit, BlockEnd, BlockErr, Output, SessionChanged, SessionsChanged,
                                 LayoutChange, WindowAdd, WindowRenamed, WindowPaneChanged, ClientDetached,
                                 ClientSessionChanged>;
    Payload payload;

    bool operator==(const Notification&) const = default;

    // The tag's name: "enter", "block_end", "output", ...
    std::string_view tagName() const;
    // How the log form prints pane output and block text.
    enum class Content : std::uint8_t {
        full,   // byte values and quoted text
        sizes,  // "N bytes": the pane contents stay out of the log
    };
    // The log form: "terminal.tmux.control.Notification{ .output = .{ .pane_id = 5, .data = { 104, 105 } } }".
    void format(fmt::memory_buffer& out, Content content = Content::full) const;
};

}  // namespace vessa::tmux
