/*
 * Works out the colours the renderer draws for a cell. foregroundColor chooses the text colour
 * from the style's colour tag and applies the bold rules. backgroundColor lets a background-only
 * cell's own colour win over its style's background. rowExtendsPadding uses backgroundColor on
 * every cell of a row to decide whether the row may extend into the padding. Style payloads pack
 * RGB with red in the lowest byte, and rgbOf unpacks them.
 */
#include "renderer/cell_colors.h"

namespace vessa {

namespace {

// Red comes from the lowest byte, then green, then blue, and the top byte is dropped: 0x030201
// gives Rgb{1, 2, 3}.
Rgb rgbOf(std::uint32_t payload) {
    return Rgb{static_cast<std::uint8_t>(payload), static_cast<std::uint8_t>(payload >> 8),
               static_cast<std::uint8_t>(payload >> 16)};
}

}  // namespace

Rgb foregroundColor(const Style& style, const std::array<Rgb, 256>& palette, Rgb defaultForeground,
                    const std::optional<BoldColor>& boldColor) {
    const bool bold = style.has(Style::Bold);
    // Only a bold-color of kind Color gives an override colour; Bright leaves boldRgb empty but
    // still brightens palette indices below.
    const std::optional<Rgb> boldRgb =
        bold && boldColor && boldColor->kind == BoldColor::Kind::Color ? std::optional(boldColor->color) : std::nullopt;
    switch (style.fg.tag) {
    case StyleColor::Tag::None: return boldRgb.value_or(defaultForeground);
    case StyleColor::Tag::Palette: {
        auto index = static_cast<std::uint8_t>(style.fg.payload);
        // Any bold-color that is set, Bright or Color, moves the eight base palette entries to
        // their bright twins: index 3 becomes 11, while 12 stays 12.
        if (bold && boldColor && index < 8) index = static_cast<std::uint8_t>(index + 8);
        return palette[index];
    }
    case StyleColor::Tag::Rgb: {
        const Rgb own = rgbOf(style.fg.payload);
        // An explicit RGB equal to the default foreground counts as the default, so a bold Color
        // override replaces it.
        return boldRgb && own == defaultForeground ? *boldRgb : own;
    }
    }
    // Reached only for a tag outside the three handled cases.
    return defaultForeground;
}

std::optional<Rgb> backgroundColor(Cell cell, StyleColor styleBackground, const std::array<Rgb, 256>& palette) {
    switch (cell.contentTag()) {
    // A cell that holds only a background colour ignores its style's background.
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

bool rowExtendsPadding(Row row, std::span<const Cell> cells, std::span<const Style> styles, Rgb defaultBackground,
                       const std::array<Rgb, 256>& palette) {
    if (row.semanticPrompt() != Row::SemanticPrompt::None) return false;
    for (std::size_t x = 0; x < cells.size(); ++x) {
        const Cell cell = cells[x];
        if (cell.contentTag() == Cell::ContentTag::BgPalette || cell.contentTag() == Cell::ContentTag::BgRgb) {
            // A background cell painted exactly the default colour counts as bare padding, so the
            // row does not extend.
            if (backgroundColor(cell, {}, palette) == defaultBackground) return false;
            continue;
        }
        const std::uint32_t cp = cell.codepoint();
        const bool powerline = (cp >= 0xE0B0 && cp <= 0xE0C8) || cp == 0xE0CA || (cp >= 0xE0CC && cp <= 0xE0D2) ||
                               cp == 0xE0D4;
        // Style id 0 means the cell has no style and so no background of its own.
        if (powerline || cell.styleId() == 0) return false;
        // An empty Cell is passed so only the style's background is looked up; styles must have at
        // least as many entries as cells.
        const std::optional<Rgb> background = backgroundColor(Cell{}, styles[x].bg, palette);
        if (!background || *background == defaultBackground) return false;
    }
    return true;
}

}  // namespace vessa
