/*
 * Checks the block codec against liblz4 in both directions over a blank and a text-filled page
 * image, seeded noise, half-random data and short runs around the 13-byte search threshold.
 * Further tests bound the compressed size of a blank page, provoke both encoder errors, and feed
 * the decoder hand-built blocks for each decoding error and for an overlapping match.
 */
#include "screen/lz4_block.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "screen/owned_page.h"

namespace vessa {
namespace {

// Sized for all-literal output: 100,000 bytes need 1 + 393 + 100,000, within the 100,424 given. A
// failed compression returns an empty vector, which the later comparisons catch.
std::vector<std::byte> compress(const std::vector<std::byte>& input) {
    std::vector<std::byte> output(input.size() + input.size() / 255 + 32);
    std::vector<std::uint32_t> table(kLz4HashEntries);
    auto length = lz4CompressBlock(input.data(), input.size(), output.data(), output.size(), table.data());
    EXPECT_TRUE(length);
    output.resize(length.value_or(0));
    return output;
}

std::vector<std::byte> pageImage(bool withText) {
    OwnedPage page(PageCapacity::standard());
    if (withText) {
        for (std::uint16_t y = 0; y < 215; ++y) {
            // Fills 215 rows of 60 cells with letters stepping by 7 along a row and shifted by one
            // per row.
            for (std::uint16_t x = 0; x < 60; ++x) page->cell(y, x).setCodepoint('a' + (x * 7 + y) % 26);
        }
    }
    // The raw bytes of the page's memory, not only the cell text, are what the codec is given.
    return {page->memory, page->memory + page->memoryLength};
}

std::vector<std::vector<std::byte>> samples() {
    std::vector<std::vector<std::byte>> inputs;
    inputs.push_back(pageImage(false));
    inputs.push_back(pageImage(true));
    // The fixed seed keeps the noise identical on every run.
    std::mt19937 random(7);
    std::vector<std::byte> noise(100'000);
    for (auto& b : noise) b = std::byte(random() & 0xFF);
    inputs.push_back(noise);
    std::vector<std::byte> mixed(70'000);
    // 1500 random bytes alternate with 1500 'x' bytes, so runs of misses long enough to trigger
    // skipping sit beside long matches.
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = std::byte(i % 3000 < 1500 ? (random() & 0xFF) : 'x');
    inputs.push_back(mixed);
    // 12 and 13 straddle the point where the encoder starts searching, and 0 covers an empty
    // block.
    for (std::size_t length : {0u, 1u, 5u, 11u, 12u, 13u, 17u, 64u}) {
        std::vector<std::byte> small(length, std::byte('q'));
        inputs.push_back(small);
    }
    return inputs;
}

TEST(Lz4Block, RoundTripsAndMatchesTheSystemLibrary) {
    for (const auto& input : samples()) {
        const auto compressed = compress(input);
        std::vector<std::byte> restored(input.size());
        EXPECT_TRUE(lz4DecompressBlock(compressed.data(), compressed.size(), restored.data(), restored.size()));
        EXPECT_EQ(restored, input) << input.size();

        // Our blocks decode with liblz4.
        std::vector<char> theirs(input.size() + 1);
        // The buffer is one byte larger than needed, so a block that decoded to an extra byte
        // would show as a wrong count.
        const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.data()), theirs.data(),
                                                static_cast<int>(compressed.size()), static_cast<int>(input.size()));
        ASSERT_EQ(decoded, static_cast<int>(input.size()));
        EXPECT_TRUE(std::equal(input.begin(), input.end(), reinterpret_cast<const std::byte*>(theirs.data())));

        // liblz4's blocks decode with ours.
        std::vector<char> block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
        // LZ4_compressBound gives the worst-case size liblz4 needs for this input.
        const int length = LZ4_compress_default(reinterpret_cast<const char*>(input.data()), block.data(),
                                                static_cast<int>(input.size()), static_cast<int>(block.size()));
        ASSERT_GT(length, 0);
        std::vector<std::byte> ours(input.size());
        EXPECT_TRUE(lz4DecompressBlock(reinterpret_cast<const std::byte*>(block.data()),
                                       static_cast<std::size_t>(length), ours.data(), ours.size()));
        EXPECT_EQ(ours, input);
    }
}

TEST(Lz4Block, BlankPageCompressesToUnderOnePercent) {
    // What remains is mostly the row words, each with its own cells offset.
    const auto compressed = compress(pageImage(false));
    EXPECT_LT(compressed.size(), kStandardPageBytes / 100);
}

TEST(Lz4Block, EncoderErrors) {
    const auto input = pageImage(true);
    std::vector<std::byte> output(64);
    std::vector<std::uint32_t> table(kLz4HashEntries);
    // 64 bytes cannot hold the text page's sequences.
    EXPECT_EQ(lz4CompressBlock(input.data(), input.size(), output.data(), output.size(), table.data()),
              std::unexpected(Error::OutputTooSmall));
    // Only the length is checked before returning, so nothing is read beyond the real buffer.
    EXPECT_EQ(lz4CompressBlock(input.data(), kLz4MaxInput + 1, output.data(), output.size(), table.data()),
              std::unexpected(Error::InputTooLarge));
}

TEST(Lz4Block, DecoderRejectsCraftedBlocks) {
    auto bytes = [](std::initializer_list<int> values) {
        std::vector<std::byte> out;
        for (int v : values) out.push_back(std::byte(v));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::byte> block;
        std::size_t outputLength;
        Error expected;
    };
    // The high nibble is the literal count and the low the match code: 0x14 is one literal and a
    // match of 8, which passes the offset check (1 <= 1) but exceeds the 4 bytes left of 5.
    const Case cases[] = {
        // Two literals, then a match with offset 0.
        {"offset zero", bytes({0x20, 'a', 'b', 0x00, 0x00}), 10, Error::InvalidOffset},
        // Offset 3 with only two bytes produced.
        {"offset beyond output", bytes({0x20, 'a', 'b', 0x03, 0x00}), 10, Error::InvalidOffset},
        // Three literals where four are expected.
        {"short by one", bytes({0x30, 'a', 'b', 'c'}), 4, Error::OutputSizeMismatch},
        // The literal length says 5 but only 2 follow.
        {"literals past input", bytes({0x50, 'a', 'b'}), 5, Error::TruncatedInput},
        // A literal length extension that never ends.
        {"extension past input", bytes({0xF0, 0xFF}), 300, Error::TruncatedInput},
        // One byte where an offset of two belongs.
        {"half an offset", bytes({0x10, 'a', 0x01}), 10, Error::TruncatedInput},
        // A match of 8 into an output of 5.
        {"match past output", bytes({0x14, 'a', 0x01, 0x00}), 5, Error::OutputTooSmall},
        // Literals past the output.
        {"literals past output", bytes({0x40, 'a', 'b', 'c', 'd'}), 2, Error::OutputTooSmall},
    };
    for (const Case& c : cases) {
        std::vector<std::byte> output(c.outputLength);
        EXPECT_EQ(lz4DecompressBlock(c.block.data(), c.block.size(), output.data(), output.size()),
                  std::unexpected(c.expected))
            << c.name;
    }
    // An overlapping match repeats its pattern.
    const auto repeat = bytes({0x26, 'a', 'b', 0x02, 0x00, 0x00});
    std::vector<std::byte> output(12);
    ASSERT_TRUE(lz4DecompressBlock(repeat.data(), repeat.size() - 1, output.data(), output.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(output.data()), output.size()), "abababababab");
}

}  // namespace
}  // namespace vessa
