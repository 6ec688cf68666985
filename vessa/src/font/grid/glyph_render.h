#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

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

// A colour glyph of a font's SVG table: gathered under the grid's write lock, drawn by the helper without
// the lock, and packed into the atlas under the lock again.
struct SvgGlyphJob {
    FontIndex index;
    std::uint64_t font = 0;  // the font's key for its account with the client
    std::uint16_t glyph = 0;
    std::vector<std::uint8_t> document;  // a copy: the round trip runs without the lock that guards the face
    // Why the document is not sent, when it is refused before it is copied (one document may serve thousands
    // of glyphs, and each job would copy all of it).
    std::string document_refusal;
    std::uint64_t document_key = 0;
    double units_per_em = 0.0;
    // Font units to glyph pixels (y upwards) with the synthetic italic's shear; the synthetic bold's width.
    double x_scale = 0.0, y_scale = 0.0, shear = 0.0;
    std::optional<double> synthetic_bold;
    // The outline's box, sheared and widened like the outline; absent for a glyph without one.
    std::optional<GlyphBox> outline_box;
    CellMetrics metrics;
    RenderOptions options;
    std::string family;  // for the log
    // What the font may still be charged: a glyph that needs two requests stops after the first when that
    // spent it.
    std::chrono::nanoseconds helper_time_left{0};
};

// What becomes of a colour glyph of an SVG font: drawn from its outline for good (no document, a bitmap font,
// a font the client gave up), from its outline for now (the client rests, or the frame has waited on the
// helper as long as it may), or by the helper.
struct SvgGlyphPlan {
    enum class Kind { outline, provisional, helper };
    Kind kind = Kind::outline;
    std::optional<SvgGlyphJob> job;  // helper
    std::chrono::nanoseconds retry{0};  // provisional: when asking again makes sense
};

// The helper's answer for a job, ready for the atlas.
struct SvgGlyphDrawing {
    enum class Kind {
        drawn,     // `pixels` fills width × height at the offsets
        empty,     // nothing to draw (a box too small): the all-zero glyph
        fallback,  // draw the outline instead; `error` says why, `helper_failed` when the helper crashed or hung
        canceled,  // the renderer thread is stopping: nothing is known, nothing is kept
        pending,   // the helper still draws it (the machine starved it): shown by its outline for now
    };
    Kind kind = Kind::fallback;
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0, height = 0;
    std::int32_t offset_x = 0, offset_y = 0;
    std::string error;
    bool helper_failed = false;
    std::chrono::nanoseconds charged_time{0};  // what the requests are charged to the font
};

class SvgGlyphClient;

// Under the write lock: how a glyph is drawn, with the job when the helper draws it from its SVG document;
// the calling thread's HelperWaitBudget, once spent, makes it provisional. IndexOutOfBounds and load errors
// as renderFaceGlyph.
std::expected<SvgGlyphPlan, Error> prepareSvgGlyph(FontCollection& collection, SvgGlyphClient& client,
                                                   const CellMetrics& metrics, FontIndex index, std::uint32_t glyph,
                                                   const RenderOptions& options);
// Without the lock: the glyph through the helper, in the box of its outline (a glyph without one takes the box
// its document paints).
SvgGlyphDrawing drawSvgGlyph(SvgGlyphClient& client, const SvgGlyphJob& job);
// Under the lock again: the drawn canvas into the colour atlas (AtlasFull with nothing reserved).
std::expected<Glyph, Error> storeSvgGlyph(FontAtlas& atlas, const SvgGlyphDrawing& drawing);
// Under the lock again, for every drawing but a canceled or pending one: charges the font the requests, logs its
// first fallback and counts the helper's failures; a font this gives up is counted by the client, which logs a
// rest.
void noteSvgGlyphDrawing(SvgGlyphClient& client, const SvgGlyphJob& job, const SvgGlyphDrawing& drawing);

// Rasterizes one glyph of the collection (a font glyph, or for a sprite index the sprite of the code point)
// and packs it into `atlas`. The face is loaded when still deferred. Errors: IndexOutOfBounds, load errors,
// InvalidAtlasFormat when the glyph's colour depth is not the atlas's, AtlasFull (nothing reserved),
// OutOfMemory, and the errors of sprite drawing. An SVG colour glyph is drawn here from its outline's
// coverage in white: its document is drawn by the helper (prepareSvgGlyph). Runs under the grid's write lock.
std::expected<Glyph, Error> renderFaceGlyph(FontCollection& collection, const CellMetrics& metrics,
                                            raster::Allocator& allocator, FontAtlas& atlas, FontIndex index,
                                            std::uint32_t glyph, const RenderOptions& options);

}  // namespace vessa::font
