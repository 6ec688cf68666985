#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <unordered_map>

#include "config/codepoint_values.h"
#include "config/font_values.h"
#include "font/font_collection.h"
#include "font/font_discovery.h"
#include "font/sprite/sprite_face.h"
#include "os/errors.h"

namespace vessa::font {

struct FontDescriptorHash {
    std::size_t operator()(const FontDescriptor& descriptor) const { return descriptor.hash(); }
};

// Decides which face draws a code point: a font-codepoint-map face, the sprite face, a face of the style's
// list, a fallback face found on demand (appended to the regular list), or the first regular face with any
// glyph. It keeps no per-code-point cache (the grid does) and takes no lock (the grid's write lock covers it).
class CodepointResolver {
  public:
    CodepointResolver(FontCollection collection, const FontDiscovery* discover, const CodepointFontMap* codepointMap,
                      std::array<bool, kFontStyleCount> styles)
        : collection(std::move(collection)), discover(discover), codepoint_map(codepointMap), styles(styles) {}

    // Never fails: trouble is logged in scope font_codepoint_resolver and the next step runs.
    std::optional<FontIndex> getIndex(std::uint32_t codepoint, FontStyle style,
                                      std::optional<Presentation> presentation);
    // The face of the last font-codepoint-map entry that covers the code point, if its font has it.
    std::expected<std::optional<FontIndex>, Error> codepointOverride(std::uint32_t codepoint);

    FontCollection collection;
    const FontDiscovery* discover = nullptr;     // absent: never looks for new fonts
    const CodepointFontMap* codepoint_map = nullptr;
    std::unordered_map<FontDescriptor, std::optional<FontIndex>, FontDescriptorHash> descriptor_cache;
    std::optional<SpriteFace> sprite;
    std::array<bool, kFontStyleCount> styles{true, true, true, true};

  private:
    std::optional<FontIndex> fallbackSearch(std::uint32_t codepoint, PresentationMode mode);
    std::optional<FontIndex> firstWithCodepoint(FontStyle style, std::uint32_t codepoint, PresentationMode mode) const;
};

}  // namespace vessa::font
