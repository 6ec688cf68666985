// The inflate and PNG fuzzers' seed inputs, decoded in the ordinary (sanitized) build through the same
// calls the fuzzers make: each seed keeps the fuzzer's own checks, and what the generator drew into the
// seeds (fuzz/seeds/make_image_seeds.py) is what comes out.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/image_decode.h"
#include "seed_files.h"

namespace vessa {
namespace {

constexpr std::uint64_t kSeedInflateLimit = 64 * 1024;  // the inflate fuzzer's limit

using fuzzing::readSeeds;

// The error of a stream that must fail; a stream that inflates fails the expectation that calls this.
std::optional<Error> inflateError(const std::vector<std::uint8_t>& stream, std::uint64_t limit) {
    auto out = inflateZlib(stream, limit);
    if (out) return std::nullopt;
    return out.error();
}

std::vector<std::uint8_t> inflatedOrEmpty(const std::vector<std::uint8_t>& stream) {
    auto out = inflateZlib(stream, kSeedInflateLimit);
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::vector<std::uint8_t>{};
}

TEST(InflateSeeds, KeepTheFuzzerChecksAndInflateToWhatWasCompressed) {
    const auto seeds = readSeeds("inflate_fuzzer");
    ASSERT_FALSE(seeds.empty());
    for (const auto& [name, stream] : seeds) {
        SCOPED_TRACE(name);
        // The fuzzer's own checks: below the limit, and the same bytes under a larger one.
        auto small = inflateZlib(stream, kSeedInflateLimit);
        if (!small) continue;
        EXPECT_LT(small->size(), kSeedInflateLimit);
        auto large = inflateZlib(stream, 2 * kSeedInflateLimit);
        ASSERT_TRUE(large.has_value());
        EXPECT_EQ(*large, *small);
    }

    // The streams that fail, fail for their reason.
    const auto& overLimit = seeds.at("over_limit.zz");
    EXPECT_EQ(inflateError(overLimit, kSeedInflateLimit), Error::StreamTooLong);
    const auto past = inflateZlib(overLimit, 2 * kSeedInflateLimit);
    ASSERT_TRUE(past.has_value());
    EXPECT_EQ(*past, std::vector<std::uint8_t>(kSeedInflateLimit + 1, 0x07));
    EXPECT_EQ(inflateError(seeds.at("cut_short.zz"), kSeedInflateLimit), Error::DecompressionFailed);

    // Known contents, and streams the generator made from the same text through other block kinds.
    EXPECT_TRUE(inflatedOrEmpty(seeds.at("empty.zz")).empty());
    EXPECT_EQ(inflatedOrEmpty(seeds.at("long_match.zz")), std::vector<std::uint8_t>(40000, 'x'));
    std::vector<std::uint8_t> runs(3000, 0x00);
    runs.insert(runs.end(), 700, 0xff);
    EXPECT_EQ(inflatedOrEmpty(seeds.at("rle.zz")), runs);
    std::vector<std::uint8_t> ramp;
    for (int copy = 0; copy < 4; ++copy)
        for (int value = 0; value < 256; ++value) ramp.push_back(static_cast<std::uint8_t>(value));
    EXPECT_EQ(inflatedOrEmpty(seeds.at("huffman_only.zz")), ramp);
    EXPECT_EQ(inflatedOrEmpty(seeds.at("filtered.zz")), ramp);
    const auto prose = inflatedOrEmpty(seeds.at("dynamic.zz"));
    ASSERT_GT(prose.size(), 200u);
    EXPECT_EQ(std::string(prose.begin(), prose.begin() + 13), "wendlow pane ");
    EXPECT_EQ(inflatedOrEmpty(seeds.at("small_window.zz")), prose);
    EXPECT_EQ(inflatedOrEmpty(seeds.at("stored.zz")), std::vector<std::uint8_t>(prose.begin(), prose.begin() + 200));
    std::vector<std::uint8_t> several(prose.begin(), prose.begin() + 100);
    several.insert(several.end(), ramp.begin(), ramp.end());
    several.insert(several.end(), prose.begin(), prose.end());
    EXPECT_EQ(inflatedOrEmpty(seeds.at("several_blocks.zz")), several);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(inflatedOrEmpty(seeds.at("fixed.zz")).data()), 15), "abcabcabcabcabc");
}

