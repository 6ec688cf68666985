/*
 * Turns the render state and this frame's inputs into drawing decisions: which cursor glyph to
 * draw, the alpha of the clear color, which cells belong to a hovered link, where the scrollbar
 * sits, and which rows carry search highlights. The functions do not call one another. scrollbarOf
 * may write a computed pin offset back into the page list. updateSearchHighlights rewrites row
 * highlights and dirty flags in the render state, and it clears the results' changed flag.
 */
#include "renderer/frame_update.h"

#include <cmath>

#include "os/log.h"
#include "screen/page.h"
#include "screen/page_list.h"

namespace vessa {

namespace {

constexpr LogScope kFrameUpdateLog{"generic_renderer"};

CursorGlyphStyle glyphStyleOf(RenderCursorShape shape) {
    switch (shape) {
    case RenderCursorShape::Bar: return CursorGlyphStyle::Bar;
    case RenderCursorShape::Block: return CursorGlyphStyle::Block;
    case RenderCursorShape::Underline: return CursorGlyphStyle::Underline;
    case RenderCursorShape::HollowBlock: return CursorGlyphStyle::HollowBlock;
    }
    // Reached only for a value outside the four enumerators, which falls back to a block.
    return CursorGlyphStyle::Block;
}

}  // namespace

// The order of the checks decides ties. For example, an unfocused cursor that is blinking and in
// its off phase still returns {HollowBlock, true}, because focus is checked before blinking.
CursorChoice chooseCursor(const RenderState& state, bool preedit, bool focused, bool blinkVisible) {
    if (!state.cursorInViewport) return {CursorGlyphStyle::Block, false};
    if (preedit) return {CursorGlyphStyle::Block, true};
    if (state.cursor.passwordInput) return {CursorGlyphStyle::Lock, true};
    if (!state.cursor.visible) return {CursorGlyphStyle::Block, false};
    if (!focused) return {CursorGlyphStyle::HollowBlock, true};
    if (state.cursor.blinking && !blinkVisible) return {CursorGlyphStyle::Block, false};
    return {glyphStyleOf(state.cursor.shape), true};
}

std::array<std::uint8_t, 4> clearColor(Rgb background, double backgroundOpacity, BackgroundBlur blur) {
    // Under either glass kind the alpha is 0 whatever the opacity is.
    const bool glass = blur.kind == BackgroundBlur::Kind::MacosGlassRegular || blur.kind == BackgroundBlur::Kind::MacosGlassClear;
    // The opacity is scaled to 0–255 and rounded half away from zero, so 0.5 gives 127.5, which
    // becomes 128.
    const auto alpha = glass ? std::uint8_t{0} : static_cast<std::uint8_t>(std::lround(backgroundOpacity * 255.0));
    return {background.r, background.g, background.b, alpha};
}

void addHoveredHyperlink(const RenderState& state, const std::optional<FrameInput::Mouse>& mouse, LinkCellSet& cells) {
    // The modifiers must equal the constant exactly, so super with shift (9) is rejected.
    if (!mouse || mouse->modifiers != kHoverLinkModifiers) return;
    const std::uint16_t mouseX = mouse->point.x;
    const std::uint32_t mouseY = mouse->point.y;
    // The point must lie within the terminal's columns and the viewport's rows, and the row needs
    // a page node for the cell to be looked up.
    if (mouseX >= state.cols || mouseY >= state.rows.size() || state.rows[mouseY].node == nullptr) return;
    // The link is read from the page itself: its map is keyed by the page cell.
    const RenderStateRow& hoveredRow = state.rows[mouseY];
    Page& hoveredPage = hoveredRow.node->page();
    const Cell& hoveredCell = hoveredPage.cell(hoveredRow.y, mouseX);
    if (!hoveredCell.hyperlink()) return;
    const std::optional<std::uint16_t> hoveredId = hoveredPage.lookupHyperlink(hoveredCell);
    if (!hoveredId) return;
    // The hovered link is resolved once and then compared against every linked cell in the
    // viewport.
    const Hyperlink& hovered = hoveredPage.hyperlinkSet.get(hoveredPage.memory, *hoveredId);
    for (std::size_t y = 0; y < state.rows.size(); ++y) {
        const RenderStateRow& row = state.rows[y];
        if (row.node == nullptr) continue;
        Page& page = row.node->page();
        for (std::size_t x = 0; x < row.cells.size(); ++x) {
            // The render state's own cell flag filters out unlinked cells before the more costly
            // page lookup.
            if (!row.cells[x].hyperlink()) continue;
            const std::optional<std::uint16_t> id = page.lookupHyperlink(page.cell(row.y, x));
            if (!id) continue;
            const Hyperlink& link = page.hyperlinkSet.get(page.memory, *id);
            // The context is given both pages, because each link's data is read from its own
            // page's memory. This lets cells on rows of other pages match.
            if (HyperlinkSetContext(page, &hoveredPage).eql(hovered, link)) {
                try {
                    cells.insert({static_cast<std::uint16_t>(x), static_cast<std::uint32_t>(y)});
                } catch (const std::bad_alloc&) {
                    kFrameUpdateLog.warning("error searching for OSC8 links err={}", Error::OutOfMemory);
                    return;
                }
            }
        }
    }
}

Scrollbar scrollbarOf(PageList& pages) {
    const std::uint64_t total = pages.totalRows();
    const std::uint64_t visible = pages.rows();
    switch (pages.viewport()) {
    // At the bottom of the scrollback the offset is total minus visible; for example, 24 rows with
    // 4 visible gives 20. The offset is 0 when there are no more rows than visible.
    case ViewportMode::Active: return {total, total > visible ? total - visible : 0, visible};
    case ViewportMode::Top: return {total, 0, visible};
    case ViewportMode::Pin: break;
    }
    // When no offset is cached, the rows of every page before the pin's page are summed and the
    // pin's row within its page is added. setViewport then stores the result, so later calls skip
    // the walk.
    if (!pages.viewportPinRowOffset()) {
        const Pin* pin = pages.viewportPin();
        std::uint64_t before = 0;
        for (PageNode* node = pages.first(); node != nullptr && node != pin->node; node = node->next) {
            before += node->page().size.rows;
        }
        pages.setViewport(ViewportMode::Pin, before + pin->y);
    }
    return {total, *pages.viewportPinRowOffset(), visible};
}

void updateSearchHighlights(RenderState& state, SearchResults& results) {
    // When there is nothing new and nothing dirty, the existing highlights stand.
    if (!results.changed && state.dirty == RenderState::Dirty::None) return;
    results.changed = false;
    bool anyChanged = false;
    // Every row is cleared first so that stale matches vanish, but only rows that actually had
    // highlights are marked dirty.
    for (RenderStateRow& row : state.rows) {
        if (row.highlights.empty()) continue;
        row.highlights.clear();
        row.dirty = true;
        anyChanged = true;
    }
    // A clean state is raised to Partial, and a dirty level already set is never lowered.
    if (anyChanged && state.dirty == RenderState::Dirty::None) state.dirty = RenderState::Dirty::Partial;
    // The selected match is added before the viewport matches, so it comes first in its row. A
    // selected match that is also in the viewport list appears twice: first as
    // SelectedSearchMatch, then as SearchMatch.
    if (results.selected) {
        if (auto added = state.addHighlights(RowHighlight::Tag::SelectedSearchMatch, std::span(&*results.selected, 1));
            !added) {
            // A failure is only logged, and the viewport highlights below are still added.
            kFrameUpdateLog.warning("error updating search selected highlight err={}", added.error());
        }
    }
    if (results.viewport) {
        if (auto added = state.addHighlights(RowHighlight::Tag::SearchMatch, *results.viewport); !added) {
            kFrameUpdateLog.warning("error updating search highlights err={}", added.error());
        }
    }
}

}  // namespace vessa
