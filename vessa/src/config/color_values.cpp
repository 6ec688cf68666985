/*
 * Parses configuration text into colour values: a colour or a cell-relative keyword, a bold colour
 * or "bright", one "index=colour" palette assignment, and a comma-separated colour list. Every
 * parser reports an absent value as ValueRequired and hands the colour text itself to Rgb::parse.
 * A Palette starts from a computed 256-entry table and keeps a bitmask of the entries a successful
 * parseEntry has overwritten.
 */
#include "config/color_values.h"

#include "os/ascii.h"
#include "config/scalar_text.h"

namespace vessa {

std::expected<ColorOrCell, Error> ColorOrCell::parse(std::optional<std::string_view> text) {
    if (!text) return std::unexpected(Error::ValueRequired);
    // Keywords match exactly and case-sensitively. The colour is left default so the defaulted
    // operator== treats two parses of the same keyword as equal.
    if (*text == "cell-foreground") return ColorOrCell{Kind::CellForeground, {}};
    if (*text == "cell-background") return ColorOrCell{Kind::CellBackground, {}};
    auto color = Rgb::parse(*text);
    if (!color) return std::unexpected(Error::InvalidValue);
    return ColorOrCell{Kind::Color, *color};
}

std::expected<BoldColor, Error> BoldColor::parse(std::optional<std::string_view> text) {
    if (!text) return std::unexpected(Error::ValueRequired);
    if (*text == "bright") return BoldColor{Kind::Bright, {}};
    auto color = Rgb::parse(*text);
    if (!color) return std::unexpected(Error::InvalidValue);
    return BoldColor{Kind::Color, *color};
}

// Entries 0 to 15 are listed by hand; the loops below fill 16 to 231 as a 6×6×6 cube and 232 to
// 255 as a grey ramp.
std::array<Rgb, 256> Palette::defaultColors() {
    std::array<Rgb, 256> colors{{
        {0x1d, 0x1f, 0x21},
        {0xcc, 0x66, 0x66},
        {0xb5, 0xbd, 0x68},
        {0xf0, 0xc6, 0x74},
        {0x81, 0xa2, 0xbe},
        {0xb2, 0x94, 0xbb},
        {0x8a, 0xbe, 0xb7},
        {0xc5, 0xc8, 0xc6},
        {0x66, 0x66, 0x66},
        {0xd5, 0x4e, 0x53},
        {0xb9, 0xca, 0x4a},
        {0xe7, 0xc5, 0x47},
        {0x7a, 0xa6, 0xda},
        {0xc3, 0x97, 0xd8},
        {0x70, 0xc0, 0xb1},
        {0xea, 0xea, 0xea},
    }};
    constexpr std::uint8_t kCubeLevels[6] = {0, 95, 135, 175, 215, 255};
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                // Index example: r=1, g=2, b=3 gives 16 + 36 + 12 + 3 = 67, coloured {95, 135,
                // 175}; r=g=b=5 lands on the last cube slot, 231.
                colors[16 + 36 * r + 6 * g + b] = Rgb{kCubeLevels[r], kCubeLevels[g], kCubeLevels[b]};
            }
        }
    }
    for (int k = 0; k < 24; ++k) {
        // Levels run 8, 18, 28 and so on up to 8 + 230 = 238 at k = 23, so the ramp never reaches
        // the cube's 255.
        auto level = static_cast<std::uint8_t>(8 + 10 * k);
        colors[232 + k] = Rgb{level, level, level};
    }
    return colors;
}

Error Palette::parseEntry(std::optional<std::string_view> text) {
    if (!text) return Error::ValueRequired;
    auto equals = text->find('=');
    if (equals == std::string_view::npos) return Error::InvalidValue;
    auto index = parseInteger<std::uint8_t>(trimBlanks(text->substr(0, equals)));
    // Only Overflow passes through; any other failure of the index is reported as InvalidValue.
    if (!index) return index.error() == Error::Overflow ? Error::Overflow : Error::InvalidValue;
    auto color = Rgb::parse(text->substr(equals + 1));
    if (!color) return color.error() == Error::Overflow ? Error::Overflow : Error::InvalidValue;
    // Nothing is written until both halves have parsed, so a failing entry leaves colors and
    // userSet untouched.
    colors[*index] = *color;
    // Each of the four words covers 64 indices: index 200 sets bit 8 of word 3.
    userSet[*index / 64] |= std::uint64_t{1} << (*index % 64);
    return Error::None;
}

std::expected<ColorList, Error> ColorList::parse(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::unexpected(Error::ValueRequired);
    ColorList list;
    std::string_view rest = *text;
    while (true) {
        while (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
        if (rest.empty()) break;
        auto comma = rest.find(',');
        auto color = Rgb::parse(trimBlanks(rest.substr(0, comma)));
        // The colour is parsed before the size check, and a 65th colour fails with InvalidValue,
        // not Overflow.
        if (!color || list.colors.size() == kMaxColors) return std::unexpected(Error::InvalidValue);
        list.colors.push_back(*color);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Text made only of commas ends here as InvalidValue, while an empty string was already
    // ValueRequired.
    if (list.colors.empty()) return std::unexpected(Error::InvalidValue);
    return list;
}

}  // namespace vessa
