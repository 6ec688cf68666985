/*
 * Builds the DECRQSS reply for one setting in the caller's buffer. The value is formatted by a
 * FixedWriter that starts five bytes in, which leaves room for the prefix, and the ESC backslash
 * terminator follows it. The prefix is copied in only afterwards, because the choice between 1 and
 * 0 depends on whether any value was written. Any overflow, including one caused by the
 * terminator, gives NoSpaceLeft instead of a view.
 */
#include "stream/decrqss_reply.h"

#include <cstring>

#include <fmt/format.h>

#include "terminal/terminal_state.h"

namespace vessa {

namespace {

// Writes into a fixed buffer and remembers when something did not fit.
struct FixedWriter {
    char* data;
    std::size_t capacity;
    // length never exceeds capacity. Once overflow is set it stays set, and every later write gets
    // zero room.
    std::size_t length = 0;
    bool overflow = false;

    template <typename... Args>
    void write(fmt::format_string<Args...> format, Args&&... args) {
        // format_to_n writes no more than the room left but reports the full size the output
        // needs, so a size above the room means the text was cut.
        const auto result =
            fmt::format_to_n(data + length, capacity - length, format, std::forward<Args>(args)...);
        if (result.size > capacity - length) {
            overflow = true;
            length = capacity;
        } else {
            length += result.size;
        }
    }
};

// Appends one colour as an SGR parameter. Palette 0 to 7 become 3x or 4x, 8 to 15 become 9x or 10x
// (background index 12 gives ;104), and above 15 become 38:5:n or 48:5:n. RGB becomes 38:2::r:g:b,
// with the channels taken from payload bytes 0, 1 and 2. Any other tag writes nothing, which
// leaves the default set by the leading 0.
void writeColor(FixedWriter& out, const StyleColor& color, bool background) {
    const unsigned base = background ? 4 : 3;
    if (color.tag == StyleColor::Tag::Palette) {
        const unsigned index = color.payload & 0xFF;
        if (index < 8) out.write(";{}{}", base, index);
        else if (index < 16) out.write(";{}{}", background ? 10 : 9, index - 8);
        else out.write(";{}8:5:{}", base, index);
    } else if (color.tag == StyleColor::Tag::Rgb) {
        out.write(";{}8:2::{}:{}:{}", base, color.payload & 0xFF, (color.payload >> 8) & 0xFF,
                  (color.payload >> 16) & 0xFF);
    }
}

// Starts with 0 so that the reply, when replayed, first clears every attribute. Attributes follow
// in a fixed order, then the two colours, then m.
void writeSgr(FixedWriter& out, const Style& style) {
    out.write("0");
    if (style.has(Style::Bold)) out.write(";1");
    if (style.has(Style::Faint)) out.write(";2");
    if (style.has(Style::Italic)) out.write(";3");
    switch (style.underline()) {
        case Style::Underline::None: break;
        case Style::Underline::Single: out.write(";4"); break;
        // Every underline other than none and single is written with the enum's numeric value as
        // the sub-parameter.
        default: out.write(";4:{}", static_cast<unsigned>(style.underline())); break;
    }
    if (style.has(Style::Overline)) out.write(";53");
    if (style.has(Style::Blink)) out.write(";5");
    if (style.has(Style::Inverse)) out.write(";7");
    if (style.has(Style::Invisible)) out.write(";8");
    if (style.has(Style::Strikethrough)) out.write(";9");
    writeColor(out, style.fg, false);
    writeColor(out, style.bg, true);
    out.write("m");
}

// Blinking takes the odd number of each pair. Block, and any value the switch does not list,
// reaches the final return and gives 1 or 2.
unsigned decscusrNumber(CursorStyle shape, bool blinking) {
    switch (shape) {
        case CursorStyle::Bar: return blinking ? 5 : 6;
        case CursorStyle::Underline: return blinking ? 3 : 4;
        case CursorStyle::Block: break;
    }
    return blinking ? 1 : 2;
}

}  // namespace

std::expected<std::string_view, Error> DecrqssReply::encode(DecrqssSetting setting, TerminalState& terminal,
                                                            Buffer& buffer) {
    // The prefix is written last, once it is known whether a value follows.
    constexpr std::size_t kPrefix = 5;
    FixedWriter out{buffer.data() + kPrefix, kCapacity - kPrefix};
    switch (setting) {
        case DecrqssSetting::None: break;
        case DecrqssSetting::Sgr: writeSgr(out, terminal.screen().cursor.style); break;
        case DecrqssSetting::Decscusr:
            out.write("{} q", decscusrNumber(terminal.active().cursorStyle, terminal.modes.get(mode::cursorBlinking)));
            break;
        case DecrqssSetting::Decstbm:
            // The region is stored zero-based and the reply is one-based, so rows 0 to 23 give
            // 1;24r.
            out.write("{};{}r", terminal.scrollRegion.top + 1, terminal.scrollRegion.bottom + 1);
            break;
        case DecrqssSetting::Decslrm:
            // Without the left and right margins mode the setting has no value, and the reply
            // takes the 0 prefix.
            if (terminal.modes.get(mode::leftRightMargins))
                out.write("{};{}s", terminal.scrollRegion.left + 1, terminal.scrollRegion.right + 1);
            break;
    }
    // Taken before the terminator is written, so it reflects only the value.
    const bool hasValue = out.length > 0;
    out.write("\x1b\\");
    if (out.overflow) return std::unexpected(Error::NoSpaceLeft);
    std::memcpy(buffer.data(), hasValue ? "\x1bP1$r" : "\x1bP0$r", kPrefix);
    const std::size_t length = kPrefix + out.length;
    // length is at most kCapacity, so at worst the NUL lands in the extra byte of Buffer.
    buffer[length] = '\0';
    return std::string_view(buffer.data(), length);
}

}  // namespace vessa
