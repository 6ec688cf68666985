/*
 * Works out in double precision what the shaders compute: the colour transfer, luminance and
 * contrast functions, colour loading, the coverage correction and the background image placement.
 * Frame holds RGBA bytes, and each draw method works as one pipeline. It computes a source colour
 * for every covered pixel and hands it to blend, which composites premultiplied colour and rounds
 * once to bytes. Draws build on whatever the frame already stores, so they must run in pipeline
 * order: drawBgColor first, because it overwrites. setBgra can also seed the frame from a GPU
 * readback before a draw.
 */
#include "renderer/shader_reference.h"

#include <algorithm>
#include <cmath>

#include "color/color_space.h"

namespace vessa::reference {
namespace {

// Cells are stored row by row, grid_size[0] per row. With 80 columns, column 5 of row 2 is index
// 165.
Bytes4 cellColor(const Uniforms& u, std::span<const Bytes4> cells, std::uint32_t column, std::uint32_t row) {
    const std::size_t index = std::size_t{row} * u.grid_size[0] + column;
    // A buffer texture reads zeros past its end.
    return index < cells.size() ? cells[index] : Bytes4{0, 0, 0, 0};
}

Rgba add(const Rgba& a, const Rgba& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
}
Rgba scale(const Rgba& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s, a[3] * s};
}

Rgba unlinearizeRgb(Rgba c) {
    for (int i = 0; i < 3; ++i) c[i] = unlinearize(c[i]);
    return c;
}

// Converts to straight colour, encodes and multiplies back. With zero alpha there is nothing to
// divide by, so it returns transparent black. For example, {0.25, .., 0.5} gives unlinearize(0.5)
// * 0.5.
Rgba unlinearizePremultiplied(Rgba c) {
    if (c[3] <= 0) return {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) c[i] = unlinearize(c[i] / c[3]) * c[3];
    return c;
}

// A texel as the sampler returns it: sRGB-encoded rgb decoded when the texture is sRGB.
Rgba texel(const Image& image, std::int64_t x, std::int64_t y) {
    // Four bytes per texel, row-major, with no range check, so callers must clamp x and y first.
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
    Rgba c{image.rgba[at] / 255.0, image.rgba[at + 1] / 255.0, image.rgba[at + 2] / 255.0,
           image.rgba[at + 3] / 255.0};
    // Alpha is never decoded.
    if (image.srgb) {
        for (int i = 0; i < 3; ++i) c[i] = linearize(c[i]);
    }
    return c;
}

// Linear filtering at image pixel coordinates (texel centres at +0.5), clamped to the edge or reading
// transparent black outside.
Rgba sampleLinear(const Image& image, double u, double v, bool clamp_to_zero) {
    // Subtracting 0.5 puts texel centres on whole numbers. u = 3.5 gives x0 = 3 and ax = 0,
    // exactly texel 3; u = 4.0 gives x0 = 3 and ax = 0.5, half texel 3 and half texel 4.
    const double fx = u - 0.5;
    const double fy = v - 0.5;
    const std::int64_t x0 = static_cast<std::int64_t>(std::floor(fx));
    const std::int64_t y0 = static_cast<std::int64_t>(std::floor(fy));
    const double ax = fx - static_cast<double>(x0);
    const double ay = fy - static_cast<double>(y0);
    auto fetch = [&](std::int64_t x, std::int64_t y) -> Rgba {
        const std::int64_t w = image.width;
        const std::int64_t h = image.height;
        // When clamp_to_zero is set, texels outside read as transparent black; otherwise the
        // nearest edge texel is repeated.
        if (x < 0 || y < 0 || x >= w || y >= h) {
            if (clamp_to_zero) return {0, 0, 0, 0};
            x = std::clamp<std::int64_t>(x, 0, w - 1);
            y = std::clamp<std::int64_t>(y, 0, h - 1);
        }
        return texel(image, x, y);
    };
    // Blends across x in the two rows, then blends the rows by ay.
    const Rgba top = add(scale(fetch(x0, y0), 1 - ax), scale(fetch(x0 + 1, y0), ax));
    const Rgba bottom = add(scale(fetch(x0, y0 + 1), 1 - ax), scale(fetch(x0 + 1, y0 + 1), ax));
    return add(scale(top, 1 - ay), scale(bottom, ay));
}

// Calls `shade(x, y, px, py)` for every pixel whose centre (px, py) lies in the window rectangle, top-left
// edges included: the pixels the rasterizer covers for a quad.
template <typename Shade>
void forEachCoveredPixel(std::uint32_t width, std::uint32_t height, std::array<double, 2> top_left,
                         std::array<double, 2> bottom_right, Shade shade) {
    // Each rectangle is half-open: top and left edges are included, bottom and right excluded, so
    // quads sharing an edge never both cover a pixel. From x 2 to 5, pixels 2, 3 and 4 are
    // covered.
    for (std::uint32_t y = 0; y < height; ++y) {
        const double py = y + 0.5;
        if (py < top_left[1] || py >= bottom_right[1]) continue;
        for (std::uint32_t x = 0; x < width; ++x) {
            const double px = x + 0.5;
            if (px < top_left[0] || px >= bottom_right[0]) continue;
            shade(x, y, px, py);
        }
    }
}

std::uint8_t toByte(double value) {
    // Clamps, scales and rounds to nearest, halves away from zero: 0.5 gives 127.5, stored as 128.
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

}  // namespace

// Both delegate to the shared colour space conversions.
double linearize(double c) { return srgbToLinear(c); }
double unlinearize(double c) { return linearToSrgb(c); }
// Rec. 709 weights, which sum to one, so grey {l, l, l} has luminance of about l.
double luminance(const Rgba& c) {
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

// Symmetric and between 1 and 21; white against black is (1 + 0.05) / (0 + 0.05) = 21.
double contrastRatio(const Rgba& a, const Rgba& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A ratio equal to the minimum keeps fg. Below it, fg becomes opaque white or black, whichever
// contrasts more with bg. A tie gives black because the test is strict.
Rgba contrastedColor(double min_ratio, const Rgba& fg, const Rgba& bg) {
    if (contrastRatio(fg, bg) < min_ratio) {
        const double white = contrastRatio({1, 1, 1, 1}, bg);
        const double black = contrastRatio({0, 0, 0, 1}, bg);
        return white > black ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 1};
    }
    return fg;
}

// With sRGB input or linear blending, rgb is decoded to linear, and decoded then re-encoded when
// not linear. Display P3 input without linear blending keeps the byte values.
Rgba loadColor(const Bytes4& bytes, bool display_p3, bool linear) {
    Rgba c{bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, bytes[3] / 255.0};
    if (!(display_p3 && !linear)) {
        for (int i = 0; i < 3; ++i) c[i] = linearize(c[i]);
        if (!linear) {
            for (int i = 0; i < 3; ++i) c[i] = unlinearize(c[i]);
        }
    }
    // Premultiplies in whichever encoding was chosen: {255, 255, 255, 128} gives 128/255 in every
    // channel either way.
    for (int i = 0; i < 3; ++i) c[i] *= c[3];
    return c;
}

double linearCorrectedCoverage(const Rgba& color, const Rgba& bg, double coverage) {
    const double fg_l = luminance(color);
    const double bg_l = luminance(bg);
    // Luminances within 0.001 of each other would put a near-zero divisor in the next line, so the
    // raw coverage is kept.
    if (std::abs(fg_l - bg_l) <= 0.001) return coverage;
    // Mixes the two luminances in the encoded space by coverage, decodes the mix and expresses it
    // as a fraction of the way from bg to fg. White on black at 0.5 gives linearize(0.5), about
    // 0.214.
    const double blend_l = linearize(unlinearize(fg_l) * coverage + unlinearize(bg_l) * (1 - coverage));
    return std::clamp((blend_l - bg_l) / (fg_l - bg_l), 0.0, 1.0);
}

// Contain scales the image to fit inside the screen, cover scales it to fill the screen, stretch
// uses the screen size, and any other fit keeps the image size. For a 40 x 20 screen and a 10 x 10
// image, contain uses k = min(4, 2) = 2, drawing 20 x 20.
BgImagePlacement bgImagePlacement(std::array<double, 2> s, std::array<double, 2> t, std::uint8_t info) {
    std::array<double, 2> d = t;
    switch (info & BG_IMAGE_FIT) {
        case BG_IMAGE_CONTAIN: {
            const double k = std::min(s[0] / t[0], s[1] / t[1]);
            d = {t[0] * k, t[1] * k};
            break;
        }
        case BG_IMAGE_COVER: {
            const double k = std::max(s[0] / t[0], s[1] / t[1]);
            d = {t[0] * k, t[1] * k};
            break;
        }
        case BG_IMAGE_STRETCH:
            d = s;
            break;
        default:
            break;
    }
    // Left, centre and right offsets, and top, middle and bottom ones; under cover they go
    // negative and crop the image evenly.
    const std::array<double, 3> xs = {0, (s[0] - d[0]) / 2, s[0] - d[0]};
    const std::array<double, 3> ys = {0, (s[1] - d[1]) / 2, s[1] - d[1]};
    const unsigned position = info & BG_IMAGE_POSITION;
    std::array<double, 2> offset = {xs[1], ys[1]};
    // The positions up to BG_IMAGE_BR index a 3 x 3 grid, column position % 3 and row position /
    // 3. Larger values fall back to the centre set just above.
    if (position <= BG_IMAGE_BR) offset = {xs[position % 3], ys[position / 3]};
    // The scale turns drawn pixels into image pixels: contain above gives 10 / 20 = 0.5.
    return {offset, {t[0] / d[0], t[1] / d[1]}};
}

// fmod keeps the sign of t, so the second fmod folds negatives: -3 with size 10 gives -3 + 10 = 7,
// and -10 gives -0 + 10, folded to 0.
double repeatCoordinate(double t, double size) {
    return std::fmod(std::fmod(t, size) + size, size);
}

// Pixels start transparent black.
Frame::Frame(std::uint32_t width, std::uint32_t height, bool srgb)
    : width_(width), height_(height), srgb_(srgb), pixels_(std::size_t{width} * height, Bytes4{0, 0, 0, 0}) {}

// x and y must lie inside the frame; there is no range check.
void Frame::blend(std::uint32_t x, std::uint32_t y, const Rgba& source, bool over) {
    Bytes4& stored = pixels_[std::size_t{y} * width_ + x];
    Rgba result = source;
    // Premultiplied source-over, result = src + dst * (1 - src alpha). With srgb_ the stored rgb
    // is decoded first, so the mix happens in linear light. Without over, the source replaces the
    // pixel.
    if (over) {
        Rgba dst{stored[0] / 255.0, stored[1] / 255.0, stored[2] / 255.0, stored[3] / 255.0};
        if (srgb_) {
            for (int i = 0; i < 3; ++i) dst[i] = linearize(dst[i]);
        }
        result = add(source, scale(dst, 1 - source[3]));
    }
    // Alpha is stored unencoded; rgb is re-encoded when srgb_.
    for (int i = 0; i < 4; ++i) {
        double value = std::clamp(result[i], 0.0, 1.0);
        if (srgb_ && i < 3) value = unlinearize(value);
        stored[i] = toByte(value);
    }
}

// The same mapping as the shader's projection, scaled to this frame's size rather than to
// screen_size.
std::array<double, 2> Frame::toScreen(const Uniforms& u, double x, double y) const {
    const auto& m = u.projection_matrix;
    const double cx = m[0] * x + m[4] * y + m[12];
    const double cy = m[1] * x + m[5] * y + m[13];
    // Upper-left origin: clip y +1 is row 0.
    return {(cx + 1) / 2 * width_, (1 - cy) / 2 * height_};
}

// Writes without blending, so every pixel is reset to the background colour.
void Frame::drawBgColor(const Uniforms& u) {
    const Rgba color = loadColor(u.bg_color, u.use_display_p3, u.use_linear_blending);
    for (std::uint32_t y = 0; y < height_; ++y) {
        for (std::uint32_t x = 0; x < width_; ++x) blend(x, y, color, false);
    }
}

// Finds the cell under each pixel centre from the left (index 3) and top (index 0) padding. Pixels
// in the padding take the nearest edge cell, but only where that side's extend flag is set; a
// corner needs both flags.
void Frame::drawCellBg(const Uniforms& u, std::span<const Bytes4> cells) {
    const std::int64_t columns = u.grid_size[0];
    const std::int64_t rows = u.grid_size[1];
    for (std::uint32_t y = 0; y < height_; ++y) {
        for (std::uint32_t x = 0; x < width_; ++x) {
            // With cell width 10 and left padding 5, pixel 3 gives floor((3.5 - 5) / 10) = -1, the
            // left padding.
            std::int64_t column =
                static_cast<std::int64_t>(std::floor((x + 0.5 - u.grid_padding[3]) / u.cell_size[0]));
            std::int64_t row =
                static_cast<std::int64_t>(std::floor((y + 0.5 - u.grid_padding[0]) / u.cell_size[1]));
            bool transparent = false;
            if (column < 0) {
                transparent = (u.padding_extend & EXTEND_LEFT) == 0;
                column = 0;
            } else if (column > columns - 1) {
                transparent = (u.padding_extend & EXTEND_RIGHT) == 0;
                column = columns - 1;
            }
            if (row < 0) {
                transparent = transparent || (u.padding_extend & EXTEND_UP) == 0;
                row = 0;
            } else if (row > rows - 1) {
                transparent = transparent || (u.padding_extend & EXTEND_DOWN) == 0;
                row = rows - 1;
            }
            const Rgba color = transparent ? Rgba{0, 0, 0, 0}
                                           : loadColor(cellColor(u, cells, static_cast<std::uint32_t>(column),
                                                                 static_cast<std::uint32_t>(row)),
                                                       u.use_display_p3, u.use_linear_blending);
            // A transparent source leaves the stored pixel as it was.
            blend(x, y, color, true);
        }
    }
}

void Frame::drawCellText(const Uniforms& u, std::span<const Bytes4> cells,
                         std::span<const CellTextVertexIn> glyphs, const Image& grayscale_atlas,
                         const Image& color_atlas) {
    const bool p3 = u.use_display_p3;
    for (const CellTextVertexIn& glyph : glyphs) {
        // Vertex stage, once per glyph.
        Rgba color = loadColor(glyph.color, p3, true);
        Rgba bg = loadColor(cellColor(u, cells, glyph.grid_pos[0], glyph.grid_pos[1]), p3, true);
        bg = add(bg, scale(loadColor(u.bg_color, p3, true), 1 - bg[3]));
        // Min contrast applies only above 1 and only to glyphs not flagged NO_MIN_CONTRAST.
        if (u.min_contrast > 1.0f && (glyph.bools & NO_MIN_CONTRAST) == 0)
            color = contrastedColor(u.min_contrast, color, bg);
        // A glyph is on the cursor in the cursor's own column or, for a wide cursor, in the column
        // right of it. The cursor glyph itself keeps its colour.
        const bool on_cursor =
            glyph.grid_pos[1] == u.cursor_pos[1] &&
            (glyph.grid_pos[0] == u.cursor_pos[0] ||
             (u.cursor_wide && std::uint32_t{glyph.grid_pos[0]} == std::uint32_t{u.cursor_pos[0]} + 1));
        if ((glyph.bools & IS_CURSOR_GLYPH) == 0 && on_cursor) color = loadColor(u.cursor_color, p3, true);

        // x is the cell's left edge plus the horizontal bearing. y is the cell's bottom edge minus
        // the vertical bearing, so the bearing is measured upward from the cell bottom.
        const double gx = u.cell_size[0] * glyph.grid_pos[0] + glyph.bearings[0];
        const double gy = u.cell_size[1] * glyph.grid_pos[1] + u.cell_size[1] - glyph.bearings[1];
        const auto top_left = toScreen(u, gx, gy);
        const auto bottom_right = toScreen(u, gx + glyph.glyph_size[0], gy + glyph.glyph_size[1]);
        forEachCoveredPixel(
            width_, height_, top_left, bottom_right,
            [&](std::uint32_t x, std::uint32_t y, double px, double py) {
                // Fragment stage: the atlas texel under the pixel centre.
                const double tx = glyph.glyph_pos[0] + (px - top_left[0]);
                // One screen pixel steps one atlas texel, read at the nearest texel and clamped to
                // the atlas.
                const double ty = glyph.glyph_pos[1] + (py - top_left[1]);
                const Image& atlas = glyph.atlas == ATLAS_COLOR ? color_atlas : grayscale_atlas;
                const std::int64_t ix =
                    std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(tx)), 0, atlas.width - 1);
                const std::int64_t iy =
                    std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(ty)), 0, atlas.height - 1);
                const Rgba sample = texel(atlas, ix, iy);
                Rgba out;
                // Colour glyphs carry their own premultiplied colour. Grayscale glyphs use the red
                // channel as coverage of the glyph colour, which is corrected first when
                // use_linear_correction is set.
                if (glyph.atlas == ATLAS_COLOR) {
                    out = u.use_linear_blending ? sample : unlinearizePremultiplied(sample);
                } else {
                    const Rgba c = u.use_linear_blending ? color : unlinearizePremultiplied(color);
                    double a = sample[0];
                    if (u.use_linear_correction) a = linearCorrectedCoverage(c, bg, a);
                    out = scale(c, a);
                }
                blend(x, y, out, true);
            });
    }
}

