#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "os/errors.h"

namespace vessa {

// A 24-bit colour.
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    // Reads "#rgb" to "#rrrrggggbbbb", X11 colour names (ASCII case ignored), bare "rgb" and
    // "rrggbb", and the "rgb:r/g/b" and "rgbi:r/g/b" device forms. Surrounding blanks are ignored.
    // Every malformed text is InvalidFormat.
    static std::expected<Rgb, Error> parse(std::string_view text);

    friend bool operator==(Rgb, Rgb) = default;
};

}  // namespace vessa
