#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/errors.h"

namespace vessa {

// Texts kept in the order given; each value is one whole entry (no splitting at commas).
struct StringList {
    std::vector<std::string> items;

    // Appends the text; an empty text empties the list.
    Error parse(std::optional<std::string_view> text);
    friend bool operator==(const StringList&, const StringList&) = default;
};

// A font style: the face's default, no style at all ("false"), or a named style.
struct FontStyleSetting {
    enum class Kind : std::uint8_t { Default, False, Name };
    Kind kind = Kind::Default;
    std::string name;  // Name

    static std::expected<FontStyleSetting, Error> parse(std::optional<std::string_view> text);
    friend bool operator==(const FontStyleSetting&, const FontStyleSetting&) = default;
};

struct FontVariation {
    double value = 0;
    std::uint32_t tag = 0;  // OpenType axis tag, first character in the most significant byte
    friend bool operator==(const FontVariation&, const FontVariation&) = default;
};

// What font discovery looks for: a family, a style name, a code point the font must cover, a size, traits and
// the variation axes to apply to what is found (they take no part in matching). Absent and zero fields ask for
// nothing.
struct FontDescriptor {
    std::optional<std::string> family;
    std::optional<std::string> style;  // for example "Bold Italic"
    std::uint32_t codepoint = 0;       // 0: none
    float size = 0;                    // points; 0: any
    bool bold = false;
    bool italic = false;
    bool monospace = false;
    std::vector<FontVariation> variations;

    // 64-bit Wyhash (seed 0) of the fields in order; a variation's value counts truncated to an integer.
    std::uint64_t hash() const;
    // Feeds the hashed bytes to `out`, for keys that hash descriptors among other fields.
    void appendHashBytes(std::string& out) const;
    friend bool operator==(const FontDescriptor&, const FontDescriptor&) = default;
};

// "axis=value" entries, all kept in order (an axis may repeat).
struct FontVariationList {
    std::vector<FontVariation> items;

    Error parse(std::optional<std::string_view> text);
    friend bool operator==(const FontVariationList&, const FontVariationList&) = default;
};

}  // namespace vessa
