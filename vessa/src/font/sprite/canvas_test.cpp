/*
 * Tests the sprite canvas module through CanvasFixture. The fixture creates a canvas from a
 * TestingAllocator and, on teardown, checks that every block has been given back. It covers the
 * padding arithmetic and argument errors, pixel writes and how they convert to other formats,
 * overlapping fraction fills, the checkerboard layout, mirroring (including its failure path) and
 * HandPath clamping. Expected byte positions are worked out from the 10 × 20 box, whose surface is
 * 14 × 30 with paddings 2 and 5.
 */
#include "font/sprite/canvas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "raster/testing_allocator.h"

namespace vessa::font {
namespace {

struct CanvasFixture {
    raster::TestingAllocator allocator;
    SpriteCanvas canvas;

    CanvasFixture(std::uint32_t w, std::uint32_t h) {
        auto made = createSpriteCanvas(allocator, w, h);
        EXPECT_TRUE(made);
        if (made) canvas = std::move(*made);
    }
    ~CanvasFixture() {
        // The surface has to be released before the live-block check; member destruction would
        // come too late for it.
        canvas = SpriteCanvas{};  // frees the surface
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
    std::vector<std::uint8_t> bytes() const {
        return {canvas.surface.bytes(), canvas.surface.bytes() + canvas.surface.storageBytes()};
    }
    // Reads an alpha8 byte in cell coordinates by adding the padding, like writePixel.
    std::uint8_t at(std::int32_t x, std::int32_t y) const {
        return canvas.surface.bytes()[std::size_t(y + std::int32_t(canvas.padding_y)) * std::size_t(canvas.surface.width) +
                                      std::size_t(x + std::int32_t(canvas.padding_x))];
    }
};

TEST(SpriteCanvas, PaddingIsAQuarterOfTheBoxOnEachSide) {
    CanvasFixture f(10, 20);
    // 10 + 2 × (10 / 4) = 14 and 20 + 2 × (20 / 4) = 30.
    EXPECT_EQ(f.canvas.surface.width, 14);
    EXPECT_EQ(f.canvas.surface.height, 30);
    EXPECT_EQ(f.canvas.padding_x, 2u);
    EXPECT_EQ(f.canvas.padding_y, 5u);
    EXPECT_EQ(f.canvas.surface.format, raster::PixelFormat::alpha8);
    for (std::uint8_t b : f.bytes()) ASSERT_EQ(b, 0);
    raster::TestingAllocator allocator;
    EXPECT_EQ(createSpriteCanvas(allocator, 0, 5).error(), Error::InvalidWidth);
    EXPECT_EQ(createSpriteCanvas(allocator, 5, 0).error(), Error::InvalidHeight);
    // The first and only allocation is the surface's, so failing it makes creation return
    // OutOfMemory.
    raster::TestingAllocator failing(1);
    EXPECT_EQ(createSpriteCanvas(failing, 5, 5).error(), Error::OutOfMemory);
}

TEST(SpriteCanvas, PixelWriteSetsOnlyPixelsOnTheCanvas) {
    struct Case {
        std::int32_t x, y;
        std::int64_t index;  // canvas byte written, -1 for none
    };
    // Canvas byte = (y + 5) × 14 + (x + 2). (11, 24) is byte 29 × 14 + 13, the last one; (0, 0) is
    // 5 × 14 + 2. (−3, 0) and (12, 0) fall off the sides, and INT32_MAX/INT32_MIN check that the
    // 64-bit sums do not wrap.
    const Case cases[] = {
        {-2, -5, 0}, {-3, 0, -1}, {12, 0, -1}, {11, 24, 14 * 30 - 1}, {11, 25, -1},
        {0, 0, 5 * 14 + 2}, {-2, 24, 29 * 14}, {INT32_MAX, INT32_MAX, -1}, {INT32_MIN, 0, -1},
    };
    for (const Case& c : cases) {
        CanvasFixture f(10, 20);
        writePixel(f.canvas, c.x, c.y, 200);
        // Writing twice checks that the second value replaces the first instead of blending with
        // it.
        writePixel(f.canvas, c.x, c.y, 77);  // sets, never blends
        std::vector<std::uint8_t> expected(14 * 30, 0);
        if (c.index >= 0) expected[std::size_t(c.index)] = 77;
        EXPECT_EQ(f.bytes(), expected) << c.x << "," << c.y;
    }
}

TEST(SpriteCanvas, PixelWriteConvertsToOtherSurfaceFormats) {
    struct Case {
        raster::PixelFormat format;
        std::int32_t x;
        std::uint32_t expected;  // stored value of the pixel
    };
    // Coverage 200 is stored in each format's own form: 0xC in 4 bits, all bits set in 1 and 2
    // bits, 0 for the x32 formats, and as the alpha byte for the 32-bit formats with alpha.
    const Case cases[] = {
        {raster::PixelFormat::alpha4, 3, 0xC},
        {raster::PixelFormat::alpha2, 2, 3},
        {raster::PixelFormat::alpha1, 5, 1},
        {raster::PixelFormat::bgrx32, 1, 0},
        {raster::PixelFormat::rgbx32, 1, 0},
        {raster::PixelFormat::rgba32, 6, 0xC8000000},  // alpha 200, colour 0
        {raster::PixelFormat::bgra32, 0, 0xC8000000},
    };
    for (const Case& c : cases) {
        raster::TestingAllocator allocator;
        auto surface = raster::PixelSurface::init(allocator, raster::Pixel{0, c.format}, 8, 2);
        ASSERT_TRUE(surface);
        // A canvas built directly has zero padding, so cell and surface coordinates coincide.
        SpriteCanvas canvas{std::move(*surface), &allocator};
        writePixel(canvas, c.x, 1, 200);
        for (std::int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(canvas.surface.pixelAt(x, 1), x == c.x ? c.expected : 0u) << int(c.format) << " " << x;
        for (std::int32_t x = 0; x < 8; ++x) EXPECT_EQ(canvas.surface.pixelAt(x, 0), 0u);
    }
}

TEST(SpriteCanvas, FractionFillsOverlapByAPixelOnOddSizes) {
    using F = Fraction;
    struct Case {
        std::uint32_t w, h;
        F x0, x1, y0, y1;
        std::int32_t left, right, top, bottom;
    };
    // Expected pixel rectangles follow fillFraction's rounding. Reversed edges give left 10 and
    // right 0, swapped to [0, 10); one eighth of 20 rounds 2.5 up to 3. Equal halves give left =
    // right = 5, which fills nothing.
    const Case cases[] = {
        {9, 9, F::zero, F::one_half, F::zero, F::one, 0, 5, 0, 9},
        {9, 9, F::one_half, F::one, F::zero, F::one, 4, 9, 0, 9},
        {10, 20, F::one_half, F::one, F::one_half, F::one, 5, 10, 10, 20},
        {10, 20, F::one_quarter, F::three_quarters, F::one_third, F::two_thirds, 2, 8, 7, 13},
        {10, 20, F::one, F::zero, F::zero, F::one_eighth, 0, 10, 0, 3},  // reversed edges
        {10, 20, F::one_half, F::one_half, F::zero, F::one, 5, 5, 0, 0},  // empty
    };
    for (const Case& c : cases) {
        CanvasFixture f(c.w, c.h);
        fillFraction(c.w, c.h, f.canvas, c.x0, c.x1, c.y0, c.y1);
        // The loops also cover the padding, to prove that nothing outside the rectangle was
        // written.
        for (std::int32_t y = -std::int32_t(f.canvas.padding_y); y < std::int32_t(c.h + f.canvas.padding_y); ++y)
            for (std::int32_t x = -std::int32_t(f.canvas.padding_x); x < std::int32_t(c.w + f.canvas.padding_x); ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                ASSERT_EQ(f.at(x, y), inside ? 255 : 0) << c.w << "x" << c.h << " at " << x << "," << y;
            }
    }
}

TEST(SpriteCanvas, CheckerboardAlternatesFourColumnsByBand) {
    // 8 × 8: four bands of two rows; columns of two pixels.
    CanvasFixture f(8, 8);
    // Phase 0: bands 0 and 2 fill columns A and C, bands 1 and 3 fill B and D.
    fillCheckerboard(8, 8, f.canvas, 0);
    std::string art;
    for (std::int32_t y = 0; y < 8; ++y) {
        for (std::int32_t x = 0; x < 8; ++x) art += f.at(x, y) ? '#' : '.';
        art += '\n';
    }
    EXPECT_EQ(art,
              "##..##..\n##..##..\n..##..##\n..##..##\n##..##..\n##..##..\n..##..##\n..##..##\n");
    // 3 × 3: four bands, the first empty; band 1 (row 0) with phase 1 fills column C only.
    CanvasFixture narrow(3, 3);
    fillCheckerboard(3, 3, narrow.canvas, 1);
    EXPECT_EQ(narrow.at(0, 0), 0);
    EXPECT_EQ(narrow.at(1, 0), 255);
    EXPECT_EQ(narrow.at(2, 0), 0);
}

TEST(SpriteCanvas, MirrorSwapsSidesAndClipMargins) {
    CanvasFixture f(10, 20);
    writePixel(f.canvas, -2, -5, 10);
    writePixel(f.canvas, 3, 7, 20);
    f.canvas.clip_left = 1;
    f.canvas.clip_right = 2;
    const auto before = f.bytes();
    ASSERT_EQ(mirrorHorizontally(f.canvas), Error::None);
    // Canvas column 0 mirrors to 13, which is cell column 11 after the padding of 2.
    EXPECT_EQ(f.at(11, -5), 10);
    EXPECT_EQ(f.at(6, 7), 20);  // 9 − 3: the cell stays in place
    EXPECT_EQ(f.canvas.clip_left, 2u);
    EXPECT_EQ(f.canvas.clip_right, 1u);
    // Mirroring twice must give back the original bytes and margins.
    ASSERT_EQ(mirrorHorizontally(f.canvas), Error::None);
    EXPECT_EQ(f.bytes(), before);
    EXPECT_EQ(f.canvas.clip_left, 1u);

    raster::TestingAllocator failing(1);
    // The failing allocator is given only to the copy inside mirrorHorizontally.
    f.canvas.allocator = &failing;
    EXPECT_EQ(mirrorHorizontally(f.canvas), Error::OutOfMemory);
    // The fixture's allocator is put back before the remaining checks and teardown.
    f.canvas.allocator = &f.allocator;
    EXPECT_EQ(f.bytes(), before);
    EXPECT_EQ(f.canvas.clip_left, 1u);
    EXPECT_EQ(failing.liveBlocks(), 0u);
}

TEST(SpriteCanvas, HandPathsMoveByThePaddingAfterClamping) {
    CanvasFixture f(10, 20);
    HandPath path(f.canvas);
    path.moveTo(1e9, -1e9);
    path.lineTo(3, 4);
    path.close();
    ASSERT_EQ(path.nodes().size(), 4u);
    // Clamped first, then shifted: 8388607 + 2 and −8388608 + 5.
    EXPECT_EQ(path.nodes()[0].p1, (raster::PathPoint{8388607.0 + 2, -8388608.0 + 5}));
    EXPECT_EQ(path.nodes()[1].p1, (raster::PathPoint{5, 9}));
    EXPECT_EQ(path.nodes()[2].tag, raster::PathNode::Tag::close_path);
    EXPECT_EQ(path.nodes()[3].tag, raster::PathNode::Tag::move_to);
    EXPECT_EQ(path.nodes()[3].p1, path.nodes()[0].p1);
}

}  // namespace
}  // namespace vessa::font
