/*
 * Finds regex link matches on the visible screen. buildViewportText flattens each row's cells and
 * grapheme extras into one UTF-8 string, with a parallel byte-to-cell table. addRegexLinks
 * searches that string once per pattern that applies this frame, inserting the cells of each shown
 * match into the caller's set. A pattern applies by its highlight mode and modifier mask. Hover
 * patterns keep only matches covering the mouse's cell. The text is not built when no pattern
 * applies, and the first error stops every later pattern.
 */
#include "renderer/regex_links.h"

#include <algorithm>

#include "os/log.h"
#include "unicode/utf8.h"

namespace vessa {

namespace {

constexpr LogScope kRegexLinksLog{"generic_renderer"};

LinkHighlight highlightOf(const RendererDerivedConfig::Link& link) {
    // The low 16 bits of options are the modifier mask that applies() compares.
    return static_cast<LinkHighlight>((link.options >> 16) & 3);
}

// Whether a pattern's matches can show in this frame at all.
bool applies(const RendererDerivedConfig::Link& link, const std::optional<FrameInput::Mouse>& mouse) {
    // False without a mouse, so the modifier modes also need a mouse position, even when not
    // hovering.
    const bool modifiersEqual = mouse && mouse->modifiers == (link.options & 0xFFFF);
    switch (highlightOf(link)) {
    case LinkHighlight::Always: return true;
    case LinkHighlight::Hover: return mouse.has_value();
    case LinkHighlight::AlwaysWithModifiers: return modifiersEqual;
    case LinkHighlight::HoverWithModifiers: return mouse.has_value() && modifiersEqual;
    }
    // No 2-bit value reaches here; it only gives every path a return.
    return false;
}

// The length of the UTF-8 sequence whose lead byte is at `at` (1 for a stray byte).
std::size_t sequenceLength(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // Lead bytes from 0xC0, 0xE0 and 0xF0 give 2, 3 and 4; continuation bytes 0x80-0xBF count as
    // 1. Example: a lead byte 0xC3 gives 2.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Clamped so a sequence cut off at the text's end never steps past it.
    return std::min(length, text.size() - at);
}

// Searches one pattern over the whole text, adding the highlighted matches' cells.
std::expected<void, Error> addMatches(const RendererDerivedConfig::Link& link, const ViewportText& viewport,
                                      const std::optional<FrameInput::Mouse>& mouse, LinkCellSet& cells) {
    const bool hover = highlightOf(link) == LinkHighlight::Hover || highlightOf(link) == LinkHighlight::HoverWithModifiers;
    std::size_t offset = 0;
    while (offset < viewport.text.size()) {
        auto found = link.regex.searchFrom(viewport.text, offset);
        if (!found) {
            // Mismatch means no further match from offset, which ends this pattern normally.
            if (found.error() == Error::Mismatch) return {};
            return std::unexpected(found.error());
        }
        const auto begin = static_cast<std::size_t>(found->start(0));
        const auto end = static_cast<std::size_t>(found->end(0));
        // Bytes map one to one onto viewport.cells, so a multi-byte code point repeats its cell in
        // the span.
        const auto matched = std::span(viewport.cells).subspan(begin, end - begin);
        bool show = !hover;
        if (hover) {
            // Only hover modes get here, and applies() passes them only with a mouse, so mouse is
            // engaged.
            const LinkCellSet::Coord mouseCell{mouse->point.x, mouse->point.y};
            show = std::find(matched.begin(), matched.end(), mouseCell) != matched.end();
        }
        if (show) {
            for (const LinkCellSet::Coord& coord : matched) cells.insert(coord);
        }
        // An empty match still moves on, by one whole code point so that the next search starts on one.
        offset = end > offset ? end : offset + sequenceLength(viewport.text, offset);
    }
    return {};
}

}  // namespace

std::expected<ViewportText, Error> buildViewportText(const RenderState& state) {
    ViewportText viewport;
    const auto append = [&](std::uint32_t codepoint, LinkCellSet::Coord coord) -> std::expected<void, Error> {
        // Code points above U+10FFFF fail the whole build; surrogates cannot be encoded in UTF-8
        // and become U+FFFD.
        if (codepoint > 0x10FFFF) return std::unexpected(Error::CodepointTooLarge);
        if (codepoint >= 0xD800 && codepoint <= 0xDFFF) codepoint = 0xFFFD;
        const std::size_t before = viewport.text.size();
        appendUtf8(viewport.text, codepoint);
        // Every byte the code point produced maps to this cell, keeping cells.size() equal to
        // text.size().
        viewport.cells.insert(viewport.cells.end(), viewport.text.size() - before, coord);
        return {};
    };
    for (std::size_t y = 0; y < state.rows.size(); ++y) {
        const RenderStateRow& row = state.rows[y];
        const auto rowIndex = static_cast<std::uint32_t>(y);
        for (std::size_t x = 0; x < row.cells.size(); ++x) {
            const Cell cell = row.cells[x];
            const LinkCellSet::Coord coord{static_cast<std::uint16_t>(x), rowIndex};
            // A cell without text contributes code point 0, so each empty cell still takes a byte
            // and a position.
            const bool text = cell.contentTag() == Cell::ContentTag::Codepoint ||
                              cell.contentTag() == Cell::ContentTag::CodepointGrapheme;
            if (auto added = append(text ? cell.codepoint() : 0, coord); !added) return std::unexpected(added.error());
            // Grapheme extras share the base cell's coordinate; the bound check skips cells past
            // the row's grapheme table.
            if (cell.hasGrapheme() && x < row.graphemes.size()) {
                for (std::uint32_t extra : row.grapheme(x)) {
                    if (auto added = append(extra, coord); !added) return std::unexpected(added.error());
                }
            }
        }
        // Only hard line ends get '\n'; a soft-wrapped row runs straight into the next, so a link
        // broken by the wrap matches whole.
        if (!row.raw.has(Row::kWrap)) {
            viewport.text += '\n';
            viewport.cells.push_back({state.cols, rowIndex});
        }
    }
    return viewport;
}

void addRegexLinks(std::span<const RendererDerivedConfig::Link> links, const RenderState& state,
                   const std::optional<FrameInput::Mouse>& mouse, LinkCellSet& cells) {
    // Building the text is skipped when no pattern can show this frame.
    if (std::none_of(links.begin(), links.end(), [&](const auto& link) { return applies(link, mouse); })) return;
    auto viewport = buildViewportText(state);
    if (!viewport) {
        kRegexLinksLog.warning("error searching for regex links err={}", viewport.error());
        return;
    }
    for (const RendererDerivedConfig::Link& link : links) {
        if (!applies(link, mouse)) continue;
        if (auto added = addMatches(link, *viewport, mouse, cells); !added) {
            kRegexLinksLog.warning("error searching for regex links err={}", added.error());
            // Later patterns are not searched after an error.
            return;
        }
    }
}

}  // namespace vessa
