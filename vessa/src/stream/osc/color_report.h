#pragma once

#include <functional>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "color/rgb.h"
#include "stream/osc/color_request.h"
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

// How a handler answers the queries of a kitty colour command.
struct KittyColorAnswer {
    // False: queries are skipped (a handler with nowhere to send replies).
    bool queries = true;
    // True: a query of a key that is not kept still starts the reply, so it alone gets a bare one.
    bool unsupportedStartsReply = false;
    // Told of every key that is not kept (a query's, a set's or a reset's), in order; may be empty.
    std::function<void(osc::kitty_color::KittyColorKey)> unsupported;
};

// Applies the requests of one OSC 21 command in order and writes the answer to its queries to `out`:
// ESC "]21" before the first, then one `writeKittyColorReportKey` entry per query, with the value as
// "rgb:rr/gg/bb" when the colour has one. The terminator is the caller's. Returns whether a reply was
// started. Throws what `out` throws when it cannot grow; the requests before that stay applied.
bool applyKittyColorRequests(TerminalState& terminal, std::span<const osc::kitty_color::Request> requests,
                             fmt::appender out, const KittyColorAnswer& answer);

// The xterm colour commands' changes, one request at a time. Palette entries and the dynamic colours
// the terminal keeps change; special colours and unknown dynamic numbers change nothing and give false.
bool setColor(TerminalState& terminal, osc::color::ColorTarget target, Rgb color);
bool resetColor(TerminalState& terminal, osc::color::ColorTarget target);
// What a query of a kept colour reports: the cursor without a colour of its own is drawn in the
// foreground's. None for a colour without a value and for the targets `setColor` refuses.
std::optional<Rgb> queriedColor(TerminalColors& colors, osc::color::ColorTarget target);
// Resets every palette entry a program changed, telling `reset` each index after it was reset.
void resetChangedPalette(TerminalState& terminal, const std::function<void(std::uint8_t index)>& reset = {});

}  // namespace vessa
