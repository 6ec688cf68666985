#include "renderer/gpu_texture.h"

#include <vector>

#include <gtest/gtest.h>

#include "renderer/renderer_test_support.h"

namespace vessa {
namespace {

using gpu_test::GlObjectKind;
using gpu_test::HeadlessGpu;

std::vector<std::uint8_t> stored(const GlApi& gl, const GpuTexture& texture, GLenum format) {
    std::vector<std::uint8_t> out(std::size_t{texture.width()} * texture.height() * texture.bytesPerPixel());
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.GetTextureImage(texture.texture(), 0, format, GL_UNSIGNED_BYTE, static_cast<GLsizei>(out.size()),
                       out.data());
    return out;
}

TEST(GpuTexture, SizesFormatsAndLimits) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    const std::uint32_t max = gpu.api().max_texture_size;
    struct Case {
        PixelFormat format;
        std::uint32_t width, height;
        bool made;
        std::uint32_t bytes_per_pixel;
    };
    const Case cases[] = {
        {PixelFormat::r8Unorm, 3, 5, true, 1},  // odd rows: no padding between them
        {PixelFormat::bgra8Unorm, 2, 2, true, 4},       {PixelFormat::bgra8UnormSrgb, 1, 1, true, 4},
        {PixelFormat::rgba8UnormSrgb, max, 1, true, 4}, {PixelFormat::rgba8UnormSrgb, max + 1, 1, false, 4},
        {PixelFormat::r8Unorm, 1, max + 1, false, 1},   {PixelFormat::r8Unorm, 0, 4, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.format) << " " << c.width << "x" << c.height);
        auto texture = GpuTexture::init({&gpu.gl(), c.format, max}, c.width, c.height);
        ASSERT_EQ(texture.has_value(), c.made);
        if (texture) {
            EXPECT_EQ(texture->bytesPerPixel(), c.bytes_per_pixel);
        } else {
            EXPECT_EQ(texture.error(), Error::MetalFailed);
        }
    }
    EXPECT_EQ(gpu.probe().live(), baseline);
}

TEST(GpuTexture, PixelsAreStoredAsGivenTopRowFirst) {
    HeadlessGpu gpu;
    const std::vector<std::uint8_t> gray = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    auto r8 = GpuTexture::init({&gpu.gl(), PixelFormat::r8Unorm, 8192}, 3, 5, gray);
    ASSERT_TRUE(r8.has_value());
    EXPECT_EQ(stored(gpu.gl(), *r8, GL_RED), gray);
    // BGRA memory stays BGRA, sRGB or not: the bytes are the stored ones.
    const std::vector<std::uint8_t> bgra = {10, 20, 30, 40, 50, 60, 70, 80};
    for (PixelFormat format : {PixelFormat::bgra8Unorm, PixelFormat::bgra8UnormSrgb}) {
        auto texture = GpuTexture::init({&gpu.gl(), format, 8192}, 1, 2, bgra);
        ASSERT_TRUE(texture.has_value());
        EXPECT_EQ(stored(gpu.gl(), *texture, GL_BGRA), bgra);
    }
}

TEST(GpuTextureDeathTest, UnknownPixelFormatsStopTheProgram) {
    EXPECT_DEATH(bytesPerPixel(PixelFormat::invalid), "invalid pixel format");
    EXPECT_DEATH(bytesPerPixel(static_cast<PixelFormat>(555)),
                 "pixel format size unknown \\(unlikely that this format was actually used, could be memory "
                 "corruption\\)");
}

