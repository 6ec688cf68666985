#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "screen/sgr_attribute.h"

namespace vessa {

// Walks the parameters of one CSI ... m and yields its attributes in order. ':' joins
// sub-parameters to the number before them (38:2::r:g:b); malformed and unsupported forms
// become Unknown attributes and parsing goes on after them.
struct SgrParser {
    std::span<const std::uint16_t> params;
    std::uint32_t params_sep = 0;  // bit i: parameter i was followed by ':'
    std::size_t index = 0;

    std::optional<SgrAttribute> next();

    // Folds all the attributes into `style` in one pass when every parameter has one of the common
    // forms (no ':', a known number, colours with all their parameters) and returns how many
    // attributes that was, as next() would yield them (at least one). Otherwise returns 0 and leaves
    // `style` as it was: the parameters then take next(). Always inlined, so that the style stays
    // in registers in the caller.
    std::size_t foldCommon(Style& style) const;

  private:
    bool colon(std::size_t i) const { return i < params.size() && ((params_sep >> i) & 1u) != 0; }
    // The index just past the colon group that starts at i.
    std::size_t groupEnd(std::size_t i) const;
    SgrAttribute unknown(std::size_t first, std::size_t end) const;
    std::optional<SgrAttribute> color(std::size_t i, std::uint16_t p);
    std::optional<SgrAttribute> directColor(std::size_t i, std::uint16_t p);
};

[[gnu::always_inline]] inline std::size_t SgrParser::foldCommon(Style& out) const {
    static_assert(sizeof(StyleColor) == sizeof(std::uint64_t));
    if (params_sep != 0 || index != 0) return 0;
    const std::size_t n = params.size();
    if (n == 0) {
        out = Style{};
        return 1;
    }
    // The colours as the eight bytes they are stored in (tag, reserved bytes, payload), kept in
    // registers until the end.
    const auto bits = [](const StyleColor& color) { return std::bit_cast<std::uint64_t>(color); };
    const auto palette = [](std::uint16_t index) -> std::uint64_t {
        return static_cast<std::uint64_t>(StyleColor::Tag::Palette) | std::uint64_t{index & 0xFFu} << 32;
    };
    std::uint64_t fg = bits(out.fg);
    std::uint64_t bg = bits(out.bg);
    std::uint64_t underlineColor = bits(out.underlineColor);
    std::uint16_t flags = out.flags;
    std::uint16_t reserved = out.reserved;
    const auto setFlags = [&](std::uint16_t mask, bool on) {
        flags = static_cast<std::uint16_t>(on ? (flags | mask) : (flags & ~mask));
    };
    const auto setUnderline = [&](Style::Underline kind) {
        flags = static_cast<std::uint16_t>((flags & ~Style::kUnderlineMask) | (static_cast<unsigned>(kind) << 8));
    };
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++count) {
        const std::uint16_t p = params[i];
        ++i;
        switch (p) {
            case 0:
                fg = bg = underlineColor = 0;
                flags = reserved = 0;
                continue;
            case 1: setFlags(Style::Bold, true); continue;
            case 2: setFlags(Style::Faint, true); continue;
            case 3: setFlags(Style::Italic, true); continue;
            case 4: setUnderline(Style::Underline::Single); continue;
            case 5:
            case 6: setFlags(Style::Blink, true); continue;
            case 7: setFlags(Style::Inverse, true); continue;
            case 8: setFlags(Style::Invisible, true); continue;
            case 9: setFlags(Style::Strikethrough, true); continue;
            case 21: setUnderline(Style::Underline::Double); continue;
            case 22: setFlags(Style::Bold | Style::Faint, false); continue;
            case 23: setFlags(Style::Italic, false); continue;
            case 24: setUnderline(Style::Underline::None); continue;
            case 25: setFlags(Style::Blink, false); continue;
            case 27: setFlags(Style::Inverse, false); continue;
            case 28: setFlags(Style::Invisible, false); continue;
            case 29: setFlags(Style::Strikethrough, false); continue;
            case 39: fg = 0; continue;
            case 49: bg = 0; continue;
            case 53: setFlags(Style::Overline, true); continue;
            case 55: setFlags(Style::Overline, false); continue;
            case 59: underlineColor = 0; continue;
            case 38:
            case 48:
            case 58: {
                // i is past the 38: the kind, then the index or the three components.
                std::uint64_t color;
                if (i < n && params[i] == 5 && n - i >= 2) {
                    color = palette(params[i + 1]);
                    i += 2;
                } else if (i < n && params[i] == 2 && n - i >= 4) {
                    const std::uint32_t rgb = (params[i + 1] & 0xFFu) | (params[i + 2] & 0xFFu) << 8 |
                                              (params[i + 3] & 0xFFu) << 16;
                    color = static_cast<std::uint64_t>(StyleColor::Tag::Rgb) | std::uint64_t{rgb} << 32;
                    i += 4;
                } else {
                    return 0;
                }
                (p == 38 ? fg : p == 48 ? bg : underlineColor) = color;
                continue;
            }
            default: break;
        }
        if (p >= 30 && p <= 37) {
            fg = palette(p - 30);
        } else if (p >= 40 && p <= 47) {
            bg = palette(p - 40);
        } else if (p >= 90 && p <= 97) {
            fg = palette(p - 82);
        } else if (p >= 100 && p <= 107) {
            bg = palette(p - 92);
        } else {
            return 0;
        }
    }
    out.fg = std::bit_cast<StyleColor>(fg);
    out.bg = std::bit_cast<StyleColor>(bg);
    out.underlineColor = std::bit_cast<StyleColor>(underlineColor);
    out.flags = flags;
    out.reserved = reserved;
    return count;
}

}  // namespace vessa
