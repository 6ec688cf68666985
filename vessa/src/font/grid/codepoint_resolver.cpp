/*
 * Picks the face that draws a code point, trying the steps in a fixed order. The steps are a
 * font-codepoint-map override, the sprite face, the requested style's list, then either the
 * regular style (for other styles) or an on-demand fallback search (for regular), and last the
 * first regular face with the glyph in any presentation. Override lookups go through
 * descriptor_cache. Faces found by discovery are appended to the regular list of the owned
 * collection, so later calls find them there directly.
 */
#include "font/grid/codepoint_resolver.h"

#include <array>
#include <new>

#include "os/log.h"
#include "unicode/unicode_props.h"

namespace vessa::font {
namespace {

constexpr LogScope kCodepointResolverLog{"font_codepoint_resolver"};

}  // namespace

// Linear scan of the style's list in order, so the earliest face with the glyph in the given
// presentation mode wins; an empty list gives nullopt.
std::optional<FontIndex> CodepointResolver::firstWithCodepoint(FontStyle style, std::uint32_t codepoint,
                                                               PresentationMode mode) const {
    const auto& faces = collection.faces(style);
    for (std::size_t position = 0; position < faces.size(); ++position) {
        if (hasCodepoint(collection, faces[position], codepoint, mode)) return FontIndex::make(style, position);
    }
    return std::nullopt;
}

std::optional<FontIndex> CodepointResolver::getIndex(std::uint32_t codepoint, FontStyle style,
                                                     std::optional<Presentation> presentation) {
    // A style switched off in `styles` is answered exactly as regular; the `& 3` keeps the lookup
    // inside the four-entry array.
    if (style != FontStyle::regular && !styles[static_cast<std::size_t>(style) & 3]) {
        return getIndex(codepoint, FontStyle::regular, presentation);
    }

    // An override error is only logged; resolution goes on as if no override applied, which is
    // what makes getIndex unable to fail.
    auto override = codepointOverride(codepoint);
    if (!override) {
        kCodepointResolverLog.warning("codepoint override failed codepoint={} err={}", codepoint, override.error());
    } else if (*override) {
        return *override;
    }

    // Sprite code points come after the map, so a map entry can claim one, as the test case for
    // U+2500 shows.
    if (sprite && SpriteFace::drawFunction(codepoint) != nullptr) return FontIndex::sprite();

    // An explicit request binds the presentation; otherwise the code point's Unicode
    // emoji-presentation property picks the default, e.g. U+1F600 defaults to emoji.
    PresentationMode mode;
    if (presentation) {
        mode = {PresentationMode::Kind::explicit_, *presentation};
    } else {
        mode = {PresentationMode::Kind::default_,
                unicode::props(codepoint).emojiPresentation() ? Presentation::emoji : Presentation::text};
    }

    if (auto found = firstWithCodepoint(style, codepoint, mode)) return found;

    // A non-regular style never runs its own fallback search; it re-runs the whole resolution as
    // regular, where found faces join.
    if (style != FontStyle::regular) {
        if (auto found = getIndex(codepoint, FontStyle::regular, presentation)) return found;
    } else if (auto found = fallbackSearch(codepoint, mode)) {
        return found;
    }

    // Last resort with presentation ignored, so an emoji request can still land on a text face;
    // nullopt only when no regular face has the glyph.
    return firstWithCodepoint(FontStyle::regular, codepoint, PresentationMode::any());
}

// Needs both a discovery source and load options (the size comes from them); without either
// nothing is searched.
std::optional<FontIndex> CodepointResolver::fallbackSearch(std::uint32_t codepoint, PresentationMode mode) {
    if (discover == nullptr || !collection.load_options) return std::nullopt;
    FontDescriptor descriptor;
    descriptor.codepoint = codepoint;
    descriptor.size = collection.load_options->size.points;
    auto candidates = discover->discoverFallback(collection, descriptor);
    if (!candidates) return std::nullopt;
    // Candidates are taken in discovery order; each is wrapped in a temporary fallback entry only
    // to test for the glyph before anything is added.
    while (auto candidate = candidates->next()) {
        CollectionEntry entry;
        entry.size_adjustment = 1.0;
        entry.fallback = true;
        entry.deferred.emplace(std::move(*candidate));
        if (!hasCodepoint(collection, entry, codepoint, mode)) continue;

        std::array<char, 256> buffer{};
        auto name = entry.deferred->name(buffer);
        kCodepointResolverLog.info("found codepoint 0x{:X} in fallback face={}", codepoint,
                  name ? *name : std::string_view("<error>"));
        auto index = collection.addDeferred(*entry.deferred,
                                            {FontStyle::regular, SizeAdjustment::ic_width, true});
        // If adding fails (for instance when the regular list is full) the search stops here
        // rather than trying later candidates.
        if (!index) return std::nullopt;
        return *index;
    }
    return std::nullopt;
}

// Returns an empty optional when no map entry applies or its face lacks the glyph, and an error
// only when discovery or loading fails.
std::expected<std::optional<FontIndex>, Error> CodepointResolver::codepointOverride(std::uint32_t codepoint) {
    if (codepoint_map == nullptr) return std::optional<FontIndex>{};
    const auto& ranges = codepoint_map->ranges;
    std::size_t found = ranges.size();
    // Scans from the last range backwards so a later map entry overrides an earlier one; e.g. with
    // U+0048 then U+0040-U+0050, 'H' takes the second.
    for (std::size_t i = ranges.size(); i-- > 0;) {
        if (ranges[i].start <= codepoint && codepoint <= ranges[i].end) {
            found = i;
            break;
        }
    }
    // A range without a matching request is treated as no override.
    if (found == ranges.size() || found >= codepoint_map->requests.size()) return std::optional<FontIndex>{};
    const FontDescriptor& descriptor = codepoint_map->requests[found];

    // Even a mapped face must actually have the glyph (any presentation); otherwise the override
    // is silently skipped.
    auto usable = [&](FontIndex index) -> std::optional<FontIndex> {
        const CollectionEntry* entry = collection.entry(index);
        if (entry == nullptr || !hasCodepoint(collection, *entry, codepoint, PresentationMode::any())) {
            return std::nullopt;
        }
        return index;
    };

    // A cached nullopt means the family was not found before, so no second lookup or warning
    // happens. Only found and not-found results are stored; an error return leaves the cache
    // untouched.
    if (auto cached = descriptor_cache.find(descriptor); cached != descriptor_cache.end()) {
        if (!cached->second) return std::optional<FontIndex>{};
        return usable(*cached->second);
    }
    if (discover == nullptr) return std::optional<FontIndex>{};

    auto candidates = discover->discover(descriptor);
    if (!candidates) return std::unexpected(candidates.error());
    auto candidate = candidates->next();
    // Allocation failures while logging, caching or adding are turned into an OutOfMemory error
    // instead of propagating.
    try {
        if (!candidate) {
            kCodepointResolverLog.warning("font lookup for codepoint map failed codepoint={} err=FontNotFound", codepoint);
            descriptor_cache.emplace(descriptor, std::nullopt);
            return std::optional<FontIndex>{};
        }
        if (!collection.load_options) return std::unexpected(Error::DeferredLoadingUnavailable);
        auto index = collection.addDeferred(*candidate, {FontStyle::regular, SizeAdjustment::ic_width, false});
        if (!index) return std::unexpected(index.error());
        descriptor_cache.emplace(descriptor, *index);
        return usable(*index);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

}  // namespace vessa::font
