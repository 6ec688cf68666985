#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "font/cell_metrics.h"
#include "font/font_atlas.h"
#include "font/grid/codepoint_resolver.h"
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
class SharedGrid {
  public:
    SharedGrid(CodepointResolver resolver, FontAtlas grayscale, FontAtlas color);

    // The face for a code point in a style and presentation, cached; a face the resolver found is loaded
    // before it is returned. IndexOutOfBounds or a load error leave nothing cached, so the next call asks again.
    std::expected<std::optional<FontIndex>, Error> getIndex(std::uint32_t codepoint, FontStyle style,
                                                            std::optional<Presentation> presentation);
    // Whether the face has the code point, in the presentation when one is given; false for special indexes.
    bool hasCodepoint(FontIndex index, std::uint32_t codepoint, std::optional<Presentation> presentation);

    std::unordered_map<CodepointKey, std::optional<FontIndex>, CodepointKeyHash> codepoints;
    FontAtlas atlas_grayscale;
    FontAtlas atlas_color;
    CodepointResolver resolver;
    CellMetrics metrics;
    std::shared_mutex lock;
};

}  // namespace vessa::font
