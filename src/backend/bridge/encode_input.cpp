/*
 * Turns one chunk of terminal input into a message payload. MouseReport::parse decides whether the
 * chunk is a mouse report: wheel-up and wheel-down reports go to encode_scroll, other reports to
 * encode_mouse, and anything else becomes an Input message carrying the chunk as a length-prefixed
 * byte string.
 */
#include "backend/bridge/encode_input.h"

#include "backend/bridge/compact_encoding.h"
#include "backend/bridge/mouse_report.h"

namespace wendlow::backend::bridge {
namespace {

enum Tag : std::uint8_t { kInput = 1, kScroll = 6, kMouse = 16 };

std::string encode_scroll(const MouseReport& report) {
    // Only wheel kinds reach here, so anything but WheelUp is WheelDown and gets direction 1.
    const std::uint32_t direction = report.kind == MouseReport::Kind::WheelUp ? 0 : 1;
    return CompactWriter()
        .unsigned_integer(kScroll)
        .byte(0)
        .unsigned_integer(direction)
        .byte(1)
        .byte(1)  // the column is always present
        .unsigned_integer(report.column)
        .byte(1)  // and so is the row
        .unsigned_integer(report.row)
        .byte(report.modifiers)
        .take();
}

std::string encode_mouse(const MouseReport& report) {
    CompactWriter writer;
    writer.unsigned_integer(kMouse).byte(static_cast<std::uint8_t>(report.kind));
    // Only these three kinds carry a button byte; other kinds go straight on to the fixed fields
    // that follow.
    const bool has_button = report.kind == MouseReport::Kind::Press ||
                            report.kind == MouseReport::Kind::Release ||
                            report.kind == MouseReport::Kind::Drag;
    if (has_button) writer.byte(static_cast<std::uint8_t>(report.button));
    return writer.byte(0)
        .unsigned_integer(report.column)
        .unsigned_integer(report.row)
        .byte(0)
        .byte(report.modifiers)
        .unsigned_integer(1)
        .take();
}

}  // namespace

std::expected<std::string, std::string> encode_input(std::string_view chunk) {
    const auto report = MouseReport::parse(chunk);
    if (!report) return CompactWriter().unsigned_integer(kInput).bytes(chunk).take();
    if (report->kind == MouseReport::Kind::WheelUp || report->kind == MouseReport::Kind::WheelDown) {
        return encode_scroll(*report);
    }
    return encode_mouse(*report);
}

}  // namespace wendlow::backend::bridge
