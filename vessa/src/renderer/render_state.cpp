/*
 * Keeps a renderer-side copy of the visible terminal grid, refreshed incrementally. update walks
 * the viewport page by page. It copies a row only when its page or row dirty bit is set, unless
 * something forces a full rebuild. It queues each copied row's style runs in pendingRuns instead
 * of writing per-cell styles. expandStyleRuns must run after update: it consumes those runs,
 * compares them with the row's previous ones and rewrites styles only when they differ.
 * addHighlights then marks search matches on rows pinned to the same page node and serial. A small
 * open-addressing hash set collects link cells without repeats.
 */
#include "renderer/render_state.h"

#include <algorithm>

#include "screen/page.h"
#include "screen/page_iterator.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "search/sliding_window.h"
#include "terminal/modes.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

// The terminal's dirty flags that force the renderer to rebuild everything: palette, reverse
// colours, full redraw, the renderer's own bit and the glyph registry.
constexpr std::uint32_t kTerminalDirtyFlags = 0x1F'0000;

// Packs y above the 16-bit x into one 64-bit word, for example {x=3, y=1} gives 0x10003. It then
// scrambles the word with xor-shifts and a multiply so neighbouring cells spread over the table;
// callers mask the result with the power-of-two slot count.
std::uint64_t hashCoord(LinkCellSet::Coord coord) {
    std::uint64_t value = (std::uint64_t{coord.y} << 16) | coord.x;
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    return value;
}

// A cell that needs no walk of its own: plain text or empty, default style.
bool plainCell(Cell cell) {
    // Only codepoint-tagged cells qualify, so a background-only cell, whose colour lives in the
    // content rather than a style id, always breaks an eight-cell skip.
    return cell.contentTag() == Cell::ContentTag::Codepoint && cell.styleId() == 0;
}

// These cells carry their colour in the cell itself with no style id, so copyRow must turn them
// into style runs of their own.
bool colourOnly(Cell cell) {
    return cell.contentTag() == Cell::ContentTag::BgPalette || cell.contentTag() == Cell::ContentTag::BgRgb;
}

// The packed RGB value holds red in the low byte, then green, then blue in bits 16-23; 0x030201
// becomes rgb(1, 2, 3).
Style backgroundStyle(Cell cell) {
    Style style;
    if (cell.contentTag() == Cell::ContentTag::BgPalette) {
        style.bg = StyleColor::palette(cell.bgPalette());
    } else {
        const std::uint32_t rgb = cell.bgRgb();
        style.bg = StyleColor::rgb(static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                                   static_cast<std::uint8_t>(rgb >> 16));
    }
    return style;
}

// Bar and Underline map directly; Block, and any value outside the listed cases, ends at the Block
// return, and HollowBlock is never produced here.
RenderCursorShape shapeOf(CursorStyle style) {
    switch (style) {
    case CursorStyle::Bar: return RenderCursorShape::Bar;
    case CursorStyle::Underline: return RenderCursorShape::Underline;
    case CursorStyle::Block: break;
    }
    return RenderCursorShape::Block;
}

}  // namespace

// Keeps the table at most half full. Before an insert that would break that, the slot count
// doubles (at least 16, so sizes stay powers of two and masking works) and every item is rehashed
// with linear probing. The table grows on the 1st, 9th, 17th and 33rd inserts: 16, 32, 64, 128
// slots.
bool LinkCellSet::insert(Coord coord) {
    if ((items_.size() + 1) * 2 > slots_.size()) {
        slots_.assign(std::max<std::size_t>(16, slots_.size() * 2), 0);
        for (std::size_t i = 0; i < items_.size(); ++i) {
            std::size_t slot = hashCoord(items_[i]) & (slots_.size() - 1);
            while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
            slots_[slot] = static_cast<std::uint32_t>(i + 1);
        }
    }
    // Linear probe from the home slot. Meeting an equal coord returns false with nothing added, so
    // items_ keeps first-insertion order without repeats. Slots store index + 1 because 0 marks an
    // empty slot.
    std::size_t slot = hashCoord(coord) & (slots_.size() - 1);
    while (slots_[slot] != 0) {
        if (items_[slots_[slot] - 1] == coord) return false;
        slot = (slot + 1) & (slots_.size() - 1);
    }
    items_.push_back(coord);
    slots_[slot] = static_cast<std::uint32_t>(items_.size());
    return true;
}

