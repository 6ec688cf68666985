/*
 * Turns tmux control-mode data into TerminalState changes. decodeOutputEscapes undoes the
 * backslash-octal escapes in pane output, and replayPaneOutput feeds the decoded bytes, a piece at
 * a time, through a stream with no callbacks. The capture functions write a capture block onto the
 * primary or alternate screen from the top, with scroll region, origin and insert reset for the
 * capture. They then switch back to the screen that was shown. PaneStateLine::parse splits a
 * 27-field ';' line, and applyPaneState then sets the shown screen, cursors, modes, scroll region
 * and tab stops, which the captures left reset.
 */
#include "tmux/pane_feed.h"

#include <array>
#include <limits>

#include "os/integer_text.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"

namespace vessa::tmux {

namespace {

// Replay decodes at most this many bytes per call, into a buffer on the stack.
constexpr std::size_t kPieceBytes = 4096;

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// A stream over the pane with no callbacks: replies, bells and titles go nowhere.
using PaneStream = Stream<TerminalStreamHandler>;

void feedRaw(PaneStream& stream, std::string_view bytes) { stream.nextSlice(bytes); }

template <typename T>
bool fits16(T value) {
    // Checked before narrowing: without it, a coordinate of 65536 would become 0 and pass the
    // bounds test.
    return value <= std::numeric_limits<std::uint16_t>::max();
}

void home(TerminalState& pane) { pane.setCursorPos(1, 1); }

// A capture is tmux's rows line by line from the top of the whole screen: a scroll region, origin
// or insert mode that an earlier pane state set would move or shift them. The pane state that
// follows the captures sets them again.
void prepareForCapture(TerminalState& pane) {
    // Top 0 through rows-1 and left 0 through cols-1: the whole screen, so a capture's rows never
    // scroll inside a smaller region.
    pane.scrollRegion = ScrollRegion{0, static_cast<std::uint16_t>(pane.rows - 1), 0, static_cast<std::uint16_t>(pane.cols - 1)};
    pane.modes.set(mode::origin, false);
    pane.modes.set(mode::insert, false);
    // Lines wider than the screen continue on the next row, as they do in tmux's capture.
    pane.modes.set(mode::wraparound, true);
}

// A capture fills its screen without changing which screen the pane shows: output that arrives
// before the pane's state (which tells the shown screen) goes on where it went before.
std::expected<void, Error> showAgain(TerminalState& pane, ScreenKey shown, std::expected<void, Error> result) {
    // The switch back always happens; its error is reported only if the capture itself succeeded,
    // so the first error wins.
    if (auto switched = pane.switchScreen(shown); !switched && result) return std::unexpected(switched.error());
    return result;
}

}  // namespace

std::size_t decodeOutputEscapes(std::string_view in, std::size_t& position, std::span<char> out) {
    std::size_t written = 0;
    std::size_t i = position;
    while (i < in.size() && written < out.size()) {
        const char c = in[i];
        // The first digit is limited to 0-3, so the largest escape, "\377", is 255 and fits in a
        // byte; "\033" becomes 27. A backslash not followed by three such digits, including one
        // within the last three bytes of the input, is copied unchanged.
        if (c == '\\' && i + 3 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '3' && isOctal(in[i + 2]) &&
            isOctal(in[i + 3])) {
            out[written++] = static_cast<char>(((in[i + 1] - '0') << 6) | ((in[i + 2] - '0') << 3) | (in[i + 3] - '0'));
            i += 4;
            continue;
        }
        out[written++] = c;
        ++i;
    }
    // Each escape is consumed whole, so the next call resumes at a byte boundary of the input,
    // never inside an escape.
    position = i;
    return written;
}

void replayPaneOutput(TerminalState& pane, std::string_view data) {
    PaneStream stream{TerminalStreamHandler(pane)};
    std::array<char, kPieceBytes> piece;
    std::size_t position = 0;
    while (position < data.size()) {
        // Each call writes at least one byte while input remains, so the loop always advances.
        const std::size_t length = decodeOutputEscapes(data, position, piece);
        feedRaw(stream, {piece.data(), length});
    }
}

std::expected<void, Error> applyPaneHistory(TerminalState& pane, std::string_view block, bool alternate) {
    const ScreenKey shown = pane.activeKey;
    if (auto switched = pane.switchScreen(alternate ? ScreenKey::Alternate : ScreenKey::Primary); !switched)
        return std::unexpected(switched.error());
    std::expected<void, Error> result;
    // From the top, wherever an earlier state put the cursor: rows above it would become blank
    // history.
    prepareForCapture(pane);
    home(pane);
    {
        PaneStream stream{TerminalStreamHandler(pane)};
        // The capture is written from row 1 over whatever the screen held.
        feedRaw(stream, block);
        // Everything just written scrolls up out of the active area.
        pane.carriageReturn();
        // With 24 rows, 24 index calls push every row just written above the active area. The loop
        // stops at the first failing index.
        for (std::size_t row = 0; row < pane.rows && result; ++row) result = pane.index();
        if (result) home(pane);
    }
    return showAgain(pane, shown, result);
}

std::expected<void, Error> applyPaneVisible(TerminalState& pane, std::string_view block, bool alternate) {
    const ScreenKey shown = pane.activeKey;
    if (auto switched = pane.switchScreen(alternate ? ScreenKey::Alternate : ScreenKey::Primary); !switched)
        return std::unexpected(switched.error());
    prepareForCapture(pane);
    // The visible capture replaces the screen: the screen is erased and the block is written from
    // the top, with no scrolling.
    pane.eraseDisplay(EraseDisplayMode::Complete, false);
    home(pane);
    {
        PaneStream stream{TerminalStreamHandler(pane)};
        feedRaw(stream, block);
    }
    return showAgain(pane, shown, {});
}

std::expected<std::uint64_t, Error> parseTmuxNumber(std::string_view text) {
    const auto value = parseInteger<std::uint64_t>(text, IntegerBase::Decimal);
    // Failure is FormatError here, whereas the layout parser reports SyntaxError for the same
    // input.
    if (!value) return std::unexpected(Error::FormatError);
    return *value;
}

std::expected<PaneStateLine, Error> PaneStateLine::parse(std::string_view line) {
    constexpr std::size_t kFields = 27;
    std::array<std::string_view, kFields> fields;
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(';', start);
        // Checked before storing, so a 28th field, or a trailing ';' after the 27th, gives
        // ExtraEntry.
        if (count == kFields) return std::unexpected(Error::ExtraEntry);
        fields[count++] = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // An empty line splits into one empty field and fails here.
    if (count < kFields) return std::unexpected(Error::MissingEntry);

    PaneStateLine state;
    bool bad = false;
    // A bad number yields 0 and marks the line bad, so every field is read and one FormatError is
    // returned at the end.
    const auto number = [&](std::size_t index) -> std::uint64_t {
        const auto value = parseTmuxNumber(fields[index]);
        if (!value) bad = true;
        return value.value_or(0);
    };
    // Only "1" is true; any other text is false, not an error.
    const auto flag = [&](std::size_t index) { return fields[index] == "1"; };
    // Field 0 is the pane id: "%5" gives 5, while "%" or "5" is a FormatError.
    if (fields[0].size() < 2 || fields[0].front() != '%') return std::unexpected(Error::FormatError);
    const auto paneId = parseTmuxNumber(fields[0].substr(1));
    if (!paneId) return std::unexpected(Error::FormatError);
    state.pane_id = *paneId;
    state.cursor_x = number(1);
    state.cursor_y = number(2);
    state.cursor_flag = flag(3);
    // cursor_shape and pane_tabs are views into `line` and stay valid only as long as it does.
    state.cursor_shape = fields[4];
    state.cursor_blinking = flag(6);
    state.alternate_on = flag(7);
    state.alternate_saved_x = number(8);
    state.alternate_saved_y = number(9);
    state.insert_flag = flag(10);
    state.wrap_flag = flag(11);
    state.keypad_flag = flag(12);
    state.keypad_cursor_flag = flag(13);
    state.origin_flag = flag(14);
    state.mouse_all_flag = flag(15);
    state.mouse_any_flag = flag(16);
    state.mouse_button_flag = flag(17);
    state.mouse_standard_flag = flag(18);
    state.mouse_utf8_flag = flag(19);
    state.mouse_sgr_flag = flag(20);
    state.focus_flag = flag(21);
    state.bracketed_paste = flag(22);
    state.scroll_region_upper = number(23);
    state.scroll_region_lower = number(24);
    state.pane_tabs = fields[25];
    state.history_size = number(26);
    if (bad) return std::unexpected(Error::FormatError);
    return state;
}

std::expected<void, Error> applyPaneState(TerminalState& pane, const PaneStateLine& state) {
    // Output goes on where tmux shows it.
    const ScreenKey shown = state.alternate_on ? ScreenKey::Alternate : ScreenKey::Primary;
    // Switching here means that later pane output lands on the screen tmux reports as shown.
    if (auto switched = pane.switchScreen(shown); !switched) return std::unexpected(switched.error());
    {
        TerminalScreen* selected = pane.screenFor(shown);
        Screen& screen = *selected->screen;
        // A cursor outside the screen is skipped, and the cursor stays where the captures left it.
        if (fits16(state.cursor_x) && fits16(state.cursor_y) && state.cursor_x < screen.pages().cols() &&
            state.cursor_y < screen.pages().rows()) {
            screen.cursorAbsolute(static_cast<std::uint16_t>(state.cursor_x), static_cast<std::uint16_t>(state.cursor_y));
        }
        // Any other shape text leaves the screen's cursor style unchanged.
        if (state.cursor_shape == "bar") selected->cursorStyle = CursorStyle::Bar;
        else if (state.cursor_shape == "block") selected->cursorStyle = CursorStyle::Block;
        else if (state.cursor_shape == "underline") selected->cursorStyle = CursorStyle::Underline;
    }
    if (state.alternate_on) {
        // While the alternate screen is shown, tmux's saved position is the primary screen's
        // cursor, so it is set there and also stored as that screen's saved cursor.
        Screen& screen = *pane.screenFor(ScreenKey::Primary)->screen;
        if (fits16(state.alternate_saved_x) && fits16(state.alternate_saved_y) &&
            state.alternate_saved_x < screen.pages().cols() && state.alternate_saved_y < screen.pages().rows()) {
            const auto x = static_cast<std::uint16_t>(state.alternate_saved_x);
            const auto y = static_cast<std::uint16_t>(state.alternate_saved_y);
            screen.cursorAbsolute(x, y);
            screen.savedCursor.present = true;
            screen.savedCursor.x = x;
            screen.savedCursor.y = y;
        }
    }
    const std::pair<ModeTag, bool> modes[] = {
        {mode::cursorVisible, state.cursor_flag},      {mode::cursorBlinking, state.cursor_blinking},
        {mode::insert, state.insert_flag},             {mode::wraparound, state.wrap_flag},
        {mode::keypadApplication, state.keypad_flag},  {mode::cursorKeys, state.keypad_cursor_flag},
        {mode::origin, state.origin_flag},             {mode::mouseAny, state.mouse_all_flag},
        {mode::mouseButton, state.mouse_button_flag},  {mode::mouseNormal, state.mouse_standard_flag},
        {mode::mouseX10, false},                       {mode::mouseFormatUtf8, state.mouse_utf8_flag},
        {mode::mouseFormatSgr, state.mouse_sgr_flag},  {mode::focusEvents, state.focus_flag},
        {mode::bracketedPaste, state.bracketed_paste},
    };
    // tmux's mouse_any_flag is set by any of the mouse modes, and tmux has no X10 mode.
    for (const auto& [tag, value] : modes) pane.modes.set(tag, value);
    // Only a region the terminal operations can work with: top above bottom, both on the screen.
    if (state.scroll_region_upper < state.scroll_region_lower && state.scroll_region_lower < pane.rows) {
        // For example, with 24 rows the region 0..23 is applied, while 5..5 or 0..24 keeps the
        // region the pane already had.
        pane.scrollRegion.top = static_cast<std::uint16_t>(state.scroll_region_upper);
        pane.scrollRegion.bottom = static_cast<std::uint16_t>(state.scroll_region_lower);
    }
    // The old stops are cleared first, so an empty list leaves no tab stops at all.
    pane.tabstops.clearAll();
    std::string_view tabs = state.pane_tabs;
    while (!tabs.empty()) {
        const std::size_t comma = tabs.find(',');
        const auto column = parseTmuxNumber(tabs.substr(0, comma));
        // An entry that does not parse, or that lies at or past the last column, is skipped;
        // "8,16,x,999" sets only 8 and 16 on an 80-column pane.
        if (column && *column < pane.cols) pane.tabstops.set(static_cast<std::size_t>(*column));
        // Without a comma this was the last entry, and the loop ends.
        tabs = comma == std::string_view::npos ? std::string_view{} : tabs.substr(comma + 1);
    }
    return {};
}

}  // namespace vessa::tmux
