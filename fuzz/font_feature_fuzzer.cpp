// Arbitrary bytes as a font-feature value: settings with four-byte tags, or logged rejections, never a crash;
// every accepted setting stands for at least one comma-separated item.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "font/shaper/font_feature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    std::vector<vessa::font::FontFeature> features;
    vessa::font::parseFontFeatures(text, features);
    const auto items = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
    if (features.size() > items) __builtin_trap();
    return 0;
}
