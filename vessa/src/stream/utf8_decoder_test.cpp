#include "stream/utf8_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "simd/utf8_reference.h"

namespace vessa {
namespace {

// Everything the scalar decoder yields for `bytes`, with a sequence still open
// at the end reported as "pending".
struct Decoded {
    std::vector<std::uint32_t> codePoints;
    bool pending;
    bool operator==(const Decoded&) const = default;
};

Decoded scalar(const std::string& bytes) {
    Utf8Decoder decoder;
    Decoded out{{}, false};
    for (const char c : bytes) {
        for (;;) {
            const auto result = decoder.next(static_cast<std::uint8_t>(c));
            if (result.codePoint) out.codePoints.push_back(*result.codePoint);
            if (result.consumed) break;
        }
    }
    out.pending = !decoder.accepting();
    return out;
}

// The streaming decoder replaces ill-formed input exactly as the bulk decoder
// does, so a sequence split between reads decodes as if it was not.
TEST(Utf8Decoder, AgreesWithTheBulkDecoder) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0x80, 0xFF);
    std::uniform_int_distribution<int> ascii(0x20, 0x7E);
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        for (int i = 0; i < 12; ++i) input += static_cast<char>(i % 4 == 3 ? ascii(rng) : byte(rng));
        std::vector<std::uint32_t> expected(input.size());
        std::size_t count = 0;
        const std::size_t consumed = decodeUtf8UntilControlSeqReference(
            reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), expected.data(), &count);
        expected.resize(count);
        const Decoded actual = scalar(input);
        EXPECT_EQ(actual.codePoints, expected) << "round " << round;
        EXPECT_EQ(actual.pending, consumed < input.size()) << "round " << round;
    }
}

}  // namespace
}  // namespace vessa