bool LinkCellSet::contains(Coord coord) const {
    // Needed because with no slots, size() - 1 would wrap and the probe would index past the
    // table.
    if (slots_.empty()) return false;
    std::size_t slot = hashCoord(coord) & (slots_.size() - 1);
    while (slots_[slot] != 0) {
        if (items_[slots_[slot] - 1] == coord) return true;
        slot = (slot + 1) & (slots_.size() - 1);
    }
    return false;
}

// Zeroes the slots instead of freeing them so the next frame reuses the allocation; with items_
// empty, the load rule in insert still holds.
void LinkCellSet::clear() {
    items_.clear();
    std::fill(slots_.begin(), slots_.end(), 0);
}

// Rows are placed by their screen y, and a row outside the top-to-bottom range gives none. A
// rectangle covers topLeft.x to bottomRight.x on every row. Otherwise the first row starts at
// topLeft.x, the last row ends at bottomRight.x, and middle rows span the whole width. Columns are
// clamped to cols - 1, so 12..15 in a 10-column grid becomes 9..9.
std::optional<RenderSelection::RowPins> RenderSelection::containedRow(bool rectangle, const Pin& topLeft,
                                                                      const Pin& bottomRight, const Pin& rowPin,
                                                                      const Point& topLeftPoint,
                                                                      const Point& bottomRightPoint,
                                                                      const Point& rowPoint, std::uint16_t cols) {
    // A zero width is rejected here because cols - 1 below would wrap to 65535.
    if (rowPoint.y < topLeftPoint.y || rowPoint.y > bottomRightPoint.y || cols == 0) return std::nullopt;
    const std::uint16_t last = static_cast<std::uint16_t>(cols - 1);
    Pin start = rowPin;
    Pin end = rowPin;
    if (rectangle) {
        start.x = std::min(topLeft.x, last);
        end.x = std::min(bottomRight.x, last);
    } else {
        start.x = rowPoint.y == topLeftPoint.y ? std::min(topLeft.x, last) : 0;
        end.x = rowPoint.y == bottomRightPoint.y ? std::min(bottomRight.x, last) : last;
    }
    return RowPins{start, end};
}

// A default row has a null node and dirty set, so the next update treats it as unpinned and copies
// it whole.
void RenderState::resetRow(std::vector<RenderStateRow>& rows, std::size_t index) {
    rows[index] = RenderStateRow{};
}

