/*
 * Table tests for Duration::parse and Duration::format. Each parse case pairs an optional text
 * with either the expected nanosecond count or the expected Error. The format cases pin the exact
 * text, and a round-trip test checks that parse reads back what format writes.
 */
#include "config/duration.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000;
constexpr std::uint64_t kMinute = 60 * kSecond;

TEST(Duration, Parse) {
    struct Case {
        std::optional<std::string_view> text;
        std::expected<std::uint64_t, Error> ns;
    };
    // Whitespace around and between parts is allowed, but not between a number and its unit ("5
    // s"). Units are lower case only, and an underscore is refused anywhere. A bare "0" parses
    // while a bare "5" does not. A year count whose total exceeds 64 bits saturates at UINT64_MAX,
    // but a digit run that cannot itself fit in 64 bits is InvalidValue.
    const Case cases[] = {
        {"1h30m", 90 * kMinute},
        {"1h 30m", 90 * kMinute},
        {" 1h\t30m \n", 90 * kMinute},
        {"5 s", std::unexpected(Error::InvalidValue)},
        {"0", 0},
        {"5", std::unexpected(Error::InvalidValue)},
        {"1s 0", 0},
        {"   ", std::unexpected(Error::ValueRequired)},
        {"", std::unexpected(Error::ValueRequired)},
        {std::nullopt, std::unexpected(Error::ValueRequired)},
        {"1ms", 1'000'000},
        {"1m", kMinute},
        {"3\xC2\xB5s", 3'000},
        {"3us", 3'000},
        {"7ns", 7},
        {"1y", 365 * 24 * 60 * kMinute},
        {"2w", 14 * 24 * 60 * kMinute},
        {"1d", 24 * 60 * kMinute},
        {"2500ms", 2500 * 1'000'000ull},
        {"1x", std::unexpected(Error::InvalidValue)},
        {"s", std::unexpected(Error::InvalidValue)},
        {"_1s", std::unexpected(Error::InvalidValue)},
        {"1_000s", std::unexpected(Error::InvalidValue)},
        {"1S", std::unexpected(Error::InvalidValue)},
        {"600000y", UINT64_MAX},
        {"600000y 1s", UINT64_MAX},
        {"99999999999999999999ns", std::unexpected(Error::InvalidValue)},
    };
    for (const Case& c : cases) {
        auto result = Duration::parse(c.text);
        std::string label{c.text.value_or("<absent>")};
        if (c.ns) {
            ASSERT_TRUE(result.has_value()) << label;
            EXPECT_EQ(result->ns, *c.ns) << label;
        } else {
            // Comparing the result with std::unexpected checks both that parsing failed and which
            // Error it gave.
            EXPECT_EQ(result, std::unexpected(c.ns.error())) << label;
        }
    }
}

TEST(Duration, FormatWritesLargestUnitsFirst) {
    struct Case {
        std::uint64_t ns;
        std::string_view text;
    };
    // Weeks come after years, and a zero count such as the days in the UINT64_MAX case is left
    // out. 1'500 ns splits into one unit of 1'000 ns plus 500ns, written with the same escaped
    // unit spelling that parse accepts for 3'000.
    const Case cases[] = {
        {0, ""},
        {2'500'000'000, "2s 500ms"},
        {24 * 60 * kMinute + 60 * kMinute + kMinute + kSecond + 1'000'000, "1d 1h 1m 1s 1ms"},
        {1'500, "1\xC2\xB5s 500ns"},
        {UINT64_MAX, "584y 49w 23h 34m 33s 709ms 551\xC2\xB5s 615ns"},
    };
    for (const Case& c : cases) {
        std::string text;
        Duration{c.ns}.format(text);
        EXPECT_EQ(text, c.text);
    }
}

// Each value must come back unchanged from its own text, so format may drop zero units but must
// not lose precision. Zero is not listed because it formats to an empty string, which parse
// rejects with ValueRequired.
TEST(Duration, FormatThenParseRoundTrips) {
    for (std::uint64_t ns : std::initializer_list<std::uint64_t>{
             1ull, 999ull, 1'000ull, 61 * kSecond, 5 * kSecond, 750'000'000ull, 123456789012345ull}) {
        std::string text;
        Duration{ns}.format(text);
        EXPECT_EQ(Duration::parse(text), Duration{ns}) << text;
    }
}

}  // namespace
}  // namespace vessa
