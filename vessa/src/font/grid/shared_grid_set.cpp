/*
 * Builds and caches one SharedGrid per font configuration and size. acquire turns a GridFontConfig
 * into a SharedGridKey, one FontDescriptor per family per style with style_ends marking each
 * style's slice, and looks it up under the set's mutex. On a miss it builds the collection in a
 * fixed order: discovered faces per style, synthesised or aliased missing styles, the embedded
 * text faces, the symbols face and the emoji face. createGrid then loads the primary face and
 * derives the cell metrics. release counts references down and erases a grid at its last one; the
 * fontconfig handle, the lazily made discovery and the SVG client serve every grid of the set.
 */
#include "font/grid/shared_grid_set.h"

#include <array>
#include <cstring>
#include <memory_resource>
#include <new>
#include <string>

#include <fontconfig/fontconfig.h>

#include "config/config.h"
#include "font/embedded_fonts.h"
#include "font/grid/svg_glyph_client.h"
#include "os/log.h"
#include "os/wyhash.h"

namespace vessa::font {
namespace {

constexpr LogScope kSetLog{"font_shared_grid_set"};
constexpr LogScope kCollectionLog{"font_collection"};

// Index order 0 to 3 matches the config arrays and style_ends; SharedGridKey::make relies on it,
// treating 1 and 3 as bold and 2 and 3 as italic.
constexpr FontStyle kStyles[] = {FontStyle::regular, FontStyle::bold, FontStyle::italic, FontStyle::bold_italic};
constexpr const char* kEmojiFamily = "Noto Color Emoji";

// Writes the low `bytes` bytes, least significant first, so the hashed bytes do not depend on the
// machine word; for example 0x0A0B0C with bytes 3 appends 0x0C, 0x0B, 0x0A, and any higher bytes
// are dropped.
template <typename T>
void appendLittleEndian(std::string& out, T value, std::size_t bytes = sizeof(T)) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Copies the raw object bytes, for floating values that cannot be shifted; 0.0 and -0.0 therefore
// hash differently.
template <typename T>
void appendBits(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));  // the library only builds for little-endian machines
}

// The emoji face when fontconfig has the family itself (a match may substitute another family), else the
// first face discovery finds for the family.
std::expected<std::optional<DeferredFace>, Error> findEmojiFace(const FontDiscovery& discovery) {
    FcConfig* config = discovery.config();
    // Without a fontconfig handle the exact-family match is skipped and only discovery is asked.
    if (config != nullptr) {
        FcPattern* pattern = FcPatternCreate();
        if (pattern == nullptr ||
            !FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kEmojiFamily))) {
            if (pattern != nullptr) FcPatternDestroy(pattern);
            return std::unexpected(Error::OutOfMemory);
        }
        // Both substitution steps must run on the pattern before FcFontMatch, as fontconfig
        // expects of a match pattern.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcPatternDestroy(pattern);
        if (match != nullptr) {
            FcChar8* family = nullptr;
            std::optional<DeferredFace> found;
            if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
                std::strcmp(reinterpret_cast<const char*>(family), kEmojiFamily) == 0) {
                if (auto face = DeferredFace::fromPattern(match, {})) found.emplace(std::move(*face));
            }
            FcPatternDestroy(match);
            // A match of another family, or one no face can be made from, falls through to
            // discovery.
            if (found) return found;
        }
    }
    FontDescriptor descriptor;
    descriptor.family = kEmojiFamily;
    auto candidates = discovery.discover(descriptor);
    if (!candidates) return std::unexpected(candidates.error());
    // Nothing when discovery lists no face, and then no emoji face is added.
    return candidates->next();
}

// A face to synthesise styles from: one that loads and, if it draws in colour, has a plain letter A.
std::optional<FontIndex> synthesisBase(FontCollection& collection) {
    // Regular faces are tried in collection order; one that fails to load is logged and skipped so
    // a later one can serve. A colour face without a glyph for A is passed over. An alias entry
    // yields its target, so synthesis starts from a real face.
    for (std::size_t position = 0; position < collection.size(FontStyle::regular); ++position) {
        const FontIndex index = FontIndex::make(FontStyle::regular, position);
        auto face = collection.getFace(index);
        if (!face) {
            kCollectionLog.warning("error loading regular entry={} err={}", position, face.error());
            continue;
        }
        if ((*face)->color() && !(*face)->font().glyphForCharacter(U'A')) continue;
        const CollectionEntry& listed = collection.faces(FontStyle::regular)[position];
        return listed.alias ? *listed.alias : index;
    }
    return std::nullopt;
}

