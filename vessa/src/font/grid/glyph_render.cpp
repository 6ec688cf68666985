/*
 * Rasterises glyphs into a FontAtlas and returns their atlas rectangle and cell offsets. Sprite
 * code points are drawn by SpriteFace draw functions and trimmed to their ink. Font glyphs come
 * from FreeType as an outline, or as a BGRA strike bitmap for sbix fonts. They are placed in the
 * cell by the render options' constraint, drawn on a canvas sized to whole pixels and copied in.
 * SVG colour glyphs take separate steps: prepareSvgGlyph builds a job from the face, drawSvgGlyph
 * has the SvgGlyphClient measure and draw it, and storeSvgGlyph and noteSvgGlyphDrawing put the
 * pixels in the atlas and charge the font's helper time.
 */
#include "font/grid/glyph_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <span>

#include "font/face.h"
#include "font/grid/svg_glyph.h"
#include "font/grid/svg_glyph_client.h"
#include "font/sprite/decorations.h"
#include "font/sprite/sprite_face.h"
#include "os/log.h"

namespace vessa::font {
namespace {

// Logs under the face scope, not a scope of its own.
constexpr LogScope kGlyphRenderLog{"font_face"};

// A zeroed scratch buffer from the caller's allocator, freed when it goes out of scope.
class Scratch {
  public:
    // A zero-byte request allocates nothing and does not count as failure; any other size is
    // zero-filled so untouched pixels stay transparent.
    Scratch(raster::Allocator& allocator, std::size_t bytes) : allocator_(allocator), bytes_(bytes) {
        if (bytes_ == 0) return;
        data_ = static_cast<std::uint8_t*>(allocator_.allocate(bytes_, 1));
        if (data_ != nullptr) std::memset(data_, 0, bytes_);
    }
    ~Scratch() {
        if (data_ != nullptr) allocator_.deallocate(data_, bytes_, 1);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    bool failed() const { return bytes_ != 0 && data_ == nullptr; }
    std::uint8_t* data() const { return data_; }
    std::span<const std::uint8_t> bytes() const { return {data_, bytes_}; }

  private:
    raster::Allocator& allocator_;
    std::size_t bytes_;
    std::uint8_t* data_ = nullptr;
};

// Half away from zero.
double roundHalfAway(double value) { return std::round(value); }

// An absent cell count means one cell.
std::uint32_t cellsOf(const RenderOptions& options) { return options.cell_count.value_or(1); }

// ---- sprites -------------------------------------------------------------------------------------------------

bool isCursorSprite(std::uint32_t cp) {
    // Cursor sprites are the inclusive range from cursor_rect to cursor_bar and get the cursor
    // height instead of the cell height.
    return cp >= static_cast<std::uint32_t>(Sprite::cursor_rect) && cp <= static_cast<std::uint32_t>(Sprite::cursor_bar);
}

struct Trim {
    std::uint32_t top, bottom, left, right;
};

// Cuts fully transparent rows and columns off the canvas, from the clip margins inwards: top, bottom, left,
// right, each scan only over what the earlier ones left.
Trim trimCanvas(const SpriteCanvas& canvas) {
    // Starts with the clip margins, each capped so the margins never exceed the canvas. E.g. W 10,
    // clip_left 2 and clip_right 3 give left 2 and right min(3, 8) = 3, so rows are scanned over x
    // = 2 to 6.
    const auto W = static_cast<std::uint32_t>(canvas.surface.width);
    const auto H = static_cast<std::uint32_t>(canvas.surface.height);
    const std::uint8_t* pixels = canvas.surface.bytes();
    Trim t{std::min(canvas.clip_top, H), 0, std::min(canvas.clip_left, W), 0};
    t.bottom = std::min(canvas.clip_bottom, H - t.top);
    t.right = std::min(canvas.clip_right, W - t.left);
    auto rowEmpty = [&](std::uint32_t y) {
        for (std::uint32_t x = t.left; x < W - t.right; ++x)
            if (pixels[std::size_t{y} * W + x] != 0) return false;
        return true;
    };
    auto columnEmpty = [&](std::uint32_t x) {
        for (std::uint32_t y = t.top; y < H - t.bottom; ++y)
            if (pixels[std::size_t{y} * W + x] != 0) return false;
        return true;
    };
    while (t.top + t.bottom < H && rowEmpty(t.top)) ++t.top;
    while (t.top + t.bottom < H && rowEmpty(H - 1 - t.bottom)) ++t.bottom;
    while (t.left + t.right < W && columnEmpty(t.left)) ++t.left;
    while (t.left + t.right < W && columnEmpty(W - 1 - t.right)) ++t.right;
    // A canvas with no ink collapses to top = H, left = W and zero bottom and right, so callers
    // compute a zero width and height.
    if (t.left + t.right >= W) {
        t.top = H;
        t.bottom = 0;
    }
    if (t.top + t.bottom >= H) {
        t.left = W;
        t.right = 0;
    }
    return t;
}

std::expected<Glyph, Error> renderSprite(const CellMetrics& metrics, raster::Allocator& allocator, FontAtlas& atlas,
                                         std::uint32_t codepoint, const RenderOptions& options) {
    const DrawFunction draw = SpriteFace::drawFunction(codepoint);
    // A code point without a draw function gives an empty glyph, not an error.
    if (draw == nullptr) return Glyph{};
    // Sprites span the requested number of cells, e.g. a width of 3 cells at cell_width 9 draws on
    // 27 pixels.
    const std::uint32_t width = metrics.cell_width * cellsOf(options);
    const std::uint32_t height = isCursorSprite(codepoint) ? metrics.cursor_height : metrics.cell_height;

    auto canvas = createSpriteCanvas(allocator, width, height);
    if (!canvas) return std::unexpected(canvas.error());
    if (const Error drawn = draw(codepoint, *canvas, width, height, metrics); drawn != Error::None)
        return std::unexpected(drawn);

    const Trim t = trimCanvas(*canvas);
    const auto W = static_cast<std::uint32_t>(canvas->surface.width);
    const auto H = static_cast<std::uint32_t>(canvas->surface.height);
    // The min guards keep the kept size from wrapping when the trims cover the whole canvas.
    const std::uint32_t w = W - std::min(W, t.left + t.right);
    const std::uint32_t h = H - std::min(H, t.top + t.bottom);
    auto region = atlas.reserve(w, h);
    if (!region) return std::unexpected(region.error());
    // The kept rectangle is not contiguous in the canvas: copy it a row at a time.
    for (std::uint32_t row = 0; w != 0 && row < h; ++row) {
        const std::uint8_t* source = canvas->surface.bytes() + std::size_t{t.top + row} * W + t.left;
        atlas.set(AtlasRegion{region->x, region->y + row, w, 1}, {source, w});
    }
    // Vertically centres a sprite shorter than the cell; e.g. cell_height 20 and cursor_height 16
    // give 2. Signed arithmetic keeps a taller sprite's negative value.
    const std::int64_t centring = (static_cast<std::int64_t>(metrics.cell_height) - height) / 2;
    return Glyph{.width = w,
                 .height = h,
                 .offset_x = static_cast<std::int32_t>(std::int64_t{t.left} - canvas->padding_x),
                 .offset_y = static_cast<std::int32_t>(std::int64_t{h} + t.bottom - canvas->padding_y + centring),
                 .atlas_x = region->x,
                 .atlas_y = region->y};
}

// ---- font glyphs ---------------------------------------------------------------------------------------------

// A glyph as FreeType gives it: an outline, or for a colour bitmap font the strike's BGRA bitmap.
struct Loaded {
    GlyphBox box;  // pixels, y upwards from the baseline
    FT_Outline* outline = nullptr;
    const FT_Bitmap* bitmap = nullptr;
};

// A glyph that FreeType cannot load, or that is not an outline, yields an empty Loaded rather than
// an error.
std::expected<Loaded, Error> loadOutline(const Face& face, std::uint32_t glyph) {
    FT_Face ft = face.font().freetypeFace();
    // Unhinted, so that the shapes match the advances the shaper positions them by.
    if (FT_Load_Glyph(ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return Loaded{};
    if (ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return Loaded{};
    FT_Outline* outline = &ft->glyph->outline;
    if (face.synthetic_italic) {
        // A 16.16 shear matrix: x gains y times the synthetic italic slant, y is unchanged.
        FT_Matrix shear{0x10000, static_cast<FT_Fixed>(std::lround(*face.synthetic_italic * 0x10000)), 0, 0x10000};
        FT_Outline_Transform(outline, &shear);
    }
    if (face.synthetic_bold) {
        // The synthetic bold strength is in pixels and is converted to 26.6 units for FreeType.
        const auto strength = static_cast<FT_Pos>(std::lround(*face.synthetic_bold * 64.0));
        FT_Outline_EmboldenXY(outline, strength, strength);
    }
    FT_BBox cbox;
    FT_Outline_Get_CBox(outline, &cbox);
    // The control box is in 26.6 units; dividing by 64 gives pixels.
    return Loaded{.box = {.width = (cbox.xMax - cbox.xMin) / 64.0,
                          .height = (cbox.yMax - cbox.yMin) / 64.0,
                          .x = cbox.xMin / 64.0,
                          .y = cbox.yMin / 64.0},
                  .outline = outline};
}

std::expected<Loaded, Error> loadBitmap(const Face& face, std::uint32_t glyph) {
    FT_Face ft = face.font().freetypeFace();
    // FT_LOAD_COLOR makes FreeType return the colour strike; anything other than a BGRA bitmap is
    // treated as nothing to draw.
    if (FT_Load_Glyph(ft, glyph, FT_LOAD_COLOR) != 0) return Loaded{};
    const FT_GlyphSlot slot = ft->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP || slot->bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) return Loaded{};
    // The strike is drawn at its own size; the face's size decides how large it is shown.
    const double strike = face.font().strikePixels();
    // E.g. a 136 px strike shown at a 17 px face scales by 0.125. A strike size of 0 keeps the
    // bitmap at its own size.
    const double scale = strike > 0 ? face.font().pixels() / strike : 1.0;
    const double rows = slot->bitmap.rows;
    // bitmap_top is the top edge above the baseline, so the bottom is bitmap_top minus rows.
    return Loaded{.box = {.width = slot->bitmap.width * scale,
                          .height = rows * scale,
                          .x = slot->bitmap_left * scale,
                          .y = (slot->bitmap_top - rows) * scale},
                  .bitmap = &slot->bitmap};
}

// Applies the render options' constraint to a box given in cell coordinates.
GlyphBox constrain(const GlyphBox& box, const CellMetrics& metrics, const RenderOptions& options) {
    const GlyphConstraint& constraint = options.constraint;
    // Stretch fits the glyph to the whole cell: the face box is replaced by the cell and negative
    // padding is dropped.
    if (constraint.size == GlyphConstraint::Size::Stretch) {
        GlyphConstraint padded = constraint;
        padded.padTop = std::max(0.0, padded.padTop);
        padded.padLeft = std::max(0.0, padded.padLeft);
        padded.padRight = std::max(0.0, padded.padRight);
        padded.padBottom = std::max(0.0, padded.padBottom);
        CellMetrics cell = metrics;
        cell.face_width = metrics.cell_width;
        cell.face_height = metrics.cell_height;
        cell.face_y = 0.0;
        return placement(padded, box, cell, options.constraint_width);
    }
    // Other constraints only change the box when changesPlacement says so.
    GlyphBox placed = changesPlacement(constraint) ? placement(constraint, box, metrics, options.constraint_width) : box;
    // Centre the face box in the cell; a face wider than the cell moves by the fraction only, so that its
    // glyphs keep their pixel grid.
    const double d = (metrics.cell_width - metrics.face_width) / 2.0;
    // E.g. cell 10 and face 8 shift by 1; face 12 gives d = -1, trunc removes it, so there is no
    // shift; face 11 gives d = -0.5 and a -0.5 shift.
    placed.x += d < 0 ? d - std::trunc(d) : d;
    return placed;
}

// Rounds each edge to a whole pixel rather than the size. E.g. cw 10, x 1.4, width 7.3: x becomes
// 1, the right margin 1.3 rounds to 1, so the width is 10 - 1 - 1 = 8.
GlyphBox snapToPixels(const GlyphBox& box, const CellMetrics& metrics) {
    const double cw = metrics.cell_width, ch = metrics.cell_height;
    return {.width = (cw - roundHalfAway(cw - box.width - box.x)) - roundHalfAway(box.x),
            .height = (ch - roundHalfAway(ch - box.height - box.y)) - roundHalfAway(box.y),
            .x = roundHalfAway(box.x),
            .y = roundHalfAway(box.y)};
}

// Moves the outline from glyph space into the canvas: the glyph's box lands at (fx + t, fy + t), scaled to the
// placed size.
void placeOutline(FT_Outline& outline, const GlyphBox& box, double sx, double sy, double left, double bottom) {
    // Points are in 26.6. Each is taken to pixels, made relative to the natural box, scaled,
    // offset, then converted back to 26.6.
    for (short i = 0; i < outline.n_points; ++i) {
        FT_Vector& p = outline.points[i];
        p.x = static_cast<FT_Pos>(std::llround(((p.x / 64.0 - box.x) * sx + left) * 64.0));
        p.y = static_cast<FT_Pos>(std::llround(((p.y / 64.0 - box.y) * sy + bottom) * 64.0));
    }
}

// Renders 8-bit coverage into the caller's zeroed buffer; any FreeType failure is reported as
// OutOfMemory.
Error rasterize(FT_Face ft, FT_Outline& outline, std::uint8_t* coverage, std::uint32_t width, std::uint32_t height) {
    FT_Bitmap target{};
    target.rows = height;
    target.width = width;
    target.pitch = static_cast<int>(width);  // positive: the top row comes first, as the atlas wants
    target.buffer = coverage;
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    return FT_Outline_Get_Bitmap(ft->glyph->library, &outline, &target) == 0 ? Error::None : Error::OutOfMemory;
}

// Scales a premultiplied BGRA bitmap onto the canvas by averaging the source area under each target pixel.
void scaleBitmap(const FT_Bitmap& source, std::uint8_t* target, std::uint32_t width, std::uint32_t height) {
    // An empty source leaves the target zeroed, which prevents dividing by zero widths.
    if (source.width == 0 || source.rows == 0) return;
    // E.g. a 40-pixel source onto 20 pixels gives 2, so target pixel 0 averages source pixels 0
    // and 1 at weight 1 each.
    const double scaleX = static_cast<double>(source.width) / width;
    const double scaleY = static_cast<double>(source.rows) / height;
    for (std::uint32_t ty = 0; ty < height; ++ty) {
        const double y0 = ty * scaleY, y1 = (ty + 1) * scaleY;
        for (std::uint32_t tx = 0; tx < width; ++tx) {
            const double x0 = tx * scaleX, x1 = (tx + 1) * scaleX;
            double sum[4] = {0, 0, 0, 0};
            double area = 0;
            for (auto sy = static_cast<unsigned>(y0); sy < source.rows && sy < y1; ++sy) {
                // Weights are the overlap of the source pixel with the target pixel's footprint,
                // so edge pixels count only in part.
                const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                const std::uint8_t* row = source.buffer + static_cast<std::ptrdiff_t>(sy) * source.pitch;
                for (auto sx = static_cast<unsigned>(x0); sx < source.width && sx < x1; ++sx) {
                    const double weight = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    for (int c = 0; c < 4; ++c) sum[c] += weight * row[sx * 4 + c];
                    area += weight;
                }
            }
            // A target pixel that covers no source pixel stays zero.
            if (area <= 0) continue;
            std::uint8_t* out = target + (std::size_t{ty} * width + tx) * 4;
            for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c] / area), 0L, 255L));
        }
    }
}

// The canvas a glyph box is drawn on: the box placed in the cell, the thickening margin t and the fractions of
// a pixel the box starts at.
struct Canvas {
    // placed is in cell pixels; width and height include the margin t on both sides.
    GlyphBox placed;
    int t = 0;
    double fx = 0.0, fy = 0.0;
    std::uint32_t width = 0, height = 0;
};

// Nullopt when the box leaves nothing to draw.
std::optional<Canvas> canvasFor(const GlyphBox& natural, const CellMetrics& metrics, const RenderOptions& options,
                                bool bitmapGlyph) {
    // Boxes under a quarter pixel in either direction are not drawn; the negated test also rejects
    // NaN.
    if (!(natural.width >= 0.25 && natural.height >= 0.25)) return std::nullopt;
    Canvas canvas;
    // The glyph's baseline-relative y is moved to cell coordinates by adding cell_baseline before
    // constraining.
    canvas.placed = constrain({natural.width, natural.height, natural.x, natural.y + metrics.cell_baseline}, metrics,
                              options);
    GlyphBox& placed = canvas.placed;
    if (bitmapGlyph) {
        // Bitmaps are snapped to whole pixels, so the scaled strike covers exact pixels.
        placed = snapToPixels(placed, metrics);
    } else {
        // The outline's points are in 1/64 px: a box in the same units makes the canvas cover exactly the
        // pixels the rasterizer touches.
        placed = {std::round(placed.width * 64) / 64, std::round(placed.height * 64) / 64,
                  std::round(placed.x * 64) / 64, std::round(placed.y * 64) / 64};
    }
    // Thickening only applies to outlines, and needs one spare pixel per side for the emboldened
    // edges.
    canvas.t = options.thicken && !bitmapGlyph ? 1 : 0;
    canvas.fx = placed.x - std::floor(placed.x);
    canvas.fy = placed.y - std::floor(placed.y);
    // E.g. placed x 3.25, width 5.5 and t 1 give fx 0.25 and width ceil(5.75) + 2 = 8.
    const double width = std::ceil(placed.width + canvas.fx) + 2 * canvas.t;
    const double height = std::ceil(placed.height + canvas.fy) + 2 * canvas.t;
    // A constraint can only shrink or fit a glyph to a few cells; anything beyond the largest atlas is nonsense.
    if (!(width > 0 && height > 0 && width <= 65536 && height <= 65536)) return std::nullopt;
    canvas.width = static_cast<std::uint32_t>(width);
    canvas.height = static_cast<std::uint32_t>(height);
    return canvas;
}

Error checkAtlasDepth(const FontAtlas& atlas, std::uint32_t bytesPerPixel) {
    // A glyph's byte depth must match the atlas: 1 for coverage, 4 for colour. A mismatch is
    // logged and refused.
    const std::uint32_t atlasBytes = FontAtlas::bytesPerPixel(atlas.format());
    if (atlasBytes == bytesPerPixel) return Error::None;
    kGlyphRenderLog.warning("font atlas color depth doesn't equal font color depth atlas={} font={}", atlasBytes,
                            bytesPerPixel);
    return Error::InvalidAtlasFormat;
}

std::expected<Glyph, Error> store(FontAtlas& atlas, const Canvas& canvas, const Scratch& pixels) {
    auto region = atlas.reserve(canvas.width, canvas.height);
    if (!region) return std::unexpected(region.error());
    // The pixel buffer must be exactly width × height × depth bytes, as renderFontGlyph allocates
    // it.
    atlas.set(*region, pixels.bytes());
    return Glyph{.width = canvas.width,
                 .height = canvas.height,
                 .offset_x = static_cast<std::int32_t>(std::floor(canvas.placed.x)) - canvas.t,
                 .offset_y = static_cast<std::int32_t>(std::floor(canvas.placed.y)) - canvas.t +
                             static_cast<std::int32_t>(canvas.height),
                 .atlas_x = region->x,
                 .atlas_y = region->y};
}

// ---- SVG glyphs ----------------------------------------------------------------------------------------------

// The glyph-pixel box of a rectangle of the document (y downwards).
GlyphBox glyphBoxOf(const SvgRect& ink, const SvgGlyphJob& job) {
    // Transforms all four corners, because shear and the y flip can turn any corner into the
    // extreme.
    double left = HUGE_VAL, right = -HUGE_VAL, bottom = HUGE_VAL, top = -HUGE_VAL;
    for (const double u : {ink.x, ink.x + ink.width}) {
        for (const double v : {ink.y, ink.y + ink.height}) {
            // The document's y runs downwards; negating makes it glyph y upwards. The shear then
            // moves x in proportion to that y.
            const double y = -v * job.y_scale;
            const double x = u * job.x_scale + job.shear * y;
            left = std::min(left, x), right = std::max(right, x);
            bottom = std::min(bottom, y), top = std::max(top, y);
        }
    }
    return {right - left, top - bottom, left, bottom};
}

// The document's units to canvas pixels: into glyph pixels, then the box moved to (fx + t, fy + t) and scaled
// to the placed size, y flipped to count from the canvas's top row.
SvgCanvasTransform canvasTransformOf(const SvgGlyphJob& job, const GlyphBox& natural, const Canvas& canvas) {
    // The same scale and offset placeOutline applies to outlines, so an SVG glyph lands where its
    // outline would.
    const double sx = canvas.placed.width / natural.width;
    const double sy = canvas.placed.height / natural.height;
    const double left = canvas.fx + canvas.t, bottom = canvas.fy + canvas.t;
    return {.xx = sx * job.x_scale,
            .yx = 0.0,
            .xy = -sx * job.shear * job.y_scale,
            .yy = sy * job.y_scale,
            .x0 = left - natural.x * sx,
            .y0 = canvas.height + natural.y * sy - bottom};
}

// `earlier`: the glyph's requests before this one, which its face is charged as well.
SvgGlyphDrawing fallbackOf(const SvgGlyphOutcome& outcome, std::chrono::nanoseconds earlier = {}) {
    SvgGlyphDrawing drawing;
    // Canceled and pending outcomes carry no error or charge; the glyph is to be asked again or
    // dropped.
    if (outcome.kind == SvgGlyphOutcome::Kind::canceled || outcome.kind == SvgGlyphOutcome::Kind::pending) {
        drawing.kind = outcome.kind == SvgGlyphOutcome::Kind::canceled ? SvgGlyphDrawing::Kind::canceled
                                                                       : SvgGlyphDrawing::Kind::pending;
        return drawing;
    }
    drawing.kind = SvgGlyphDrawing::Kind::fallback;
    drawing.error = outcome.error;
    // A failure the client has not accounted yet is marked, so noteSvgGlyphDrawing can count it
    // against the font.
    drawing.helper_failed = outcome.kind == SvgGlyphOutcome::Kind::failed && !outcome.accounted;
    drawing.charged_time = earlier + outcome.charged_time;
    return drawing;
}

std::string faceBudgetSpent() {
    return "the font's SVG glyphs kept the helper busy for more than " +
           std::to_string(SvgGlyphClient::kFaceBudget.count()) + " s";
}

// The font's one line about its SVG glyphs: the first drawn from its outline instead, and why.
void logSvgFallbackOnce(SvgGlyphClient& client, std::uint64_t font, std::string_view family, std::uint16_t glyph,
                        std::string_view why) {
    // firstFontLine decides the single time per font that the line is written.
    if (!client.firstFontLine(font)) return;
    kGlyphRenderLog.warning("SVG glyph drawn from its outline instead: font={} glyph={} error={}", family, glyph, why);
}

// ---- outlines and bitmaps ------------------------------------------------------------------------------------

std::expected<Glyph, Error> renderFontGlyph(Face& face, const CellMetrics& metrics, raster::Allocator& allocator,
                                            FontAtlas& atlas, std::uint32_t glyph, const RenderOptions& options) {
    // Colour lookup takes 16-bit glyph ids only; larger ids are treated as monochrome outlines.
    const bool color = glyph <= 0xFFFF && face.isColorGlyph(static_cast<std::uint16_t>(glyph));
    // Only sbix fonts use the strike bitmap; other colour glyphs, such as SVG ones, are drawn from
    // their outline here.
    const bool bitmapGlyph = color && face.color() && face.color()->sbix;
    auto loaded = bitmapGlyph ? loadBitmap(face, glyph) : loadOutline(face, glyph);
    if (!loaded) return std::unexpected(loaded.error());
    // Nothing loadable means an empty glyph, not an error.
    if (loaded->outline == nullptr && loaded->bitmap == nullptr) return Glyph{};
    const GlyphBox natural = loaded->box;
    const std::optional<Canvas> canvas = canvasFor(natural, metrics, options, bitmapGlyph);
    if (!canvas) return Glyph{};
    const std::uint32_t width = canvas->width, height = canvas->height;
    const std::uint32_t bytesPerPixel = color ? 4 : 1;
    if (const Error e = checkAtlasDepth(atlas, bytesPerPixel); e != Error::None) return std::unexpected(e);

    // Freed when the function returns, after store has copied it into the atlas.
    Scratch pixels(allocator, std::size_t{width} * height * bytesPerPixel);
    if (pixels.failed()) return std::unexpected(Error::OutOfMemory);
    if (bitmapGlyph) {
        scaleBitmap(*loaded->bitmap, pixels.data(), width, height);
    } else {
        FT_Outline& outline = *loaded->outline;
        const int t = canvas->t;
        // The scale maps the natural size to the placed size; the offsets put the box at (fx + t,
        // fy + t) on the canvas.
        placeOutline(outline, natural, canvas->placed.width / natural.width, canvas->placed.height / natural.height,
                     canvas->fx + t, canvas->fy + t);
        if (t != 0) {
            // thicken_strength 0 to 255 maps to 0 to 64 in 26.6, i.e. up to one pixel, which the
            // margin t leaves room for.
            const auto strength = static_cast<FT_Pos>(std::lround(options.thicken_strength * 64.0 / 255.0));
            FT_Outline_EmboldenXY(&outline, strength, strength);
        }
        FT_Face ft = face.font().freetypeFace();
        if (!color) {
            if (const Error e = rasterize(ft, outline, pixels.data(), width, height); e != Error::None)
                return std::unexpected(e);
        } else {
            // A colour outline whose SVG document was not drawn shows its coverage in white.
            Scratch coverage(allocator, std::size_t{width} * height);
            if (coverage.failed()) return std::unexpected(Error::OutOfMemory);
            if (const Error e = rasterize(ft, outline, coverage.data(), width, height); e != Error::None)
                return std::unexpected(e);
            // Each coverage byte is written to all four channels, giving premultiplied white at
            // that coverage.
            for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
                std::memset(pixels.data() + i * 4, coverage.data()[i], 4);
        }
    }
    return store(atlas, *canvas, pixels);
}

}  // namespace

