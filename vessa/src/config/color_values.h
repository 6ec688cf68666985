#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "os/errors.h"
#include "color/rgb.h"

namespace vessa {

// A colour, or the foreground or background of the cell it is drawn over.
struct ColorOrCell {
    enum class Kind : std::uint8_t { Color, CellForeground, CellBackground };
    Kind kind = Kind::Color;
    Rgb color;  // Color

    static std::expected<ColorOrCell, Error> parse(std::optional<std::string_view> text);
    friend bool operator==(ColorOrCell, ColorOrCell) = default;
};

// The colour of bold text: a colour, or the bright palette variant of the text's colour.
struct BoldColor {
    enum class Kind : std::uint8_t { Color, Bright };
    Kind kind = Kind::Color;
    Rgb color;  // Color

    static std::expected<BoldColor, Error> parse(std::optional<std::string_view> text);
    friend bool operator==(BoldColor, BoldColor) = default;
};

// The 256 palette colours and the mask of entries the user set.
struct Palette {
    std::array<Rgb, 256> colors = defaultColors();
    std::array<std::uint64_t, 4> userSet{};

    static std::array<Rgb, 256> defaultColors();
    bool isUserSet(std::uint8_t index) const { return (userSet[index / 64] >> (index % 64)) & 1u; }

    // One "index=colour" assignment; other entries are untouched. An index above 255 or an
    // out-of-range colour number is Overflow; every other failure is InvalidValue.
    Error parseEntry(std::optional<std::string_view> text);
    friend bool operator==(const Palette&, const Palette&) = default;
};

// At most 64 comma-separated colours.
struct ColorList {
    static constexpr std::size_t kMaxColors = 64;
    std::vector<Rgb> colors;

    static std::expected<ColorList, Error> parse(std::optional<std::string_view> text);
    friend bool operator==(const ColorList&, const ColorList&) = default;
};

}  // namespace vessa
