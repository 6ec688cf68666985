/*
 * Tests the UTF-8 routines on tables of byte strings. One table checks validation and lossy
 * conversion together and requires every lossy output to validate. The other decodes the first
 * scalar of each string and checks how many bytes it takes.
 */
#include "text/lossy_utf8.h"

#include <gtest/gtest.h>

namespace wendlow::text {
namespace {

struct Case {
    std::string_view bytes;
    bool valid;
    std::string_view lossy;
};

TEST(LossyUtf8, ValidatesAndReplacesEachIllFormedSubsequence) {
    // Overlong, surrogate and out-of-range sequences give one replacement per byte, because their
    // first continuation byte already fails; a truncated tail gives only one.
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
        {"a\xFFz", false, "a\xEF\xBF\xBDz"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong slash
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x80", false, "\xEF\xBF\xBD"},  // truncated at the end: one replacement
        {"\xE2\x80x", false, "\xEF\xBF\xBDx"},
        {std::string_view("\0x", 2), true, std::string_view("\0x", 2)},
    };
    for (const auto& c : cases) {
        // The trace prints the bytes escaped, so a failing row is identifiable even when it is not
        // UTF-8.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
        // Whatever the input, the lossy output must validate.
        EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes)));
    }
}

// Covers boundary values such as U+07FF, U+0800, U+10000 and U+10FFFF. An ill-formed start must
// take only its maximal bad prefix, never the following good byte.
TEST(LossyUtf8, DecodesScalarsAndTakesEachIllFormedSubpartWhole) {
    const struct {
        std::string_view bytes;
        char32_t code;
        std::size_t length;
    } cases[] = {
        {"A", U'A', 1},
        {std::string_view("\0", 1), U'\0', 1},
        {"\xC2\x85", U'\u0085', 2},  // the smallest two-byte form
        {"\xDF\xBF", U'\u07FF', 2},
        {"\xE0\xA0\x80", U'\u0800', 3},
        {"\xEF\xBF\xBD", U'\uFFFD', 3},
        {"\xF0\x90\x80\x80", U'\U00010000', 4},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\x85", U'\uFFFD', 1},      // a stray continuation byte is not U+0085
        {"\xA0", U'\uFFFD', 1},      // nor U+00A0
        {"\xC0\x80", U'\uFFFD', 1},  // overlong: the lead alone, then the continuation alone
        {"\xE0\x80\x80", U'\uFFFD', 1},
        {"\xED\xA0\x80", U'\uFFFD', 1},  // surrogate
        {"\xE2\x82", U'\uFFFD', 2},       // truncated: the valid prefix as one subpart
        {"\xF0\x9F\x98x", U'\uFFFD', 3},
        {"\xF4\x90\x80\x80", U'\uFFFD', 1},  // above U+10FFFF
        {"\xFF", U'\uFFFD', 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        const DecodedScalar decoded = decode_utf8(c.bytes, 0);
        EXPECT_EQ(static_cast<std::uint32_t>(decoded.code), static_cast<std::uint32_t>(c.code));
        EXPECT_EQ(decoded.length, c.length);
    }
}

}  // namespace
}  // namespace wendlow::text
