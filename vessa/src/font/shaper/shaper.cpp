#include "font/shaper/shaper.h"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "font/face.h"
#include "font/grid/shared_grid.h"

namespace vessa::font {
namespace {

// Positions come back in 26.6 fixed point, so that offsets keep their fractions until the column walk truncates.
constexpr double kUnitsPerPixel = 64.0;

struct FontDestroy {
    void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
using FontHandle = std::unique_ptr<hb_font_t, FontDestroy>;

// A HarfBuzz font of its own over the face's bytes, at the face's size and variations: it uses HarfBuzz's
// OpenType functions, so shaping never touches the FreeType face that glyph rendering uses on other threads.
// It shares the face's HarfBuzz face, whose layout tables are loaded once for every shaper of the process
// (a couple of hundred KB per face; HarfBuzz loads them safely from several threads).
std::expected<FontHandle, Error> makeFont(const Face& face) {
    const Font& source = face.font();
    hb_face_t* shared = source.harfbuzzFont() != nullptr ? hb_font_get_face(source.harfbuzzFont()) : nullptr;
    hb_face_t* hbFace = shared != nullptr ? hb_face_reference(shared) : hb_face_create(source.blob(), source.index());
    FontHandle font(hb_font_create(hbFace));
    hb_face_destroy(hbFace);
    if (font.get() == hb_font_get_empty()) {
        font.release();
        return std::unexpected(Error::OutOfMemory);
    }
    hb_ot_font_set_funcs(font.get());
    const int scale = static_cast<int>(std::lround(source.pixels() * kUnitsPerPixel));
    hb_font_set_scale(font.get(), scale, scale);
    unsigned length = 0;
    const int* coords = hb_font_get_var_coords_normalized(source.harfbuzzFont(), &length);
    if (length != 0) hb_font_set_var_coords_normalized(font.get(), coords, length);
    return font;
}

}  // namespace

struct Shaper::Fonts {
    hb_buffer_t* buffer = nullptr;
    std::vector<hb_feature_t> features;
    // Indexed by FontIndex value; empty until the face is first shaped.
    std::vector<FontHandle> cached_fonts;
    std::uint64_t cached_font_grid = 0;  // SharedGrid::id; 0 is no grid
    // Fonts of a grid the renderer left during this frame; freed at its end.
    std::vector<FontHandle> retired;

