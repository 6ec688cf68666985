// What setting or resetting a mode does beyond its bit.
#include <iterator>

#include <fmt/format.h>

#include "terminal/terminal_state.h"

namespace vessa {
namespace {

// One mouse event mode is held at a time. Setting stores this event, and resetting any of them
// stores None, even if another event mode was the one set.
void setMouseEvent(TerminalFlags& flags, MouseEvent event, bool value) {
    flags.setMouseEvent(static_cast<std::uint8_t>(value ? event : MouseEvent::None));
}

// Likewise, a reset of any format goes back to X10.
void setMouseFormat(TerminalFlags& flags, MouseFormat format, bool value) {
    flags.setMouseFormat(static_cast<std::uint8_t>(value ? format : MouseFormat::X10));
}

void writeInBandSizeReport(ModeResponder& responder) {
    // Nothing is written when the responder has no size to report.
    const std::optional<SizeInfo> size = responder.size();
    if (!size) return;
    // The longest report is far shorter than the buffer; one that would not fit is dropped.
    fmt::basic_memory_buffer<char, 127> buffer;
    SizeReport::encode(std::back_inserter(buffer), SizeReportStyle::InBand, *size);
    // The buffer can grow past its inline 127 bytes, so the length is checked here rather than
    // relied on.
    if (buffer.size() >= 127) return;
    const std::size_t length = buffer.size();
    // The NUL goes after the report but outside the length passed on.
    buffer.push_back('\0');
    responder.write({buffer.data(), length});
}

}  // namespace

std::expected<void, Error> TerminalState::setMode(ModeResponder& responder, ModeTag tag, bool value) {
    // The bit is stored before the effects, so every call below sees the new value; ANSI modes
    // have no effects here.
    modes.set(tag, value);
    if (tag.isAnsi()) return {};
    switch (tag.value) {
        case mode::columns132.value: return set132ColumnMode(*memory_, value);
        // Both setting and resetting origin mode move the cursor home, after the bit has changed.
        case mode::origin.value: setCursorPos(1, 1); break;
        case mode::mouseX10.value: setMouseEvent(flags, MouseEvent::X10, value); break;
        case mode::mouseNormal.value: setMouseEvent(flags, MouseEvent::Normal, value); break;
        case mode::mouseButton.value: setMouseEvent(flags, MouseEvent::Button, value); break;
        case mode::mouseAny.value: setMouseEvent(flags, MouseEvent::Any, value); break;
        case mode::mouseFormatUtf8.value: setMouseFormat(flags, MouseFormat::Utf8, value); break;
        case mode::mouseFormatSgr.value: setMouseFormat(flags, MouseFormat::Sgr, value); break;
        case mode::mouseFormatUrxvt.value: setMouseFormat(flags, MouseFormat::Urxvt, value); break;
        case mode::mouseFormatSgrPixels.value: setMouseFormat(flags, MouseFormat::SgrPixels, value); break;
        case mode::altScreenLegacy.value: return switchAlternateScreen(AltScreenMode::Mode47, value);
        case mode::altScreen.value: return switchAlternateScreen(AltScreenMode::Mode1047, value);
        case mode::altScreenSaveCursor.value: return switchAlternateScreen(AltScreenMode::Mode1049, value);
        case mode::saveCursorMode.value:
            if (value) {
                saveCursor();
            } else {
                restoreCursor();
            }
            break;
        case mode::leftRightMargins.value:
            // Resetting the margins mode widens the region back to every column; setting it keeps
            // the current margins.
            if (!value) {
                scrollRegion.left = 0;
                scrollRegion.right = static_cast<std::uint16_t>(cols - 1);
            }
            break;
        case mode::statusReports.value:
            // A reply is sent only when the mode is set, and the status report flag chooses which
            // one.
            if (value) {
                // String literals carry the NUL the responder expects after the bytes.
                if (flags.has(TerminalFlags::kStatusReportState)) {
                    responder.write("\x1b[?999;1n");
                } else {
                    responder.write("\x1b[?999;2n");
                }
            }
            break;
        case mode::inBandSizeReports.value:
            // One report goes out when the mode is set; resetting sends nothing.
            if (value) writeInBandSizeReport(responder);
            break;
        default: break;
    }
    return {};
}

}  // namespace vessa
