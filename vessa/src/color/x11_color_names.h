#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "color/rgb.h"

namespace vessa {

struct X11ColorName {
    std::string_view name;
    Rgb rgb;
};

// The X11 colour database, ordered by name length; the names of length n are the entries from
// kX11ColorNameStart[n] up to kX11ColorNameStart[n + 1].
extern const std::array<X11ColorName, 782> kX11ColorNames;
extern const std::array<std::uint16_t, 24> kX11ColorNameStart;

}  // namespace vessa