// With the changed rectangle known only it is sent; a grown texture keeps what the old one held, copied on
// the GPU, and is zero elsewhere, whatever the memory atlas holds there.
TEST(SyncAtlasTexture, SendsOnlyTheChangedRectangleAndGrowsKeepingTheOldPixels) {
    HeadlessGpu gpu;
    GpuTexture texture;
    std::vector<std::uint8_t> pixels(8 * 8, 0);
    pixels[1 * 8 + 1] = 5;
    ASSERT_EQ(syncAtlasTexture(gpu.api(), {pixels, 8, AtlasFormat::grayscale}, texture), 64u);

    // A new glyph at (2, 3), 3 x 2; a pixel outside it changed in memory only, so it must not be sent.
    for (std::uint32_t y = 3; y < 5; ++y) {
        for (std::uint32_t x = 2; x < 5; ++x) pixels[y * 8 + x] = 9;
    }
    pixels[7 * 8 + 7] = 99;
    ASSERT_EQ(syncAtlasTexture(gpu.api(), {pixels, 8, AtlasFormat::grayscale, std::array<std::uint32_t, 4>{2, 3, 3, 2}},
                               texture),
              6u);
    std::vector<std::uint8_t> expected(8 * 8, 0);
    expected[1 * 8 + 1] = 5;
    for (std::uint32_t y = 3; y < 5; ++y) {
        for (std::uint32_t x = 2; x < 5; ++x) expected[y * 8 + x] = 9;
    }
    EXPECT_EQ(stored(gpu.gl(), texture, GL_RED), expected);

    // Grown to 16 with one new glyph at (9, 10), 1 x 1; the memory atlas's other pixels are not sent.
    std::vector<std::uint8_t> grown(16 * 16, 77);
    grown[10 * 16 + 9] = 3;
    ASSERT_EQ(syncAtlasTexture(gpu.api(), {grown, 16, AtlasFormat::grayscale, std::array<std::uint32_t, 4>{9, 10, 1, 1}},
                               texture),
              1u);
    ASSERT_EQ(texture.width(), 16u);
    std::vector<std::uint8_t> expectedGrown(16 * 16, 0);
    for (std::uint32_t y = 0; y < 8; ++y) {
        for (std::uint32_t x = 0; x < 8; ++x) expectedGrown[y * 16 + x] = expected[y * 8 + x];
    }
    expectedGrown[10 * 16 + 9] = 3;
    EXPECT_EQ(stored(gpu.gl(), texture, GL_RED), expectedGrown);
}

TEST(SyncAtlasTexture, GrowsOnlyWhenTheAtlasGrew) {
    HeadlessGpu gpu;
    const auto baseline = gpu.probe().live();
    {
        GpuTexture texture;
        std::vector<std::uint8_t> pixels(512 * 512, 7);
        ASSERT_TRUE(syncAtlasTexture(gpu.api(), {pixels, 512, AtlasFormat::grayscale}, texture));
        EXPECT_EQ(texture.width(), 512u);
        const GLuint first = texture.texture();

        // Same size, new pixels: overwritten in place.
        pixels.assign(pixels.size(), 9);
        ASSERT_TRUE(syncAtlasTexture(gpu.api(), {pixels, 512, AtlasFormat::grayscale}, texture));
        EXPECT_EQ(texture.texture(), first);
        EXPECT_EQ(stored(gpu.gl(), texture, GL_RED)[512 * 512 - 1], 9);

        // Grown: a new 1024 x 1024 texture holding the whole atlas.
        pixels.assign(1024 * 1024, 11);
        ASSERT_TRUE(syncAtlasTexture(gpu.api(), {pixels, 1024, AtlasFormat::grayscale}, texture));
        EXPECT_EQ(texture.width(), 1024u);
        EXPECT_EQ(texture.height(), 1024u);
        EXPECT_EQ(stored(gpu.gl(), texture, GL_RED)[1024 * 1024 - 1], 11);
        EXPECT_EQ(gpu.probe().live(GlObjectKind::texture),
                  baseline[static_cast<std::size_t>(GlObjectKind::texture)] + 1);

        // A colour atlas is sRGB BGRA.
        GpuTexture color;
        const std::vector<std::uint8_t> bgra(4 * 4 * 4, 200);
        ASSERT_TRUE(syncAtlasTexture(gpu.api(), {bgra, 4, AtlasFormat::bgra}, color));
        EXPECT_EQ(color.pixelFormat(), PixelFormat::bgra8UnormSrgb);

        // A texture that cannot be made leaves none, and the next sync makes it.
        GpuTexture failing;
        gpu.probe().failTextureCreation(1);
        EXPECT_EQ(syncAtlasTexture(gpu.api(), {bgra, 4, AtlasFormat::bgra}, failing),
                  std::unexpected(Error::MetalFailed));
        EXPECT_EQ(failing.texture(), 0u);
        EXPECT_TRUE(syncAtlasTexture(gpu.api(), {bgra, 4, AtlasFormat::bgra}, failing));
    }
    EXPECT_EQ(gpu.probe().live(), baseline);
}

TEST(SyncAtlasTextureDeathTest, OtherAtlasFormatsStopTheProgram) {
    // The format is refused before any GL call: no context is needed.
    const MetalApi api;
    GpuTexture texture;
    const std::vector<std::uint8_t> pixels(3 * 4 * 4);
    EXPECT_DEATH((void)syncAtlasTexture(api, {pixels, 4, static_cast<AtlasFormat>(1)}, texture),
                 "unsupported atlas format for Metal texture");
}

}  // namespace
}  // namespace vessa