// Packs the cache key from bit 0 upwards: index value, glyph from bit 16, cell count's low two
// bits from 48, thicken at 50, thicken_strength from 51 and constraint_width's low two bits from
// 59. An absent cell count packs as 0, apart from an explicit one.
std::uint64_t glyphCacheKey(FontIndex index, std::uint32_t glyph, const RenderOptions& options) {
    return std::uint64_t{index.value} | (std::uint64_t{glyph} << 16) |
           (std::uint64_t{options.cell_count.value_or(0) & 3u} << 48) | (std::uint64_t{options.thicken} << 50) |
           (std::uint64_t{options.thicken_strength} << 51) | (std::uint64_t{options.constraint_width & 3u} << 59);
}

std::expected<Glyph, Error> renderFaceGlyph(FontCollection& collection, const CellMetrics& metrics,
                                            raster::Allocator& allocator, FontAtlas& atlas, FontIndex index,
                                            std::uint32_t glyph, const RenderOptions& options) {
    // For the special index the glyph value is the sprite code point itself.
    if (index.special()) return renderSprite(metrics, allocator, atlas, glyph, options);
    // Bounds are checked before getFace, so a stale index becomes IndexOutOfBounds.
    if (index.position() >= collection.size(index.style())) return std::unexpected(Error::IndexOutOfBounds);
    auto face = collection.getFace(index);
    if (!face) return std::unexpected(face.error());
    return renderFontGlyph(**face, metrics, allocator, atlas, glyph, options);
}

