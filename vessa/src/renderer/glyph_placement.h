#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "font/cell_metrics.h"
#include "os/errors.h"
#include "renderer/cell_lists.h"
#include "renderer/shader_records.h"
#include "screen/cell.h"
#include "color/rgb.h"
#include "screen/style.h"
#include "terminal/glyph_constraint.h"

namespace vessa::raster {
class Allocator;
}

namespace vessa::font {
class SharedGrid;
struct ShapedCell;
struct FontIndex;
}  // namespace vessa::font

namespace vessa {

// Code points drawn as icons or symbols, which may spread over a following blank cell.
bool isSymbolCodepoint(std::uint32_t codepoint);
// Box drawing, block elements, powerline and legacy computing: they join their neighbours, so the
// minimum-contrast rule never changes their colour and they never block a symbol beside them.
bool isGraphicsElement(std::uint32_t codepoint);

// How the glyph of a cell whose first code point is `codepoint` is fitted into its cells.
GlyphConstraint glyphConstraintFor(std::uint32_t codepoint);
inline constexpr GlyphConstraint kNoConstraint{};
inline constexpr GlyphConstraint kSymbolConstraint{.size = GlyphConstraint::Size::Shrink};

// How many cells the glyph of cell x may use: 2 for a wide cell, and for a narrow symbol that has
// a blank cell after it and no plain symbol before it.
std::uint8_t constraintWidth(std::span<const Cell> cells, std::uint16_t x);

// The code point by which a cell's glyph is placed: 0 for a background-only cell.
inline std::uint32_t placementCodepoint(Cell cell) {
    return cell.contentTag() == Cell::ContentTag::Codepoint || cell.contentTag() == Cell::ContentTag::CodepointGrapheme
               ? cell.codepoint()
               : 0;
}

// What building the cell lists needs of the fonts, and the lists it builds.
struct CellBuilder {
    font::SharedGrid* grid = nullptr;
    raster::Allocator* allocator = nullptr;
    font::CellMetrics metrics;
    bool thicken = false;
    std::uint8_t thickenStrength = 255;
    CellLists lists;

    // Renders the shaped glyph of cell (x, y) and appends it to row y's text list; a blank glyph
    // appends nothing.
    std::expected<void, Error> addGlyph(std::uint16_t x, std::uint16_t y, std::span<const Cell> cells,
                                        const font::ShapedCell& shaped, font::FontIndex fontIndex, Rgb color,
                                        std::uint8_t alpha);
    // Appends the sprite of an underline kind (not none) at (x, y) to row y's text list.
    std::expected<void, Error> addUnderline(std::uint16_t x, std::uint16_t y, Style::Underline kind, Rgb color,
                                            std::uint8_t alpha);
    // Renders a sprite code point into one cell, unconstrained, and appends it to row y's text list.
    std::expected<void, Error> addSprite(std::uint32_t sprite, std::uint16_t x, std::uint16_t y, Rgb color,
                                         std::uint8_t alpha);
};

// The sprite code points of the decorations.
inline constexpr std::uint32_t kSpriteUnderline = 0x200000;
inline constexpr std::uint32_t kSpriteUnderlineDouble = 0x200001;
inline constexpr std::uint32_t kSpriteUnderlineDotted = 0x200002;
inline constexpr std::uint32_t kSpriteUnderlineDashed = 0x200003;
inline constexpr std::uint32_t kSpriteUnderlineCurly = 0x200004;
inline constexpr std::uint32_t kSpriteStrikethrough = 0x200005;
inline constexpr std::uint32_t kSpriteOverline = 0x200006;

}  // namespace vessa
