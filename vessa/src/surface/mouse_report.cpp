/*
 * Turns one mouse event into the byte report an application asked for, and hands that report to
 * the surface's output. encodeMouseReport first drops events the tracking mode filters out. It
 * also drops presses and motion outside the surface unless a followed drag is under way, and skips
 * motion that stays in the last reported cell. It then builds a code from button, modifiers and
 * motion and writes it in one of five formats through a ReportBuffer, which fails as a whole on
 * overflow. Surface::reportMouseEvent takes mode and format from the terminal flags, or uses
 * normal mode with SGR when forced, and queues the result. mouseShiftCapture weighs the
 * configuration against the application's request.
 */
#include "surface/mouse_report.h"

#include <cmath>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "os/log.h"
#include "surface/surface.h"
#include "surface/surface_size.h"

namespace vessa {

namespace {

constexpr LogScope kMouseReportLog{"surface"};
constexpr LogScope kMouseEncodeLog{"mouse_encode"};

// The report's bytes so far; a report that does not fit is not sent at all.
class ReportBuffer {
  public:
    bool append(std::string_view text) {
        // Checked against the room left in the fixed report storage, so a partial append never
        // happens; the failure is recorded so a chain of && appends can be checked once with
        // failed().
        if (text.size() > report_.data.size() - report_.len) return overflow();
        for (char c : text) report_.data[report_.len++] = static_cast<std::byte>(c);
        return true;
    }
    bool appendByte(std::uint32_t value) {
        // Keeps only the low eight bits; the X10 branch bounds coordinates to 33 + 222 = 255
        // before calling it.
        const char byte = static_cast<char>(value);
        return append(std::string_view(&byte, 1));
    }
    bool appendUtf8(std::uint32_t value) {
        char bytes[4];
        std::size_t n = 0;
        // UTF-8 length selection: one byte below 0x80, two below 0x800, three below 0x10000, else
        // four. Example: column 100 gives 133, written as 0xC2 0x85.
        if (value < 0x80) {
            bytes[n++] = static_cast<char>(value);
        } else if (value < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | (value >> 6));
            bytes[n++] = static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            bytes[n++] = static_cast<char>(0xE0 | (value >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (value & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xF0 | (value >> 18));
            bytes[n++] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (value & 0x3F));
        }
        return append(std::string_view(bytes, n));
    }
    template <typename... Args>
    bool appendFormatted(fmt::format_string<Args...> format, Args&&... args) {
        char text[64];
        // format_to_n returns the full formatted length even when it writes only the first 64
        // bytes, so a larger size means a cut text and counts as overflow.
        const auto result = fmt::format_to_n(text, sizeof text, format, std::forward<Args>(args)...);
        if (result.size > sizeof text) return overflow();
        return append(std::string_view(text, result.size));
    }
    bool failed() const { return failed_; }
    const io_message::WriteSmall& report() const { return report_; }