// The quad starts at the cell's corner plus cell_offset and spans dest_size.
void Frame::drawImage(const Uniforms& u, const ImageVertexIn& in, const Image& image) {
    const double gx = u.cell_size[0] * in.grid_pos[0] + in.cell_offset[0];
    const double gy = u.cell_size[1] * in.grid_pos[1] + in.cell_offset[1];
    const auto top_left = toScreen(u, gx, gy);
    const auto bottom_right = toScreen(u, gx + in.dest_size[0], gy + in.dest_size[1]);
    forEachCoveredPixel(width_, height_, top_left, bottom_right,
                        [&](std::uint32_t x, std::uint32_t y, double px, double py) {
                            // Fraction of the way across the quad, which picks the matching point
                            // of source_rect (x, y, width, height). For example, fx = 0.5 with a
                            // 100-wide source rect starting at 0 samples u = 50.
                            const double fx = (px - top_left[0]) / (bottom_right[0] - top_left[0]);
                            const double fy = (py - top_left[1]) / (bottom_right[1] - top_left[1]);
                            Rgba rgba = sampleLinear(image, in.source_rect[0] + in.source_rect[2] * fx,
                                                     in.source_rect[1] + in.source_rect[3] * fy, false);
                            // Encoding happens before premultiplying, so it acts on straight
                            // colour.
                            if (!u.use_linear_blending) rgba = unlinearizeRgb(rgba);
                            for (int i = 0; i < 3; ++i) rgba[i] *= rgba[3];
                            blend(x, y, rgba, true);
                        });
}

