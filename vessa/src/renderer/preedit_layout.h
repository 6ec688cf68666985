#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "renderer/render_state.h"

namespace vessa {

// The cells an input-method preedit covers on the cursor's row; both ends inclusive.
struct PreeditRange {
    std::uint16_t y = 0;
    std::uint16_t firstX = 0;
    std::uint16_t lastX = 0;
    bool operator==(const PreeditRange&) const = default;
};

// One shown preedit code point: its index in the preedit and its first column.
struct PreeditPlacement {
    std::size_t index = 0;
    std::uint16_t x = 0;
    bool operator==(const PreeditPlacement&) const = default;
};

struct PreeditLayout {
    PreeditRange range;
    std::vector<PreeditPlacement> glyphs;
};

// Where a preedit typed at the cursor is drawn: its tail is kept in view, shifted left when it would
// run past the last column. The last shown code point ends at the range's last column; code points
// that would start left of column 0 are dropped, so no glyph lands outside the row.
PreeditLayout layoutPreedit(std::span<const FrameInput::PreeditCodepoint> preedit, std::uint16_t cursorX,
                            std::uint16_t cursorY, std::uint16_t cols);

}  // namespace vessa
