/*
 * Finds installed fonts through one fontconfig configuration and ranks them for a font descriptor.
 * discover builds a pattern from the descriptor's family, style name and code point, and lists the
 * matching fonts. It then drops any font without the asked bold, italic or monospace traits and
 * sorts the rest by score. score opens each font with FreeType and combines glyph count, code
 * point coverage, traits from the head and OS/2 tables and variation axes, and closeness of the
 * style name into one number. The code point search instead sorts fonts for the family of the
 * collection's base face and takes the first one that covers the code point. discoverFallback
 * chooses which of these two searches runs first.
 */
#include "font/font_discovery.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string_view>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include "font/opentype_tables.h"
#include "os/log.h"

namespace vessa::font {
namespace {

// Log scope for warnings about damaged tables found while scoring.
constexpr LogScope kFontDiscoveryLog{"discovery"};

// Deleters for unique_ptr, so each early error return still releases the fontconfig objects made
// so far.
struct PatternRelease {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct FontSetRelease {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct ObjectSetRelease {
    void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct CharSetRelease {
    void operator()(FcCharSet* charset) const { FcCharSetDestroy(charset); }
};
using PatternPointer = std::unique_ptr<FcPattern, PatternRelease>;
using FontSetPointer = std::unique_ptr<FcFontSet, FontSetRelease>;

// The pointer is valid only while `value` lives and is not changed.
const FcChar8* text(const std::string& value) { return reinterpret_cast<const FcChar8*>(value.c_str()); }

// Copies the descriptor's variation tag and value pairs, which are passed on to every deferred
// face this search creates.
std::vector<FontVariation> variationsOf(const FontDescriptor& descriptor) {
    std::vector<FontVariation> variations;
    variations.reserve(descriptor.variations.items.size());
    for (const auto& variation : descriptor.variations.items) variations.push_back({variation.tag, variation.value});
    return variations;
}

// A pattern of the family, style name and one-code-point character set; OutOfMemory when fontconfig cannot
// make one.
std::expected<PatternPointer, Error> queryPattern(const DiscoveryQuery& query) {
    PatternPointer pattern{FcPatternCreate()};
    if (pattern == nullptr) return std::unexpected(Error::OutOfMemory);
    // Only family, style name and code point go into the pattern. Size and the bold, italic and
    // monospace traits are never added; discover filters on the traits after listing.
    if (query.family && !FcPatternAddString(pattern.get(), FC_FAMILY, text(*query.family))) {
        return std::unexpected(Error::OutOfMemory);
    }
    if (query.style && !FcPatternAddString(pattern.get(), FC_STYLE, text(*query.style))) {
        return std::unexpected(Error::OutOfMemory);
    }
    if (query.codepoint) {
        // The local charset handle is released when this block ends, on both the success and the
        // failure paths.
        std::unique_ptr<FcCharSet, CharSetRelease> charset{FcCharSetCreate()};
        if (charset == nullptr || !FcCharSetAddChar(charset.get(), *query.codepoint) ||
            !FcPatternAddCharSet(pattern.get(), FC_CHARSET, charset.get())) {
            return std::unexpected(Error::OutOfMemory);
        }
    }
    return pattern;
}

// Lower-case ASCII comparison.
bool equalsFolded(std::string_view a, std::string_view b) {
    // Lengths are compared first, so std::equal never reads past the end of `b`. Each char is cast
    // to unsigned char because std::tolower is undefined for negative values other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Checks every window of the needle's length, so an empty needle matches at position 0. For
// example, "Bold Italic" contains "italic" at position 5.
bool containsFolded(std::string_view haystack, std::string_view needle) {
    if (needle.size() > haystack.size()) return false;
    for (std::size_t start = 0; start + needle.size() <= haystack.size(); ++start) {
        if (equalsFolded(haystack.substr(start, needle.size()), needle)) return true;
    }
    return false;
}

// An explicit style name is the only word. Otherwise the list follows the traits, and the first
// word is the one whose exact match earns bit 26 in score.
std::vector<std::string_view> styleWords(const FontDescriptor& descriptor) {
    if (descriptor.style) return {*descriptor.style};
    if (descriptor.bold && descriptor.italic) return {"bold italic", "bold", "italic", "oblique"};
    if (descriptor.bold) return {"bold", "upright"};
    if (descriptor.italic) return {"italic", "regular", "oblique"};
    return {"regular", "upright"};
}

// Axis values read at the face's named instance, else at the defaults; they override the traits found in the
// tables. `wght` above 600 is bold; `ital` above 0.5 italic; `slnt` at −5 or below italic unless an `ital`
// axis came first.
void applyAxes(FT_Face face, bool& bold, bool& italic) {
    // Fonts without variation axes keep the traits found in the tables.
    if (!FT_HAS_MULTIPLE_MASTERS(face)) return;
    FT_MM_Var* axes = nullptr;
    if (FT_Get_MM_Var(face, &axes) != 0) return;
    std::vector<FT_Fixed> coordinates(axes->num_axis);
    // When the current design coordinates cannot be read, each axis falls back to its default
    // value.
    const bool current = FT_Get_Var_Design_Coordinates(face, axes->num_axis, coordinates.data()) == 0;
    bool sawItal = false;
    for (FT_UInt i = 0; i < axes->num_axis; ++i) {
        // Axis values are 16.16 fixed point. A weight of 700 is stored as 700 * 65536 and divides
        // back to 700, which is above 600 and so bold; a weight of 400 clears a bold flag found in
        // the tables.
        const double value = (current ? coordinates[i] : axes->axis[i].def) / 65536.0;
        const FT_ULong tag = axes->axis[i].tag;
        if (tag == openTypeTag("wght")) {
            bold = value > 600;
        } else if (tag == openTypeTag("ital")) {
            italic = value > 0.5;
            sawItal = true;
        } else if (tag == openTypeTag("slnt") && !sawItal) {
            italic = value <= -5;
        }
    }
    // Frees the axis description through the library that owns this face.
    FT_Done_MM_Var(face->glyph->library, axes);
}

// Asks fontconfig for its sorted list of fonts for the family, and returns the first one whose
// character set has the code point and that becomes a deferred face. No sorted set, or no font
// that qualifies, gives nothing rather than an error.
std::expected<std::optional<DeferredFace>, Error> stringFallback(FcConfig* config, std::string_view family,
                                                                 std::uint32_t codepoint,
                                                                 std::span<const FontVariation> variations) {
    DiscoveryQuery query;
    query.family = std::string(family);
    query.codepoint = codepoint;
    auto pattern = queryPattern(query);
    if (!pattern) return std::unexpected(pattern.error());
    // Configuration substitution runs before default substitution, so the pattern gets the
    // configured family aliases before generic defaults fill it in.
    if (!FcConfigSubstitute(config, pattern->get(), FcMatchPattern)) return std::unexpected(Error::OutOfMemory);
    FcDefaultSubstitute(pattern->get());
    FcResult result = FcResultMatch;
    // FcFalse keeps fonts that add no new coverage, so every candidate is checked here against the
    // code point.
    FontSetPointer sorted{FcFontSort(config, pattern->get(), FcFalse, nullptr, &result)};
    if (sorted == nullptr) return std::optional<DeferredFace>{};
    for (int i = 0; i < sorted->nfont; ++i) {
        FcCharSet* charset = nullptr;
        if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
            !FcCharSetHasChar(charset, codepoint)) {
            continue;
        }
        auto face = DeferredFace::fromPattern(sorted->fonts[i], variations);
        if (!face) continue;
        return std::optional<DeferredFace>(std::move(*face));
    }
    return std::optional<DeferredFace>{};
}

// Wraps zero or one found face as an iterator, so both searches give discoverFallback the same
// type.
DiscoverIterator single(std::optional<DeferredFace> face) {
    std::vector<DeferredFace> list;
    if (face) list.push_back(std::move(*face));
    return DiscoverIterator(std::move(list));
}

}  // namespace

DiscoveryQuery DiscoveryQuery::fromDescriptor(const FontDescriptor& descriptor) {
    DiscoveryQuery query;
    query.family = descriptor.family;
    query.style = descriptor.style;
    // A code point of 0 means none was asked.
    if (descriptor.codepoint != 0) query.codepoint = descriptor.codepoint;
    // Only positive sizes are kept; a NaN compares false and is skipped too. For example, 12.5
    // rounds to 13, and 3e9 is clamped to 2147483647.
    if (descriptor.size > 0) {
        // Clamped in double, where the int32 limit is exact, so no size converts out of range.
        query.size = static_cast<std::int32_t>(std::min(std::round(static_cast<double>(descriptor.size)), 2147483647.0));
    }
    query.bold = descriptor.bold;
    query.italic = descriptor.italic;
    query.monospace = descriptor.monospace;
    return query;
}

bool DiscoveryQuery::empty() const {
    return !family && !style && !codepoint && !size && !bold && !italic && !monospace;
}

// Each candidate is moved out once, and position_ advances past it, so calls after the end always
// return nothing.
std::optional<DeferredFace> DiscoverIterator::next() {
    if (position_ >= candidates_.size()) return std::nullopt;
    return std::move(candidates_[position_++]);
}

FontDiscovery::FontDiscovery(FcConfig* config) {
    // Takes a reference even on the current configuration, so the destructor's FcConfigDestroy
    // releases only this object's reference. A null result leaves the object unusable, and its
    // searches report OutOfMemory.
    config_ = config != nullptr ? config : FcConfigGetCurrent();
    if (config_ != nullptr) FcConfigReference(config_);
}

FontDiscovery::~FontDiscovery() {
    if (config_ != nullptr) FcConfigDestroy(config_);
}

std::expected<DiscoverIterator, Error> FontDiscovery::discover(const FontDescriptor& descriptor) const {
    if (config_ == nullptr) return std::unexpected(Error::OutOfMemory);
    const DiscoveryQuery query = DiscoveryQuery::fromDescriptor(descriptor);
    auto pattern = queryPattern(query);
    if (!pattern) return std::unexpected(pattern.error());
    // The properties kept in the listed patterns; fromPattern and the trait checks read from
    // these.
    std::unique_ptr<FcObjectSet, ObjectSetRelease> objects{
        FcObjectSetBuild(FC_FILE, FC_INDEX, FC_CHARSET, FC_COLOR, FC_FAMILY, FC_STYLE, FC_FULLNAME,
                         FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT, FC_SPACING, nullptr)};
    if (objects == nullptr) return std::unexpected(Error::OutOfMemory);
    FontSetPointer listed{FcFontList(config_, pattern->get(), objects.get())};
    if (listed == nullptr) return std::unexpected(Error::OutOfMemory);

    const auto variations = variationsOf(descriptor);
    struct Ranked {
        DiscoveryScore score;
        DeferredFace face;
    };
    std::vector<Ranked> ranked;
    for (int i = 0; i < listed->nfont; ++i) {
        auto face = DeferredFace::fromPattern(listed->fonts[i], variations);
        if (!face) continue;
        // Listing matches exactly what it is given, so the wanted traits filter the list here.
        if ((query.bold && !face->bold()) || (query.italic && !face->italic()) ||
            (query.monospace && !face->monospace())) {
            continue;
        }
        // Each candidate is opened and scored once, here, before sorting, rather than again on
        // every comparison.
        const DiscoveryScore rank = score(descriptor, *face);
        ranked.push_back({rank, std::move(*face)});
    }
    // A stable sort in descending score order keeps fontconfig's listing order among equal scores.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
    std::vector<DeferredFace> candidates;
    candidates.reserve(ranked.size());
    for (Ranked& entry : ranked) candidates.push_back(std::move(entry.face));
    return DiscoverIterator(std::move(candidates));
}

DiscoveryScore FontDiscovery::score(const FontDescriptor& descriptor, const DeferredFace& candidate) {
    // Opens the candidate's face at 12 points and 72 dpi only to read glyphs and tables; the face
    // is released when it goes out of scope.
    auto face = Face::initFromFile(candidate.file().c_str(), DesiredSize{12.0f, 72, 72}, candidate.index());
    if (!face) return 0;
    const FT_Face freetype = face->font().freetypeFace();
    // The glyph count is capped at 65535 so it never spills out of bits 0 to 15 into the flag
    // bits.
    DiscoveryScore score = static_cast<DiscoveryScore>(std::min<FT_Long>(freetype->num_glyphs, 65535));
    if (descriptor.codepoint != 0 && face->font().glyphForCharacter(descriptor.codepoint)) score |= 1u << 28;
    if (candidate.monospace()) score |= 1u << 27;

    // Traits start from fontconfig's description. The head macStyle bits 0 (bold) and 1 (italic)
    // and the OS/2 fsSelection bits 5 (bold) and 0 (italic) can only add to them. A damaged table
    // is logged and ignored.
    bool bold = candidate.bold();
    bool italic = candidate.italic();
    if (auto table = face->font().copyTable(openTypeTag("head"))) {
        auto head = OpenTypeHead::parse(*table);
        if (!head) {
            kFontDiscoveryLog.warning("error parsing head table: {}", head.error());
        } else {
            bold = bold || (head->macStyle & 1) != 0;
            italic = italic || (head->macStyle & 2) != 0;
        }
    }
    if (auto table = face->font().copyTable(openTypeTag("OS/2"))) {
        auto os2 = OpenTypeOS2::parse(*table);
        if (!os2) {
            kFontDiscoveryLog.warning("error parsing OS/2 table: {}", os2.error());
        } else {
            bold = bold || (os2->fsSelection & (1u << 5)) != 0;
            italic = italic || (os2->fsSelection & 1u) != 0;
        }
    }
    // The variation axes come last, so they can override the table traits in either direction.
    applyAxes(freetype, bold, italic);
    if (bold == descriptor.bold) score |= 1u << 24;
    if (italic == descriptor.italic) score |= 1u << 25;

    const auto words = styleWords(descriptor);
    // A style name too long for the 128-byte buffer of the name counts as none.
    const std::string_view style = candidate.style().size() <= 128 ? std::string_view(candidate.style()) : "";
    if (equalsFolded(style, words.front())) score |= 1u << 26;
    // Counts the style-name characters no style word explains. For example, "Bold Condensed" (14)
    // against the bold words {"bold", "upright"} leaves 14 - 4 = 10, so closeness is 255 - 10 =
    // 245 in bits 16 to 23.
    std::size_t unaccounted = style.size();
    for (std::string_view word : words) {
        if (containsFolded(style, word)) unaccounted -= std::min(unaccounted, word.size());
    }
    score |= static_cast<DiscoveryScore>(255 - std::min<std::size_t>(unaccounted, 255)) << 16;
    return score;
}

std::expected<std::optional<DeferredFace>, Error> FontDiscovery::discoverCodepoint(
    FontCollection& collection, const FontDescriptor& descriptor) const {
    // Takes the style list the traits name only when that list has entries; otherwise it falls
    // back to regular.
    FontStyle style = FontStyle::regular;
    if (descriptor.bold && descriptor.italic && collection.size(FontStyle::bold_italic) > 0) {
        style = FontStyle::bold_italic;
    } else if (descriptor.bold && collection.size(FontStyle::bold) > 0) {
        style = FontStyle::bold;
    } else if (descriptor.italic && collection.size(FontStyle::italic) > 0) {
        style = FontStyle::italic;
    }
    if (collection.size(style) == 0) return std::unexpected(Error::IndexOutOfBounds);
    // The base face is loaded here if it is still deferred, so a load error is returned before the
    // code point is checked.
    auto base = collection.getFace(FontIndex::make(style, 0));
    if (!base) return std::unexpected(base.error());
    // UTF-16 surrogate halves and values above U+10FFFF are rejected before fontconfig is asked.
    if (descriptor.codepoint >= 0xD800 && descriptor.codepoint <= 0xDFFF) {
        return std::unexpected(Error::Utf8CannotEncodeSurrogateHalf);
    }
    if (descriptor.codepoint > 0x10FFFF) return std::unexpected(Error::CodepointTooLarge);
    if (config_ == nullptr) return std::unexpected(Error::OutOfMemory);
    // The family of the base face, not the descriptor's family, drives the search.
    return stringFallback(config_, (*base)->familyName(), descriptor.codepoint, variationsOf(descriptor));
}

std::expected<DiscoverIterator, Error> FontDiscovery::discoverFallback(FontCollection& collection,
                                                                       const FontDescriptor& descriptor) const {
    // The range 0x4E00 to 0x9FFF is the CJK Unified Ideographs block. For example, U+6C34 falls
    // inside it, so the family-based search runs first.
    const bool ideograph = descriptor.codepoint >= 0x4E00 && descriptor.codepoint <= 0x9FFF;
    if (ideograph) {
        auto found = discoverCodepoint(collection, descriptor);
        if (!found) return std::unexpected(found.error());
        if (*found) return single(std::move(*found));
    }
    auto discovered = discover(descriptor);
    if (!discovered) return std::unexpected(discovered.error());
    // Descriptor discovery is returned as is when no code point was asked, when it found
    // something, or when the code point is an ideograph whose family search already ran and found
    // nothing. Only a non-ideograph with no listed match goes on to the family search.
    if (descriptor.codepoint == 0 || discovered->size() != 0 || ideograph) return discovered;
    auto found = discoverCodepoint(collection, descriptor);
    if (!found) return std::unexpected(found.error());
    if (*found) return single(std::move(*found));
    return discovered;
}

}  // namespace vessa::font
