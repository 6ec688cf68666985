#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "font/cell_metrics.h"
#include "font/font_atlas.h"
#include "font/font_collection.h"
#include "font/glyph_constraint.h"
#include "os/errors.h"
#include "raster/allocator.h"

namespace vessa::font {

// What the renderer asks of every glyph it draws.
struct RenderOptions {
    CellMetrics grid_metrics;
    GlyphConstraint constraint;
    std::optional<std::uint8_t> cell_count;  // cells of the glyph's cell (2 for a wide character); absent is 1
    std::uint8_t constraint_width = 1;       // cells the constraint may use at this position
    bool thicken = false;
    std::uint8_t thicken_strength = 255;
};

// A glyph's bitmap in an atlas. Offsets are from the cell's left edge to the bitmap's, and from the cell's
// bottom edge up to the bitmap's top edge; a glyph of zero width or height is not drawn.
struct Glyph {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t offset_x = 0;
    std::int32_t offset_y = 0;
    std::uint32_t atlas_x = 0;
    std::uint32_t atlas_y = 0;
    friend bool operator==(const Glyph&, const Glyph&) = default;
};

// A glyph and which atlas holds it: the BGRA atlas when `color`, else the grayscale one.
struct RenderedGlyph {
    Glyph glyph;
    bool color = false;
    friend bool operator==(const RenderedGlyph&, const RenderedGlyph&) = default;
};

// The glyph cache's key: the face, the glyph (a sprite's code point) and the options that change the bitmap,
// packed into 64 bits. The metrics and the constraint are left out: a grid has one set of metrics, and the
// renderer derives the constraint from the code point.
std::uint64_t glyphCacheKey(FontIndex index, std::uint32_t glyph, const RenderOptions& options);

struct GlyphCacheKeyHash {
    std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(key * 0x9E3779B97F4A7C15ull); }
};

// Rasterizes one glyph of the collection (a font glyph, or for a sprite index the sprite of the code point)
// and packs it into `atlas`. The face is loaded when still deferred. Errors: IndexOutOfBounds, load errors,
// InvalidAtlasFormat when the glyph's colour depth is not the atlas's, AtlasFull (nothing reserved),
// OutOfMemory, and the errors of sprite drawing. Runs under the grid's write lock.
std::expected<Glyph, Error> renderFaceGlyph(FontCollection& collection, const CellMetrics& metrics,
                                            raster::Allocator& allocator, FontAtlas& atlas, FontIndex index,
                                            std::uint32_t glyph, const RenderOptions& options);

}  // namespace vessa::font