// Copies the raw row word, the cells and the grapheme code points into the row's own arena, and
// queues style runs tagged with viewportY into pendingRuns. styles is only resized here;
// expandStyleRuns writes it later. When the grid is wider than the page, the extra cells become
// default cells.
void RenderState::copyRow(const Page& page, std::uint16_t pageY, std::uint16_t viewportY) {
    RenderStateRow& row = rows[viewportY];
    // A row copied before still holds the last frame's arena, selection span and highlights.
    // Clearing them restarts grapheme offsets at zero and drops marks that update and
    // addHighlights recompute.
    if (!row.cells.empty()) {
        row.arena.clear();
        row.selection.reset();
        row.highlights.clear();
    }
    row.dirty = true;
    // Tells expandStyleRuns that this row's new runs must be compared and possibly expanded.
    row.expandPending = true;
    const Row source = page.row(pageY);
    row.raw = source;
    row.cells.resize(cols);
    // assign resets every reference to zero length, so cells without extra code points read as
    // empty spans.
    row.graphemes.assign(cols, {});
    row.styles.resize(cols);

    const Cell* cells = page.cells(source);
    const std::uint16_t count = std::min<std::uint16_t>(cols, page.size.cols);
    std::copy_n(cells, count, row.cells.begin());
    std::fill(row.cells.begin() + count, row.cells.end(), Cell{});

    // Background-only cells leave no mark on their row, so every row is walked; runs of eight
    // plain cells are skipped at once.
    const std::size_t before = pendingRuns.size();
    // Reads the cells straight from the page; count limits the walk to columns both the grid and
    // the page have.
    std::uint16_t x = 0;
    while (x < count) {
        // The eight-cell shortcut applies only when all eight cells lie before count.
        if (x + 8 <= count) {
            bool allPlain = true;
            for (std::uint16_t i = 0; i < 8; ++i) allPlain = allPlain && plainCell(cells[x + i]);
            if (allPlain) {
                x += 8;
                continue;
            }
        }
        const Cell cell = cells[x];
        // The extra code points go to the end of the arena and the reference records their offset
        // and length. If the lookup finds none, the reference stays at zero length.
        if (cell.hasGrapheme()) {
            if (auto extra = page.lookupGrapheme(cells[x])) {
                row.graphemes[x] = {static_cast<std::uint32_t>(row.arena.size()),
                                    static_cast<std::uint32_t>(extra->size())};
                row.arena.insert(row.arena.end(), extra->begin(), extra->end());
            }
        }
        if (colourOnly(cell)) {
            // Consecutive cells with an identical raw word share tag and colour and form one run
            // [x, end). A line erased with a red background gives a single run 0..10.
            std::uint16_t end = x + 1;
            while (end < count && cells[end].word == cell.word) ++end;
            pendingRuns.push_back({backgroundStyle(cell), viewportY, x, end});
            x = end;
            continue;
        }
        if (cell.styleId() != 0) {
            // The run stops at a background-only cell, at another style id, or just before a
            // grapheme cell. That grapheme cell then starts the next iteration, which copies its
            // code points first.
            std::uint16_t end = x + 1;
            while (end < count && !colourOnly(cells[end]) && cells[end].styleId() == cell.styleId()) {
                if (cells[end].hasGrapheme()) break;
                ++end;
            }
            // Resolves the style id through the page's own style table.
            const Style style = page.styles.get(page.memory, cell.styleId());
            // A grapheme cell ends the run so that its code points are copied; the run goes on
            // with the same style after it.
            if (pendingRuns.size() > before && pendingRuns.back().endX == x &&
                pendingRuns.back().style.eql(style)) {
                // With bold "a", a grapheme cell and bold "b", the runs [0,1) and [1,3) merge here
                // into [0,3).
                pendingRuns.back().endX = end;
            } else {
                pendingRuns.push_back({style, viewportY, x, end});
            }
            x = end;
            continue;
        }
        // An unstyled cell needs nothing beyond the bulk copy above.
        ++x;
    }
    // Reserving this row's run count lets the later assign in expandStyleRuns fill styleRuns
    // without growing it.
    row.styleRuns.reserve(pendingRuns.size() - before);
}