// Appends a synthesised face, or an alias of `fallbackTarget` when synthesis fails.
std::expected<void, Error> appendSynthetic(FontCollection& collection, FontStyle style,
                                           std::expected<Face, Error> face, FontIndex fallbackTarget,
                                           std::string_view created, std::string_view failed) {
    // Only collection errors propagate; a failed synthesis is logged and the style still gets an
    // entry, an alias of the fallback.
    if (face) {
        auto appended = collection.appendLoaded(std::move(*face), style);
        if (!appended) return std::unexpected(appended.error());
        kCollectionLog.info("{}", created);
        return {};
    }
    kCollectionLog.warning("{}{}", failed, face.error());
    auto alias = collection.appendAlias(style, fallbackTarget);
    if (!alias) return std::unexpected(alias.error());
    return {};
}

std::expected<void, Error> addMissingStyles(FontCollection& collection, config::FontSyntheticStyle synthetic) {
    // Taken before any synthesis, because the bold italic step below must know whether bold came
    // from discovery or was just synthesised.
    const bool boldWasPresent = collection.size(FontStyle::bold) > 0;
    // Nothing to do without a regular face to start from, or when all three other styles already
    // have faces.
    if (collection.size(FontStyle::regular) == 0 ||
        (boldWasPresent && collection.size(FontStyle::italic) > 0 && collection.size(FontStyle::bold_italic) > 0)) {
        return {};
    }
    const auto base = synthesisBase(collection);
    if (!base) return std::unexpected(Error::DefaultUnavailable);

    // Per missing style: left alone when present, aliased to the base when its synthetic flag is
    // off, else synthesised, with appendSynthetic aliasing on failure.
    auto missing = [&](FontStyle style, config::FontSyntheticStyle::Flag flag, bool italic,
                       std::string_view name) -> std::expected<void, Error> {
        if (collection.size(style) > 0) return {};
        if (!synthetic.has(flag)) {
            kCollectionLog.info("{} style not available and synthetic {} disabled", name, name);
            auto alias = collection.appendAlias(style, *base);
            if (!alias) return std::unexpected(alias.error());
            return {};
        }
        auto face = italic ? collection.synthesizeItalic(*base) : collection.synthesizeBold(*base);
        return appendSynthetic(collection, style, std::move(face), *base,
                               fmt::format("synthetic {} face created", name),
                               fmt::format("failed to create synthetic {}, {} style will not be available err=", name, name));
    };
    // Once this succeeds the italic style has at least one entry, which the bold italic fallback
    // below uses at position 0.
    if (auto done = missing(FontStyle::italic, config::FontSyntheticStyle::italic, true, "italic"); !done) return done;
    if (auto done = missing(FontStyle::bold, config::FontSyntheticStyle::bold, false, "bold"); !done) return done;

    if (collection.size(FontStyle::bold_italic) > 0) return {};
    if (!synthetic.has(config::FontSyntheticStyle::bold_italic)) {
        kCollectionLog.info("bold italic style not available and synthetic bold italic disabled");
        auto alias = collection.appendAlias(FontStyle::bold_italic, *base);
        if (!alias) return std::unexpected(alias.error());
        return {};
    }
    // Italicising a discovered bold is tried first; if bold was synthesised or this fails,
    // emboldening the italic follows.
    if (boldWasPresent) {
        if (auto face = collection.synthesizeItalic(FontIndex::make(FontStyle::bold, 0))) {
            auto appended = collection.appendLoaded(std::move(*face), FontStyle::bold_italic);
            if (!appended) return std::unexpected(appended.error());
            kCollectionLog.info("synthetic bold italic face created from bold");
            return {};
        }
    }
    // Position 0 of italic may be a discovered face, a synthetic one or an alias.
    const FontIndex italic = FontIndex::make(FontStyle::italic, 0);
    if (auto face = collection.synthesizeBold(italic)) {
        auto appended = collection.appendLoaded(std::move(*face), FontStyle::bold_italic);
        if (!appended) return std::unexpected(appended.error());
        kCollectionLog.info("synthetic bold italic face created from italic");
        return {};
    }
    kCollectionLog.warning("bold italic style not available, using italic font");
    auto alias = collection.appendAlias(FontStyle::bold_italic, italic);
    if (!alias) return std::unexpected(alias.error());
    return {};
}

