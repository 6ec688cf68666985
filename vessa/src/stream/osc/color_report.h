#pragma once

#include <fmt/format.h>

#include "screen/rgb.h"
#include "stream/osc/kitty_color.h"

namespace vessa {

// "rgb:" and the three channels as four lowercase hex digits each, the byte written twice
// (0xab gives "abab"), separated by '/': the value of an xterm colour report.
fmt::appender writeColorReportValue(fmt::appender out, Rgb color);

// ';', the key's name or index and '=': one entry of a kitty colour report.
fmt::appender writeKittyColorReportKey(fmt::appender out, osc::kitty_color::KittyColorKey key);

}  // namespace vessa