// Decides between a full and a partial update, copies cursor and colours, walks the viewport's
// page chunks copying rows, refreshes selection spans, raises the dirty level, and finally clears
// the terminal and screen dirty state it consumed. It returns success on every path shown.
std::expected<void, Error> RenderState::update(TerminalState& terminal) {
    Screen& screen = terminal.screen();
    PageList& pages = screen.pages();
    const std::uint16_t newRows = pages.rows();
    const std::uint16_t newCols = pages.cols();

    // The viewport is identified by the page node and the y and x of its top-left pin, so
    // scrolling or a page change alters it.
    const Pin topLeft = pages.topLeft(PointTag::Viewport);
    const Viewport newViewport{topLeft.node, topLeft.y, topLeft.x};
    const auto key = static_cast<std::uint8_t>(terminal.activeKey);

    // On the first update rows is empty, so the size test alone makes it full. Later, a screen
    // switch, a flagged terminal change, screen dirt, a resize or a moved viewport each force a
    // full rebuild.
    const bool full = key != screenKey || (terminal.flags.word & kTerminalDirtyFlags) != 0 || screen.dirty ||
                      newRows != rowCount || newCols != cols || rows.size() != newRows ||
                      (viewport && *viewport != newViewport);

    // Stored after the comparison so the next update compares against this frame.
    rowCount = newRows;
    cols = newCols;
    viewport = newViewport;

    const ScreenCursor& screenCursor = screen.cursor;
    // Without a page cell the cursor cell falls back to a default cell.
    cursor.cell = screenCursor.pageCell ? *screenCursor.pageCell : Cell{};
    cursor.x = screenCursor.x;
    cursor.y = screenCursor.y;
    cursor.style = screenCursor.style;
    cursor.shape = shapeOf(terminal.active().cursorStyle);
    cursor.passwordInput = terminal.flags.has(TerminalFlags::kPasswordInput);
    cursor.visible = terminal.modes.get(mode::cursorVisible);
    cursor.blinking = terminal.modes.get(mode::cursorBlinking);
    // Cleared each update; it is set again only if the cursor's pin lies in one of the chunks
    // walked below.
    cursorInViewport.reset();

    cursorColor = terminal.colors.cursor.effective();
    // The palette is copied only on full updates, so a palette change that raises no terminal flag
    // is not seen until the next full rebuild.
    if (full) palette = terminal.colors.palette;
    const auto bg = terminal.colors.background.effective();
    const auto fg = terminal.colors.foreground.effective();
    // Both colours are replaced only when both have an effective value; otherwise the previous
    // pair stays.
    if (bg && fg) {
        background = *bg;
        foreground = *fg;
        if (terminal.modes.get(mode::reverseVideo)) std::swap(background, foreground);
    }

    // New tail rows are reset to unpinned so they are copied whole; shrinking just drops the tail.
    const std::size_t oldSize = rows.size();
    rows.resize(newRows);
    for (std::size_t i = oldSize; i < rows.size(); ++i) resetRow(rows, i);
    if (full) pendingRuns.clear();

    bool changed = false;
    lastCopiedRows = 0;
    const Pin* cursorPin = screenCursor.pagePin;
    // Yields runs of consecutive rows that share a page node, top to bottom, covering newRows rows
    // in all.
    PageIterator iterator = PageIterator::withCount(Direction::Forward, topLeft, newRows);
    std::uint16_t viewportY = 0;
    while (auto chunk = iterator.next()) {
        if (chunk->start >= chunk->end) continue;
        const auto chunkRows = static_cast<std::uint16_t>(chunk->end - chunk->start);
        // The first chunk holding the cursor's page row fixes the cursor's viewport y, its offset
        // within the chunk plus the chunk's start in the viewport.
        if (!cursorInViewport && cursorPin && cursorPin->node == chunk->node && cursorPin->y >= chunk->start &&
            cursorPin->y < chunk->end) {
            CursorInViewport found{screenCursor.x, static_cast<std::uint16_t>(viewportY + cursorPin->y - chunk->start),
                                   false};
            cursorInViewport = found;
        }
        Page& page = chunk->node->page();
        // The column check keeps the read inside the page. A Wide cell just left of the cursor
        // means the cursor sits on that character's right half.
        if (cursorInViewport && cursorInViewport->x > 0 && cursorPin->node == chunk->node &&
            cursorPin->y >= chunk->start && cursorPin->y < chunk->end && cursorInViewport->x - 1 < page.size.cols) {
            cursorInViewport->wideLeft =
                page.cell(cursorPin->y, cursorInViewport->x - 1u).wide() == Cell::Wide::Wide;
        }
        // The page flag is read and then cleared so the next update sees only later changes; while
        // set, every row of the chunk is copied.
        const bool pageDirty = page.dirty;
        page.dirty = false;

        const std::uint16_t lastY = static_cast<std::uint16_t>(viewportY + chunkRows - 1);
        // A viewport row still matches when it points at the same node and page row and the node's
        // serial is unchanged, so a reused node is never mistaken for the old one.
        const auto pinned = [&](std::uint16_t index, std::uint16_t pageY) {
            const RenderStateRow& row = rows[index];
            return row.node == chunk->node && row.y == pageY && row.serial == chunk->node->serial;
        };
        // Only the chunk's first and last rows are checked. If both still match, only dirty rows
        // are copied; otherwise every row in the chunk is repinned and copied.
        const bool matches =
            !full && pinned(viewportY, chunk->start) && pinned(lastY, static_cast<std::uint16_t>(chunk->end - 1));
        Row* pageRows = page.rows();
        if (matches) {
            std::uint16_t pageY = chunk->start;
            while (pageY < chunk->end) {
                if (!pageDirty && pageY + 8 <= chunk->end) {
                    std::uint64_t any = 0;
                    // ORing eight row words tests all their dirty bits at once, so eight clean
                    // rows are skipped in one step.
                    for (int i = 0; i < 8; ++i) any |= pageRows[pageY + i].word;
                    if ((any & Row::kDirty) == 0) {
                        pageY += 8;
                        continue;
                    }
                }
                if (pageDirty || pageRows[pageY].dirty()) {
                    copyRow(page, pageY, static_cast<std::uint16_t>(viewportY + pageY - chunk->start));
                    // Clearing the row bit after the copy keeps the next update from copying the
                    // row again while it stays unchanged.
                    pageRows[pageY].set(Row::kDirty, false);
                    ++lastCopiedRows;
                    changed = true;
                }
                ++pageY;
            }
        } else {
            for (std::uint16_t pageY = chunk->start; pageY < chunk->end; ++pageY) {
                const auto index = static_cast<std::uint16_t>(viewportY + pageY - chunk->start);
                RenderStateRow& row = rows[index];
                row.node = chunk->node;
                row.y = pageY;
                row.serial = chunk->node->serial;
                copyRow(page, pageY, index);
                pageRows[pageY].set(Row::kDirty, false);
                ++lastCopiedRows;
                changed = true;
            }
        }
        viewportY = static_cast<std::uint16_t>(viewportY + chunkRows);
        // Once the viewport is full, any further chunks are ignored.
        if (viewportY >= newRows) break;
    }

    bool selectionStored = false;
    if (screen.selection) {
        // The corners come from the selection's own topLeft and bottomRight, so reversed start and
        // end give the same spans.
        const RenderSelection current{screen.selection->start(), screen.selection->end(), screen.selection->rectangle};
        if (!selection || full || !RenderSelection::eql(*selection, current)) {
            selection = current;
            selectionTopLeft = screen.selection->topLeft(pages);
            selectionBottomRight = screen.selection->bottomRight(pages);
            selectionStored = true;
        }
    } else if (selection) {
        // A selection that is gone must not stay drawn on rows that were not copied again.
        selection.reset();
        for (RenderStateRow& row : rows) {
            if (row.selection) {
                row.selection.reset();
                row.dirty = true;
                changed = true;
            }
        }
    }
    // Spans are recomputed when the selection changed or any row was copied, because copyRow drops
    // the span of every row it copies.
    if (selection && (selectionStored || changed)) recomputeSelectionSpans(pages);

    if (full) {
        dirty = Dirty::Full;
        screenKey = key;
    } else if (changed && dirty == Dirty::None) {
        dirty = Dirty::Partial;
    }

    // Clearing the consumed flags and screen dirt keeps the next update from rebuilding again for
    // the same change.
    terminal.flags.word &= ~kTerminalDirtyFlags;
    screen.dirty = false;
    return {};
}