// The embedded faces go after the discovered and synthesised ones, so each style has one more
// candidate behind the configured families; any failure aborts the whole collection.
std::expected<void, Error> addEmbeddedFaces(FontCollection& collection, DesiredSize size) {
    const std::pair<EmbeddedFont, FontStyle> embedded[] = {
        {EmbeddedFont::regular, FontStyle::regular},
        {EmbeddedFont::bold, FontStyle::bold},
        {EmbeddedFont::italic, FontStyle::italic},
        {EmbeddedFont::bold_italic, FontStyle::bold_italic},
    };
    for (const auto& [font, style] : embedded) {
        auto face = Face::initFromMemory(embeddedFontData(font), size);
        if (!face) return std::unexpected(face.error());
        auto added = collection.add(*face, {style, SizeAdjustment::ic_width, true});
        if (!added) return std::unexpected(added.error());
    }
    // The icons and the lock of the password cursor, after the text faces and before the emoji.
    auto symbols = Face::initFromMemory(embeddedFontData(EmbeddedFont::symbols), size);
    if (!symbols) return std::unexpected(symbols.error());
    auto added = collection.add(*symbols, {FontStyle::regular, SizeAdjustment::none, true});
    if (!added) return std::unexpected(added.error());
    return {};
}

}  // namespace

// The four families, styles and variations are listed in kStyles order: regular, bold, italic,
// bold italic.
GridFontConfig GridFontConfig::fromConfig(const Config& config) {
    GridFontConfig result;
    result.families = {config.font_family, config.font_family_bold, config.font_family_italic,
                       config.font_family_bold_italic};
    result.styles = {config.font_style, config.font_style_bold, config.font_style_italic,
                     config.font_style_bold_italic};
    result.variations = {config.font_variation, config.font_variation_bold, config.font_variation_italic,
                         config.font_variation_bold_italic};
    result.codepoint_map = config.font_codepoint_map;
    result.metric_modifiers = metricModifiersFromConfig(config);
    result.synthetic_style = config.font_synthetic_style;
    return result;
}

// Example: regular families {A, B}, bold none, italic {C}, bold italic none give descriptors [A,
// B, C] and style_ends {2, 2, 3, 3}. A named style sets descriptor.style and clears the bold and
// italic flags, so the name alone chooses the face.
SharedGridKey SharedGridKey::make(const GridFontConfig& config, DesiredSize size) {
    SharedGridKey key;
    for (std::size_t style = 0; style < kFontStyleCount; ++style) {
        const FontStyleSetting& setting = config.styles[style];
        const bool named = setting.kind == FontStyleSetting::Kind::Name;
        const bool boldStyle = style == 1 || style == 3;
        const bool italicStyle = style == 2 || style == 3;
        for (const std::string& family : config.families[style].items) {
            FontDescriptor descriptor;
            descriptor.family = family;
            if (named) descriptor.style = setting.name;
            descriptor.size = size.points;
            descriptor.bold = boldStyle && !named;
            descriptor.italic = italicStyle && !named;
            descriptor.variations = config.variations[style];
            key.descriptors.push_back(std::move(descriptor));
        }
        key.style_ends[style] = key.descriptors.size();
    }
    key.codepoint_map = config.codepoint_map;
    key.metric_modifiers = config.metric_modifiers;
    key.size = size;
    return key;
}

