#pragma once

#include <cstdint>

#include "font/sprite/canvas.h"

namespace vessa::font {

// Decorations and cursors, addressed by code points above the Unicode range.
enum class Sprite : std::uint32_t {
    underline = 0x200000,
    underline_double,
    underline_dotted,
    underline_dashed,
    underline_curly,
    strikethrough,
    overline,
    cursor_rect,
    cursor_hollow_rect,
    cursor_bar,
    cursor_underline,
};
inline constexpr std::uint32_t kFirstSprite = 0x200000;
inline constexpr std::uint32_t kLastSprite = 0x20000A;

// The draw function of a decoration or cursor code point (U+200000 to U+20000A), else nullptr.
DrawFunction decorationDrawFunction(std::uint32_t codepoint);

}  // namespace vessa::font
