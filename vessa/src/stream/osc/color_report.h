#pragma once

#include <optional>

#include <fmt/format.h>

#include "screen/rgb.h"
#include "stream/osc/kitty_color.h"
#include "terminal/terminal_state.h"

namespace vessa {

// "rgb:" and the three channels as four lowercase hex digits each, the byte written twice
// (0xab gives "abab"), separated by '/': the value of an xterm colour report.
fmt::appender writeColorReportValue(fmt::appender out, Rgb color);

// ';', the key's name or index and '=': one entry of a kitty colour report.
fmt::appender writeKittyColorReportKey(fmt::appender out, osc::kitty_color::KittyColorKey key);

// The foreground, background or cursor that a kitty key names; null for a palette key and for the
// named colours that are not kept.
DynamicColor* kittyDynamicColor(TerminalColors& colors, osc::kitty_color::KittyColorKey key);

// A kitty colour set (with a colour) or reset (without) of a palette entry, the foreground, the
// background or the cursor; false, changing nothing, for the named colours that are not kept.
bool applyKittyColorChange(TerminalState& terminal, osc::kitty_color::KittyColorKey key, std::optional<Rgb> color);

}  // namespace vessa