// Converts both corners and each pinned row to screen points and lets containedRow pick the row's
// columns. Unpinned rows, or corners without a screen point, get no span. A row turns dirty only
// when its span actually changed, so an unchanged selection leaves rows clean.
void RenderState::recomputeSelectionSpans(const PageList& pages) {
    const auto topLeftPoint = pages.pointFromPin(PointTag::Screen, selectionTopLeft);
    const auto bottomRightPoint = pages.pointFromPin(PointTag::Screen, selectionBottomRight);
    for (RenderStateRow& row : rows) {
        const std::optional<SelectionSpan> before = row.selection;
        row.selection.reset();
        if (row.node && topLeftPoint && bottomRightPoint) {
            const Pin rowPin{row.node, row.y, 0, false};
            if (const auto rowPoint = pages.pointFromPin(PointTag::Screen, rowPin)) {
                if (auto span = RenderSelection::containedRow(selection->rectangle, selectionTopLeft,
                                                              selectionBottomRight, rowPin, *topLeftPoint,
                                                              *bottomRightPoint, *rowPoint, cols)) {
                    row.selection = SelectionSpan{span->start.x, span->end.x};
                }
            }
        }
        if (row.selection != before) row.dirty = true;
    }
}

// pendingRuns holds rows in ascending viewport order, because update copies top to bottom, so one
// cursor walks runs and rows together. A row not copied this update only skips past its runs. An
// equal group leaves the styles written earlier in place. Otherwise styles are cleared, rewritten
// per run with endX clamped to the row width, and the row turns dirty. All pending runs are
// dropped at the end.
void RenderState::expandStyleRuns() {
    std::size_t next = 0;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        RenderStateRow& row = rows[index];
        const std::size_t first = next;
        while (next < pendingRuns.size() && pendingRuns[next].row == index) ++next;
        if (!row.expandPending) continue;
        row.expandPending = false;
        const std::span<const StyleRun> group(pendingRuns.data() + first, next - first);
        if (std::ranges::equal(group, row.styleRuns)) continue;
        // Cells outside the new runs must lose the style an earlier copy gave them.
        std::fill(row.styles.begin(), row.styles.end(), Style{});
        for (const StyleRun& run : group) {
            const std::size_t end = std::min<std::size_t>(run.endX, row.styles.size());
            for (std::size_t x = run.startX; x < end; ++x) row.styles[x] = run.style;
        }
        row.styleRuns.assign(group.begin(), group.end());
        row.dirty = true;
    }
    pendingRuns.clear();
}

