#include "font/grid/svg_glyph.h"

#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include <bit>
#include <string_view>

namespace vessa::font {

// cairo's ARGB32 is a native-endian 32-bit word: B, G, R, A in memory only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "the colour atlas wants B, G, R, A in memory");

namespace {

// currentColor takes the text colour of colour glyphs. As a user stylesheet it only sets what the document
// leaves to inheritance: a colour the document gives itself wins.
constexpr std::string_view kTextColour = "svg:root { color: #ffffff; }";

std::string messageOf(GError* error, std::string_view fallback) {
    std::string message = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
    if (error != nullptr) g_error_free(error);
    return message;
}

}  // namespace

struct SvgDocument::Handle {
    struct Unref {
        void operator()(void* object) const {
            if (object != nullptr) g_object_unref(object);
        }
    };
    std::unique_ptr<RsvgHandle, Unref> rsvg;
};

namespace {

std::string idOf(std::uint16_t glyph) { return "#glyph" + std::to_string(glyph); }

}  // namespace

SvgDocument::SvgDocument(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
SvgDocument::SvgDocument(SvgDocument&&) noexcept = default;
SvgDocument& SvgDocument::operator=(SvgDocument&&) noexcept = default;
SvgDocument::~SvgDocument() = default;

std::expected<SvgDocument, std::string> SvgDocument::parse(std::span<const std::uint8_t> document) {
    // The bytes are read here and not kept: the stream need not copy them. librsvg inflates a gzip-compressed
    // document itself.
    std::unique_ptr<GInputStream, Handle::Unref> stream(
        g_memory_input_stream_new_from_data(document.data(), static_cast<gssize>(document.size()), nullptr));
    GError* error = nullptr;
    // No base file: librsvg then refuses every reference but data: URLs, so a font cannot make us read files.
    // No RSVG_HANDLE_FLAG_UNLIMITED: the XML parser keeps its limits on entity expansion and depth.
    std::unique_ptr<RsvgHandle, Handle::Unref> rsvg(
        rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error));
    if (rsvg == nullptr) return std::unexpected(messageOf(error, "the document cannot be read"));
    const auto css = reinterpret_cast<const guint8*>(kTextColour.data());
    if (!rsvg_handle_set_stylesheet(rsvg.get(), css, kTextColour.size(), &error))
        return std::unexpected(messageOf(error, "the text colour cannot be set"));
    auto handle = std::make_unique<Handle>();
    handle->rsvg = std::move(rsvg);
    return SvgDocument(std::move(handle));
}

bool SvgDocument::hasGlyph(std::uint16_t glyph) const {
    return rsvg_handle_has_sub(handle_->rsvg.get(), idOf(glyph).c_str());
}

std::expected<SvgRect, std::string> SvgDocument::inkRect(std::uint16_t glyph, double units_per_em) const {
    const std::string id = idOf(glyph);
    const RsvgRectangle viewport{0.0, 0.0, units_per_em, units_per_em};
    RsvgRectangle ink{};
    GError* error = nullptr;
    if (!rsvg_handle_get_geometry_for_layer(handle_->rsvg.get(), id.c_str(), &viewport, &ink, nullptr, &error))
        return std::unexpected(messageOf(error, "the glyph cannot be measured"));
    return SvgRect{ink.x, ink.y, ink.width, ink.height};
}

std::expected<void, std::string> SvgDocument::draw(std::uint16_t glyph, double units_per_em, std::uint8_t* pixels,
                                                   std::uint32_t width, std::uint32_t height,
                                                   const SvgCanvasTransform& transform) const {
    const std::string id = idOf(glyph);
    const RsvgRectangle viewport{0.0, 0.0, units_per_em, units_per_em};
    // The surface is the canvas itself: whatever the document does, it cannot paint outside these bytes.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        pixels, CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height), static_cast<int>(width) * 4);
    cairo_t* cr = cairo_create(surface);
    cairo_matrix_t matrix;
    cairo_matrix_init(&matrix, transform.xx, transform.yx, transform.xy, transform.yy, transform.x0, transform.y0);
    cairo_set_matrix(cr, &matrix);
    std::expected<void, std::string> result;
    GError* error = nullptr;
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        result = std::unexpected(std::string(cairo_status_to_string(cairo_status(cr))));
    } else if (!rsvg_handle_render_layer(handle_->rsvg.get(), cr, id.c_str(), &viewport, &error)) {
        result = std::unexpected(messageOf(error, "the glyph cannot be drawn"));
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return result;
}

std::expected<SvgGlyphDocument, std::string> SvgGlyphDocument::parse(std::span<const std::uint8_t> document,
                                                                     std::uint16_t glyph, double units_per_em) {
    if (!(units_per_em > 0)) return std::unexpected("the font has no units per em");
    auto parsed = SvgDocument::parse(document);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->hasGlyph(glyph)) return std::unexpected("the document has no element " + idOf(glyph));
    return SvgGlyphDocument(std::move(*parsed), glyph, units_per_em);
}

}  // namespace vessa::font
