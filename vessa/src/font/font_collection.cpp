/*
 * Holds the faces a grid draws with, in one list per style. add and addDeferred check capacity,
 * build a CollectionEntry and hand it to append, which returns the FontIndex of the new position.
 * getFace resolves an index through entry, which follows aliases, and then load, which turns a
 * deferred face into a loaded one the first time and sizes it with scaleFactor. scaleFactor caches
 * the metrics of regular position 0 in `reference_metrics` the first time it needs them.
 * synthesize copies a resolved face with a shear or a bold stroke, and hasCodepoint asks an
 * entry's loaded or deferred face whether it can draw a code point.
 */
#include "font/font_collection.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "os/log.h"

namespace vessa::font {
namespace {

constexpr LogScope kFontCollectionLog{"font_collection"};

// The slant of synthetic italics: tan(15°).
constexpr double kItalicShear = 0.267949;

// A metric counts when the face has it and it is above 0.
bool positive(const std::optional<double>& value) { return value && *value > 0; }

}  // namespace

// Values 4 to 7 match no case and fall through to "regular".
std::string_view fontStyleName(FontStyle style) {
    switch (style) {
        case FontStyle::regular: return "regular";
        case FontStyle::bold: return "bold";
        case FontStyle::italic: return "italic";
        case FontStyle::bold_italic: return "bold_italic";
    }
    return "regular";
}

// The new entry's position is size − 1 after the push; for example, the third bold entry is
// position 2, giving value 1 | (2 << 3) = 17.
std::expected<FontIndex, Error> FontCollection::append(FontStyle style, CollectionEntry entry) {
    auto& faces = list(style);
    if (faces.size() >= kMaxEntries) return std::unexpected(Error::CollectionFull);
    try {
        faces.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return FontIndex::make(style, faces.size() - 1);
}

std::expected<FontIndex, Error> FontCollection::add(Face& face, FaceAddOptions options) {
    // The capacity check comes before setSize, so a full collection never resizes the caller's
    // face.
    if (list(options.style).size() >= kMaxEntries) return std::unexpected(Error::CollectionFull);
    const double scale = scaleFactor(face.metrics(), options.size_adjustment);
    if (load_options) {
        DesiredSize size = load_options->size;
        // The points are scaled by the factor: for example, 12 points × 1.25 give 15.
        size.points = static_cast<float>(size.points * scale);
        if (!face.setSize(size)) return std::unexpected(Error::SetSizeFailed);
    }
    CollectionEntry entry;
    entry.size_adjustment = scale;
    entry.fallback = options.fallback;
    // The face is moved only after every check that can fail before append, so those failures
    // leave it with the caller.
    entry.face.emplace(std::move(face));
    auto index = append(options.style, std::move(entry));
    return index;
}

std::expected<FontIndex, Error> FontCollection::addDeferred(DeferredFace& face, FaceAddOptions options) {
    if (!load_options) return std::unexpected(Error::DeferredLoadingUnavailable);
    if (list(options.style).size() >= kMaxEntries) return std::unexpected(Error::CollectionFull);
    CollectionEntry entry;
    // The kind is stored unresolved; load replaces it with a factor once the face's metrics are
    // known.
    entry.size_adjustment = options.size_adjustment;
    entry.fallback = options.fallback;
    entry.deferred.emplace(std::move(face));
    return append(options.style, std::move(entry));
}

std::expected<FontIndex, Error> FontCollection::appendLoaded(Face face, FontStyle style) {
    CollectionEntry entry;
    entry.size_adjustment = 1.0;
    entry.face.emplace(std::move(face));
    return append(style, std::move(entry));
}

std::expected<FontIndex, Error> FontCollection::appendAlias(FontStyle style, FontIndex target) {
    CollectionEntry entry;
    entry.alias = target;
    return append(style, std::move(entry));
}

// At most four alias hops are followed; a longer chain yields nullptr.
const CollectionEntry* FontCollection::entry(FontIndex index) const {
    // An alias names a real entry (the build never chains them), but a bound keeps a bad chain finite.
    for (int hops = 0; hops < 4; ++hops) {
        if (index.special()) return nullptr;
        // Masking with 3 keeps the array index in range; the next line still rejects styles 4 to
        // 7.
        const auto& faces = faces_[static_cast<std::size_t>(index.style()) & 3];
        if (static_cast<std::size_t>(index.style()) >= kFontStyleCount || index.position() >= faces.size()) {
            return nullptr;
        }
        const CollectionEntry& found = faces[index.position()];
        if (!found.alias) return &found;
        index = *found.alias;
    }
    return nullptr;
}

CollectionEntry* FontCollection::entry(FontIndex index) {
    return const_cast<CollectionEntry*>(std::as_const(*this).entry(index));
}

std::expected<Face*, Error> FontCollection::getFace(FontIndex index) {
    if (index.special()) return std::unexpected(Error::SpecialHasNoFace);
    CollectionEntry* found = entry(index);
    if (found == nullptr) return std::unexpected(Error::IndexOutOfBounds);
    return load(*found);
}

// An entry with neither a face nor a deferred face, such as an alias handed in directly, gets
// IndexOutOfBounds.
std::expected<Face*, Error> FontCollection::load(CollectionEntry& entry) {
    if (entry.face) return &*entry.face;
    if (!load_options) return std::unexpected(Error::DeferredLoadingUnavailable);
    if (!entry.deferred) return std::unexpected(Error::IndexOutOfBounds);
    // The face is loaded at the base size first, because its own metrics are needed to compute the
    // factor.
    auto face = entry.deferred->load(load_options->size);
    if (!face) return std::unexpected(face.error());
    // The factor is kept even when resizing fails below, so a retry measures nothing again.
    if (auto* kind = std::get_if<SizeAdjustment>(&entry.size_adjustment)) {
        entry.size_adjustment = scaleFactor(face->metrics(), *kind);
    }
    // By this point the variant always holds a double, either stored by add or resolved just
    // above.
    const double scale = std::get<double>(entry.size_adjustment);
    if (scale != 1.0) {
        DesiredSize size = load_options->size;
        size.points = size.points * static_cast<float>(scale);
        if (auto resized = face->setSize(size); !resized) return std::unexpected(resized.error());
    }
    // The loaded face replaces the deferred one, so the next call returns at the first check.
    entry.face.emplace(std::move(*face));
    entry.deferred.reset();
    return &*entry.face;
}

double FontCollection::scaleFactor(const FaceMetrics& face, SizeAdjustment kind) {
    if (kind == SizeAdjustment::none) return 1.0;
    if (!reference_metrics) {
        // Nothing is cached when no primary face can be had, so a later call tries again.
        if (list(FontStyle::regular).empty()) return 1.0;
        auto primary = getFace(FontIndex::make(FontStyle::regular, 0));
        if (!primary) return 1.0;
        reference_metrics = (*primary)->metrics();
    }
    const FaceMetrics& primary = *reference_metrics;
    double primaryValue = 0;
    double faceValue = 0;
    // Each kind falls through to the next metric when the face lacks its own or it is not above 0:
    // ic_width, then ex_height, then cap_height, and finally line_height. Only the face's value is
    // tested; the primary's accessor is used as is.
    switch (kind) {
        case SizeAdjustment::none:
        case SizeAdjustment::ic_width:
            if (positive(face.ic_width)) {
                primaryValue = primary.icWidth();
                faceValue = *face.ic_width;
                break;
            }
            [[fallthrough]];
        case SizeAdjustment::ex_height:
            if (positive(face.ex_height)) {
                primaryValue = primary.exHeight();
                faceValue = face.exHeight();
                break;
            }
            [[fallthrough]];
        case SizeAdjustment::cap_height:
            if (positive(face.cap_height)) {
                primaryValue = primary.capHeight();
                faceValue = face.capHeight();
                break;
            }
            [[fallthrough]];
        case SizeAdjustment::line_height:
            primaryValue = primary.lineHeight();
            faceValue = face.lineHeight();
            break;
    }
    // Both metrics are compared as fractions of the em. For example, a primary ex height of 500 at
    // 1000 px per em gives 0.5, a face's 400 at 1000 gives 0.4, and the factor is 0.5 / 0.4 =
    // 1.25.
    const double scale = (primaryValue / primary.px_per_em) / (faceValue / face.px_per_em);
    // Degenerate metrics (a zero em or height) must not size a face to nothing or to infinity.
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

std::expected<Face, Error> FontCollection::synthesize(FontIndex index, bool italic) {
    if (!load_options) return std::unexpected(Error::DeferredLoadingUnavailable);
    auto base = getFace(index);
    if (!base) return std::unexpected(base.error());
    auto face = (*base)->copy();
    // Any failure to copy is reported as OutOfMemory.
    if (!face) return std::unexpected(Error::OutOfMemory);
    if (italic) {
        face->synthetic_italic = kItalicShear;
        kFontCollectionLog.info("font synthetic italic created family={}", face->familyName());
    } else {
        // The stroke scales with size but is never below 1: 28 points give 2.0, and 12 points give
        // 1.0.
        face->synthetic_bold = std::max(static_cast<double>(load_options->size.points) / 14.0, 1.0);
        kFontCollectionLog.info("font synthetic bold created family={}", face->familyName());
    }
    return face;
}

std::expected<Face, Error> FontCollection::synthesizeItalic(FontIndex index) { return synthesize(index, true); }
std::expected<Face, Error> FontCollection::synthesizeBold(FontIndex index) { return synthesize(index, false); }

bool hasCodepoint(const FontCollection& collection, const CollectionEntry& start, std::uint32_t codepoint,
                  PresentationMode mode) {
    // An alias is resolved through entry, which follows any further hops.
    const CollectionEntry* entry = start.alias ? collection.entry(*start.alias) : &start;
    if (entry == nullptr) return false;
    // Presentation matters for an explicit mode, and for a default mode only on fallback entries.
    const bool presentationBinds = mode.kind == PresentationMode::Kind::explicit_ ||
                                   (mode.kind == PresentationMode::Kind::default_ && entry->fallback);
    if (entry->face) {
        auto glyph = entry->face->font().glyphForCharacter(codepoint);
        if (!glyph) return false;
        if (!presentationBinds) return true;
        // A color glyph counts as emoji presentation, and any other glyph as text.
        return entry->face->isColorGlyph(static_cast<std::uint16_t>(*glyph)) ==
               (mode.presentation == Presentation::emoji);
    }
    if (!entry->deferred) return false;
    // The presentation is passed only when it binds; otherwise the deferred face checks presence
    // alone.
    return entry->deferred->hasCodepoint(codepoint, presentationBinds ? std::optional(mode.presentation) : std::nullopt);
}

}  // namespace vessa::font
