// Row and cell edits that the terminal's erase, insert and print operations build on.
#include <algorithm>
#include <array>
#include <cstring>

#include "os/log.h"
#include "screen/page_list.h"
#include "screen/screen.h"

namespace vessa {
namespace {

constexpr LogScope kScreenEditingLog{"screen"};

// Whether a row holds nothing visible: no text, no background colour, no wide state.
bool rowEmpty(const Page& page, const Row& row) {
    // Scans every column, so one coloured or wide cell anywhere keeps the row. Background-only
    // cells count as visible even with codepoint 0.
    const Cell* cells = page.cells(row);
    for (std::uint16_t x = 0; x < page.size.cols; ++x) {
        const Cell& cell = cells[x];
        if (cell.codepoint() != 0 || cell.contentTag() == Cell::ContentTag::BgPalette ||
            cell.contentTag() == Cell::ContentTag::BgRgb || cell.wide() != Cell::Wide::Narrow)
            return false;
    }
    return true;
}

}  // namespace

std::expected<void, Error> Page::appendToGrapheme(Row& row, Cell& cell, std::uint32_t codepoint) {
    std::array<std::uint32_t, kMaxGraphemeCodepoints> codepoints;
    std::size_t length = 0;
    // Code points are stored 4 bytes each, so a cluster of 3 fills 12 bytes and growing it needs
    // 16.
    if (auto slot = graphemeMap.find(memory, offsetOf(cell))) {
        GraphemeSlice slice = graphemeMap.valueAt(memory, *slot);
        // A cell keeps a bounded cluster; further code points are dropped quietly.
        if (slice.length >= kMaxGraphemeCodepoints) return {};
        // The cluster's last chunk has room: it grows in place, as emoji sequences do code
        // point by code point, without a new allocation and a move.
        if (graphemeAlloc.chunksFor((slice.length + 1) * 4) == graphemeAlloc.chunksFor(slice.length * 4)) {
            std::memcpy(memory + slice.offset + slice.length * 4, &codepoint, 4);
            ++slice.length;
            graphemeMap.setValue(memory, *slot, slice);
            return {};
        }
        // The last chunk is full, so the cluster is copied into a local array with the new code
        // point added, and setGraphemes stores it afresh.
        length = static_cast<std::size_t>(slice.length);
        std::memcpy(codepoints.data(), memory + slice.offset, length * 4);
    }
    codepoints[length++] = codepoint;
    return setGraphemes(row, cell, std::span<const std::uint32_t>(codepoints.data(), length));
}

std::expected<void, Error> Screen::appendGrapheme(Cell& cell, std::uint32_t codepoint) {
    // Taken before growing because the page's memory may move, leaving `cell` unusable while its
    // distance from the cursor's cell still holds.
    const std::ptrdiff_t fromCursor = &cell - cursor.pageCell;
    auto appended = cursorPage().appendGrapheme(*cursor.pageRow, cell, codepoint);
    if (appended) return {};
    // capacityDimensionFor picks which page dimension to enlarge from the kind of failure; only
    // one growth is tried before giving up.
    auto grown = increaseCapacity(cursor.pagePin->node, capacityDimensionFor(appended.error()));
    if (!grown) return std::unexpected(grown.error());
    // The page moved; the cell sits at the same distance from the cursor's cell.
    appended = cursorPage().appendGrapheme(*cursor.pageRow, cursor.pageCell[fromCursor], codepoint);
    if (!appended) {
        kScreenEditingLog.error("grapheme append failed after capacity increase err={}", appended.error());
        return std::unexpected(appended.error());
    }
    return {};
}

void Screen::cursorUnwrapRow() {
    cursor.pendingWrap = false;
    Row& row = *cursor.pageRow;
    if (!row.wrap()) return;
    // The wrap flag here and the continuation flag on the row below form a pair; both are cleared
    // so no row claims to continue a line that no longer wraps. When there is no row below, only
    // this row changes.
    row.set(Row::kWrap, false);
    const PinMove next = cursor.pagePin->down(1);
    if (!next.overflow) next.pin.node->page().row(next.pin.y).set(Row::kWrapContinuation, false);
    Page& page = cursorPage();
    // A spacer head in the last column only pushed a wide character onto the next line, so it is
    // blanked once the rows are no longer joined.
    Cell& last = page.cells(row)[page.size.cols - 1];
    if (last.wide() == Cell::Wide::SpacerHead)
        clearCells(page, row, static_cast<std::uint16_t>(page.size.cols - 1), 1);
}

void Screen::clearWideCharAtBoundary(std::uint16_t x) {
    Page& page = cursorPage();
    Row& row = *cursor.pageRow;
    Cell* cells = page.cells(row);
    const std::uint16_t cols = page.size.cols;
    // Past the last column the only cut possible is a spacer head that ends a wrapped row.
    if (x >= cols) {
        if (row.wrap() && cells[cols - 1].wide() == Cell::Wide::SpacerHead)
            clearCells(page, row, static_cast<std::uint16_t>(cols - 1), 1);
        return;
    }
    // A wide character opening a continuation row has its spacer head at the end of the row above,
    // which must go when column 0 or 1 is split off.
    if (x <= 1 && row.wrapContinuation() && cells[0].wide() == Cell::Wide::Wide) {
        const PinMove previous = cursor.pagePin->up(1);
        if (!previous.overflow) {
            Page& above = previous.pin.node->page();
            Row& aboveRow = above.row(previous.pin.y);
            if (above.cells(aboveRow)[above.size.cols - 1].wide() == Cell::Wide::SpacerHead)
                clearCells(above, aboveRow, static_cast<std::uint16_t>(above.size.cols - 1), 1);
        }
    }
    if (x == 0) return;
    // A boundary at x=5 with a wide cell at 4 splits it from its tail at 5, so both cells are
    // cleared.
    if (cells[x - 1].wide() == Cell::Wide::Wide) clearCells(page, row, static_cast<std::uint16_t>(x - 1), 2);
}

void Screen::clearRowRange(const Point& top, std::optional<Point> bottom, bool spareProtected) {
    PageList& list = *pages_;
    const std::optional<Pin> first = list.pin(top);
    if (!first) return;
    // Without a bottom, clearing runs to the bottom-right of the space that `top` is in; an
    // unresolvable point clears nothing.
    const std::optional<Pin> last = bottom ? list.pin(*bottom) : list.bottomRight(top.tag);
    if (!last) return;
    PageIterator rows = PageIterator::toRow(Direction::Forward, *first, *last);
    while (auto chunk = rows.next()) {
        Page& page = chunk->node->page();
        for (std::uint16_t y = chunk->start; y < chunk->end; ++y) {
            Row& row = page.row(y);
            if (!spareProtected) {
                clearCells(page, row, 0, page.size.cols);
                // Rebuilding the row word from its cells field alone drops the row's flags; kDirty
                // is set again just below.
                row.word = row.cells();
            } else {
                Cell* cells = page.cells(row);
                std::uint16_t x = 0;
                // Only unprotected runs are cleared: with 6 columns and cells 2–3 protected, it
                // clears 0–1, then skips 2–3, then clears 4–5.
                while (x < page.size.cols) {
                    if (cells[x].isProtected()) {
                        ++x;
                        continue;
                    }
                    std::uint16_t end = x;
                    while (end < page.size.cols && !cells[end].isProtected()) ++end;
                    clearCells(page, row, x, static_cast<std::uint16_t>(end - x));
                    x = end;
                }
            }
            row.set(Row::kDirty, true);
        }
        page.dirty = true;
    }
}

std::expected<void, Error> PageList::scrollClear() {
    std::uint32_t empty = 0;
    // Counts empty rows upward from the bottom of the active area, stopping at the first row with
    // content.
    for (std::uint32_t y = rows_; y > 0; --y) {
        const std::optional<Pin> row = pin(Point{PointTag::Active, 0, y - 1});
        if (!row) break;
        Page& page = row->node->page();
        if (!rowEmpty(page, page.row(row->y))) break;
        ++empty;
    }
    if (empty == rows_) return {};
    // Grows once per row down to the last non-empty one, pushing that content into scrollback:
    // with 24 rows and 20 trailing empties it grows 4 times.
    for (std::uint32_t i = 0; i < rows_ - empty; ++i) {
        if (auto grown = grow(); !grown) return std::unexpected(grown.error());
    }
    return {};
}

}  // namespace vessa

