/*
 * Tests PixelSurface with a TestingAllocator. It covers init's argument checks and out-of-memory
 * result, and freeing by the owner only across moves, replacement and views. It also checks
 * storage size and initial fill per format, row layout and byte offsets of packed strides, run
 * fills that convert the paint and keep neighbouring packed pixels, and partial batch stores.
 * SurfaceHolder builds each surface through init, and value() fails the test if init fails. Packed
 * byte values put pixel 0 in the lowest bits.
 */
#include "raster/pixel_surface.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "raster/testing_allocator.h"

namespace vessa::raster {
namespace {

// The allocator is declared first, so it is destroyed after the surface that frees into it.
struct SurfaceHolder {
    TestingAllocator allocator;
    PixelSurface surface;
    SurfaceHolder(Pixel initial, int w, int h) {
        // value() throws when init returns an error, which fails the test.
        surface = PixelSurface::init(allocator, initial, w, h).value();
    }
};

TEST(PixelSurfaceTest, InitChecksWidthBeforeHeight) {
    struct Case {
        int width, height;
        Error error;
    };
    // {0, 0} has both sizes invalid and must report the width.
    const Case cases[] = {{0, 0, Error::InvalidWidth}, {-1, 5, Error::InvalidWidth},
                          {5, 0, Error::InvalidHeight}, {1, -3, Error::InvalidHeight}};
    TestingAllocator allocator;
    for (const auto& c : cases) {
        auto result = PixelSurface::init(allocator, transparentPixel, c.width, c.height);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
    // Checking fails before any allocation is made.
    EXPECT_EQ(allocator.allocations(), 0);
}

TEST(PixelSurfaceTest, InitReportsOutOfMemoryAndLeavesNothing) {
    // The allocator set up here is expected to refuse the block; init must then report OutOfMemory
    // and hold nothing.
    TestingAllocator allocator(1);
    auto result = PixelSurface::init(allocator, transparentPixel, 4, 4);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error::OutOfMemory);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(PixelSurfaceTest, TheOwnerFreesItsPixelsOnceWhenItGoesOrIsReplaced) {
    TestingAllocator allocator;
    {
        PixelSurface first = PixelSurface::init(allocator, transparentPixel, 4, 4).value();
        // Moving leaves the source with null data, so only one block is live.
        PixelSurface owner = std::move(first);
        EXPECT_EQ(first.data, nullptr);
        EXPECT_EQ(allocator.liveBlocks(), 1u);
        // Assigning a new surface frees the old block, so the live count stays at 1.
        owner = PixelSurface::init(allocator, transparentPixel, 2, 2).value();
        EXPECT_EQ(allocator.liveBlocks(), 1u);
        // The view shares the pointer but has no allocator.
        const PixelSurface view = owner.view();
        EXPECT_EQ(view.data, owner.data);
        EXPECT_EQ(view.pixelAt(1, 1), owner.pixelAt(1, 1));
    }
    // A view that freed the pixels too would show as a mismatch.
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.mismatches(), 0);
}

TEST(PixelSurfaceTest, StorageSizeAndInitialFillPerFormat) {
    struct Case {
        Pixel initial;
        int w, h;
        std::uint64_t length;
        std::uint8_t firstByte;
    };
    // bgrx32 at 3x2 is 6 words, and on a little-endian machine the first byte in memory is 0x44. 9
    // alpha4 pixels take 5 bytes, 9 alpha2 pixels take 3, and 9 alpha1 pixels take 2. alpha1 0x02
    // has bit 0 clear, so it fills with 0x00.
    const Case cases[] = {
        {{0x11223344, PixelFormat::bgrx32}, 3, 2, 6, 0x44},
        {{0x80, PixelFormat::alpha8}, 3, 3, 9, 0x80},
        {{0x3A, PixelFormat::alpha4}, 3, 3, 5, 0xAA},  // only the low 4 bits count
        {{0x06, PixelFormat::alpha2}, 3, 3, 3, 0xAA},
        {{0x01, PixelFormat::alpha1}, 3, 3, 2, 0xFF},
        {{0x02, PixelFormat::alpha1}, 3, 3, 2, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.initial.format));
        SurfaceHolder holder(c.initial, c.w, c.h);
        EXPECT_EQ(holder.surface.length, c.length);
        EXPECT_EQ(holder.surface.bytes()[0], c.firstByte);
        // Every word or byte, including the spare slots in the last packed byte, must hold the
        // fill.
        if (isWordFormat(c.initial.format)) {
            for (std::uint64_t i = 0; i < c.length; ++i)
                EXPECT_EQ(holder.surface.words()[i], c.initial.value);
        } else {
            for (std::uint64_t i = 0; i < c.length; ++i)
                EXPECT_EQ(holder.surface.bytes()[i], c.firstByte);
        }
    }
}

TEST(PixelSurfaceTest, PackedRowsRunTogetherMidByte) {
    SurfaceHolder a1({0, PixelFormat::alpha1}, 3, 3);
    // Pixel (0, 1) is index 3: bit 3 of byte 0.
    a1.surface.fillRun(0, 1, 1, {1, PixelFormat::alpha1});
    EXPECT_EQ(a1.surface.bytes()[0], 0x08);
    // (2, 2) is index 8: the first bit of byte 1, spanning one byte.
    PixelStride s = a1.surface.stride(2, 2, 1);
    EXPECT_EQ(s.data, a1.surface.bytes() + 1);
    EXPECT_EQ(s.offset, 0);
    EXPECT_EQ(s.byteLength, 1u);

    // (0, 1) is index 3: byte 0 with offset 3, and 3 pixels from there span 2 bytes.
    SurfaceHolder a2({0, PixelFormat::alpha2}, 3, 2);
    PixelStride row1 = a2.surface.stride(0, 1, 3);
    EXPECT_EQ(row1.data, a2.surface.bytes());
    EXPECT_EQ(row1.offset, 3);  // bit 6 of byte 0
    EXPECT_EQ(row1.byteLength, 2u);
}

TEST(PixelSurfaceTest, StrideOutsideTheSurfaceIsEmpty) {
    SurfaceHolder holder({0, PixelFormat::rgba32}, 4, 4);
    // Each start lies one past an edge; the stride is empty but keeps the surface format.
    const int outside[][2] = {{-1, 0}, {0, -1}, {4, 0}, {0, 4}};
    for (const auto& xy : outside) {
        PixelStride s = holder.surface.stride(xy[0], xy[1], 2);
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(s.format, PixelFormat::rgba32);
    }
    // (1, 2) on a 4-wide surface is index 9.
    EXPECT_EQ(holder.surface.stride(1, 2, 3).words(), holder.surface.words() + 9);
}

TEST(PixelSurfaceTest, FillRunKeepsPackedNeighbours) {
    // 5 alpha2 pixels from index 2: pixels 2, 3 of byte 0 and 0..2 of byte 1.
    SurfaceHolder holder({0, PixelFormat::alpha2}, 8, 1);
    // Pixel 0 is 01 and pixel 1 is 10 in the lowest bits; pixel 7 is 10 in the top bits of byte 1.
    holder.surface.bytes()[0] = 0b00'00'10'01;
    holder.surface.bytes()[1] = 0b10'00'00'00;
    holder.surface.fillRun(2, 0, 5, {3, PixelFormat::alpha2});
    // Pixels 2 and 3 become 11 while pixels 0 and 1 keep their values.
    EXPECT_EQ(holder.surface.bytes()[0], 0b11'11'10'01);
    // Pixels 4 to 6 become 11 and pixel 7 keeps 10.
    EXPECT_EQ(holder.surface.bytes()[1], 0b10'11'11'11);

    // A long alpha1 run spanning whole bytes in the middle.
    SurfaceHolder bits({0, PixelFormat::alpha1}, 40, 1);
    // Alpha8 0xFF narrows to 1. Pixels 5..31 cover bits 5..7 of byte 0 and all of bytes 1 to 3,
    // leaving byte 4 alone.
    bits.surface.fillRun(5, 0, 27, {0xFF, PixelFormat::alpha8});
    EXPECT_EQ(bits.surface.bytes()[0], 0xE0);
    EXPECT_EQ(bits.surface.bytes()[1], 0xFF);
    EXPECT_EQ(bits.surface.bytes()[2], 0xFF);
    EXPECT_EQ(bits.surface.bytes()[3], 0xFF);
    EXPECT_EQ(bits.surface.bytes()[4], 0x00);

    // Outside the surface nothing happens.
    bits.surface.fillRun(40, 0, 1, {1, PixelFormat::alpha1});
    // x = 40 equals the width and x = -1 is negative, so neither fill writes.
    bits.surface.fillRun(-1, 0, 1, {1, PixelFormat::alpha1});
    EXPECT_EQ(bits.surface.bytes()[4], 0x00);
}

TEST(PixelSurfaceTest, FillRunConvertsToTheSurfaceFormat) {
    struct Case {
        PixelFormat surface;
        Pixel paint;
        std::uint32_t stored;
    };
    // Word paints convert by layout, and x surfaces drop alpha unless the paint is in their own
    // layout. Alpha-only paints store 0 in an x surface. Alpha surfaces narrow: 0xB in alpha4
    // keeps its top two bits 10, stored as 2 in alpha2.
    const Case cases[] = {
        {PixelFormat::bgra32, {0x80402010, PixelFormat::rgba32}, 0x80102040},
        {PixelFormat::rgba32, {0x80402010, PixelFormat::bgra32}, 0x80102040},
        {PixelFormat::bgrx32, {0x7F332211, PixelFormat::bgrx32}, 0x7F332211},
        {PixelFormat::bgrx32, {0x7F332211, PixelFormat::bgra32}, 0x00332211},
        {PixelFormat::bgrx32, {0x7F332211, PixelFormat::rgba32}, 0x00112233},
        {PixelFormat::bgrx32, {0xFF, PixelFormat::alpha8}, 0},
        {PixelFormat::rgbx32, {0x7F332211, PixelFormat::bgrx32}, 0x00112233},
        {PixelFormat::rgbx32, {0x7F332211, PixelFormat::rgba32}, 0x00332211},
        {PixelFormat::alpha8, {0x80FFFFFF, PixelFormat::rgba32}, 0x80},
        {PixelFormat::alpha4, {0xB, PixelFormat::alpha4}, 0xB},
        {PixelFormat::alpha2, {0xB, PixelFormat::alpha4}, 2},
        {PixelFormat::alpha1, {0x80, PixelFormat::alpha8}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.surface) << " <- " << int(c.paint.format));
        SurfaceHolder holder({0, c.surface}, 3, 1);
        holder.surface.fillRun(1, 0, 1, c.paint);
        // Pixels 0 and 2 stay 0, so the run wrote exactly one pixel.
        EXPECT_EQ(holder.surface.pixelAt(0, 0), 0u);
        EXPECT_EQ(holder.surface.pixelAt(1, 0), c.stored);
        EXPECT_EQ(holder.surface.pixelAt(2, 0), 0u);
    }
}

TEST(PixelSurfaceTest, PartialStoreNarrowsAlphaAndKeepsNeighbouringBits) {
    IntColorBatch batch{};
    // Values on each side of a narrowing step: 127 and 128 for alpha1, and 191 and 192 where
    // alpha2 goes from 2 to 3.
    const std::uint16_t alphas[] = {128, 127, 255, 0, 191, 192};
    for (int i = 0; i < 6; ++i) batch.planes[alpha][i] = alphas[i];

    // 16 alpha1 pixels filled with 1 give two bytes of 0xFF.
    SurfaceHolder bits({1, PixelFormat::alpha1}, 16, 1);
    // The stride starts at bit 3 of byte 0, so lanes 0 and 1 go to pixels 3 and 4.
    PixelStride s = bits.surface.stride(3, 0, 2);
    storeBatchPartial(batch, s, 0, 2);
    // Pixels 3 (128 -> 1) and 4 (127 -> 0); every other bit stays 1.
    EXPECT_EQ(bits.surface.bytes()[0], 0xEF);
    EXPECT_EQ(bits.surface.bytes()[1], 0xFF);

    SurfaceHolder twos({0, PixelFormat::alpha2}, 8, 1);
    // Lanes 0..5 go to pixels 1..6; pixels 0 and 7 must stay 0.
    PixelStride t = twos.surface.stride(1, 0, 6);
    storeBatchPartial(batch, t, 0, 6);
    // 128>>6=2, 127>>6=1, 255>>6=3, 0, 191>>6=2, 192>>6=3
    const std::uint8_t expected2[] = {0, 2, 1, 3, 0, 2, 3, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(twos.surface.pixelAt(i, 0), expected2[i]) << i;

    SurfaceHolder words({0xDEADBEEF, PixelFormat::rgbx32}, 4, 1);
    IntColorBatch colour{};
    colour.planes[red][0] = 1, colour.planes[green][0] = 2, colour.planes[blue][0] = 3;
    colour.planes[alpha][0] = 200;
    // Lane 0 goes to pixel 2 of the stride, with red in byte 0, green in byte 1 and blue in byte
    // 2; alpha 200 is dropped.
    storeBatchPartial(colour, words.surface.stride(0, 0, 4), 2, 1);
    EXPECT_EQ(words.surface.pixelAt(2, 0), 0x00030201u);  // unused byte written as 0
    EXPECT_EQ(words.surface.pixelAt(1, 0), 0xDEADBEEFu);
    EXPECT_EQ(words.surface.pixelAt(3, 0), 0xDEADBEEFu);
}

}  // namespace
}  // namespace vessa::raster
