/*
 * Tests the scalar UTF-8 functions in four ways. A hand-written table covers boundary and
 * ill-formed sequences. Replacement results are read from a data file. Every scalar value is
 * encoded and decoded back. A last set of cases covers cutting and single-code-point texts.
 */
#include "unicode/utf8.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

namespace vessa {
namespace {

std::string bytesFromHex(std::string_view hex) {
    std::string bytes;
    // A lone dash stands for the empty string. Otherwise each pair of hex digits becomes one byte,
    // a trailing odd digit is dropped, and std::stoi throws on a pair it cannot parse.
    if (hex == "-") return bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

TEST(Utf8, DecodesWellFormedSequencesOnlyAndReplacesEachMaximalSubpart) {
    struct Case {
        std::string_view bytes;
        std::optional<std::uint32_t> strict;  // decodeUtf8
        std::uint32_t replacing;              // decodeUtf8Replacing
        std::size_t length;
    };
    // The rows follow each lead byte's boundary values. F0 9F 98 F0 gives 3 because the fourth
    // byte is not a continuation. The trailing "tail" shows that decoding stops at the announced
    // length.
    const Case cases[] = {
        {"A", 0x41, 0x41, 1},
        {std::string_view("\0", 1), 0, 0, 1},
        {"\xC2\x80", 0x80, 0x80, 2},
        {"\xDF\xBF", 0x7FF, 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 0x800, 3},
        {"\xED\x9F\xBF", 0xD7FF, 0xD7FF, 3},
        {"\xEE\x80\x80", 0xE000, 0xE000, 3},
        {"\xF0\x90\x80\x80", 0x10000, 0x10000, 4},
        {"\xF4\x8F\xBF\xBFtail", 0x10FFFF, 0x10FFFF, 4},
        {"\x80", std::nullopt, 0xFFFD, 1},              // stray continuation
        {"\xC0\x80", std::nullopt, 0xFFFD, 1},          // overlong two-byte form
        {"\xC1\xBF", std::nullopt, 0xFFFD, 1},
        {"\xE0\x9F\xBF", std::nullopt, 0xFFFD, 1},      // overlong three-byte form
        {"\xED\xA0\x80", std::nullopt, 0xFFFD, 1},      // surrogate
        {"\xF0\x8F\xBF\xBF", std::nullopt, 0xFFFD, 1},  // overlong four-byte form
        {"\xF4\x90\x80\x80", std::nullopt, 0xFFFD, 1},  // above U+10FFFF
        {"\xF5\x80\x80\x80", std::nullopt, 0xFFFD, 1},
        {"\xE2\x82", std::nullopt, 0xFFFD, 2},          // cut off by the end
        {"\xE2\x82x", std::nullopt, 0xFFFD, 2},         // cut off by an ASCII byte
        {"\xF0\x9F\x98", std::nullopt, 0xFFFD, 3},
        {"\xF0\x9F\x98\xF0", std::nullopt, 0xFFFD, 3},
        {"\xFF", std::nullopt, 0xFFFD, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        const auto strict = decodeUtf8(c.bytes);
        EXPECT_EQ(strict ? std::optional(strict->codePoint) : std::nullopt, c.strict);
        // A failed strict decode has no length, so for those rows only the replacing length is
        // compared.
        if (strict) {
            EXPECT_EQ(strict->length, c.length);
        }
        const DecodedCodepoint replacing = decodeUtf8Replacing(c.bytes);
        EXPECT_EQ(replacing.codePoint, c.replacing);
        EXPECT_EQ(replacing.length, c.length);
    }
    // Empty text is tested on its own because decodeUtf8Replacing needs a non-empty text.
    EXPECT_FALSE(decodeUtf8(""));
}

// Random byte strings decoded by Python's bytes.decode("utf-8", "replace") (testdata/).
TEST(Utf8, ReplacesIllFormedSubpartsAsPythonDoes) {
    std::ifstream cases(UTF8_REPLACEMENT_CASES);
    ASSERT_TRUE(cases) << UTF8_REPLACEMENT_CASES;
    std::string line;
    std::size_t read = 0;
    while (std::getline(cases, line)) {
        // A line starting with # is a comment. Any other line holds the input hex, one space, then
        // the expected output hex.
        if (line.starts_with('#')) continue;
        const std::size_t space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        const std::string input = bytesFromHex(std::string_view(line).substr(0, space));
        const std::string expected = bytesFromHex(std::string_view(line).substr(space + 1));
        EXPECT_EQ(replaceInvalidUtf8(input), expected) << line;
        // The input is valid exactly when replacement leaves it unchanged, and the repaired text
        // must always be valid.
        EXPECT_EQ(isValidUtf8(input), input == expected) << line;
        EXPECT_TRUE(isValidUtf8(expected)) << line;
        ++read;
    }
    // Fails on a file that gives no cases, which would otherwise pass silently.
    EXPECT_GT(read, 0u);
}

TEST(Utf8, EveryScalarValueEncodesAndDecodesBack) {
    std::string text;
    for (std::uint32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        // Jumps over the surrogates U+D800 to U+DFFF. appendUtf8 would encode them as ED A0 80 and
        // up, but decodeUtf8 rejects those bytes.
        if (codePoint == 0xD800) codePoint = 0xE000;
        text.clear();
        appendUtf8(text, codePoint);
        const auto decoded = decodeUtf8(text);
        // ASSERT stops at the first bad value instead of reporting up to a million failures.
        ASSERT_TRUE(decoded) << std::hex << codePoint;
        ASSERT_EQ(decoded->codePoint, codePoint);
        ASSERT_EQ(decoded->length, text.size());
        ASSERT_EQ(singleCodepoint(text), codePoint);
    }
}

TEST(Utf8, CutsAndSingleCodepointsKeepCharactersWhole) {
    const std::string euro = "a\xE2\x82\xAC" "b";
    // euro is a, E2 82 AC, b, five bytes in all. Limits 1 to 3 fall inside the euro sign and back
    // up to "a". Limit 4 ends just after it, and 5 or 9 keep the whole text.
    const struct {
        std::size_t limit;
        std::string_view cut;
    } cuts[] = {{0, ""}, {1, "a"}, {2, "a"}, {3, "a"}, {4, "a\xE2\x82\xAC"}, {5, euro}, {9, euro}};
    for (const auto& c : cuts) EXPECT_EQ(cutUtf8(euro, c.limit), c.cut) << c.limit;
    EXPECT_EQ(singleCodepoint("\xE2\x82\xAC"), 0x20ACu);
    EXPECT_EQ(singleCodepoint("ab"), std::nullopt);
    EXPECT_EQ(singleCodepoint(""), std::nullopt);
    // A truncated sequence does not decode at all, so the result is none rather than U+FFFD.
    EXPECT_EQ(singleCodepoint("\xE2\x82"), std::nullopt);
}

}  // namespace
}  // namespace vessa