std::expected<SvgGlyphPlan, Error> prepareSvgGlyph(FontCollection& collection, SvgGlyphClient& client,
                                                   const CellMetrics& metrics, FontIndex index, std::uint32_t glyph,
                                                   const RenderOptions& options) {
    using Kind = SvgGlyphPlan::Kind;
    // A default plan means no SVG step; the caller draws the glyph as usual.
    if (index.special() || glyph > 0xFFFF) return SvgGlyphPlan{};
    if (index.position() >= collection.size(index.style())) return std::unexpected(Error::IndexOutOfBounds);
    auto loadedFace = collection.getFace(index);
    if (!loadedFace) return std::unexpected(loadedFace.error());
    Face& face = **loadedFace;
    const auto id = static_cast<std::uint16_t>(glyph);
    // Only non-sbix colour glyphs with an SVG table go to the helper.
    if (!face.isColorGlyph(id) || !face.color() || face.color()->sbix || !face.color()->svg) return SvgGlyphPlan{};
    const std::uint64_t font = face.color()->svg_font_key;
    if (client.fontGivenUp(font)) {
        // A font given up for its time says so here, at the first glyph it no longer asks for. One given up for
        // its failures logged the first, unless the client counted them for starved requests whose glyphs were
        // not asked again.
        const bool failures = client.fontAccount(font).failures >= SvgGlyphClient::kFailuresPerFace;
        logSvgFallbackOnce(client, font, face.familyName(), id,
                           failures ? "the helper failed on the font's glyphs" : faceBudgetSpent());
        return SvgGlyphPlan{};
    }
    // While the client rests the plan is provisional and carries the time left, after which the
    // glyph can be asked again.
    if (client.resting()) return SvgGlyphPlan{.kind = Kind::provisional, .job = std::nullopt, .retry = client.restLeft()};
    // A spent wait budget also gives a provisional plan, but with no retry time.
    if (const HelperWaitBudget* budget = HelperWaitBudget::current(); budget != nullptr && budget->spent())
        return SvgGlyphPlan{.kind = Kind::provisional, .job = std::nullopt, .retry = {}};
    SvgGlyphJob job;
    job.index = index;
    job.font = font;
    job.glyph = id;
    job.metrics = metrics;
    job.options = options;
    job.family = std::string(face.familyName());
    job.helper_time_left = client.fontTimeLeft(font);
    // An oversized document is not copied; its refusal text travels with the job and becomes the
    // fallback reason in drawSvgGlyph.
    if (const auto document = face.color()->svg->document(id);
        document && document->size() > SvgGlyphClient::maxDocumentBytes()) {
        job.document_refusal = SvgGlyphClient::documentTooLarge();
    } else if (document) {
        job.document.assign(document->begin(), document->end());
        const auto offset = static_cast<std::uint64_t>(document->data() - face.color()->svg_data.data());
        // Combines the face's document serial with the document's offset in the SVG data, so the
        // same document is keyed the same way across glyphs.
        job.document_key = (face.svgDocumentSerial() << 32) ^ offset;
    }
    FT_Face ft = face.font().freetypeFace();
    job.units_per_em = ft->units_per_EM;
    // x_scale and y_scale take font units to 26.6 pixels, in 16.16.
    job.x_scale = ft->size->metrics.x_scale / 65536.0 / 64.0;
    job.y_scale = ft->size->metrics.y_scale / 65536.0 / 64.0;
    job.shear = face.synthetic_italic.value_or(0.0);
    job.synthetic_bold = face.synthetic_bold;
    // The outline box is used as the SVG glyph's box when it exists; a failed load aborts the
    // plan.
    auto loaded = loadOutline(face, glyph);
    if (!loaded) return std::unexpected(loaded.error());
    if (loaded->outline != nullptr) job.outline_box = loaded->box;
    return SvgGlyphPlan{.kind = Kind::helper, .job = std::move(job)};
}

