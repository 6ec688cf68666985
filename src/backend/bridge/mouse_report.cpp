/*
 * Parses one SGR mouse report into a MouseReport: parse checks the introducer and final byte,
 * splits the body into three fields, reads each with parse_number under its own bound, then
 * classifies the code. Any text that does not fit exactly yields no report.
 */
#include "backend/bridge/mouse_report.h"

#include <limits>

#include "text/lossy_utf8.h"

namespace wendlow::backend::bridge {
namespace {

constexpr std::string_view kIntroducer = "\x1b[<";

// An unsigned decimal number with an optional leading "+", no larger than `max`.
std::optional<std::uint32_t> parse_number(std::string_view field, std::uint32_t max) {
    if (field.starts_with('+')) field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps value at most max * 10 + 9, so it cannot overflow 32
        // bits for the bounds used here.
        if (value > max) return std::nullopt;
    }
    return value;
}

std::optional<MouseReport::Button> button_of(std::uint32_t low_bits) {
    switch (low_bits) {
        case 0:
            return MouseReport::Button::Left;
        case 1:
            return MouseReport::Button::Middle;
        case 2:
            return MouseReport::Button::Right;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<MouseReport> MouseReport::parse(std::string_view text) {
    if (text.size() < 4 || !text.starts_with(kIntroducer)) return std::nullopt;
    const char final_byte = text.back();
    if (final_byte != 'M' && final_byte != 'm') return std::nullopt;
    std::string_view body = text.substr(kIntroducer.size(), text.size() - kIntroducer.size() - 1);
    if (!text::is_valid_utf8(body)) return std::nullopt;

    std::string_view fields[3];
    // The first two fields must end at a ';' and the last may hold none, so two or four fields are
    // refused.
    for (int i = 0; i < 3; ++i) {
        const std::size_t separator = body.find(';');
        if (i < 2) {
            if (separator == std::string_view::npos) return std::nullopt;
            fields[i] = body.substr(0, separator);
            body.remove_prefix(separator + 1);
        } else {
            if (separator != std::string_view::npos) return std::nullopt;
            fields[i] = body;
        }
    }
    const auto b = parse_number(fields[0], std::numeric_limits<std::uint8_t>::max());
    const auto x = parse_number(fields[1], std::numeric_limits<std::uint16_t>::max());
    const auto y = parse_number(fields[2], std::numeric_limits<std::uint16_t>::max());
    // Zero coordinates are refused, so the subtractions below cannot underflow.
    if (!b || !x || !y || *x < 1 || *y < 1) return std::nullopt;

    MouseReport report;
    // Bits 2–4 of b; for example b = 28 gives 28 / 4 = 7.
    report.modifiers = static_cast<std::uint8_t>((*b / 4) % 8);
    report.column = static_cast<std::uint16_t>(*x - 1);
    report.row = static_cast<std::uint16_t>(*y - 1);

    // 227 clears those same modifier bits: b = 43 gives modifiers 2 and code 35, a motion.
    const std::uint32_t code = *b & 227;
    const bool press = final_byte == 'M';
    if (code == 35 && press) {
        report.kind = Kind::Motion;
    } else if (code >= 64 && code <= 67 && press) {
        // Relies on WheelUp through WheelRight being consecutive: code 66 gives WheelUp + 2, which
        // is WheelLeft.
        report.kind = static_cast<Kind>(static_cast<std::uint32_t>(Kind::WheelUp) + (code - 64));
    } else if (code <= 2 || (code >= 32 && code <= 34 && press)) {
        report.kind = code >= 32 ? Kind::Drag : press ? Kind::Press : Kind::Release;
        const auto button = button_of(code & 3);
        if (!button) return std::nullopt;
        report.button = *button;
    } else {
        return std::nullopt;
    }
    return report;
}

}  // namespace wendlow::backend::bridge
