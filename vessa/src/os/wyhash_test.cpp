/*
 * Checks wyhash against reference vectors, and checks that hashing pieces gives the same value as
 * hashing their concatenation.
 */
#include "os/wyhash.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vessa {
namespace {

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

// Published vectors of the same algorithm computed with the earlier default secret; they pin
// down every length class of the mixing steps.
constexpr WyhashSecret kEarlierSecret = {0xa0761d6478bd642full, 0xe7037ed1a0b428dbull, 0x8ebc6af09c88c6e3ull,
                                         0x589965cc75374cc3ull};

// Inputs of 0, 1, 3, 14, 26, 62 and 80 bytes reach each branch. These are: empty, one to three
// bytes, up to 16, 16-byte steps only, one 48-byte round alone, and a round followed by a step.
TEST(Wyhash, MatchesTheReferenceVectors) {
    struct Case {
        std::uint64_t seed;
        std::uint64_t expected;
        std::string_view input;
    };
    const Case cases[] = {
        {0, 0x0409638ee2bde459ull, ""},
        {1, 0xa8412d091b5fe0a9ull, "a"},
        {2, 0x32dd92e4b2915153ull, "abc"},
        {3, 0x8619124089a3a16bull, "message digest"},
        {4, 0x7a43afb61d7f5f40ull, "abcdefghijklmnopqrstuvwxyz"},
        {5, 0xff42329b90e50d58ull, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
        {6, 0xc39cab13b115aad3ull,
         "12345678901234567890123456789012345678901234567890123456789012345678901234567890"},
    };
    for (const Case& c : cases) EXPECT_EQ(wyhash(bytesOf(c.input), c.seed, kEarlierSecret), c.expected) << c.input;
}

TEST(Wyhash, PiecesHashLikeTheirConcatenation) {
    const std::string_view whole =
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    // The lengths sit on both sides of the 16- and 48-byte boundaries.
    for (std::size_t length : {0u, 3u, 7u, 16u, 17u, 47u, 48u, 49u, 80u}) {
        const std::string_view text = whole.substr(0, length);
        for (std::size_t cut = 0; cut <= length; ++cut) {
            // Splits into three pieces, with empty ones at the ends when a cut is 0 or the full
            // length. cut2 steps by 5 to keep the number of cases down.
            for (std::size_t cut2 = cut; cut2 <= length; cut2 += 5) {
                EXPECT_EQ(wyhash({bytesOf(text.substr(0, cut)), bytesOf(text.substr(cut, cut2 - cut)),
                                  bytesOf(text.substr(cut2))}),
                          wyhash(bytesOf(text)))
                    << length << " " << cut << " " << cut2;
            }
        }
    }
}

}  // namespace
}  // namespace vessa
