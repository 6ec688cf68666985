/*
 * Decides how each cell's glyph is fitted into the grid and turns rendered glyphs into text
 * vertices. Inclusive range tables sort code points into symbols and graphics elements.
 * glyphConstraintFor tries a per-code-point entry first, then the icon entry for the icon ranges,
 * then a shrink rule for any other symbol. constraintWidth looks at neighbouring cells to let a
 * narrow symbol take two cells. CellBuilder's methods render through the shared grid with those
 * options and append one vertex per visible glyph to the text list of row y, kept at index y + 1.
 */
#include "renderer/glyph_placement.h"

#include <array>
#include <optional>

#include "font/font_collection.h"
#include "font/grid/shared_grid.h"
#include "font/shaper/shaper.h"

namespace vessa {

namespace {

using Size = GlyphConstraint::Size;
using Align = GlyphConstraint::Align;
using Height = GlyphConstraint::Height;
using Pads = std::array<double, 4>;      // top, left, right, bottom
using Relative = std::array<double, 4>;  // width, height, x, y

// An inclusive span of code points: both first and last belong to it.
struct Range {
    std::uint32_t first;
    std::uint32_t last;
};

// Linear scan with both ends inclusive. The tables may overlap one another (0xE0B0 lies in both
// the symbol and the graphics tables), so each table is asked on its own.
constexpr bool inRanges(std::uint32_t cp, std::span<const Range> ranges) {
    for (const Range& range : ranges) {
        if (cp >= range.first && cp <= range.last) return true;
    }
    return false;
}

// Membership here decides both the shrink rule of glyphConstraintFor and whether a narrow cell may
// spread over the next one; it takes in the private use areas whole.
constexpr Range kSymbolRanges[] = {
    {0x2190, 0x21FF},   {0x2460, 0x24FF},   {0x2600, 0x27BF},     {0xE000, 0xF8FF},   {0x1F100, 0x1F1FF},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

// Graphics elements get NO_MIN_CONTRAST in addGlyph and, in constraintWidth, do not stop a
// following symbol from taking two cells.
constexpr Range kGraphicsRanges[] = {
    {0x2500, 0x259F}, {0xE0B0, 0xE0D7}, {0x1FB00, 0x1FBFF}, {0x1CC00, 0x1CEBF},
};

// The icon and powerline code points of the symbol face; the ones without an entry of their own
// take the icon entry.
constexpr Range kConstrainedRanges[] = {
    {0x23FB, 0x23FE}, {0x2630, 0x2630}, {0x2665, 0x2665}, {0x26A1, 0x26A1}, {0x276C, 0x2771},
    {0x2B58, 0x2B58}, {0xE000, 0xE00A}, {0xE0A0, 0xE0A3}, {0xE0B0, 0xE0C8}, {0xE0CA, 0xE0CA},
    {0xE0CC, 0xE0D2}, {0xE0D4, 0xE0D4}, {0xE0D6, 0xE0D7}, {0xE200, 0xE2A9}, {0xE300, 0xE3E3},
    {0xE5FA, 0xE6B8}, {0xE700, 0xE8EF}, {0xEA60, 0xEA88}, {0xEA8A, 0xEA8C}, {0xEA8F, 0xEAC7},
    {0xEAC9, 0xEAC9}, {0xEACC, 0xEB09}, {0xEB0B, 0xEB4E}, {0xEB50, 0xEC1E}, {0xED00, 0xEFCE},
    {0xF000, 0xF381}, {0xF400, 0xF533}, {0xF0001, 0xF1AF0},
};

// Packs the pads in top, left, right, bottom order and the relative box as width, height, x, y.
// The default box {1, 1, 0, 0} is the full box at its origin, and the ratio defaults to empty.
constexpr GlyphConstraint make(Size size, Align vertical, Align horizontal, std::uint8_t maxWidth, Height height,
                               Pads pads, Relative relative = {1, 1, 0, 0},
                               std::optional<double> ratio = std::nullopt) {
    return GlyphConstraint{
        .padTop = pads[0],
        .padLeft = pads[1],
        .padRight = pads[2],
        .padBottom = pads[3],
        .relativeWidth = relative[0],
        .relativeHeight = relative[1],
        .relativeX = relative[2],
        .relativeY = relative[3],
        .maxXyRatio = ratio,
        .size = size,
        .alignVertical = vertical,
        .alignHorizontal = horizontal,
        .maxConstraintWidth = maxWidth,
        .height = height,
    };
}

// The overlap sets are all negative, with the same 0.005 at top and bottom and sides growing from
// 0.01 (slim) through 0.025 and 0.03 to 0.05 (broad); the inset is positive on all four sides.
constexpr Pads kNoPads{0, 0, 0, 0};
constexpr Pads kWideOverlap{-0.005, -0.03, -0.03, -0.005};
constexpr Pads kOverlap{-0.005, -0.025, -0.025, -0.005};
constexpr Pads kSlimOverlap{-0.005, -0.01, -0.01, -0.005};
constexpr Pads kBroadOverlap{-0.005, -0.05, -0.05, -0.005};
constexpr Pads kInset{0.015, 0.015, 0.015, 0.015};

// Used for code points in kConstrainedRanges that have no case in ownEntry: fitted but capped,
// centred in the first cell, at most two cells wide, at icon height.
constexpr GlyphConstraint kIcon =
    make(Size::FitCapped, Align::Center, Align::CenterFirstCell, 2, Height::Icon, kNoPads);

// Powerline separators are stretched to the cell's height and joined to the cell beside them.
constexpr GlyphConstraint stretch(Align horizontal, std::uint8_t maxWidth, Pads pads,
                                  std::optional<double> ratio = std::nullopt, Relative relative = {1, 1, 0, 0}) {
    // Always vertically centred at cell height. Unlike make, the ratio comes before the relative
    // box, so a caller with a relative box passes std::nullopt for the ratio, as the EE00 entries
    // do.
    return make(Size::Stretch, Align::Center, horizontal, maxWidth, Height::Cell, pads, relative, ratio);
}

// Fit rather than stretch, centred in the first cell, one cell wide and at cell height unless told
// otherwise.
constexpr GlyphConstraint cover(Pads pads, Relative relative, std::uint8_t maxWidth = 1, Height height = Height::Cell) {
    return make(Size::Fit, Align::Center, Align::CenterFirstCell, maxWidth, height, pads, relative);
}

// These entries win over the range tables, even over the icon entry for a code point that is also
// in kConstrainedRanges, as 0xE0B0 is; nullopt sends glyphConstraintFor on to the ranges.
std::optional<GlyphConstraint> ownEntry(std::uint32_t cp) {
    // Shared by the six entries EE00 to EE05, so all of them take the same vertical slice of the
    // box.
    constexpr double kProgressHeight = 0.862669;
    constexpr double kProgressY = 0.0686654;
    switch (cp) {
    case 0x2630: return cover({0.05, 0.05, 0.05, 0.05}, {1, 1, 0, 0}, 1, Height::Icon);
    case 0x276C:
    case 0x276D: return cover({0.15, 0, 0, 0.15}, {0.714286, 0.891061, 0.142857, 0.0349162});
    case 0x276E:
    case 0x276F: return cover({0.15, 0, 0, 0.15}, {0.988571, 0.891061, 0.00571429, 0.0125698});
    case 0x2770:
    case 0x2771: return cover({0.15, 0, 0, 0.15}, {1, 1, 0, 0});
    case 0xE0A0:
    case 0xE0A1:
    case 0xE0A2:
    case 0xE0A3: return make(Size::FitCapped, Align::Center, Align::CenterFirstCell, 2, Height::Cell, kNoPads);
    // In E0B0 to E0B7, each even code point takes kWideOverlap and the odd one after it no pads,
    // with Start and End pairing them by side. The ratio is 0.7 for E0B0 to E0B3, while E0B4 and
    // E0B6 take 0.59 and their odd partners 0.5.
    case 0xE0B0: return stretch(Align::Start, 1, kWideOverlap, 0.7);
    case 0xE0B1: return stretch(Align::Start, 1, kNoPads, 0.7);
    case 0xE0B2: return stretch(Align::End, 1, kWideOverlap, 0.7);
    case 0xE0B3: return stretch(Align::End, 1, kNoPads, 0.7);
    case 0xE0B4: return stretch(Align::Start, 1, kWideOverlap, 0.59);
    case 0xE0B5: return stretch(Align::Start, 1, kNoPads, 0.5);
    case 0xE0B6: return stretch(Align::End, 1, kWideOverlap, 0.59);
    case 0xE0B7: return stretch(Align::End, 1, kNoPads, 0.5);
    case 0xE0B8:
    case 0xE0BC: return stretch(Align::Start, 1, kOverlap);
    case 0xE0B9:
    case 0xE0BD: return stretch(Align::Start, 1, kNoPads);
    case 0xE0BA:
    case 0xE0BE: return stretch(Align::End, 1, kOverlap);
    case 0xE0BB:
    case 0xE0BF: return stretch(Align::End, 1, kNoPads);
    case 0xE0C0:
    // The stretched entries from E0C0 to E0CD may take up to two cells; those before and after
    // take one.
    case 0xE0C8: return stretch(Align::Start, 2, kOverlap);
    case 0xE0C1: return stretch(Align::Start, 2, kNoPads);
    case 0xE0C2:
    case 0xE0CA: return stretch(Align::End, 2, kOverlap);
    case 0xE0C3: return stretch(Align::End, 2, kNoPads);
    // Positive pads on every side, unlike the overlapping neighbours.
    case 0xE0C4: return stretch(Align::Start, 2, kInset, 0.86);
    case 0xE0C5: return stretch(Align::End, 2, kInset, 0.86);
    case 0xE0C6: return stretch(Align::Start, 2, kInset, 0.78);
    case 0xE0C7: return stretch(Align::End, 2, kInset, 0.78);
    case 0xE0CC: return stretch(Align::Start, 2, kSlimOverlap, 0.85);
    case 0xE0CD: return stretch(Align::Start, 2, kNoPads, 0.865);
    case 0xE0CE:
    case 0xE0D0:
    // These keep FitCapped at cell height instead of stretching; only E0CF is centred in the first
    // cell, the others sit at the start.
    case 0xE0D1: return make(Size::FitCapped, Align::Center, Align::Start, 2, Height::Cell, kNoPads);
    case 0xE0CF: return make(Size::FitCapped, Align::Center, Align::CenterFirstCell, 2, Height::Cell, kNoPads);
    case 0xE0D2: return stretch(Align::Start, 1, kSlimOverlap, 0.7);
    case 0xE0D4: return stretch(Align::End, 1, kSlimOverlap, 0.7);
    case 0xE0D6: return stretch(Align::Start, 1, kOverlap, 0.7);
    case 0xE0D7: return stretch(Align::End, 1, kOverlap, 0.7);
    case 0xEE00:
    case 0xEE03:
        return stretch(Align::End, 1, kOverlap, std::nullopt, {0.868117, kProgressHeight, 0.131439, kProgressY});
    case 0xEE01:
    case 0xEE04: return stretch(Align::CenterFirstCell, 1, kBroadOverlap, std::nullopt, {1, kProgressHeight, 0, kProgressY});
    case 0xEE02:
    case 0xEE05:
        return stretch(Align::Start, 1, kOverlap, std::nullopt, {0.868561, kProgressHeight, 0, kProgressY});
    // For example, 0xEE06 spans 0.705942 of the width from x 0.147029, which is centred since 2 ×
    // 0.147029 + 0.705942 = 1, and its y 0.776548 plus height 0.223452 reaches exactly 1.
    case 0xEE06: return cover(kInset, {0.705942, 0.223452, 0.147029, 0.776548});
    case 0xEE07: return cover(kInset, {0.5, 0.749874, 0.5, 0.250126});
    case 0xEE08: return cover(kInset, {0.629909, 0.853548, 0.370091, 0});
    case 0xEE09: return cover(kInset, {1, 0.499748, 0, 0});
    case 0xEE0A: return cover(kInset, {0.629909, 0.853548, 0, 0});
    case 0xEE0B: return cover(kInset, {0.5, 0.749874, 0, 0.250126});
    // F0DC to F0DE are the only entries with no vertical alignment. F0DD and F0DE split the height
    // into 0.00120773 + 0.427536 and 0.571256 + 0.428744, which ends at 1.
    case 0xF0DC: return make(Size::FitCapped, Align::None, Align::CenterFirstCell, 2, Height::Icon, kNoPads);
    case 0xF0DD:
        return make(Size::FitCapped, Align::None, Align::CenterFirstCell, 2, Height::Icon, kNoPads,
                    {1, 0.427536, 0, 0.00120773});
    case 0xF0DE:
        return make(Size::FitCapped, Align::None, Align::CenterFirstCell, 2, Height::Icon, kNoPads,
                    {1, 0.428744, 0, 0.571256});
    // Anything else falls through to the range tables.
    default: return std::nullopt;
    }
}

// An instance of a glyph at its own offsets, grayscale, with no flags.
CellTextVertexIn vertexOf(const font::Glyph& glyph, std::uint16_t x, std::uint16_t y, Rgb color, std::uint8_t alpha) {
    CellTextVertexIn vertex;
    vertex.glyph_pos = {glyph.atlas_x, glyph.atlas_y};
    vertex.glyph_size = {glyph.width, glyph.height};
    // Offsets are narrowed to int16; addGlyph overwrites these bearings to add the shaper offsets.
    vertex.bearings = {static_cast<std::int16_t>(glyph.offset_x), static_cast<std::int16_t>(glyph.offset_y)};
    vertex.grid_pos = {x, y};
    vertex.color = {color.r, color.g, color.b, alpha};
    vertex.atlas = ATLAS_GRAYSCALE;
    return vertex;
}

}  // namespace

bool isSymbolCodepoint(std::uint32_t codepoint) { return inRanges(codepoint, kSymbolRanges); }

bool isGraphicsElement(std::uint32_t codepoint) { return inRanges(codepoint, kGraphicsRanges); }

// Order matters. 0xE0C9 has no case and lies in no constrained range, so it gets
// kSymbolConstraint. 0x23FB is in no symbol range yet still gets the icon entry. 'A' is in no
// table and gets kNoConstraint.
GlyphConstraint glyphConstraintFor(std::uint32_t codepoint) {
    if (auto entry = ownEntry(codepoint)) return *entry;
    if (inRanges(codepoint, kConstrainedRanges)) return kIcon;
    if (isSymbolCodepoint(codepoint)) return kSymbolConstraint;
    return kNoConstraint;
}

// Precondition: x < cells.size(), since cells[x] on a span is not bounds-checked.
std::uint8_t constraintWidth(std::span<const Cell> cells, std::uint16_t x) {
    const Cell cell = cells[x];
    // Checked before the last-column test, so a wide cell at the end of the row still gets 2.
    if (cell.wide() == Cell::Wide::Wide) return 2;
    const std::uint32_t cp = placementCodepoint(cell);
    // A non-symbol keeps one cell, and so does a symbol in the last column, which has no cell to
    // spread into.
    if (!isSymbolCodepoint(cp) || x + 1u >= cells.size()) return 1;
    if (x > 0) {
        const std::uint32_t previous = placementCodepoint(cells[x - 1u]);
        // A plain symbol just before blocks the spread, but a graphics element does not: {E0B0,
        // F001, ' '} at x 1 gives 2, while {F002, F001, ' '} gives 1.
        if (isSymbolCodepoint(previous) && !isGraphicsElement(previous)) return 1;
    }
    const Cell next = cells[x + 1u];
    const std::uint32_t nextCp = placementCodepoint(next);
    // 0 covers empty and background-only cells, since placementCodepoint returns 0 for any content
    // that is not a code point; 0x20 and 0x2002 are the space and the en space. A letter after the
    // symbol, as in {F001, 'b'}, gives 1.
    if (nextCp == 0 || nextCp == 0x20 || nextCp == 0x2002) return 2;
    return 1;
}

std::expected<void, Error> CellBuilder::addGlyph(std::uint16_t x, std::uint16_t y, std::span<const Cell> cells,
                                                 const font::ShapedCell& shaped, font::FontIndex fontIndex, Rgb color,
                                                 std::uint8_t alpha) {
    // The same precondition on x as constraintWidth. The constraint comes from the cell's first
    // code point, not from the shaped glyph index.
    const Cell cell = cells[x];
    const std::uint32_t cp = placementCodepoint(cell);
    font::RenderOptions options{
        .grid_metrics = metrics,
        .constraint = glyphConstraintFor(cp),
        .cell_count = static_cast<std::uint8_t>(cell.wide() == Cell::Wide::Wide ? 2 : 1),
        .constraint_width = constraintWidth(cells, x),
        .thicken = thicken,
        .thicken_strength = thickenStrength,
    };
    // grid and allocator must be set. A render error is returned as it is, and nothing is
    // appended.
    auto rendered = grid->renderGlyph(*allocator, fontIndex, shaped.glyph_index, options);
    if (!rendered) return std::unexpected(rendered.error());
    const font::Glyph& glyph = rendered->glyph;
    // A zero-size glyph, such as a space, counts as success with no vertex.
    if (glyph.width == 0 || glyph.height == 0) return {};
    CellTextVertexIn vertex = vertexOf(glyph, x, y, color, alpha);
    // Shaper offsets are added after rendering, so the atlas position does not depend on them; the
    // tests check that two vertices of one glyph share glyph_pos.
    vertex.bearings = {static_cast<std::int16_t>(glyph.offset_x + shaped.x_offset),
                       static_cast<std::int16_t>(glyph.offset_y + shaped.y_offset)};
    // Colour glyphs go to the colour atlas. bools is set outright here, so any flag that vertexOf
    // left in it is replaced.
    vertex.atlas = rendered->color ? ATLAS_COLOR : ATLAS_GRAYSCALE;
    vertex.bools = isGraphicsElement(cp) ? NO_MIN_CONTRAST : 0;
    // Row y's list sits at index y + 1: a glyph added at y 1 in the tests lands in text[2].
    lists.text.at(y + 1u).push_back(vertex);
    return {};
}

std::expected<void, Error> CellBuilder::addSprite(std::uint32_t sprite, std::uint16_t x, std::uint16_t y, Rgb color,
                                                  std::uint8_t alpha) {
    // No constraint, one cell and no thickening, whatever the builder's own settings are.
    font::RenderOptions options{.grid_metrics = metrics, .constraint = kNoConstraint, .cell_count = 1,
                                .constraint_width = 1, .thicken = false, .thicken_strength = 255};
    auto rendered = grid->renderGlyph(*allocator, font::FontIndex::sprite(), sprite, options);
    if (!rendered) return std::unexpected(rendered.error());
    const font::Glyph& glyph = rendered->glyph;
    // Unlike addGlyph, there is no zero-size check here, so each successful render appends a
    // vertex.
    lists.text.at(y + 1u).push_back(vertexOf(glyph, x, y, color, alpha));
    return {};
}

std::expected<void, Error> CellBuilder::addUnderline(std::uint16_t x, std::uint16_t y, Style::Underline kind, Rgb color,
                                                     std::uint8_t alpha) {
    // None draws the single underline too, so a caller that wants nothing drawn must not call this
    // with None.
    std::uint32_t sprite = kSpriteUnderline;
    switch (kind) {
    case Style::Underline::None:
    case Style::Underline::Single: sprite = kSpriteUnderline; break;
    case Style::Underline::Double: sprite = kSpriteUnderlineDouble; break;
    case Style::Underline::Curly: sprite = kSpriteUnderlineCurly; break;
    case Style::Underline::Dotted: sprite = kSpriteUnderlineDotted; break;
    case Style::Underline::Dashed: sprite = kSpriteUnderlineDashed; break;
    }
    return addSprite(sprite, x, y, color, alpha);
}

}  // namespace vessa
