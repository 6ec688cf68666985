#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "config/fixed_values.h"
#include "renderer/cell_rebuild.h"
#include "renderer/render_state.h"
#include "color/rgb.h"
#include "search/sliding_window.h"

namespace vessa {

class PageList;

// The steps of a frame update that derive what to draw from the render state once the terminal
// is unlocked.

// Which cursor the frame draws, if any.
struct CursorChoice {
    CursorGlyphStyle style = CursorGlyphStyle::Block;
    bool drawn = false;
    bool operator==(const CursorChoice&) const = default;
};
// In order: outside the viewport none; a preedit shows as a block (the preedit replaces its glyph);
// password input the lock; hidden none; unfocused a hollow block; the off phase of a blink none;
// else the terminal's shape.
CursorChoice chooseCursor(const RenderState& state, bool preedit, bool focused, bool blinkVisible);

// `bg_color` of the uniforms: the background with background-opacity, fully transparent under glass.
std::array<std::uint8_t, 4> clearColor(Rgb background, double backgroundOpacity, BackgroundBlur blur);

// With exactly super held (modifiers 8) over a cell of an OSC 8 link, every cell of the viewport in
// that same link, on any page, joins `cells`.
inline constexpr std::uint8_t kHoverLinkModifiers = 8;
void addHoveredHyperlink(const RenderState& state, const std::optional<FrameInput::Mouse>& mouse, LinkCellSet& cells);

// The scrollbar of the screen: all rows, the rows above the viewport, the visible rows. A viewport
// fixed at a pin counts the rows before it once and keeps the count in the page list until it moves.
Scrollbar scrollbarOf(PageList& pages);

// The search thread's latest results for the viewport.
struct SearchResults {
    std::optional<MatchHighlight> selected;
    std::optional<std::vector<MatchHighlight>> viewport;
    bool changed = false;  // set when new results arrive
};
// When the results changed or the state is dirty: the rows' highlights rebuilt from the results,
// the selected match first; rows that lose or gain highlights are marked dirty.
void updateSearchHighlights(RenderState& state, SearchResults& results);

}  // namespace vessa
