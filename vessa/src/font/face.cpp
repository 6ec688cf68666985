/*
 * Opens fonts through FreeType and HarfBuzz together and wraps them in Face, which adds
 * colour-glyph data, the requested size and axis variations. A Font holds one HarfBuzz blob with
 * the font bytes, an FT_Face and an hb_font_t read from that blob, and a reference to a FreeType
 * library shared by all live fonts. initFromFile and initFromMemory build the blob, Font::create
 * builds the rest, and initFromFont adds the colour state. Resizing, changing variations and
 * copying never re-read the source: they build a new Font from the same blob through Font::copy,
 * and replaceFont swaps it in only on success.
 */
#include "font/face.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>


namespace vessa::font {
namespace {


// FreeType wants one library per group of faces whose creation and destruction it serialises; faces share
// one, kept alive by every font made in it.
struct FreetypeLibrary {
    FT_Library library = nullptr;
    std::mutex mutex;  // FT_New_Memory_Face and FT_Done_Face on the same library must not overlap

    ~FreetypeLibrary() {
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

// Returns the live library while any font holds it. Once the last one is released the weak_ptr
// expires, and the next call initialises a fresh library. Returns null when FreeType fails to
// initialise; Font::create reports that as OutOfMemory.
std::shared_ptr<FreetypeLibrary> sharedLibrary() {
    static std::mutex mutex;
    static std::weak_ptr<FreetypeLibrary> current;
    std::lock_guard lock(mutex);
    if (auto library = current.lock()) return library;
    auto library = std::make_shared<FreetypeLibrary>();
    if (FT_Init_FreeType(&library->library) != 0) return nullptr;
    current = library;
    return library;
}

// Font keeps the library as a type-erased shared_ptr<void>. The cast back is valid because create
// stores a FreetypeLibrary there, and the handle must not be null.
FreetypeLibrary& libraryOf(const std::shared_ptr<void>& handle) {
    return *static_cast<FreetypeLibrary*>(handle.get());
}

// Sizes a face: scalable faces to the exact pixel size (in 1/64 px), bitmap-only faces to the smallest strike
// at least that large, else their largest, whose pixels per em go to `strikePixels`.
bool applySize(FT_Face face, double pixels, double& strikePixels) {
    if (FT_IS_SCALABLE(face)) {
        // FreeType sizes are 26.6 fixed point: 13.3 pixels requests round(851.2) = 851. The clamp
        // keeps the request between 1/64 pixel and 65535 pixels.
        const double requested = std::clamp(std::round(pixels * 64.0), 1.0, 65535.0 * 64.0);
        FT_Size_RequestRec request{};
        request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
        request.width = static_cast<FT_Long>(requested);
        request.height = static_cast<FT_Long>(requested);
        return FT_Request_Size(face, &request) == 0;
    }
    if (face->num_fixed_sizes <= 0) return false;
    // Example with strikes of 10, 14 and 20 pixels: a request for 12 picks 14, the smallest strike
    // at least as large, and a request for 25 picks 20, the largest. strikePixels is written only
    // on this bitmap path.
    int chosen = -1;
    for (int i = 0; i < face->num_fixed_sizes; ++i) {
        const double strike = face->available_sizes[i].y_ppem / 64.0;
        const double best = chosen < 0 ? 0.0 : face->available_sizes[chosen].y_ppem / 64.0;
        const bool bigEnough = strike >= pixels;
        const bool bestBigEnough = chosen >= 0 && best >= pixels;
        if (chosen < 0 || (bigEnough && (!bestBigEnough || strike < best)) || (!bigEnough && !bestBigEnough && strike > best)) {
            chosen = i;
        }
    }
    strikePixels = face->available_sizes[chosen].y_ppem / 64.0;
    return FT_Select_Size(face, chosen) == 0;
}

// Sets the design coordinates of the axes the face has; variations of other axes are ignored.
void applyVariations(FT_Library library, FT_Face face, std::span<const FontVariation> variations) {
    if (variations.empty() || !FT_HAS_MULTIPLE_MASTERS(face)) return;
    FT_MM_Var* axes = nullptr;
    if (FT_Get_MM_Var(face, &axes) != 0) return;
    std::vector<FT_Fixed> coordinates(axes->num_axis);
    // Starting from each axis's default means an axis that no variation names is reset to its
    // default, not kept.
    for (FT_UInt i = 0; i < axes->num_axis; ++i) coordinates[i] = axes->axis[i].def;
    bool changed = false;
    for (const FontVariation& variation : variations) {
        for (FT_UInt i = 0; i < axes->num_axis; ++i) {
            if (axes->axis[i].tag != variation.id || !std::isfinite(variation.value)) continue;
            // Design coordinates are 16.16 fixed point, clamped to the axis range: wght 700
            // becomes 700 × 65536 = 45875200. Non-finite values are skipped, and a tag listed
            // twice takes its last finite value.
            const double clamped = std::clamp(variation.value * 65536.0, double(axes->axis[i].minimum),
                                              double(axes->axis[i].maximum));
            coordinates[i] = static_cast<FT_Fixed>(std::lround(clamped));
            changed = true;
        }
    }
    // FT_Done_MM_Var runs whether or not any coordinate changed, freeing the axis description
    // FT_Get_MM_Var allocated.
    if (changed) FT_Set_Var_Design_Coordinates(face, axes->num_axis, coordinates.data());
    FT_Done_MM_Var(library, axes);
}

void applyVariations(hb_font_t* font, std::span<const FontVariation> variations) {
    if (variations.empty()) return;
    std::vector<hb_variation_t> values;
    values.reserve(variations.size());
    for (const FontVariation& variation : variations) {
        // Every entry is passed on, including axes the face lacks; values narrow to float.
        values.push_back({variation.id, static_cast<float>(variation.value)});
    }
    hb_font_set_variations(font, values.data(), static_cast<unsigned>(values.size()));
}

void unmapFile(void* context) {
    auto* mapping = static_cast<std::pair<void*, std::size_t>*>(context);
    // `context` is the heap pair made in mapFontFile, so the mapping and the pair both end when
    // HarfBuzz destroys the blob.
    munmap(mapping->first, mapping->second);
    delete mapping;
}

// Maps an installed font file read-only. Only regular files are mapped, so a FIFO or device named by a
// configuration cannot block or feed the reader.
std::expected<hb_blob_t*, Error> mapFontFile(const char* path) {
    // O_NONBLOCK keeps open from waiting on a FIFO before the file type is checked.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(errorFromErrno(errno));
    struct stat status {};
    // Empty files are rejected too, since a zero-length mapping cannot be made.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        ::close(fd);
        return std::unexpected(Error::FontInitFailure);
    }
    const auto length = static_cast<std::size_t>(status.st_size);
    void* data = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) return std::unexpected(errorFromErrno(errno));
    auto* mapping = new std::pair<void*, std::size_t>(data, length);
    hb_blob_t* blob = hb_blob_create(static_cast<const char*>(data), static_cast<unsigned>(length),
                                     HB_MEMORY_MODE_READONLY, mapping, unmapFile);
    if (blob == hb_blob_get_empty()) return std::unexpected(Error::OutOfMemory);
    return blob;
}

bool hasNonEmptyTable(const Font& font, std::uint32_t tag) {
    FT_ULong length = 0;
    // A null buffer asks FreeType only for the table's length; a missing table makes the call
    // fail.
    return FT_Load_Sfnt_Table(font.freetypeFace(), tag, 0, nullptr, &length) == 0 && length != 0;
}

}  // namespace

// Moving leaves the source with null handles, so its destructor releases nothing.
Font::Font(Font&& other) noexcept
    : library_(std::move(other.library_)),
      blob_(std::exchange(other.blob_, nullptr)),
      face_(std::exchange(other.face_, nullptr)),
      font_(std::exchange(other.font_, nullptr)),
      index_(other.index_),
      pixels_(other.pixels_),
      strike_pixels_(other.strike_pixels_) {}

Font& Font::operator=(Font&& other) noexcept {
    if (this != &other) {
        // The handles held now are freed before the other's are taken over.
        release();
        library_ = std::move(other.library_);
        blob_ = std::exchange(other.blob_, nullptr);
        face_ = std::exchange(other.face_, nullptr);
        font_ = std::exchange(other.font_, nullptr);
        index_ = other.index_;
        pixels_ = other.pixels_;
        strike_pixels_ = other.strike_pixels_;
    }
    return *this;
}

Font::~Font() { release(); }

void Font::release() {
    // Order matters. The FreeType face reads the blob's bytes, so it is freed before the blob,
    // under the library mutex. The library reference is dropped last, so the library outlives
    // FT_Done_Face.
    if (font_ != nullptr) hb_font_destroy(font_);
    if (face_ != nullptr) {
        std::lock_guard lock(libraryOf(library_).mutex);
        FT_Done_Face(face_);
    }
    if (blob_ != nullptr) hb_blob_destroy(blob_);
    font_ = nullptr;
    face_ = nullptr;
    blob_ = nullptr;
    library_.reset();
}

std::expected<Font, Error> Font::create(hb_blob_t* blob, unsigned index, double pixels,
                                        std::span<const FontVariation> variations) {
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    // An empty or unreadable blob is refused before any library is taken.
    if (data == nullptr || length == 0) return std::unexpected(Error::FontInitFailure);
    auto library = sharedLibrary();
    if (library == nullptr) return std::unexpected(Error::OutOfMemory);

    Font font;
    font.library_ = library;
    // The font takes its own blob reference, so callers may drop theirs once create returns, as
    // initFromFile and initFromMemory do.
    font.blob_ = hb_blob_reference(blob);
    font.index_ = index;
    font.pixels_ = pixels;
    {
        std::lock_guard lock(library->mutex);
        // Only face creation is locked. Any early return after this point runs the destructor,
        // whose release copes with whichever handles were set.
        if (FT_New_Memory_Face(library->library, reinterpret_cast<const FT_Byte*>(data), length,
                               static_cast<FT_Long>(index), &font.face_) != 0) {
            // Cleared so that release never passes an unset handle to FT_Done_Face.
            font.face_ = nullptr;
            return std::unexpected(Error::FontInitFailure);
        }
    }
    // Axes are set before sizing. The same variations go to the HarfBuzz font below, so outlines
    // and shaping see the same axis values.
    applyVariations(library->library, font.face_, variations);
    if (!std::isfinite(pixels) || !applySize(font.face_, pixels, font.strike_pixels_)) {
        return std::unexpected(Error::FontInitFailure);
    }

    // hb_font_create keeps its own reference to the face, so the local one is dropped at once.
    hb_face_t* face = hb_face_create(blob, index);
    font.font_ = hb_font_create(face);
    hb_face_destroy(face);
    // HarfBuzz signals failure with its shared empty font, which must not be destroyed, so the
    // field is nulled.
    if (font.font_ == hb_font_get_empty()) {
        font.font_ = nullptr;
        return std::unexpected(Error::OutOfMemory);
    }
    applyVariations(font.font_, variations);
    return font;
}

std::expected<Font, Error> Font::copy(double pixels, std::span<const FontVariation> variations) const {
    // Builds a new FT_Face and hb_font over the same blob and face index; the file is not read
    // again.
    return create(blob_, index_, pixels, variations);
}

std::optional<std::vector<std::uint8_t>> Font::copyTable(std::uint32_t tag) const {
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face_, tag, 0, nullptr, &length) != 0) return std::nullopt;
    // A table that exists but is empty gives an empty vector, not nullopt.
    std::vector<std::uint8_t> table(length);
    if (length != 0 && FT_Load_Sfnt_Table(face_, tag, 0, table.data(), &length) != 0) return std::nullopt;
    return table;
}

