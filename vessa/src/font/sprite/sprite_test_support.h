#pragma once

// Test support for the sprite families: draw one code point on a fresh canvas and look at its pixels
// in cell coordinates, and tile canvases as glyph rendering places them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "font/sprite/canvas.h"
#include "font/sprite/sprite_face.h"
#include "raster/testing_allocator.h"

namespace vessa::font::testing_support {

// A cell with every decoration position inside it, as grids measure them.
inline CellMetrics cellOf(std::uint32_t w, std::uint32_t h, std::uint32_t t) {
    CellMetrics m;
    m.cell_width = w;
    m.cell_height = h;
    m.box_thickness = t;
    m.underline_position = h - h / 8;
    m.underline_thickness = t;
    m.strikethrough_position = h / 2;
    m.strikethrough_thickness = t;
    m.overline_position = 0;
    m.overline_thickness = t;
    m.cursor_thickness = t;
    m.cursor_height = h;
    return m;
}

// A drawn canvas, kept as plain bytes.
struct Drawn {
    Error error = Error::None;
    std::int32_t width = 0, height = 0;  // canvas
    std::int32_t padding_x = 0, padding_y = 0;
    std::uint32_t clip_top = 0, clip_left = 0, clip_right = 0, clip_bottom = 0;
    std::vector<std::uint8_t> pixels;

    // Coverage at cell pixel (x, y); 0 off the canvas.
    std::uint8_t at(std::int32_t x, std::int32_t y) const {
        const std::int32_t cx = x + padding_x, cy = y + padding_y;
        if (cx < 0 || cy < 0 || cx >= width || cy >= height) return 0;
        return pixels[std::size_t(cy) * std::size_t(width) + std::size_t(cx)];
    }
    bool inked(std::int32_t x, std::int32_t y) const { return at(x, y) >= 128; }
    // Whether any pixel outside [x0, x1) × [y0, y1) (cell coordinates) has coverage.
    bool onlyInside(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1) const {
        for (std::int32_t y = -padding_y; y < height - padding_y; ++y)
            for (std::int32_t x = -padding_x; x < width - padding_x; ++x)
                if (at(x, y) != 0 && (x < x0 || x >= x1 || y < y0 || y >= y1)) return false;
        return true;
    }
    // The cell area as text, one line per row: '#' inked, '+' partly covered, '.' empty.
    std::string art(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1) const {
        std::string text;
        for (std::int32_t y = y0; y < y1; ++y) {
            for (std::int32_t x = x0; x < x1; ++x) text += at(x, y) >= 128 ? '#' : at(x, y) > 0 ? '+' : '.';
            text += '\n';
        }
        return text;
    }
};

// A rectangle of cell pixels [x0, x1) × [y0, y1).
struct Rect {
    std::int32_t x0, x1, y0, y1;
};

// Whether the canvas holds coverage `v` exactly on the union of the rectangles and 0 elsewhere; the
// first differing pixel otherwise.
inline ::testing::AssertionResult coversExactly(const Drawn& d, const std::vector<Rect>& rects,
                                                std::uint8_t v = 255) {
    for (std::int32_t y = -d.padding_y; y < d.height - d.padding_y; ++y)
        for (std::int32_t x = -d.padding_x; x < d.width - d.padding_x; ++x) {
            bool inside = false;
            for (const Rect& r : rects) inside |= x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
            if (d.at(x, y) != (inside ? v : 0))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(d.at(x, y));
        }
    return ::testing::AssertionSuccess();
}

inline Drawn drawWith(DrawFunction draw, std::uint32_t cp, const CellMetrics& m, std::uint32_t width,
                      std::uint32_t height, raster::Allocator& allocator) {
    Drawn drawn;
    raster::Allocator& heap = raster::heapAllocator();
    auto canvas = createSpriteCanvas(heap, width, height);
    if (!canvas) {
        ADD_FAILURE() << "no canvas for " << width << "x" << height;
        return drawn;
    }
    canvas->allocator = &allocator;
    drawn.error = draw(cp, *canvas, width, height, m);
    drawn.width = canvas->surface.width;
    drawn.height = canvas->surface.height;
    drawn.padding_x = std::int32_t(canvas->padding_x);
    drawn.padding_y = std::int32_t(canvas->padding_y);
    drawn.clip_top = canvas->clip_top;
    drawn.clip_left = canvas->clip_left;
    drawn.clip_right = canvas->clip_right;
    drawn.clip_bottom = canvas->clip_bottom;
    drawn.pixels.assign(canvas->surface.bytes(), canvas->surface.bytes() + canvas->surface.storageBytes());
    return drawn;
}

// Draws a code point in a box of (width, height), one cell of the metrics when 0.
inline Drawn draw(std::uint32_t cp, const CellMetrics& m, std::uint32_t width = 0, std::uint32_t height = 0) {
    const DrawFunction function = SpriteFace::drawFunction(cp);
    if (function == nullptr) {
        ADD_FAILURE() << std::hex << "no draw function for U+" << cp;
        return {};
    }
    raster::TestingAllocator allocator;
    Drawn drawn = drawWith(function, cp, m, width ? width : m.cell_width, height ? height : m.cell_height,
                           allocator);
    EXPECT_EQ(allocator.liveBlocks(), 0u) << std::hex << "U+" << cp << " leaks";
    return drawn;
}

// The cell sizes and line thicknesses the pixel rules hold at; odd sizes catch the halving rules.
struct RuleSize {
    std::uint32_t w, h, t;
};
inline constexpr RuleSize kRuleSizes[] = {{7, 15, 1}, {10, 20, 1}, {19, 41, 3}};

// The largest coverage difference between a and b mirrored about the cell's vertical axis.
inline int mirrorDifference(const Drawn& a, const Drawn& b, std::int32_t w) {
    int worst = 0;
    for (std::int32_t y = -a.padding_y; y < a.height - a.padding_y; ++y)
        for (std::int32_t x = -a.padding_x; x < a.width - a.padding_x; ++x)
            worst = std::max(worst, std::abs(int(a.at(x, y)) - int(b.at(w - 1 - x, y))));
    return worst;
}

// Glyphs placed on a grid of cells as glyph rendering places them: each canvas at its cell less the
// padding, its clip margins cut off, coverage of overlapping glyphs combined by the larger value.
class Tiled {
public:
    Tiled(std::uint32_t columns, std::uint32_t rows, const CellMetrics& m)
        : w_(std::int32_t(m.cell_width)), h_(std::int32_t(m.cell_height)), columns_(std::int32_t(columns)),
          rows_(std::int32_t(rows)), pixels_(std::size_t(w_ * columns_) * std::size_t(h_ * rows_)) {}

