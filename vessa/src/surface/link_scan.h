#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "os/errors.h"
#include "screen/screen.h"
#include "surface/surface_derived_config.h"

namespace vessa {

// A configured link found on the screen: the cells it covers and what opening it means (bit 0 set: an OSC 8
// hyperlink target; clear: the matched text).
struct LinkMatch {
    Selection selection;
    std::uint8_t action = 0;
};

// Every search stops after this many backtracking steps: a pattern that would take longer on a row counts
// as not matching there, so no screen text can stall the host's thread.
inline constexpr unsigned long kLinkSearchRetryLimit = 100000;

// The first configured link (in configuration order; within a pattern, the leftmost match) whose match on
// the line at `pin` covers `pin`. With `requireModifiers`, patterns that highlight only with modifiers are
// skipped unless `mods` are theirs. Errors: OutOfMemory, or an engine error other than running out of
// its limits.
std::expected<std::optional<LinkMatch>, Error> findLinkAtPin(Screen& screen, std::span<const SurfaceLink> links,
                                                             const Pin& pin, std::uint16_t mods,
                                                             bool requireModifiers);

}  // namespace vessa