std::optional<std::uint32_t> Font::glyphForCharacter(char32_t codepoint) const {
    hb_codepoint_t glyph = 0;
    // Only the nominal character mapping is used, with no variation selector; a code point the
    // font lacks gives nullopt.
    if (!hb_font_get_nominal_glyph(font_, codepoint, &glyph)) return std::nullopt;
    return glyph;
}

Face::Face(Font font, std::optional<ColorState> color, DesiredSize size)
    : font_(std::move(font)), color_(std::move(color)), size_(size) {
    // Each constructed Face gets a distinct serial; relaxed ordering is enough because only
    // uniqueness is needed. replaceFont keeps the serial of the face it updates.
    static std::atomic<std::uint64_t> next_serial{1};
    svg_document_serial_ = next_serial.fetch_add(1, std::memory_order_relaxed);
}

std::expected<Face, Error> Face::initFromFont(Font font, DesiredSize size) {
    // A face FreeType reports without colour gets no ColorState, so isColorGlyph is false for all
    // of its glyphs.
    if (!FT_HAS_COLOR(font.freetypeFace())) return Face(std::move(font), std::nullopt, size);

    ColorState color;
    // A non-empty sbix or CBDT table marks every glyph of the face as colour.
    color.sbix = hasNonEmptyTable(font, openTypeTag("sbix")) || hasNonEmptyTable(font, openTypeTag("CBDT"));
    if (auto svg = font.copyTable(openTypeTag("SVG "))) {
        color.svg_data = std::move(*svg);
        auto ranges = SvgGlyphRanges::parse(color.svg_data);
        if (!ranges) return std::unexpected(ranges.error());
        color.svg = *ranges;
        const std::string_view table(reinterpret_cast<const char*>(color.svg_data.data()), color.svg_data.size());
        const FT_Face ft = font.freetypeFace();
        const std::string_view family = ft->family_name != nullptr ? ft->family_name : "";
        // The key depends on the SVG table bytes, the family name and the face index together.
        color.svg_font_key = std::hash<std::string_view>{}(table) ^
                             (std::hash<std::string_view>{}(family) + 0x9E3779B97F4A7C15ull * (font.index() + 1));
    }
    return Face(std::move(font), std::move(color), size);
}

