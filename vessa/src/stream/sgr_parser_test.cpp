/*
 * Checks SgrParser against parameter lists written as text. parse() turns text such as
 * 38:2::10:20:30;1 into values and a bitmask of ':' separators, describe() names each attribute,
 * and attributes() runs next() to its end. The tests compare next()'s output with a table and run
 * every list of a generated family to its end. They also check that foldCommon() either refuses a
 * list and leaves the style untouched, or reaches the same bytes and attribute count as
 * foldOneByOne(), which applies next()'s attributes one at a time.
 */
#include "stream/sgr_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "screen/screen.h"

namespace vessa {
namespace {

using Tag = SgrAttribute::Tag;

// Parameters written as in the sequence: "38:2::10:20:30;1". An empty text is no parameter.
struct Params {
    // Parameters in sequence order; an empty field becomes 0.
    std::vector<std::uint16_t> values;
    // Bit i is set when ':' follows values[i], the layout SgrParser::params_sep takes.
    std::uint32_t separators = 0;
};

Params parse(std::string_view text) {
    Params params;
    if (text.empty()) return params;
    std::uint16_t value = 0;
    for (const char c : text) {
        if (c == ';' || c == ':') {
            // The bit index is the number of values before this separator, i.e. the value it ends.
            if (c == ':') params.separators |= 1u << params.values.size();
            params.values.push_back(value);
            value = 0;
        } else {
            // Digits accumulate modulo 65536, so 99999 arrives as 34463.
            value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
        }
    }
    // A trailing empty parameter is not counted.
    if (text.back() != ';' && text.back() != ':') params.values.push_back(value);
    return params;
}

std::string describe(const SgrAttribute& a) {
    switch (a.tag) {
        case Tag::Unset: return "unset";
        // Only the `partial` slice is printed, so table entries show which parameters an Unknown
        // covered.
        case Tag::Unknown: return fmt::format("unknown[{}]", fmt::join(a.partial, ","));
        case Tag::Bold: return "bold";
        case Tag::ResetBold: return "reset_bold";
        case Tag::Italic: return "italic";
        case Tag::ResetItalic: return "reset_italic";
        case Tag::Faint: return "faint";
        // Prints the underline style as its number, so Single shows as 1 in the table.
        case Tag::Underline: return fmt::format("underline {}", static_cast<int>(a.underline));
        case Tag::UnderlineColor: return fmt::format("underline_color {},{},{}", a.rgb.r, a.rgb.g, a.rgb.b);
        case Tag::Underline256Color: return fmt::format("256_underline_color {}", a.palette);
        case Tag::ResetUnderlineColor: return "reset_underline_color";
        case Tag::Overline: return "overline";
        case Tag::ResetOverline: return "reset_overline";
        case Tag::Blink: return "blink";
        case Tag::ResetBlink: return "reset_blink";
        case Tag::Inverse: return "inverse";
        case Tag::ResetInverse: return "reset_inverse";
        case Tag::Invisible: return "invisible";
        case Tag::ResetInvisible: return "reset_invisible";
        case Tag::Strikethrough: return "strikethrough";
        case Tag::ResetStrikethrough: return "reset_strikethrough";
        case Tag::DirectColorFg: return fmt::format("direct_color_fg {},{},{}", a.rgb.r, a.rgb.g, a.rgb.b);
        case Tag::DirectColorBg: return fmt::format("direct_color_bg {},{},{}", a.rgb.r, a.rgb.g, a.rgb.b);
        case Tag::Fg8: return fmt::format("8_fg {}", a.palette);
        case Tag::Bg8: return fmt::format("8_bg {}", a.palette);
        case Tag::BrightFg8: return fmt::format("8_bright_fg {}", a.palette);
        case Tag::BrightBg8: return fmt::format("8_bright_bg {}", a.palette);
        case Tag::Fg256: return fmt::format("256_fg {}", a.palette);
        case Tag::Bg256: return fmt::format("256_bg {}", a.palette);
        case Tag::ResetFg: return "reset_fg";
        case Tag::ResetBg: return "reset_bg";
    }
    return "?";
}

std::vector<std::string> attributes(std::string_view text) {
    const Params params = parse(text);
    SgrParser parser{params.values, params.separators};
    std::vector<std::string> out;
    // next() returns nullopt once the list is used up, which ends the loop.
    while (const auto attribute = parser.next()) {
        out.push_back(describe(*attribute));
        if (out.size() > 30) break;  // a parser that never ends
    }
    return out;
}

TEST(SgrParser, AttributesInOrder) {
    struct Case {
        const char* params;
        std::vector<std::string> expected;
    };
    // Covers each branch of next(). In "38;5;300" the index wraps to 44 (300 & 0xFF). In
    // "38;2;1;2" the colour is too short, becomes one Unknown, and each number after the
    // introducer is then read on its own. In the last case every number is unknown and each
    // Unknown's slice runs to the end of the list.
    const Case cases[] = {
        {"", {"unset"}},
        {"0", {"unset"}},
        {"1;4;31", {"bold", "underline 1", "8_fg 1"}},
        {"2;3;5;6;7;8;9", {"faint", "italic", "blink", "blink", "inverse", "invisible", "strikethrough"}},
        {"22;23;24;25;27;28;29", {"reset_bold", "reset_italic", "underline 0", "reset_blink", "reset_inverse",
                                  "reset_invisible", "reset_strikethrough"}},
        {"4:3", {"underline 3"}},
        {"4:9", {"underline 1"}},
        {"4:0", {"underline 0"}},
        {"4:", {"unknown[4]"}},
        {"4:3:1;7", {"unknown[4,3,1,7]", "inverse"}},
        {"21", {"underline 2"}},
        {"38;5;300", {"256_fg 44"}},
        {"48:5:17;58;5;3", {"256_bg 17", "256_underline_color 3"}},
        {"38;2;10;20;30", {"direct_color_fg 10,20,30"}},
        {"38:2:10:20:30", {"direct_color_fg 10,20,30"}},
        {"38:2::10:20:30", {"direct_color_fg 10,20,30"}},
        {"38:2:1:10:20:30", {"direct_color_fg 10,20,30"}},
        {"48;2;1;2;3;1", {"direct_color_bg 1,2,3", "bold"}},
        {"58;2;255;0;0;59", {"underline_color 255,0,0", "reset_underline_color"}},
        {"38;5", {"unknown[38,5]", "blink"}},
        {"38;2;1;2", {"unknown[38,2,1,2]", "faint", "bold", "faint"}},
        {"38:2:1:2:3:4:5;1", {"unknown[38,2,1,2,3,4,5,1]", "bold"}},
        {"38;7;1", {"unknown[38,7,1]", "inverse", "bold"}},
        {"38", {"unknown[38]"}},
        {"1:2;7", {"unknown[1,2]", "inverse"}},
        {"90;107;97;100", {"8_bright_fg 8", "8_bright_bg 15", "8_bright_fg 15", "8_bright_bg 8"}},
        {"30;37;40;47;39;49", {"8_fg 0", "8_fg 7", "8_bg 0", "8_bg 7", "reset_fg", "reset_bg"}},
        {"53;55", {"overline", "reset_overline"}},
        {"10;26;50;98;108;65535", {"unknown[10,26,50,98,108,65535]", "unknown[26,50,98,108,65535]",
                                   "unknown[50,98,108,65535]", "unknown[98,108,65535]", "unknown[108,65535]",
                                   "unknown[65535]"}},
    };
    // SCOPED_TRACE names the failing list in the report.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(attributes(c.params), c.expected);
    }
}

// Whatever the parameters, the parser ends and never reads past them (ASan checks the reads).
TEST(SgrParser, EveryShortParameterListEnds) {
    // Mixes colour introducers, their kinds and a value above one byte, so colours are often
    // short, complete or wrapped.
    const std::uint16_t values[] = {0, 1, 2, 4, 5, 38, 48, 58, 255, 300};
    for (std::uint32_t shape = 0; shape < 4096; ++shape) {
        std::vector<std::uint16_t> params;
        // Lists of 1 to 6 parameters.
        const std::size_t n = 1 + shape % 6;
        // Position i takes values[(shape / (i + 1)) % 10]: shape 7 gives n = 2 and the list [58,
        // 4].
        for (std::size_t i = 0; i < n; ++i) params.push_back(values[(shape / (i + 1)) % std::size(values)]);
        // The separator mask is a multiplicative hash of the shape, cut to n bits so that no bit
        // refers past the list.
        SgrParser parser{params, (shape * 2654435761u) & ((1u << n) - 1)};
        // Each attribute consumes at least one parameter, so more than n attributes from n
        // parameters means next() stopped advancing.
        std::size_t steps = 0;
        while (parser.next()) ASSERT_LE(++steps, n);
    }
}

// The style next() and applySgrAttribute come to from `start`, and how many attributes they applied.
struct FoldedOneByOne {
    // The style after applying every non-Unknown attribute to the start style.
    Style style;
    // Attributes applied, which is what foldCommon() must return as its count.
    std::size_t applied = 0;
    // Set when next() yielded any Unknown; such lists must never fold.
    bool unknown = false;
};

// The parser is taken by value, so the caller's parser keeps index 0 for foldCommon(). Unknown
// attributes are skipped but recorded.
FoldedOneByOne foldOneByOne(SgrParser parser, Style start) {
    FoldedOneByOne out{start};
    while (const std::optional<SgrAttribute> attribute = parser.next()) {
        if (attribute->tag == Tag::Unknown) {
            out.unknown = true;
            continue;
        }
        applySgrAttribute(out.style, *attribute);
        ++out.applied;
    }
    return out;
}

// Compares every byte of Style, reserved field included, so the fold must write exactly what the
// one-by-one path writes.
bool sameBytes(const Style& a, const Style& b) { return std::memcmp(&a, &b, sizeof(Style)) == 0; }

// The one-pass fold takes the forms programs send most; anything else stays with next().
TEST(SgrParser, CommonFormsFoldInOnePass) {
    // `folded` says whether foldCommon() must accept. Any ':', a colour missing parameters, an
    // unknown colour kind or an unknown number makes it refuse.
    const struct {
        const char* params;
        bool folded;
    } cases[] = {
        {"", true},
        {"0", true},
        {"1;4;7;22;31", true},
        {"0;38;5;200;48;5;7", true},
        {"38;2;10;20;30;48;2;1;2;3", true},
        {"58;2;9;9;9;59;21;24", true},
        {"1;97;107;39;49", true},
        {"38:2::1:2:3", false},  // sub-parameters
        {"4:3", false},
        {"38;5", false},         // a colour without its index
        {"38;2;1;2", false},
        {"38;7;1", false},
        {"1;99999;3", false},    // a number that means nothing
        {"26", false},
    };
    // The start style has a direct foreground and Italic set, so a refused fold that wrote
    // anything, or a fold that skips a reset, shows up as different bytes.
    const Style start = [] {
        Style style;
        style.fg = StyleColor::rgb(1, 1, 1);
        style.set(Style::Italic, true);
        return style;
    }();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        const Params params = parse(c.params);
        const SgrParser parser{params.values, params.separators};
        Style folded = start;
        // foldCommon() is const, so the same parser then feeds foldOneByOne() from index 0.
        const std::size_t count = parser.foldCommon(folded);
        ASSERT_EQ(count != 0, c.folded);
        if (count == 0) {
            EXPECT_TRUE(sameBytes(folded, start)) << "a refused fold leaves the style alone";
            continue;
        }
        const FoldedOneByOne reference = foldOneByOne(parser, start);
        EXPECT_TRUE(sameBytes(folded, reference.style));
        // "" counts 1 (the Unset) and "0;38;5;200;48;5;7" counts 3, one for each colour with its
        // parameters.
        EXPECT_EQ(count, reference.applied);
    }
}

