/*
 * Checks parseIntegerText against a table of sign, underscore, base and 64-bit edge cases, then
 * checks that parseInteger narrows to 32-bit types.
 */
#include "protocols/integer_text.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(IntegerText, SyntaxAndRanges) {
    struct Case {
        const char* text;
        unsigned base;
        std::expected<std::int64_t, Error> wide;
    };
    // "1__0" shows that runs of underscores inside the digits are accepted, and "e0_0A" mixes
    // letter cases in base 16.
    const Case cases[] = {
        {"0", 10, 0},
        {"+7", 10, 7},
        {"-5", 10, -5},
        {"1_000", 10, 1000},
        {"1__0", 10, 10},
        {"_1", 10, std::unexpected(Error::InvalidCharacter)},
        {"1_", 10, std::unexpected(Error::InvalidCharacter)},
        {"+_1", 10, std::unexpected(Error::InvalidCharacter)},
        {"", 10, std::unexpected(Error::InvalidCharacter)},
        {"-", 10, std::unexpected(Error::InvalidCharacter)},
        {"1a", 10, std::unexpected(Error::InvalidCharacter)},
        {"e0_0A", 16, 0xE00A},
        {"g", 16, std::unexpected(Error::InvalidCharacter)},
        {"9223372036854775807", 10, INT64_MAX},
        {"-9223372036854775808", 10, INT64_MIN},
        {"9223372036854775808", 10, std::unexpected(Error::Overflow)},
        {"99999999999999999999999", 10, std::unexpected(Error::Overflow)},
    };
    // Streaming the text into the expectation names the failing case in the test output.
    for (const Case& c : cases) EXPECT_EQ(parseIntegerText(c.text, c.base), c.wide) << c.text;

    // "-0" parses to 0, which passes the unsigned value < 0 check.
    EXPECT_EQ(parseInteger<std::uint32_t>("-0"), 0u);
    EXPECT_EQ(parseInteger<std::uint32_t>("-1"), std::unexpected(Error::Overflow));
    // 4294967296 is one past the uint32 maximum, so this Overflow comes from narrowing, not from
    // the 64-bit parse.
    EXPECT_EQ(parseInteger<std::uint32_t>("4294967296"), std::unexpected(Error::Overflow));
    EXPECT_EQ(parseInteger<std::int32_t>("-2147483649"), std::unexpected(Error::Overflow));
    EXPECT_EQ(parseInteger<std::int32_t>("2147483647"), 2147483647);
}

}  // namespace
}  // namespace vessa
