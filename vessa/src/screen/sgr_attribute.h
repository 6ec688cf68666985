#pragma once

#include <cstdint>
#include <span>

#include "screen/style.h"

namespace vessa {

// One parsed attribute of a CSI ... m sequence. The parser produces one per step over the
// parameters; the screen applies each to its cursor style.
struct SgrAttribute {
    enum class Tag : std::uint8_t {
        Unset,
        Unknown,
        Bold,
        ResetBold,
        Italic,
        ResetItalic,
        Faint,
        Underline,
        UnderlineColor,      // rgb
        Underline256Color,   // palette
        ResetUnderlineColor,
        Overline,
        ResetOverline,
        Blink,
        ResetBlink,
        Inverse,
        ResetInverse,
        Invisible,
        ResetInvisible,
        Strikethrough,
        ResetStrikethrough,
        DirectColorFg,       // rgb
        DirectColorBg,       // rgb
        Fg8,                 // palette
        Bg8,
        BrightFg8,
        BrightBg8,
        Fg256,
        Bg256,
        ResetFg,
        ResetBg,
    };

    struct Rgb {
        std::uint8_t r = 0;
        std::uint8_t g = 0;
        std::uint8_t b = 0;
    };

    Tag tag = Tag::Unset;
    // For Unknown: every parameter of the command, and those from the unrecognised one on.
    std::span<const std::uint16_t> full;
    std::span<const std::uint16_t> partial;
    union {
        std::uint8_t palette;
        Rgb rgb;
        Style::Underline underline;
    };

    constexpr SgrAttribute() : palette(0) {}
    static constexpr SgrAttribute of(Tag tag) {
        SgrAttribute attribute;
        attribute.tag = tag;
        return attribute;
    }
    static constexpr SgrAttribute ofPalette(Tag tag, std::uint8_t index) {
        SgrAttribute attribute = of(tag);
        attribute.palette = index;
        return attribute;
    }
    static constexpr SgrAttribute ofRgb(Tag tag, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        SgrAttribute attribute = of(tag);
        attribute.rgb = {r, g, b};
        return attribute;
    }
    static constexpr SgrAttribute ofUnderline(Style::Underline kind) {
        SgrAttribute attribute = of(Tag::Underline);
        attribute.underline = kind;
        return attribute;
    }
};

}  // namespace vessa