std::expected<Face, Error> Face::initFromMemory(std::span<const std::uint8_t> bytes, DesiredSize size,
                                                unsigned index) {
    // HarfBuzz lengths are unsigned, so a larger span is refused rather than truncated.
    if (bytes.empty() || bytes.size() > std::numeric_limits<unsigned>::max()) {
        return std::unexpected(Error::FontInitFailure);
    }
    // No destroy callback is given: the blob borrows the bytes, so they must outlive every font
    // made from this face.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    if (blob == hb_blob_get_empty()) return std::unexpected(Error::OutOfMemory);
    auto font = Font::create(blob, index, size.pixels(), {});
    hb_blob_destroy(blob);
    if (!font) return std::unexpected(font.error());
    return initFromFont(std::move(*font), size);
}

std::expected<Face, Error> Face::initFromFile(const char* path, DesiredSize size, unsigned index) {
    auto blob = mapFontFile(path);
    if (!blob) return std::unexpected(blob.error());
    auto font = Font::create(*blob, index, size.pixels(), {});
    // create holds its own blob reference by now, so this one is dropped; on failure the mapping
    // goes with it.
    hb_blob_destroy(*blob);
    if (!font) return std::unexpected(font.error());
    return initFromFont(std::move(*font), size);
}

std::expected<void, Error> Face::replaceFont(std::expected<Font, Error> font, DesiredSize size) {
    if (!font) return std::unexpected(font.error());
    // The new font is checked in full before anything is swapped, so on error this face keeps its
    // old font, colour state and size.
    auto face = initFromFont(std::move(*font), size);
    if (!face) return std::unexpected(face.error());
    font_ = std::move(face->font_);
    color_ = std::move(face->color_);
    size_ = size;
    // synthetic_bold is cleared on every replacement, and variations_ is left to the callers to
    // update.
    synthetic_bold.reset();
    return {};
}