    ~Fonts() {
        if (buffer != nullptr) hb_buffer_destroy(buffer);
    }
};

Shaper::Shaper() = default;
Shaper::Shaper(Shaper&&) noexcept = default;
Shaper& Shaper::operator=(Shaper&&) noexcept = default;
Shaper::~Shaper() = default;

std::expected<Shaper, Error> Shaper::init(std::span<const std::string_view> feature_strings) {
    try {
        Shaper shaper;
        shaper.features.push_back(FontFeature{1, {'l', 'i', 'g', 'a'}});
        for (std::string_view text : feature_strings) parseFontFeatures(text, shaper.features);

        shaper.fonts_ = std::make_unique<Fonts>();
        for (const FontFeature& feature : shaper.features) {
            const auto& t = feature.tag;
            shaper.fonts_->features.push_back(
                hb_feature_t{HB_TAG(t[0], t[1], t[2], t[3]), feature.value, HB_FEATURE_GLOBAL_START,
                             HB_FEATURE_GLOBAL_END});
        }
        hb_buffer_t* buffer = hb_buffer_create();
        if (!hb_buffer_allocation_successful(buffer)) {
            hb_buffer_destroy(buffer);
            return std::unexpected(Error::OutOfMemory);
        }
        shaper.fonts_->buffer = buffer;
        return shaper;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

std::expected<std::span<const ShapedCell>, Error> Shaper::shape(SharedGrid& grid, FontIndex font_index) {
    try {
        // A sprite run draws each code point itself: one cell per code point, no positioning.
        if (font_index.special()) {
            cell_buf.clear();
            for (const RunCodepoint& entry : codepoints) {
                if (entry.codepoint == 0) continue;
                cell_buf.push_back(ShapedCell{entry.codepoint, static_cast<std::uint16_t>(entry.cluster), 0, 0});
            }
            return std::span<const ShapedCell>(cell_buf);
        }

        Fonts& fonts = *fonts_;
        if (fonts.cached_font_grid != grid.id) {
            for (FontHandle& font : fonts.cached_fonts)
                if (font) fonts.retired.push_back(std::move(font));
            fonts.cached_fonts.clear();
            fonts.cached_font_grid = grid.id;
        }
        if (fonts.cached_fonts.size() <= font_index.value) fonts.cached_fonts.resize(font_index.value + 1u);
        FontHandle& cached = fonts.cached_fonts[font_index.value];
        if (!cached) {
            std::optional<std::expected<FontHandle, Error>> made;
            {
                std::shared_lock reading(grid.lock);
                const CollectionEntry* entry = std::as_const(grid.resolver.collection).entry(font_index);
                if (entry == nullptr) return std::unexpected(Error::IndexOutOfBounds);
                if (entry->face) made = makeFont(*entry->face);
            }
            if (!made) {
                // A face still deferred is loaded under the write lock, as rendering does.
                std::unique_lock writing(grid.lock);
                auto face = grid.resolver.collection.getFace(font_index);
                if (!face) return std::unexpected(face.error());
                made = makeFont(**face);
            }
            if (!*made) return std::unexpected(made->error());
            cached = std::move(**made);
        }

        hb_buffer_t* buffer = fonts.buffer;
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf16(buffer, unichars.data(), static_cast<int>(unichars.size()), 0,
                            static_cast<int>(unichars.size()));
        // Every line is laid out left to right; the script is guessed from the text.
        hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(cached.get(), buffer, fonts.features.data(), static_cast<unsigned>(fonts.features.size()));
        if (!hb_buffer_allocation_successful(buffer)) return std::unexpected(Error::OutOfMemory);

        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
        cell_buf.clear();
        cell_buf.reserve(count);

        // The column walk: a glyph starts a new column when its cluster is past every cluster seen so far and
        // is not a further glyph of the cell that precedes it in the text.
        std::uint32_t column = 0;
        std::uint32_t largest = 0;
        std::int64_t pen = 0;
        std::int64_t column_start = 0;
        std::uint32_t previous_cluster = 0;
        bool out_of_order = false;
        for (unsigned g = 0; g < count; ++g) {
            const std::uint32_t index = infos[g].cluster;
            if (index >= codepoints.size()) continue;
            const std::uint32_t cluster = codepoints[index].cluster;
            if (cluster < previous_cluster) out_of_order = true;
            previous_cluster = cluster;
            if (cluster != column) {
                std::optional<std::uint32_t> previous;
                for (std::uint32_t k = index; k-- > 0;) {
                    if (codepoints[k].codepoint != 0) {
                        previous = codepoints[k].cluster;
                        break;
                    }
                }
                if (!(previous == cluster || cluster <= largest)) {
                    column = cluster;
                    column_start = pen;
                }
            }
            const std::int64_t x = pen + positions[g].x_offset - column_start;
            cell_buf.push_back(ShapedCell{
                infos[g].codepoint, static_cast<std::uint16_t>(column),
                static_cast<std::int16_t>(std::trunc(static_cast<double>(x) / kUnitsPerPixel)),
                static_cast<std::int16_t>(std::trunc(static_cast<double>(positions[g].y_offset) / kUnitsPerPixel))});
            pen += positions[g].x_advance;
            largest = std::max(largest, cluster);
        }
        if (out_of_order) {
            std::stable_sort(cell_buf.begin(), cell_buf.end(),
                             [](const ShapedCell& a, const ShapedCell& b) { return a.x < b.x; });
        }
        return std::span<const ShapedCell>(cell_buf);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

void Shaper::endFrame() {
    if (fonts_) fonts_->retired.clear();
}

}  // namespace vessa::font
