#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vessa::font {

// One OpenType feature setting: the four-byte tag ("liga") and its value (0 off, 1 on, or an alternate's
// number).
struct FontFeature {
    std::uint32_t value = 1;
    std::array<char, 4> tag{};
    friend bool operator==(const FontFeature&, const FontFeature&) = default;
};

// Appends the settings of one `font-feature` value, comma-separated items such as "liga", "+liga", "-calt",
// "ss01=2", "kern off" or "'dlig' on", in their order. The text comes from the user's configuration, so a
// malformed item is logged (warning, scope font_shaper, with the item's text through its comma) and skipped;
// nothing here fails. Throws only std::bad_alloc.
void parseFontFeatures(std::string_view text, std::vector<FontFeature>& out);

}  // namespace vessa::font
