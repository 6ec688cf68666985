#include "font/grid/shared_grid.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <utility>

#include "font/grid/svg_glyph_client.h"

namespace vessa::font {

SharedGrid::SharedGrid(CodepointResolver resolver, FontAtlas grayscale, FontAtlas color, SvgGlyphClient* svg)
    : atlas_grayscale(std::move(grayscale)), atlas_color(std::move(color)), resolver(std::move(resolver)), svg(svg) {
    static std::atomic<std::uint64_t> next_id{1};
    id = next_id.fetch_add(1, std::memory_order_relaxed);
    // Room for 128 answers before the first rehash.
    codepoints.reserve(128);
    glyphs.reserve(256);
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

namespace {

// The face's colour decision; a glyph id beyond 16 bits is never a colour glyph.
std::expected<bool, Error> isColor(FontCollection& collection, FontIndex index, std::uint32_t glyph) {
    if (index.special()) return false;
    if (index.position() >= collection.size(index.style())) return std::unexpected(Error::IndexOutOfBounds);
    auto face = collection.getFace(index);
    if (!face) return std::unexpected(face.error());
    return glyph <= 0xFFFF && (*face)->isColorGlyph(static_cast<std::uint16_t>(glyph));
}

}  // namespace

std::expected<RenderedGlyph, Error> SharedGrid::renderGlyph(raster::Allocator& allocator, FontIndex index,
                                                            std::uint32_t glyph, const RenderOptions& options) {
    const std::uint64_t key = glyphCacheKey(index, glyph, options);
    {
        std::shared_lock reading(lock);
        if (auto found = glyphs.find(key); found != glyphs.end() && found->second) return *found->second;
    }
    std::unique_lock writing(lock);
    while (true) {
        auto [entry, inserted] = [&]() -> std::pair<decltype(glyphs)::iterator, bool> {
            try {
                return glyphs.try_emplace(key);
            } catch (const std::bad_alloc&) {
                return {glyphs.end(), false};
            }
        }();
        if (entry == glyphs.end()) return std::unexpected(Error::OutOfMemory);
        // Another thread may have rendered it while no lock was held.
        if (entry->second) return *entry->second;
        if (inserted) break;
        // Another thread is drawing this glyph through the SVG helper: wait for that one glyph (its end wakes
        // us), unless this thread is being stopped or may wait no longer.
        if (RenderCancel* cancel = RenderCancel::current(); cancel != nullptr && cancel->cancelled())
            return std::unexpected(Error::Canceled);
        HelperWaitBudget* budget = HelperWaitBudget::current();
        if (budget != nullptr && budget->spent()) {
            budget->noteProvisional({});
            // Its outline when one was drawn before, else nothing for this frame.
            if (auto earlier = provisional.find(key); earlier != provisional.end()) return earlier->second;
            return RenderedGlyph{Glyph{}, true};
        }
        const auto waitFrom = std::chrono::steady_clock::now();
        std::chrono::nanoseconds wait = std::chrono::milliseconds(50);
        if (budget != nullptr) wait = std::min(wait, budget->left());
        rendered.wait_for(writing, wait);
        if (budget != nullptr) budget->charge(std::chrono::steady_clock::now() - waitFrom);
    }

    // The entry is ours until it is filled or erased; the lock may be released in between, so it is looked up
    // again by key.
    const auto finish = [&](std::expected<RenderedGlyph, Error> result) {
        if (auto entry = glyphs.find(key); entry != glyphs.end()) {
            if (result) entry->second = *result;
            else glyphs.erase(entry);
        }
        rendered.notify_all();
        return result;
    };
    // A render into the atlas, which is doubled once when full.
    const auto intoAtlas = [&](FontAtlas& atlas, auto&& render) -> std::expected<Glyph, Error> {
        auto result = render();
        if (!result && result.error() == Error::AtlasFull) {
            if (atlas.size() >= kMaxAtlasSize) return std::unexpected(Error::AtlasFull);
            if (auto grown = atlas.grow(std::min(atlas.size() * 2, kMaxAtlasSize)); !grown)
                return std::unexpected(grown.error());
            result = render();
        }
        return result;
    };

    auto color = isColor(resolver.collection, index, glyph);
    if (!color) return finish(std::unexpected(color.error()));
    FontAtlas& atlas = *color ? atlas_color : atlas_grayscale;
    RenderOptions used = options;
    if (*color) used.constraint = kEmojiConstraint;

    // The glyph's outline for now, under the lock.
    const auto provisionally = [&](std::chrono::nanoseconds retry) -> std::expected<RenderedGlyph, Error> {
        if (HelperWaitBudget* budget = HelperWaitBudget::current()) budget->noteProvisional(retry);
        // Not cached: the entry goes, so that the next call asks again (a waiter takes the lock only after
        // this returns). The outline drawn the first time serves every call until then.
        glyphs.erase(key);
        rendered.notify_all();
        if (auto earlier = provisional.find(key); earlier != provisional.end()) return earlier->second;
        auto outline = intoAtlas(atlas, [&] {
            return renderFaceGlyph(resolver.collection, metrics, allocator, atlas, index, glyph, used);
        });
        if (!outline) return std::unexpected(outline.error());
        const RenderedGlyph drawn{*outline, true};
        try {
            provisional.emplace(key, drawn);
        } catch (const std::bad_alloc&) {
            // Drawn again next time: only the atlas space of one glyph.
        }
        return drawn;
    };

    if (*color && svg != nullptr) {
        auto plan = prepareSvgGlyph(resolver.collection, *svg, metrics, index, glyph, used);
        if (!plan) return finish(std::unexpected(plan.error()));
        if (plan->kind == SvgGlyphPlan::Kind::provisional) return provisionally(plan->retry);
        if (plan->kind == SvgGlyphPlan::Kind::helper) {
            // The helper's round trip runs without the lock: however long it takes, every other glyph of the
            // grid can be looked up and rendered meanwhile.
            writing.unlock();
            const std::chrono::nanoseconds asked = svg->now();
            const SvgGlyphDrawing drawing = drawSvgGlyph(*svg, *plan->job);
            if (HelperWaitBudget* budget = HelperWaitBudget::current())
                budget->charge(std::max(svg->now() - asked, std::chrono::nanoseconds{0}));
            writing.lock();
            if (drawing.kind == SvgGlyphDrawing::Kind::canceled) return finish(std::unexpected(Error::Canceled));
            // The helper finishes it meanwhile: a later frame takes its answer.
            if (drawing.kind == SvgGlyphDrawing::Kind::pending) return provisionally({});
            noteSvgGlyphDrawing(*svg, *plan->job, drawing);
            provisional.erase(key);
            if (drawing.kind != SvgGlyphDrawing::Kind::fallback) {
                auto stored = intoAtlas(atlas, [&] { return storeSvgGlyph(atlas, drawing); });
                if (!stored) return finish(std::unexpected(stored.error()));
                return finish(RenderedGlyph{*stored, true});
            }
        } else {
            provisional.erase(key);
        }
    }
    auto result = intoAtlas(atlas, [&] {
        return renderFaceGlyph(resolver.collection, metrics, allocator, atlas, index, glyph, used);
    });
    if (!result) return finish(std::unexpected(result.error()));
    return finish(RenderedGlyph{*result, *color});
}

std::expected<std::optional<RenderedGlyph>, Error> SharedGrid::renderCodepoint(raster::Allocator& allocator,
                                                                               std::uint32_t codepoint,
                                                                               const RenderOptions& options) {
    auto index = getIndex(codepoint, FontStyle::regular, Presentation::text);
    if (!index) return std::unexpected(index.error());
    if (!*index) return std::optional<RenderedGlyph>{};
    const FontIndex found = **index;
    if (found.special()) return std::unexpected(Error::SpecialHasNoFace);
    std::optional<std::uint32_t> glyph;
    bool loaded = false;
    {
        std::shared_lock reading(lock);
        const CollectionEntry* entry = std::as_const(resolver.collection).entry(found);
        if (entry == nullptr) return std::unexpected(Error::IndexOutOfBounds);
        // getIndex loaded the face under the write lock, so here it is only read.
        if (entry->face) {
            loaded = true;
            glyph = entry->face->font().glyphForCharacter(static_cast<char32_t>(codepoint));
        }
    }
    if (!loaded) {
        std::unique_lock writing(lock);
        auto face = resolver.collection.getFace(found);
        if (!face) return std::unexpected(face.error());
        glyph = (*face)->font().glyphForCharacter(static_cast<char32_t>(codepoint));
    }
    if (!glyph) return std::optional<RenderedGlyph>{};
    auto rendered = renderGlyph(allocator, found, *glyph, options);
    if (!rendered) return std::unexpected(rendered.error());
    return std::optional<RenderedGlyph>{*rendered};
}

}  // namespace vessa::font
