#include "stream/sgr_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace vessa {
namespace {

using Tag = SgrAttribute::Tag;

// Parameters written as in the sequence: "38:2::10:20:30;1". An empty text is no parameter.
struct Params {
    std::vector<std::uint16_t> values;
    std::uint32_t separators = 0;
};

Params parse(std::string_view text) {
    Params params;
    if (text.empty()) return params;
    std::uint16_t value = 0;
    for (const char c : text) {
        if (c == ';' || c == ':') {
            if (c == ':') params.separators |= 1u << params.values.size();
            params.values.push_back(value);
            value = 0;
        } else {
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
        case Tag::Unknown: return fmt::format("unknown[{}]", fmt::join(a.partial, ","));
        case Tag::Bold: return "bold";
        case Tag::ResetBold: return "reset_bold";
        case Tag::Italic: return "italic";
        case Tag::ResetItalic: return "reset_italic";
        case Tag::Faint: return "faint";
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(attributes(c.params), c.expected);
    }
}

// Whatever the parameters, the parser ends and never reads past them (ASan checks the reads).
TEST(SgrParser, EveryShortParameterListEnds) {
    const std::uint16_t values[] = {0, 1, 2, 4, 5, 38, 48, 58, 255, 300};
    for (std::uint32_t shape = 0; shape < 4096; ++shape) {
        std::vector<std::uint16_t> params;
        const std::size_t n = 1 + shape % 6;
        for (std::size_t i = 0; i < n; ++i) params.push_back(values[(shape / (i + 1)) % std::size(values)]);
        SgrParser parser{params, (shape * 2654435761u) & ((1u << n) - 1)};
        std::size_t steps = 0;
        while (parser.next()) ASSERT_LE(++steps, n);
    }
}

}  // namespace
}  // namespace vessa
