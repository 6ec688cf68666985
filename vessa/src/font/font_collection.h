#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <variant>

#include "font/cell_metrics.h"
#include "font/deferred_face.h"
#include "font/face.h"
#include "font/face_metrics.h"
#include "os/errors.h"

namespace vessa::font {

// The four style lists of a collection; 4 to 7 name no list.
enum class FontStyle : std::uint8_t { regular = 0, bold = 1, italic = 2, bold_italic = 3 };
inline constexpr std::size_t kFontStyleCount = 4;

// "regular", "bold", "italic" or "bold_italic", as log lines name the styles.
std::string_view fontStyleName(FontStyle style);

// A face of a collection: bits 0-2 its style, bits 3-15 its position in that style's list. Values from
// 0xfff8 up are special and name no entry.
struct FontIndex {
    std::uint16_t value = 0;

    static constexpr std::uint16_t kSprite = 0xfff8;
    static constexpr std::uint16_t kSpecialStart = 0xfff8;

    static constexpr FontIndex make(FontStyle style, std::size_t position) {
        return FontIndex{static_cast<std::uint16_t>(static_cast<unsigned>(style) | (position << 3))};
    }
    static constexpr FontIndex sprite() { return FontIndex{kSprite}; }
    constexpr FontStyle style() const { return static_cast<FontStyle>(value & 7); }
    constexpr std::size_t position() const { return value >> 3; }
    constexpr bool special() const { return value >= kSpecialStart; }
    friend constexpr bool operator==(FontIndex, FontIndex) = default;
};

// The metric of a face matched against the same metric of the primary face when the face is sized.
enum class SizeAdjustment : std::uint8_t { none = 0, ic_width = 1, ex_height = 2, cap_height = 3, line_height = 4 };

// How a glyph's presentation is judged: `explicit_` the glyph must have it; `default_` it binds only fallback
// entries (a preference for the user's own faces); `any` only the presence of a glyph counts.
struct PresentationMode {
    enum class Kind : std::uint8_t { explicit_ = 0, default_ = 1, any = 2 };
    Kind kind = Kind::any;
    Presentation presentation = Presentation::text;

    static constexpr PresentationMode any() { return {Kind::any, Presentation::text}; }
};

struct CollectionEntry {
    std::optional<Face> face;              // the loaded face
    std::optional<DeferredFace> deferred;  // the face before its first use
    // The pending kind until the face is loaded, then the resolved scale factor.
    std::variant<SizeAdjustment, double> size_adjustment = SizeAdjustment::none;
    // Added by the system (embedded default, emoji face, found for a code point), not configured by the user.
    bool fallback = false;
    // The entry stands for the one named here; it holds no face of its own.
    std::optional<FontIndex> alias;

    bool loaded() const { return face.has_value(); }
};

struct FaceAddOptions {
    FontStyle style = FontStyle::regular;
    SizeAdjustment size_adjustment = SizeAdjustment::none;
    bool fallback = false;
};

// What a collection needs to load faces: their size and the grid's metric adjustments.
struct LoadOptions {
    DesiredSize size;
    MetricModifiers metric_modifiers;
};

// Every face a grid may draw with, in four lists by style. Entries are only ever appended and never move
// (a deque keeps references stable), so a FontIndex stays valid for the collection's life. The collection has
// no lock: its owner serialises appends and loads.
class FontCollection {
  public:
    // A list holds positions 0 to 8189, so no stored index reaches the special range.
    static constexpr std::size_t kMaxEntries = 8190;

    FontCollection() = default;
    explicit FontCollection(std::optional<LoadOptions> loadOptions) : load_options(std::move(loadOptions)) {}
    FontCollection(FontCollection&&) noexcept = default;
    FontCollection& operator=(FontCollection&&) noexcept = default;

    // Sizes the face to the load size times its adjustment (when the collection has load options) and appends
    // it loaded. CollectionFull or SetSizeFailed leave `face` with the caller.
    std::expected<FontIndex, Error> add(Face& face, FaceAddOptions options);
    // Appends a face to be loaded on first use; the adjustment is resolved then. DeferredLoadingUnavailable
    // without load options, or CollectionFull, leave `face` with the caller.
    std::expected<FontIndex, Error> addDeferred(DeferredFace& face, FaceAddOptions options);
    // Appends a face as it is (scale 1.0), for the synthetic faces: resizing would drop their stroke.
    std::expected<FontIndex, Error> appendLoaded(Face face, FontStyle style);
    // Appends an entry that stands for `target`.
    std::expected<FontIndex, Error> appendAlias(FontStyle style, FontIndex target);

    // The entry an index names, following an alias; nullptr for a special index or a position past its list.
    CollectionEntry* entry(FontIndex index);
    const CollectionEntry* entry(FontIndex index) const;
    // The face of an index, loaded on demand: SpecialHasNoFace, IndexOutOfBounds, or a load error.
    std::expected<Face*, Error> getFace(FontIndex index);
    // Loads an entry in place (once): DeferredLoadingUnavailable without load options, or the face's errors,
    // which leave the entry deferred.
    std::expected<Face*, Error> load(CollectionEntry& entry);

    // The factor for a face's points that makes its `kind` metric match the primary face's (1.0 for `none`,
    // or when the primary face cannot be had).
    double scaleFactor(const FaceMetrics& face, SizeAdjustment kind);

    // A sheared (italic) or emboldened copy of an entry's face at the collection's size.
    std::expected<Face, Error> synthesizeItalic(FontIndex index);
    std::expected<Face, Error> synthesizeBold(FontIndex index);

    const std::deque<CollectionEntry>& faces(FontStyle style) const { return faces_[static_cast<std::size_t>(style)]; }
    // 0 for the values 4 to 7, which name no list.
    std::size_t size(FontStyle style) const {
        return static_cast<std::size_t>(style) < kFontStyleCount ? faces(style).size() : 0;
    }

    std::optional<LoadOptions> load_options;
    std::optional<CellMetrics> metrics;
    std::optional<FaceMetrics> reference_metrics;

  private:
    std::deque<CollectionEntry>& list(FontStyle style) { return faces_[static_cast<std::size_t>(style)]; }
    std::expected<FontIndex, Error> append(FontStyle style, CollectionEntry entry);
    std::expected<Face, Error> synthesize(FontIndex index, bool italic);

    std::array<std::deque<CollectionEntry>, kFontStyleCount> faces_;
};

// Whether an entry (after its alias) can draw the code point under the mode.
bool hasCodepoint(const FontCollection& collection, const CollectionEntry& entry, std::uint32_t codepoint,
                  PresentationMode mode);

}  // namespace vessa::font
