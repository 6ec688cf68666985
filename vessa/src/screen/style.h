/*
 * Value types for a cell's look: Style joins three StyleColor values with a flag word that also
 * stores the underline kind, and equality ignores the reserved bytes and any payload bits a
 * colour's tag does not use.
 */
#pragma once

#include <cstdint>

namespace vessa {

// A colour of a style: none, a palette index or a 24-bit RGB value (red in the lowest byte).
struct StyleColor {
    enum class Tag : std::uint8_t { None = 0, Palette = 1, Rgb = 2 };
    Tag tag = Tag::None;
    std::uint8_t reserved[3]{};
    std::uint32_t payload = 0;

    static StyleColor palette(std::uint8_t index) { return {Tag::Palette, {}, index}; }
    static StyleColor rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        // Red is the lowest byte, so rgb(1, 2, 3) stores 0x030201.
        return {Tag::Rgb, {}, std::uint32_t{red} | std::uint32_t{green} << 8 | std::uint32_t{blue} << 16};
    }
    // Only bits the tag uses count: eight for a palette index, 24 for RGB, none for None, so two
    // None colours with different payloads compare equal.
    std::uint32_t maskedPayload() const {
        return tag == Tag::Palette ? (payload & 0xFF) : tag == Tag::Rgb ? (payload & 0xFF'FFFF) : 0;
    }
    bool operator==(const StyleColor& other) const {
        return tag == other.tag && maskedPayload() == other.maskedPayload();
    }
};

// The look of a cell. Stored once per page in the page's style set; id 0 is this default.
struct Style {
    StyleColor fg;
    StyleColor bg;
    StyleColor underlineColor;
    std::uint16_t flags = 0;
    std::uint16_t reserved = 0;

    enum Flag : std::uint16_t {
        Bold = 1 << 0,
        Italic = 1 << 1,
        Faint = 1 << 2,
        Blink = 1 << 3,
        Inverse = 1 << 4,
        Invisible = 1 << 5,
        Strikethrough = 1 << 6,
        Overline = 1 << 7,
    };
    enum class Underline : std::uint8_t { None = 0, Single = 1, Double = 2, Curly = 3, Dotted = 4, Dashed = 5 };
    // Bits 8 to 10 of flags hold the underline kind, clear of the boolean flags in bits 0 to 7;
    // setUnderline(Curly) writes 3 there, giving 0x300.
    static constexpr std::uint16_t kUnderlineMask = 7 << 8;

    Underline underline() const { return static_cast<Underline>((flags >> 8) & 7); }
    void setUnderline(Underline kind) {
        flags = static_cast<std::uint16_t>((flags & ~kUnderlineMask) | (static_cast<unsigned>(kind) << 8));
    }
    bool has(Flag flag) const { return (flags & flag) != 0; }
    void set(Flag flag, bool on) {
        flags = static_cast<std::uint16_t>(on ? (flags | flag) : (flags & ~flag));
    }

    // Goes through eql, so nonzero reserved bytes still count as default.
    bool isDefault() const { return *this == Style{}; }

    bool eql(const Style& other) const {
        return flags == other.flags && fg == other.fg && bg == other.bg && underlineColor == other.underlineColor;
    }
    bool operator==(const Style& other) const { return eql(other); }

    std::uint64_t hash() const;
};

// Three 8-byte colours plus two 16-bit words make 28 bytes with no padding.
static_assert(sizeof(Style) == 28);

}  // namespace vessa