    void place(std::int32_t column, std::int32_t row, const Drawn& d) {
        for (std::int32_t y = std::int32_t(d.clip_top); y < d.height - std::int32_t(d.clip_bottom); ++y)
            for (std::int32_t x = std::int32_t(d.clip_left); x < d.width - std::int32_t(d.clip_right); ++x) {
                const std::int32_t gx = column * w_ + x - d.padding_x, gy = row * h_ + y - d.padding_y;
                if (gx < 0 || gy < 0 || gx >= width() || gy >= height()) continue;
                std::uint8_t& p = pixels_[std::size_t(gy) * std::size_t(width()) + std::size_t(gx)];
                p = std::max(p, d.pixels[std::size_t(y) * std::size_t(d.width) + std::size_t(x)]);
            }
    }
    std::int32_t width() const { return w_ * columns_; }
    std::int32_t height() const { return h_ * rows_; }
    std::uint8_t at(std::int32_t x, std::int32_t y) const {
        return pixels_[std::size_t(y) * std::size_t(width()) + std::size_t(x)];
    }

private:
    std::int32_t w_, h_, columns_, rows_;
    std::vector<std::uint8_t> pixels_;
};

// Whether a glyph placed as glyph rendering places it (clip margins cut, padding spilling onto the
// neighbours) inks nothing outside its own cell.
inline bool staysInCell(const Drawn& d, const CellMetrics& m) {
    Tiled tiled(3, 3, m);
    tiled.place(1, 1, d);
    const std::int32_t w = std::int32_t(m.cell_width), h = std::int32_t(m.cell_height);
    for (std::int32_t y = 0; y < tiled.height(); ++y)
        for (std::int32_t x = 0; x < tiled.width(); ++x)
            if (tiled.at(x, y) != 0 && (x < w || x >= 2 * w || y < h || y >= 2 * h)) return false;
    return true;
}

// A coverage layer of an expected glyph: later layers overwrite earlier ones.
struct Layer {
    Rect rect;
    std::uint8_t coverage = 255;
};

// Whether the canvas holds exactly the layers, 0 elsewhere; the first differing pixel otherwise.
inline ::testing::AssertionResult coversLayers(const Drawn& d, const std::vector<Layer>& layers) {
    for (std::int32_t y = -d.padding_y; y < d.height - d.padding_y; ++y)
        for (std::int32_t x = -d.padding_x; x < d.width - d.padding_x; ++x) {
            std::uint8_t expected = 0;
            for (const Layer& l : layers)
                if (x >= l.rect.x0 && x < l.rect.x1 && y >= l.rect.y0 && y < l.rect.y1) expected = l.coverage;
            if (d.at(x, y) != expected)
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(d.at(x, y))
                                                     << ", not " << int(expected);
        }
    return ::testing::AssertionSuccess();
}

}  // namespace vessa::font::testing_support
