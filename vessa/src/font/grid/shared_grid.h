#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "font/cell_metrics.h"
#include "font/font_atlas.h"
#include "font/grid/codepoint_resolver.h"
#include "font/grid/glyph_render.h"
#include "os/errors.h"

namespace vessa::font {

// A question to the resolver: an absent presentation and each presentation are three different keys.
struct CodepointKey {
    std::uint32_t codepoint = 0;
    FontStyle style = FontStyle::regular;
    std::optional<Presentation> presentation;
    friend bool operator==(const CodepointKey&, const CodepointKey&) = default;
};

struct CodepointKeyHash {
    std::size_t operator()(const CodepointKey& key) const {
        const std::uint64_t packed = (std::uint64_t{key.codepoint} << 8) | (std::uint64_t{static_cast<std::uint8_t>(key.style)} << 2) |
                                     (key.presentation ? 2u + static_cast<unsigned>(*key.presentation) : 0u);
        return static_cast<std::size_t>(packed * 0x9E3779B97F4A7C15ull);
    }
};

// The faces of one font configuration at one size, shared by every surface that asks for it: the resolver with
// its collection, the answers cache, the two glyph atlases and the cell metrics, behind one readers-writer
// lock (shared for cache hits, exclusive for resolution and face loading). A thread that holds the lock never
// takes the grid set's lock.
class SvgGlyphClient;

class SharedGrid {
  public:
    // `svg` draws the colour glyphs of SVG fonts; without one they are drawn from their outlines.
    SharedGrid(CodepointResolver resolver, FontAtlas grayscale, FontAtlas color, SvgGlyphClient* svg = nullptr);

    // The face for a code point in a style and presentation, cached; a face the resolver found is loaded
    // before it is returned. IndexOutOfBounds or a load error leave nothing cached, so the next call asks again.
    std::expected<std::optional<FontIndex>, Error> getIndex(std::uint32_t codepoint, FontStyle style,
                                                            std::optional<Presentation> presentation);
    // Whether the face has the code point, in the presentation when one is given; false for special indexes.
    bool hasCodepoint(FontIndex index, std::uint32_t codepoint, std::optional<Presentation> presentation);

    // The atlas place of a glyph (a sprite's code point for a sprite index), rendered on first use and cached
    // for every surface of the grid. A hit only reads under the shared lock and allocates nothing. Colour
    // glyphs go to the BGRA atlas under the emoji constraint. A full atlas is doubled once, up to
    // kMaxAtlasSize; a failure leaves no cache entry and no bitmap behind. An SVG glyph is drawn by the
    // helper with the lock released, so other threads keep drawing meanwhile; a thread that asks for the same
    // glyph waits for that one render. Canceled when the calling thread's RenderCancel is (nothing is kept).
    // While the helper may not be asked (the client rests, or the thread's HelperWaitBudget is spent) an SVG
    // glyph is drawn from its outline provisionally: kept apart from the cache, so that a later call asks the
    // helper for it, and reused until then, so that frames that show it add nothing to the atlas.
    std::expected<RenderedGlyph, Error> renderGlyph(raster::Allocator& allocator, FontIndex index, std::uint32_t glyph,
                                                    const RenderOptions& options);
    // A single code point of the regular style as text, without shaping; nothing when no face has a glyph for
    // it, SpecialHasNoFace when only a sprite draws it.
    std::expected<std::optional<RenderedGlyph>, Error> renderCodepoint(raster::Allocator& allocator,
                                                                       std::uint32_t codepoint,
                                                                       const RenderOptions& options);

    // Printed text decides how many glyphs are rendered: past this size an atlas would outgrow memory and the
    // renderer's texture limit, so a glyph that does not fit then fails with AtlasFull.
    static constexpr std::uint32_t kMaxAtlasSize = 8192;

    std::unordered_map<CodepointKey, std::optional<FontIndex>, CodepointKeyHash> codepoints;
    // Absent only while the writer that inserted it renders the glyph; `rendered` tells waiters it is done.
    std::unordered_map<std::uint64_t, std::optional<RenderedGlyph>, GlyphCacheKeyHash> glyphs;
    // SVG glyphs drawn from their outlines for now, by the cache's key; an entry goes once the glyph is drawn.
    std::unordered_map<std::uint64_t, RenderedGlyph, GlyphCacheKeyHash> provisional;
    FontAtlas atlas_grayscale;
    FontAtlas atlas_color;
    CodepointResolver resolver;
    CellMetrics metrics;
    std::shared_mutex lock;
    std::condition_variable_any rendered;
    SvgGlyphClient* svg = nullptr;
    // Unique for the life of the process, unlike the grid's address, so that a cache keyed by grid (the
    // shaper's fonts) never takes a new grid at a freed one's address for the old one.
    std::uint64_t id;
    // Set by the first renderer that found no face for the password cursor's lock: a prompt lasts many
    // frames, and the grid's faces never change, so once is all there is to say.
    std::atomic<bool> lockCursorMissingLogged{false};
};

}  // namespace vessa::font