std::expected<Face, Error> Face::copy() const {
    auto font = font_.copy(size_.pixels(), variations_);
    if (!font) return std::unexpected(font.error());
    auto face = initFromFont(std::move(*font), size_);
    // initFromFont knows nothing of variations, so the list is carried over here.
    if (face) face->variations_ = variations_;
    return face;
}

std::expected<void, Error> Face::setVariations(std::span<const FontVariation> variations) {
    // An empty list changes nothing; it does not reset the axes.
    if (variations.empty()) return {};
    // Like a copy with new variations, the axes set before stay unless the list names them again.
    std::vector<FontVariation> combined = variations_;
    // Example: kept wght 400 and wdth 100 plus a new wght 700 give wdth 100 and wght 700. Within
    // the new list, a later entry for the same axis replaces an earlier one.
    for (const FontVariation& variation : variations) {
        std::erase_if(combined, [&](const FontVariation& kept) { return kept.id == variation.id; });
        combined.push_back(variation);
    }
    auto replaced = replaceFont(font_.copy(size_.pixels(), combined), size_);
    // The list is committed only after the font has been rebuilt, so a failure leaves both the
    // font and the list as they were.
    if (replaced) variations_ = std::move(combined);
    return replaced;
}

std::expected<void, Error> Face::setSize(DesiredSize size) {
    // Keeps the current variations at the new size.
    return replaceFont(font_.copy(size.pixels(), variations_), size);
}

bool Face::isColorGlyph(std::uint16_t glyph) const {
    if (!color_) return false;
    // An sbix or CBDT face counts every glyph as colour; otherwise only glyphs in the parsed SVG
    // ranges do.
    if (color_->sbix) return true;
    if (!color_->svg) return false;
    return color_->svg->contains(glyph);
}

std::string_view Face::familyName() const {
    // FreeType may leave the family name null, which becomes an empty view.
    const char* name = font_.freetypeFace()->family_name;
    return name != nullptr ? name : "";
}

}  // namespace vessa::font