// Each match chunk with the same node and serial that covers a pinned row's page y appends one
// highlight. The first row of the first chunk starts at firstX, the last row of the last chunk
// ends at lastX, and other rows span the full width. A chunk over page rows 3 to 5 with firstX 6
// and lastX 2 in 10 columns gives {6,9}, {0,9}, {0,2}. Highlights accumulate until copyRow clears
// them, and the result is always success.
std::expected<void, Error> RenderState::addHighlights(RowHighlight::Tag tag, std::span<const MatchHighlight> highlights) {
    for (RenderStateRow& row : rows) {
        if (!row.node) continue;
        for (const MatchHighlight& highlight : highlights) {
            for (std::size_t c = 0; c < highlight.chunks.size(); ++c) {
                const MatchHighlight::Chunk& chunk = highlight.chunks[c];
                if (chunk.node != row.node || chunk.serial != row.serial || row.y < chunk.start || row.y >= chunk.end) {
                    continue;
                }
                const bool firstRow = c == 0 && row.y == chunk.start;
                const bool lastRow = c + 1 == highlight.chunks.size() && row.y + 1 == chunk.end;
                const std::uint16_t startX = firstRow ? highlight.firstX : 0;
                const std::uint16_t endX = lastRow ? highlight.lastX : static_cast<std::uint16_t>(cols - 1);
                row.highlights.push_back({startX, endX, tag});
                row.dirty = true;
            }
        }
    }
    return {};
}

}  // namespace vessa