void Frame::drawBgImage(const Uniforms& u, const BgImageVertexIn& in, const Image& image) {
    const std::array<double, 2> size = {static_cast<double>(image.width), static_cast<double>(image.height)};
    // The placement depends on screen_size, not on the frame size.
    const BgImagePlacement placement = bgImagePlacement({u.screen_size[0], u.screen_size[1]}, size, in.info);
    // The background colour is loaded opaque; its alpha is applied once, to the whole result, at
    // the end.
    const Rgba loaded = loadColor({u.bg_color[0], u.bg_color[1], u.bg_color[2], 255}, u.use_display_p3,
                                  u.use_linear_blending);
    const double background_alpha = u.bg_color[3] / 255.0;
    // Caps opacity so that opacity times background alpha stays at most 1. With alpha 0.5 and
    // opacity 3, limit is 2. With zero alpha, everything is scaled to zero at the end and the
    // pixel keeps its stored value.
    const double limit =
        background_alpha > 0 ? std::min<double>(in.opacity, 1 / background_alpha) : in.opacity;
    for (std::uint32_t y = 0; y < height_; ++y) {
        for (std::uint32_t x = 0; x < width_; ++x) {
            // Outside the image, sampling reads transparent black unless repeat folds the
            // coordinate back in.
            double tx = (x + 0.5 - placement.offset[0]) * placement.scale[0];
            double ty = (y + 0.5 - placement.offset[1]) * placement.scale[1];
            if ((in.info & BG_IMAGE_REPEAT) != 0) {
                tx = repeatCoordinate(tx, size[0]);
                ty = repeatCoordinate(ty, size[1]);
            }
            Rgba rgba = sampleLinear(image, tx, ty, true);
            if (!u.use_linear_blending) rgba = unlinearizeRgb(rgba);
            for (int i = 0; i < 3; ++i) rgba[i] *= rgba[3];
            rgba = scale(rgba, limit);
            // With limit above 1, image alpha can exceed 1 and make 1 - alpha negative. The max
            // below keeps the background from subtracting.
            const Rgba under = scale({loaded[0], loaded[1], loaded[2], 1.0}, 1 - rgba[3]);
            for (int i = 0; i < 4; ++i) rgba[i] += std::max(0.0, under[i]);
            blend(x, y, scale(rgba, background_alpha), true);
        }
    }
}

// Swaps red and blue, four bytes per pixel.
std::vector<std::uint8_t> Frame::bgra() const {
    std::vector<std::uint8_t> out;
    out.reserve(pixels_.size() * 4);
    for (const Bytes4& p : pixels_) {
        out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
    return out;
}

// Copies only whole pixels that both sides hold; a shorter input leaves the remaining pixels as
// they were, and extra bytes are ignored.
void Frame::setBgra(const std::vector<std::uint8_t>& bgra) {
    for (std::size_t i = 0; i < pixels_.size() && i * 4 + 3 < bgra.size(); ++i) {
        pixels_[i] = {bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4], bgra[i * 4 + 3]};
    }
}

}  // namespace vessa::reference
