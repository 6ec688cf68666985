#include "font/grid/shared_grid.h"

#include <mutex>
#include <new>

namespace vessa::font {

SharedGrid::SharedGrid(CodepointResolver resolver, FontAtlas grayscale, FontAtlas color)
    : atlas_grayscale(std::move(grayscale)), atlas_color(std::move(color)), resolver(std::move(resolver)) {
    // Room for 128 answers before the first rehash.
    codepoints.reserve(128);
}

std::expected<std::optional<FontIndex>, Error> SharedGrid::getIndex(std::uint32_t codepoint, FontStyle style,
                                                                    std::optional<Presentation> presentation) {
    const CodepointKey key{codepoint, style, presentation};
    {
        std::shared_lock reading(lock);
        if (auto found = codepoints.find(key); found != codepoints.end()) return found->second;
    }
    std::unique_lock writing(lock);
    // Another thread may have answered while no lock was held.
    if (auto found = codepoints.find(key); found != codepoints.end()) return found->second;

    const std::optional<FontIndex> value = resolver.getIndex(codepoint, style, presentation);
    if (value && !value->special()) {
        FontCollection& collection = resolver.collection;
        if (value->position() >= collection.size(value->style())) return std::unexpected(Error::IndexOutOfBounds);
        // Load now, under the write lock, so that shaping and rendering later only read the face.
        if (auto face = collection.getFace(*value); !face) return std::unexpected(face.error());
    }
    try {
        codepoints.emplace(key, value);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return value;
}

bool SharedGrid::hasCodepoint(FontIndex index, std::uint32_t codepoint, std::optional<Presentation> presentation) {
    std::shared_lock reading(lock);
    const FontCollection& collection = resolver.collection;
    if (index.special() || index.position() >= collection.size(index.style())) return false;
    const CollectionEntry& entry = collection.faces(index.style())[index.position()];
    const PresentationMode mode = presentation ? PresentationMode{PresentationMode::Kind::explicit_, *presentation}
                                               : PresentationMode::any();
    return font::hasCodepoint(collection, entry, codepoint, mode);
}

}  // namespace vessa::font