struct SeedImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t at = (std::size_t{y} * width + x) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }
};

SeedImage decodeSeed(const std::vector<std::uint8_t>& file) {
    ByteLimitedAllocator allocator{16u << 20};  // the PNG fuzzer's cap
    auto png = decodePngRgba(allocator, file);
    EXPECT_TRUE(png.has_value());
    if (!png) return {};
    // The fuzzer's own check.
    EXPECT_EQ(png->pixels.size(), std::uint64_t{png->width} * png->height * 4);
    if (png->pixels.size() != std::uint64_t{png->width} * png->height * 4) return {};
    return {std::move(png->pixels), png->width, png->height};
}

TEST(PngSeeds, DecodeAndInterlacedImagesMatchPlainOnes) {
    const auto seeds = readSeeds("png_decode_fuzzer");
    ASSERT_FALSE(seeds.empty());
    std::map<std::string, SeedImage> images;
    for (const auto& [name, file] : seeds) {
        SCOPED_TRACE(name);
        images[name] = decodeSeed(file);
    }

    // Each plain image (7x5) is the top-left corner of its interlaced twin (9x9): the pixels are a
    // function of their place, and the two were filtered and stored in different orders.
    int pairs = 0;
    for (const auto& [name, plain] : images) {
        const auto dot = name.rfind(".png");
        const auto twin = images.find(name.substr(0, dot) + "_interlaced.png");
        if (twin == images.end()) continue;
        ++pairs;
        SCOPED_TRACE(name);
        ASSERT_EQ(plain.width, 7u);
        ASSERT_EQ(plain.height, 5u);
        ASSERT_EQ(twin->second.width, 9u);
        ASSERT_EQ(twin->second.height, 9u);
        for (std::uint32_t y = 0; y < plain.height; ++y)
            for (std::uint32_t x = 0; x < plain.width; ++x)
                EXPECT_EQ(plain.at(x, y), twin->second.at(x, y)) << "at " << x << "," << y;
    }
    EXPECT_GE(pairs, 10);

    // Pixels worked out by hand from the generator's formula, (x*37 + y*91 + channel*53) mod 2^depth.
    struct Pixel {
        const char* seed;
        std::uint32_t x, y;
        std::array<std::uint8_t, 4> rgba;
    };
    const Pixel pixels[] = {
        {"type0_depth8.png", 1, 1, {128, 128, 128, 255}},
        {"type0_depth1.png", 1, 0, {255, 255, 255, 255}},  // 37 mod 2 = 1: white
        {"type6_depth8.png", 1, 1, {128, 181, 234, 31}},
        {"type2_depth8.png", 2, 0, {74, 127, 180, 255}},
        {"gray_trns.png", 0, 1, {91, 91, 91, 0}},     // the grey the transparency chunk names
        {"gray_trns.png", 1, 1, {128, 128, 128, 255}},
        {"palette_trns.png", 0, 0, {0, 0, 255, 0}},  // entry 0, alpha 0
        {"palette_trns.png", 1, 0, {40, 90, 225, 128}},
        {"palette_trns.png", 3, 0, {120, 14, 165, 255}},  // past the alpha table: opaque
        {"one_pixel.png", 0, 0, {0, 53, 106, 159}},
    };
    for (const Pixel& p : pixels) {
        const SeedImage& image = images[p.seed];
        ASSERT_LT(p.x, image.width) << p.seed;
        ASSERT_LT(p.y, image.height) << p.seed;
        EXPECT_EQ(image.at(p.x, p.y), p.rgba) << p.seed << " at " << p.x << "," << p.y;
    }
}

}  // namespace
}  // namespace vessa