  private:
    bool overflow() {
        failed_ = true;
        return false;
    }
    io_message::WriteSmall report_;
    bool failed_ = false;
};

// A pixel offset as the pixel format writes it: the nearest whole pixel, halves away from zero. None when the
// value has no decimal form of reasonable length (infinite, NaN or absurdly far away).
std::optional<std::int64_t> reportPixel(double value) {
    const double rounded = std::round(value);
    // Written as a negated less-than so NaN, which compares false, is rejected together with
    // infinities and magnitudes of 1e15 or more before the integer cast.
    if (!(std::fabs(rounded) < 1e15)) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

// True means the event must not be reported in this tracking mode.
bool filteredByMode(MouseEvent mode, const MouseReportEvent& event) {
    switch (mode) {
    case MouseEvent::None:
        return true;
    // X10 mode keeps only presses of left, middle and right; wheel buttons, releases and motion
    // are dropped.
    case MouseEvent::X10:
        return event.action != MouseAction::press ||
               !(event.button == MouseButton::left || event.button == MouseButton::middle ||
                 event.button == MouseButton::right);
    // Normal mode keeps presses and releases of any button but no motion.
    case MouseEvent::Normal:
        return event.action == MouseAction::motion;
    // Button mode drops only events without a button, such as plain motion.
    case MouseEvent::Button:
        return !event.button.has_value();
    case MouseEvent::Any:
        return false;
    }
    // Reached only for a mode value outside the enumeration; such an event is dropped.
    return true;
}

// Edges are inclusive: a point exactly at screenWidth or screenHeight is inside, and the tests
// expect it on the last column and row.
bool outsideSurface(const MouseReportEvent& event, const SurfaceSize& size) {
    return event.x < 0.0f || event.y < 0.0f || event.x > static_cast<float>(size.screenWidth) ||
           event.y > static_cast<float>(size.screenHeight);
}

bool sgrFamily(MouseFormat format) { return format == MouseFormat::Sgr || format == MouseFormat::SgrPixels; }

}  // namespace

// Left, middle and right map to 0, 1 and 2; four to seven map to 64 through 67; eight and nine map
// to 128 and 129.
std::optional<std::uint8_t> mouseButtonCode(MouseButton button) {
    switch (button) {
    case MouseButton::left:
        return 0;
    case MouseButton::right:
        return 2;
    case MouseButton::middle:
        return 1;
    case MouseButton::four:
        return 64;
    case MouseButton::five:
        return 65;
    case MouseButton::six:
        return 66;
    case MouseButton::seven:
        return 67;
    case MouseButton::eight:
        return 128;
    case MouseButton::nine:
        return 129;
    case MouseButton::unknown:
    case MouseButton::ten:
        break;
    }
    return std::nullopt;
}

std::optional<io_message::WriteSmall> encodeMouseReport(MouseEvent mode, MouseFormat format,
                                                        const MouseReportEvent& event, const SurfaceSize& size,
                                                        MouseState& mouse) {
    if (filteredByMode(mode, event)) return std::nullopt;
    // Outside the surface only a drag the application follows (button or any mode) still reports; a release
    // always does, so the application sees the end of every press.
    if (event.action != MouseAction::release && outsideSurface(event, size)) {
        // A drag needs a mode that reports motion and a button already held in mouse; the event's
        // own button does not count.
        const bool dragging = (mode == MouseEvent::Button || mode == MouseEvent::Any) && mouse.anyButtonPressed();
        if (!dragging) return std::nullopt;
    }

    const SurfacePoint grid =
        convertPoint(size, {.space = SurfacePoint::Space::surface, .x = event.x, .y = event.y}, SurfacePoint::Space::grid);
    const MouseCell cell{grid.column, grid.row};
    // Deduplication is per cell; SgrPixels reports pixel positions, so every motion is sent there,
    // even within one cell.
    if (event.action == MouseAction::motion && format != MouseFormat::SgrPixels && mouse.lastReportedCell == cell) {
        return std::nullopt;
    }
    // Set before the button and format checks below, so an event later rejected for an unknown
    // button or an X10 overflow still becomes the last reported cell.
    mouse.lastReportedCell = cell;

    // Code 3 stands for no button: motion without one and, outside the SGR formats, every release;
    // SGR keeps the button code and marks releases with the final 'm' instead.
    std::uint32_t code = 3;
    if (event.button.has_value() && (event.action != MouseAction::release || sgrFamily(format))) {
        const auto buttonCode = mouseButtonCode(*event.button);
        // Buttons without a code drop the whole event.
        if (!buttonCode) return std::nullopt;
        code = *buttonCode;
    }
    // Modifiers are left out in X10 tracking mode. Example: shift, alt and control on a left press
    // give 0 + 4 + 8 + 16 = 28.
    if (mode != MouseEvent::X10) {
        if ((event.mods & mouse_mods::shift) != 0) code += 4;
        if ((event.mods & mouse_mods::alt) != 0) code += 8;
        if ((event.mods & mouse_mods::control) != 0) code += 16;
    }
    // Motion adds 32, so motion with no button reports 3 + 32 = 35.
    if (event.action == MouseAction::motion) code += 32;

    ReportBuffer out;
    const char final = event.action == MouseAction::release ? 'm' : 'M';
    switch (format) {
    case MouseFormat::X10:
        // Each coordinate travels as the single byte 33 + cell, so 222 is the largest cell that
        // fits in 255.
        if (cell.column > 222 || cell.row > 222) {
            kMouseEncodeLog.info("X10 mouse format can only encode X/Y up to 223");
            return std::nullopt;
        }
        // The code byte is offset by 32 and coordinates by 33; a left press at cell (0, 0) gives
        // ESC [ M 0x20 0x21 0x21.
        out.append("\x1b[M") && out.appendByte(32 + code) && out.appendByte(33 + cell.column) &&
            out.appendByte(33 + cell.row);
        break;
    case MouseFormat::Utf8:
        // Same layout as X10, but coordinates are UTF-8 encoded, so cells past 222 still fit.
        out.append("\x1b[M") && out.appendByte(32 + code) && out.appendUtf8(33 + cell.column) &&
            out.appendUtf8(33 + cell.row);
        break;
    case MouseFormat::Sgr:
        // Decimal 1-based coordinates, with 'm' ending a release and 'M' anything else; a right
        // release at cell (4, 2) is ESC [ < 2;5;3 m.
        out.appendFormatted("\x1b[<{};{};{}{}", code, cell.column + 1, cell.row + 1, final);
        break;
    case MouseFormat::Urxvt:
        // Adds 32 as X10 does but writes decimals and always ends in 'M'; a release (code 3) is
        // sent as 35.
        out.appendFormatted("\x1b[{};{};{}M", 32 + code, cell.column + 1, cell.row + 1);
        break;
    case MouseFormat::SgrPixels: {
        // Measured from the grid's corner, not the surface's, so the padding gives negative
        // values: x 14.5 with padding 4 rounds 10.5 to 11.
        const auto x = reportPixel(static_cast<double>(event.x) - size.paddingLeft);
        const auto y = reportPixel(static_cast<double>(event.y) - size.paddingTop);
        if (!x || !y) {
            kMouseReportLog.warning("failed to encode mouse event err={}", Error::NoSpaceLeft);
            return std::nullopt;
        }
        out.appendFormatted("\x1b[<{};{};{}{}", code, *x, *y, final);
        break;
    }
    }
    // The chains above stop at the first failed append; this single check drops the partial
    // report.
    if (out.failed()) {
        kMouseReportLog.warning("failed to encode mouse event err={}", Error::NoSpaceLeft);
        return std::nullopt;
    }
    return out.report();
}

bool Surface::mouseShiftCapture(bool lock) {
    // always and never decide alone; false_ and true_ only serve as the default when the
    // application has made no request.
    switch (config.mouse_shift_capture) {
    case config::MouseShiftCapture::always:
        return true;
    case config::MouseShiftCapture::never:
        return false;
    case config::MouseShiftCapture::false_:
    case config::MouseShiftCapture::true_:
        break;
    }
    // Deferred, so a caller that already holds terminalMutex passes lock false and the mutex is
    // not taken twice.
    std::unique_lock guard(terminalMutex, std::defer_lock);
    if (lock) guard.lock();
    const std::uint8_t request = terminal->flags.mouseShiftCapture();
    if (lock) guard.unlock();
    // Flag value 2 forces capture and 1 forbids it; any other value falls back to the configured
    // default.
    if (request == 2) return true;
    if (request == 1) return false;
    return config.mouse_shift_capture == config::MouseShiftCapture::true_;
}

void Surface::reportMouseEvent(std::optional<MouseButton> button, MouseAction action, std::uint16_t mods, bool force,
                               float x, float y) {
    MouseEvent mode = MouseEvent::Normal;
    MouseFormat format = MouseFormat::Sgr;
    // A forced report ignores the application's flags.
    if (!force) {
        const std::uint8_t event = terminal->flags.mouseEvent();
        const std::uint8_t encoding = terminal->flags.mouseFormat();
        // Out-of-range flag values fall back: an unknown mode reports nothing, and an unknown
        // format uses X10.
        mode = event <= 4 ? static_cast<MouseEvent>(event) : MouseEvent::None;
        format = encoding <= 4 ? static_cast<MouseFormat>(encoding) : MouseFormat::X10;
    }
    auto report = encodeMouseReport(mode, format, {button, action, mods, x, y}, size, mouse);
    // Callers hold terminalMutex, hence TerminalLock::held; the flag reads above rely on the same
    // lock.
    if (report) queueIo(*report, TerminalLock::held);
}

}  // namespace vessa
