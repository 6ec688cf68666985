#include "renderer/cell_colors.h"

namespace vessa {

namespace {

Rgb rgbOf(std::uint32_t payload) {
    return Rgb{static_cast<std::uint8_t>(payload), static_cast<std::uint8_t>(payload >> 8),
               static_cast<std::uint8_t>(payload >> 16)};
}

}  // namespace

Rgb foregroundColor(const Style& style, const std::array<Rgb, 256>& palette, Rgb defaultForeground,
                    const std::optional<BoldColor>& boldColor) {
    const bool bold = style.has(Style::Bold);
    const std::optional<Rgb> boldRgb =
        bold && boldColor && boldColor->kind == BoldColor::Kind::Color ? std::optional(boldColor->color) : std::nullopt;
    switch (style.fg.tag) {
    case StyleColor::Tag::None: return boldRgb.value_or(defaultForeground);
    case StyleColor::Tag::Palette: {
        auto index = static_cast<std::uint8_t>(style.fg.payload);
        if (bold && boldColor && index < 8) index = static_cast<std::uint8_t>(index + 8);
        return palette[index];
    }
    case StyleColor::Tag::Rgb: {
        const Rgb own = rgbOf(style.fg.payload);
        return boldRgb && own == defaultForeground ? *boldRgb : own;
    }
    }
    return defaultForeground;
}

std::optional<Rgb> backgroundColor(Cell cell, StyleColor styleBackground, const std::array<Rgb, 256>& palette) {
    switch (cell.contentTag()) {
    case Cell::ContentTag::BgPalette: return palette[cell.bgPalette()];
    case Cell::ContentTag::BgRgb: return rgbOf(cell.bgRgb());
    default: break;
    }
    switch (styleBackground.tag) {
    case StyleColor::Tag::Palette: return palette[static_cast<std::uint8_t>(styleBackground.payload)];
    case StyleColor::Tag::Rgb: return rgbOf(styleBackground.payload);
    case StyleColor::Tag::None: break;
    }
    return std::nullopt;
}

}  // namespace vessa