// Fields go into the byte string in a fixed order, each list prefixed by its count, so different
// contents do not run together into the same bytes.
std::uint64_t SharedGridKey::hash() const {
    std::string bytes;
    appendBits(bytes, size.points);
    appendLittleEndian(bytes, size.xdpi);
    appendLittleEndian(bytes, size.ydpi);
    appendLittleEndian<std::uint64_t>(bytes, descriptors.size());
    for (const FontDescriptor& descriptor : descriptors) descriptor.appendHashBytes(bytes);
    // Only entries present in both lists are hashed; a surplus in either is ignored. Each range
    // end takes 3 bytes, enough for any Unicode code point.
    const std::size_t entries = std::min(codepoint_map.ranges.size(), codepoint_map.requests.size());
    appendLittleEndian<std::uint64_t>(bytes, entries);
    for (std::size_t i = 0; i < entries; ++i) {
        appendLittleEndian(bytes, codepoint_map.ranges[i].start, 3);
        appendLittleEndian(bytes, codepoint_map.ranges[i].end, 3);
        codepoint_map.requests[i].appendHashBytes(bytes);
    }
    // The count of set modifiers comes first; each set one then adds its position, a tag of 0 for
    // a percent factor or 1 for pixels, and its value.
    std::uint32_t present = 0;
    for (const auto& modifier : metric_modifiers) present += modifier ? 1 : 0;
    appendLittleEndian(bytes, present);
    for (std::size_t key = 0; key < metric_modifiers.size(); ++key) {
        const auto& modifier = metric_modifiers[key];
        if (!modifier) continue;
        bytes.push_back(static_cast<char>(key));
        if (modifier->kind == MetricAdjustment::Kind::Percent) {
            bytes.push_back(0);
            appendBits(bytes, modifier->factor);
        } else {
            bytes.push_back(1);
            // A negative pixel value wraps to its two's complement bits, which stay distinct from
            // every positive one.
            appendLittleEndian(bytes, static_cast<std::uint32_t>(modifier->pixels));
        }
    }
    return wyhash(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// Without a client given, one is made with the default helper path, so the grids of a set always
// have an SVG client.
SharedGridSet::SharedGridSet(FcConfig* fontconfig, std::shared_ptr<SvgGlyphClient> svg)
    : fontconfig_(fontconfig),
      svg_(svg != nullptr ? std::move(svg)
                          : std::make_shared<SvgGlyphClient>(
                                SvgGlyphClient::Options{.helper_path = SvgGlyphClient::defaultHelperPath()})) {}

// Clearing in the body destroys every grid before any member of the set; the grids hold raw
// pointers to the SVG client and the discovery.
SharedGridSet::~SharedGridSet() { grids_.clear(); }

// Made on first use and kept for the set's life, because grids keep a pointer to it; it is reached
// from acquire under lock_.
const FontDiscovery& SharedGridSet::discovery() {
    if (!discovery_) discovery_.emplace(fontconfig_);
    return *discovery_;
}

std::expected<FontCollection, Error> SharedGridSet::buildCollection(const SharedGridKey& key, DesiredSize size,
                                                                    config::FontSyntheticStyle synthetic) {
    FontCollection collection(LoadOptions{size, key.metric_modifiers});
    const FontDiscovery& discover = discovery();

    // Style s owns descriptors from style_ends[s-1] (0 for regular) up to style_ends[s]; the size
    // check also bounds an end past the list.
    std::size_t start = 0;
    for (std::size_t style = 0; style < kFontStyleCount; ++style) {
        const FontStyle fontStyle = kStyles[style];
        for (std::size_t i = start; i < key.style_ends[style] && i < key.descriptors.size(); ++i) {
            const FontDescriptor& descriptor = key.descriptors[i];
            auto candidates = discover.discover(descriptor);
            if (!candidates) return std::unexpected(candidates.error());
            auto face = candidates->next();
            // A family that is not found is only logged; a style left empty is filled by
            // addMissingStyles.
            if (!face) {
                kSetLog.warning("font-family {} not found: {}", fontStyleName(fontStyle), descriptor.family.value_or(""));
                continue;
            }
            std::array<char, 256> buffer{};
            auto name = face->name(buffer);
            // A name too long for the buffer only spoils the log line, not the grid.
            kSetLog.info("font {}: {}", fontStyleName(fontStyle), name ? *name : std::string_view("<error>"));
            auto added = collection.addDeferred(*face, {fontStyle, SizeAdjustment::none, false});
            if (!added) return std::unexpected(added.error());
        }
        start = key.style_ends[style];
    }

    // Missing styles come before the embedded faces so that synthesis starts from a discovered
    // regular face; with none discovered it returns at once and the embedded faces supply all four
    // styles.
    if (auto missing = addMissingStyles(collection, synthetic); !missing) return std::unexpected(missing.error());
    if (auto embedded = addEmbeddedFaces(collection, size); !embedded) return std::unexpected(embedded.error());

    auto emoji = findEmojiFace(discover);
    if (!emoji) return std::unexpected(emoji.error());
    if (*emoji) {
        auto added = collection.addDeferred(**emoji, {FontStyle::regular, SizeAdjustment::none, true});
        if (!added) return std::unexpected(added.error());
    }
    return collection;
}

std::expected<std::unique_ptr<SharedGrid>, Error> SharedGridSet::createGrid(const SharedGridKey& key,
                                                                            const GridFontConfig& config,
                                                                            DesiredSize size) {
    auto collection = buildCollection(key, size, config.synthetic_style);
    if (!collection) return std::unexpected(collection.error());

    // Regular stays enabled; any other style is disabled only when its setting is False.
    std::array<bool, kFontStyleCount> styles{true, true, true, true};
    for (std::size_t style = 1; style < kFontStyleCount; ++style) {
        styles[style] = config.styles[style].kind != FontStyleSetting::Kind::False;
    }
    // Both atlases start at 512 and are doubled by renderGlyph as they fill, up to kMaxAtlasSize.
    auto& memory = *std::pmr::new_delete_resource();
    auto grayscale = FontAtlas::init(memory, 512, FontAtlas::Format::grayscale);
    if (!grayscale) return std::unexpected(grayscale.error());
    auto color = FontAtlas::init(memory, 512, FontAtlas::Format::bgra);
    if (!color) return std::unexpected(color.error());

    const FontDiscovery* discover = &discovery();
    // The resolver keeps a pointer to key.codepoint_map, so the key passed in must be the one
    // stored in grids_, as acquire does.
    auto grid = std::make_unique<SharedGrid>(
        CodepointResolver(std::move(*collection), discover, &key.codepoint_map, styles), std::move(*grayscale),
        std::move(*color), svg_.get());

    FontCollection& faces = grid->resolver.collection;
    // The primary face is regular position 0; its metrics become the reference metrics and the
    // cell metrics, which must exist before the sprite face is sized from them.
    if (faces.size(FontStyle::regular) == 0) return std::unexpected(Error::CannotLoadPrimaryFont);
    auto primary = faces.getFace(FontIndex::make(FontStyle::regular, 0));
    if (!primary) return std::unexpected(Error::CannotLoadPrimaryFont);
    const FaceMetrics faceMetrics = (*primary)->metrics();
    faces.reference_metrics = faceMetrics;
    grid->metrics = calcCellMetrics(faceMetrics, key.metric_modifiers);
    faces.metrics = grid->metrics;
    grid->resolver.sprite = SpriteFace{grid->metrics};
    return grid;
}

std::expected<AcquiredGrid, Error> SharedGridSet::acquire(const GridFontConfig& config, DesiredSize size) {
    // The key is built before locking, so descriptor building does not hold lock_. A hit only
    // bumps the count and returns pointers into the stored entry.
    SharedGridKey candidate = SharedGridKey::make(config, size);
    std::lock_guard guard(lock_);
    if (auto found = grids_.find(candidate); found != grids_.end()) {
        ++found->second.ref_count;
        return AcquiredGrid{&found->first, found->second.grid.get()};
    }
    try {
        // The entry is stored before createGrid so the grid is built against the stored key; on
        // failure it is erased again, so no entry without a grid is left. Grid creation runs under
        // lock_, so other acquires wait for it.
        auto [stored, inserted] = grids_.emplace(std::move(candidate), Entry{});
        auto grid = createGrid(stored->first, config, size);
        if (!grid) {
            grids_.erase(stored);
            return std::unexpected(grid.error());
        }
        stored->second.grid = std::move(*grid);
        stored->second.ref_count = 1;
        return AcquiredGrid{&stored->first, stored->second.grid.get()};
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

// An unknown key is ignored. Example: two acquires give a count of 2; the first release drops it
// to 1, the second erases the entry and destroys the grid.
void SharedGridSet::release(const SharedGridKey& key) {
    std::lock_guard guard(lock_);
    auto found = grids_.find(key);
    if (found == grids_.end()) return;
    if (found->second.ref_count >= 2) {
        --found->second.ref_count;
        return;
    }
    grids_.erase(found);
}

std::size_t SharedGridSet::size() {
    std::lock_guard guard(lock_);
    return grids_.size();
}

// 0 stands for a key the set does not hold.
std::uint32_t SharedGridSet::references(const SharedGridKey& key) {
    std::lock_guard guard(lock_);
    auto found = grids_.find(key);
    return found == grids_.end() ? 0 : found->second.ref_count;
}

}  // namespace vessa::font