// Random parameter lists, mostly of meaningful numbers: wherever the fold takes them it ends with
// the bytes and attribute count of applying next()'s attributes one by one, and it refuses every
// list that holds an attribute next() does not know.
TEST(SgrParser, FoldEqualsApplyingEachAttribute) {
    // Mostly numbers both paths know, plus 10, 26, 60, 255, 256 and 65535, which next() does not
    // know, so some lists must be refused.
    const std::uint16_t values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  21, 22,  23,  24,  25,  27,  28,  29,  30,
                                    37, 38, 39, 40, 47, 48, 49, 53, 55, 58, 59, 90, 97,  100, 107, 10,  26,  60,  255,
                                    256, 65535};
    // A fixed seed makes a failing list reproducible.
    std::mt19937 random(55);
    std::size_t folds = 0;
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint16_t> params;
        // Lists of 0 to 8 parameters, so the empty list also occurs.
        const std::size_t n = random() % 9;
        for (std::size_t i = 0; i < n; ++i) {
            // One pick in eight is a 2 or a 5, so introducers are often followed by a kind.
            const std::uint32_t pick = random() % 8;
            // Colour introducers are followed by their kinds often enough to form whole colours.
            if (pick == 0) params.push_back(static_cast<std::uint16_t>(random() % 2 == 0 ? 2 : 5));
            else params.push_back(values[random() % std::size(values)]);
        }
        // Only a quarter of the rounds draw separators, cut to n bits; lists with any separator
        // set must be refused by the fold.
        const std::uint32_t separators = random() % 4 == 0 ? static_cast<std::uint32_t>(random()) & ((1u << n) - 1) : 0;
        Style start;
        start.fg = random() % 2 == 0 ? StyleColor::palette(static_cast<std::uint8_t>(random())) : StyleColor{};
        start.bg = random() % 3 == 0 ? StyleColor::rgb(1, 2, 3) : StyleColor{};
        // Random flag bits give the resets something to clear.
        start.flags = static_cast<std::uint16_t>(random() & 0x7FF);
        const SgrParser parser{params, separators};
        // foldOneByOne() copies the const parser, so the fold that follows still starts at index
        // 0.
        const FoldedOneByOne reference = foldOneByOne(parser, start);
        Style folded = start;
        const std::size_t count = parser.foldCommon(folded);
        SCOPED_TRACE(::testing::Message() << "params " << fmt::format("{}", fmt::join(params, ";")) << " separators "
                                          << separators);
        if (count == 0) {
            ASSERT_TRUE(sameBytes(folded, start));
            continue;
        }
        ++folds;
        // An accepted fold implies next() found no Unknown in the same list.
        ASSERT_FALSE(reference.unknown);
        ASSERT_TRUE(sameBytes(folded, reference.style));
        ASSERT_EQ(count, reference.applied);
    }
    // At least a tenth of the rounds must fold, so the byte comparison is actually exercised.
    EXPECT_GT(folds, 2000u) << "the common lists take the fold";
}

}  // namespace
}  // namespace vessa
