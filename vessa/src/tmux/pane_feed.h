#pragma once
// What reaches a tmux pane's terminal: pane output replayed through a fresh stream, the captured
// history and visible screens, and the cursor, mode and tab-stop state that tmux reports.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "os/errors.h"
#include "terminal/terminal_state.h"

namespace vessa::tmux {

// tmux writes every byte below 0x20, and the backslash, of a pane's output as "\ooo". Decodes
// `in` from `position` into `out` until either runs out: a backslash followed by three octal
// digits of a byte's value (\000 to \377) becomes that byte; every other byte, a lone backslash
// included, stands for itself. Returns the number of bytes written; `position` moves past what
// was read, so a caller decodes a long text piece by piece into one buffer.
std::size_t decodeOutputEscapes(std::string_view in, std::size_t& position, std::span<char> out);

// Replays one %output notification's data into the pane, decoded, through a stream made for this
// call alone: a sequence left open at its end is lost.
void replayPaneOutput(TerminalState& pane, std::string_view data);

// A captured history: written on the requested screen, then scrolled out of the active area into
// scrollback, the cursor home. Errors of the screen switch and of scrolling are returned. The
// screen the pane showed before is shown again: which one tmux shows comes with the pane state.
std::expected<void, Error> applyPaneHistory(TerminalState& pane, std::string_view block, bool alternate);
// A captured visible screen: the requested screen erased, the cursor home, the block written; the
// screen shown before is shown again.
std::expected<void, Error> applyPaneVisible(TerminalState& pane, std::string_view block, bool alternate);

// One line of the pane-state query, its fields in the query's order.
struct PaneStateLine {
    std::uint64_t pane_id = 0;
    std::uint64_t cursor_x = 0;
    std::uint64_t cursor_y = 0;
    bool cursor_flag = false;
    std::string_view cursor_shape;
    bool cursor_blinking = false;
    bool alternate_on = false;
    std::uint64_t alternate_saved_x = 0;
    std::uint64_t alternate_saved_y = 0;
    bool insert_flag = false;
    bool wrap_flag = false;
    bool keypad_flag = false;
    bool keypad_cursor_flag = false;
    bool origin_flag = false;
    bool mouse_all_flag = false;
    bool mouse_any_flag = false;
    bool mouse_button_flag = false;
    bool mouse_standard_flag = false;
    bool mouse_utf8_flag = false;
    bool mouse_sgr_flag = false;
    bool focus_flag = false;
    bool bracketed_paste = false;
    std::uint64_t scroll_region_upper = 0;
    std::uint64_t scroll_region_lower = 0;
    std::string_view pane_tabs;
    std::uint64_t history_size = 0;

    // 27 fields separated by ';' (trimmed already). MissingEntry for fewer, ExtraEntry for more,
    // FormatError for a bad number or a pane id without its '%'.
    static std::expected<PaneStateLine, Error> parse(std::string_view line);
};

// Makes the screen that tmux shows active, then applies the cursor and shape of that screen, the
// modes, the scroll region and the tab stops. While the alternate screen is shown, tmux's saved
// cursor is the primary screen's, where leaving the alternate screen puts it back; otherwise it
// is a stale value and not applied. Positions outside the screen are not applied. The one error
// is the screen switch's.
std::expected<void, Error> applyPaneState(TerminalState& pane, const PaneStateLine& state);

// An unsigned decimal field of tmux's output ('+', '_' between digits, "-0"); FormatError otherwise.
std::expected<std::uint64_t, Error> parseTmuxNumber(std::string_view text);

}  // namespace vessa::tmux