namespace vessa {

std::expected<void, Error> Screen::reset(const ScreenOptions& options) {
    // The new list and its cursor pin are built before any old state is touched, so a failure here
    // leaves the screen unchanged.
    auto pages = PageList::create(pages_->memory(), {options.cols, options.rows, options.maxScrollbackBytes,
                                                     options.maxScrollbackLines, options.pageCapacity});
    if (!pages) return std::unexpected(pages.error());
    Pin* pin = (*pages)->trackPin(Pin{(*pages)->first(), 0, 0, false});
    if (pin == nullptr) return std::unexpected(Error::OutOfMemory);
    // The selection's pins and the images' anchors belong to the old rows.
    if (selection) selection->untrack(*pages_);
    selection.reset();
    images.deinit(*pages_);
    cursor = ScreenCursor{};
    pages_ = std::move(*pages);
    cursor.pagePin = pin;
    savedCursor = SavedCursor{};
    charsets = CharsetState{};
    keyboardFlags = KeyboardFlagStack{};
    promptSeen = false;
    semanticClick = SemanticClick{};
    // Scrollback is off only for an explicit byte limit of zero; an absent limit keeps it.
    noScrollback = options.maxScrollbackBytes == std::optional<std::uint64_t>(0);
    images.init(pages_->memory(), options.mediumOptions);
    images.setLimit(*pages_, options.imageStorageLimit);
    images.dirty = true;
    dirty = true;
    // Runs last because it reads the new pin and the new pages.
    refreshCursorReferences();
    return {};
}

}  // namespace vessa