SvgGlyphDrawing drawSvgGlyph(SvgGlyphClient& client, const SvgGlyphJob& job) {
    // An empty document means the document was refused or could not be taken from the table. The
    // drawing then carries only the error text.
    if (job.document.empty()) {
        SvgGlyphDrawing drawing;
        drawing.error = job.document_refusal.empty() ? "the glyph's document lies outside the SVG table"
                                                     : job.document_refusal;
        return drawing;
    }
    const SvgDocumentRef document{job.document_key, job.document, job.font};
    // In the box of its outline like any other glyph; only a glyph without an outline takes the box its
    // document paints (librsvg's box of a stroke reaches to the origin, so it is the second choice).
    GlyphBox natural;
    std::chrono::nanoseconds measuring{0};
    if (job.outline_box && job.outline_box->width >= 0.25 && job.outline_box->height >= 0.25) {
        natural = *job.outline_box;
    } else {
        const SvgGlyphOutcome measured = client.measure(document, job.glyph, job.units_per_em);
        if (measured.kind != SvgGlyphOutcome::Kind::measured) return fallbackOf(measured);
        // A measurement that used more than the font's remaining helper time ends in fallback,
        // with the budget text as reason.
        if (measured.charged_time > job.helper_time_left) {
            SvgGlyphDrawing spent = fallbackOf(measured);
            spent.error = faceBudgetSpent();
            return spent;
        }
        measuring = measured.charged_time;
        natural = glyphBoxOf(measured.ink, job);
        if (job.synthetic_bold) {
            // Synthetic bold widens the measured box by its strength, half on each side, e.g. 1 px
            // grows width and height by 1.
            natural.x -= *job.synthetic_bold / 2, natural.y -= *job.synthetic_bold / 2;
            natural.width += *job.synthetic_bold, natural.height += *job.synthetic_bold;
        }
    }
    // SVG glyphs use the outline canvas rules (bitmapGlyph false), so thickening can add its
    // margin here too.
    const std::optional<Canvas> canvas = canvasFor(natural, job.metrics, job.options, false);
    SvgGlyphDrawing drawing;
    drawing.charged_time = measuring;
    if (!canvas) {
        drawing.kind = SvgGlyphDrawing::Kind::empty;
        return drawing;
    }
    SvgGlyphOutcome drawn = client.draw(document, job.glyph, job.units_per_em, canvasTransformOf(job, natural, *canvas),
                                        canvas->width, canvas->height);
    // A failed draw still charges the measuring time through fallbackOf.
    if (drawn.kind != SvgGlyphOutcome::Kind::drawn) return fallbackOf(drawn, measuring);
    drawing.charged_time += drawn.charged_time;
    drawing.kind = SvgGlyphDrawing::Kind::drawn;
    drawing.pixels = std::move(drawn.pixels);
    drawing.width = canvas->width;
    drawing.height = canvas->height;
    // The same offsets as store computes for outline glyphs.
    drawing.offset_x = static_cast<std::int32_t>(std::floor(canvas->placed.x)) - canvas->t;
    drawing.offset_y =
        static_cast<std::int32_t>(std::floor(canvas->placed.y)) - canvas->t + static_cast<std::int32_t>(canvas->height);
    return drawing;
}

