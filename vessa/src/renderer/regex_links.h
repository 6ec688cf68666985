#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/errors.h"
#include "renderer/render_state.h"
#include "renderer/renderer_derived_config.h"

namespace vessa {

// When a link pattern's matches are drawn as links: bits 16-17 of its options word.
enum class LinkHighlight : std::uint8_t { Always = 0, Hover = 1, AlwaysWithModifiers = 2, HoverWithModifiers = 3 };

// The viewport as one UTF-8 text, with the cell each byte came from. Rows that end without a soft
// wrap are followed by "\n" (mapped to the column past the row's end), so a match never spans a
// hard line end.
struct ViewportText {
    std::string text;
    std::vector<LinkCellSet::Coord> cells;  // one per byte of text
};

// Errors: CodepointTooLarge for a cell above U+10FFFF (surrogates become U+FFFD).
std::expected<ViewportText, Error> buildViewportText(const RenderState& state);

// Adds to `cells` every cell of the link matches this frame highlights, given where the mouse is (a
// viewport cell) and which modifiers are held. Failures are logged; links found so far stay.
void addRegexLinks(std::span<const RendererDerivedConfig::Link> links, const RenderState& state,
                   const std::optional<FrameInput::Mouse>& mouse, LinkCellSet& cells);

}  // namespace vessa
