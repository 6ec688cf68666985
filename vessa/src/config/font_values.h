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

// "axis=value" entries, all kept in order (an axis may repeat).
struct FontVariationList {
    std::vector<FontVariation> items;

    Error parse(std::optional<std::string_view> text);
    friend bool operator==(const FontVariationList&, const FontVariationList&) = default;
};

// A font discovery request: what the font system searches for. A code point map entry sets only
// the family.
struct FontDescriptor {
    std::optional<std::string> family;
    std::optional<std::string> style;
    FontVariationList variations;
    std::uint32_t codepoint = 0;
    float size = 0;
    bool bold = false;
    bool italic = false;
    bool monospace = false;
    friend bool operator==(const FontDescriptor&, const FontDescriptor&) = default;

    // 64-bit Wyhash (seed 0) of family, style, code point, size, the three flags and the variations, in that
    // order; a variation's value counts truncated to an integer.
    std::uint64_t hash() const;
    // The hashed bytes, for keys that hash descriptors among other fields.
    void appendHashBytes(std::string& out) const;
};

}  // namespace vessa