std::expected<Glyph, Error> storeSvgGlyph(FontAtlas& atlas, const SvgGlyphDrawing& drawing) {
    // Anything but a drawn result leaves the atlas untouched and returns an empty glyph.
    if (drawing.kind != SvgGlyphDrawing::Kind::drawn) return Glyph{};
    // SVG drawings are BGRA, so the atlas must have four bytes per pixel.
    if (const Error e = checkAtlasDepth(atlas, 4); e != Error::None) return std::unexpected(e);
    auto region = atlas.reserve(drawing.width, drawing.height);
    if (!region) return std::unexpected(region.error());
    atlas.set(*region, drawing.pixels);
    return Glyph{.width = drawing.width,
                 .height = drawing.height,
                 .offset_x = drawing.offset_x,
                 .offset_y = drawing.offset_y,
                 .atlas_x = region->x,
                 .atlas_y = region->y};
}

// Logs the font's fallback line at most once and charges the drawing's helper time. A failure
// counts only for fallbacks the client has not accounted.
void noteSvgGlyphDrawing(SvgGlyphClient& client, const SvgGlyphJob& job, const SvgGlyphDrawing& drawing) {
    const bool fallback = drawing.kind == SvgGlyphDrawing::Kind::fallback;
    if (fallback) logSvgFallbackOnce(client, job.font, job.family, job.glyph, drawing.error);
    client.chargeFont(job.font, drawing.charged_time, fallback && drawing.helper_failed);
}

}  // namespace vessa::font
