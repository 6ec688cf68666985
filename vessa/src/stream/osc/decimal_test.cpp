/*
 * Table test of parseDecimal covering signs, the placement of underscores, stray bytes and the
 * bound, including digit runs far longer than any bound allows.
 */
#include "stream/osc/decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace vessa::osc {
namespace {

TEST(OscDecimal, SyntaxAndBounds) {
    struct Case {
        std::string text;
        std::uint32_t max;
        std::optional<std::uint32_t> expected;
    };
    // Consecutive underscores are accepted ("1__0" is 10) because only the first and last bytes
    // are checked for '_', and a leading space counts as a stray byte.
    const Case cases[] = {
        {"0", 15, 0},           {"15", 15, 15},        {"16", 15, std::nullopt}, {"+7", 15, 7},
        {"-0", 15, 0},          {"-1", 15, std::nullopt}, {"1_5", 15, 15},       {"1__0", 15, 10},
        {"_1", 15, std::nullopt}, {"1_", 15, std::nullopt}, {"", 15, std::nullopt}, {"+", 15, std::nullopt},
        {"1a", 15, std::nullopt}, {" 1", 15, std::nullopt}, {"65535", 65535, 65535}, {"65536", 65535, std::nullopt},
        // Long runs of digits must not wrap around into range.
        {"18446744073709551617", 65535, std::nullopt}, {"0000000000000000000000001", 15, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDecimal(c.text, c.max), c.expected);
    }
}

}  // namespace
}  // namespace vessa::osc
