// Erase, insert, delete and scroll.
#include <algorithm>

#include "os/log.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

// Log scope for the error from an unhandled erase-line mode and the warning when ED falls back
// after a failed scroll clear.
constexpr LogScope kTerminalEditLog{"terminal"};

// Drops a wide cell's text and wide state in place, keeping its style.
void emptyWideCell(Page& page, Row& row, Cell& cell) {
    // Once the grapheme is dropped, the row's grapheme flag is recomputed by scanning the row,
    // because other cells may still carry one. The scan stops at the first cell found.
    if (cell.hasGrapheme()) {
        page.clearGrapheme(row, cell);
        const Cell* cells = page.cells(row);
        bool any = false;
        for (std::uint16_t x = 0; x < page.size.cols && !any; ++x) any = cells[x].hasGrapheme();
        row.set(Row::kGrapheme, any);
    }
    // The style id is left untouched, so the cell keeps its colours but no longer pairs with a
    // neighbouring spacer.
    cell.setCodepoint(0);
    cell.setWide(Cell::Wide::Narrow);
}

}  // namespace

// Clears the half-open column span [first, end) of one row, keeping protected cells when
// spareProtected is set. An empty or inverted span does nothing.
void TerminalState::clearRange(Page& page, Row& row, std::uint16_t first, std::uint16_t end,
                               bool spareProtected) {
    if (first >= end) return;
    Screen& s = screen();
    if (!spareProtected) {
        s.clearCells(page, row, first, static_cast<std::uint16_t>(end - first));
        return;
    }
    // Protected cells are skipped one at a time, and each maximal run of unprotected cells is
    // cleared with one clearCells call. For example, span 0..5 with cells 1 and 2 protected clears
    // [0,1) and then [3,5).
    Cell* cells = page.cells(row);
    std::uint16_t x = first;
    while (x < end) {
        if (cells[x].isProtected()) {
            ++x;
            continue;
        }
        std::uint16_t runEnd = x;
        while (runEnd < end && !cells[runEnd].isProtected()) ++runEnd;
        s.clearCells(page, row, x, static_cast<std::uint16_t>(runEnd - x));
        x = runEnd;
    }
}

// Right erases from the cursor to the row end, Left erases from column 0 through the cursor, and
// Complete erases the whole row. No mode looks at the side margins.
void TerminalState::eraseLine(EraseLineMode mode, bool protectedRequest) {
    Screen& s = screen();
    ScreenCursor& c = s.cursor;
    std::uint16_t first = 0;
    std::uint16_t end = cols;
    switch (mode) {
        case EraseLineMode::Right:
            first = c.x;
            // A cursor on a spacer tail moves the start back one column, so the wide character's
            // head goes with its tail.
            if (c.x > 0 && c.pageCell->wide() == Cell::Wide::SpacerTail)
                first = static_cast<std::uint16_t>(c.x - 1);
            // Erasing to the end undoes this row's soft wrap. In the tests, "abcde" in three
            // columns erased from column 1 leaves "a.." with "de." still below.
            s.cursorUnwrapRow();
            break;
        case EraseLineMode::Left:
            // The end is one past the cursor, or two past it when the cursor is on a wide head so
            // its tail goes too, clamped to cols. With a wide head at column 1 the span is [0,3).
            end = static_cast<std::uint16_t>(std::min<std::size_t>(
                cols, std::size_t{c.x} + (c.pageCell->wide() == Cell::Wide::Wide ? 2 : 1)));
            break;
        case EraseLineMode::Complete:
            s.cursorUnwrapRow();
            break;
        // Any mode but the three above, RightUnlessPendingWrap included, only logs and returns,
        // leaving the row and pending wrap untouched.
        default:
            kTerminalEditLog.error("unimplemented erase line mode: {}", formatEraseLineMode(mode));
            return;
    }
    c.pendingWrap = false;
    c.pageRow->set(Row::kDirty, true);
    // Cells are spared when the caller asks for the selective form or when ISO protection is
    // active. A plain erase still removes DEC-protected cells.
    const bool spare = protectedRequest || active().protectedMode == ProtectedMode::Iso;
    clearRange(s.cursorPage(), *c.pageRow, first, end, spare);
}

// Returns nullopt when there are no placements, so the later restorePinsAtPoints has nothing to
// do. Otherwise the image state adjusts placements by delta rows.
std::optional<std::vector<PinTarget>> TerminalState::placementFixups(std::int64_t delta, bool restrict) {
    Screen& s = screen();
    if (s.images.placements.empty()) return std::nullopt;
    return s.images.adjustPlacementsForScroll(s, imageGrid(), imageScrollRegion(), delta, restrict);
}

void TerminalState::eraseDisplay(EraseDisplayMode mode, bool protectedRequest) {
    Screen& s = screen();
    const bool spare = protectedRequest || active().protectedMode == ProtectedMode::Iso;
    switch (mode) {
        // Below reuses EL 0 for the cursor row, so a wide tail and soft wrap there are handled the
        // same way. It then clears every row below, which is skipped on the last row.
        case EraseDisplayMode::Below:
            eraseLine(EraseLineMode::Right, protectedRequest);
            if (s.cursor.y + 1 < rows)
                s.clearRowRange(Point{PointTag::Active, 0, static_cast<std::uint32_t>(s.cursor.y + 1)},
                                std::nullopt, spare);
            return;
        case EraseDisplayMode::Above:
            // Above erases the cursor row through the cursor, then rows 0 through y-1 out to the
            // last column. Nothing more happens on row 0.
            eraseLine(EraseLineMode::Left, protectedRequest);
            if (s.cursor.y > 0)
                s.clearRowRange(Point{PointTag::Active, 0, 0},
                                Point{PointTag::Active, static_cast<std::uint16_t>(cols - 1),
                                      static_cast<std::uint32_t>(s.cursor.y - 1)},
                                spare);
            return;
        case EraseDisplayMode::Complete: {
            // A prompt at the bottom keeps the output above it in the scrollback.
            if (activeKey == ScreenKey::Primary) {
                // If the bottom active row is marked as a prompt, scrollClear moves the screen
                // into the scrollback and the cursor is reloaded. A failed scrollClear is ignored,
                // and the plain clear below still runs.
                if (auto bottom =
                        s.pages().pin(Point{PointTag::Active, 0, static_cast<std::uint32_t>(rows - 1)})) {
                    if (bottom->node->page().row(bottom->y).semanticPrompt() != Row::SemanticPrompt::None) {
                        if (s.pages().scrollClear()) {
                            s.cursorReload();
                            s.images.dirty = true;
                        }
                    }
                }
            }
            // A null end point clears through the last active row. All images are deleted and a
            // full redraw is requested.
            s.clearRowRange(Point{PointTag::Active, 0, 0}, std::nullopt, spare);
            s.cursor.pendingWrap = false;
            s.images.dirty = true;
            s.images.deleteAll(s, imageGrid());
            flags.set(TerminalFlags::kFullRedraw, true);
            return;
        }
        case EraseDisplayMode::Scrollback:
            // Only history rows are erased, and the active rows stay as they are.
            s.pages().eraseRows(Point{PointTag::History, 0, 0}, std::nullopt);
            s.cursorReload();
            return;
        // Any other mode (ED 22 in the tests) pushes the screen into the scrollback. On failure it
        // logs and falls back to a Complete erase with the same protection request.
        default: {
            if (auto cleared = s.pages().scrollClear(); !cleared) {
                kTerminalEditLog.warning("scroll clear failed, doing a normal clear err={}", cleared.error());
                eraseDisplay(EraseDisplayMode::Complete, protectedRequest);
                return;
            }
            s.cursorReload();
            s.images.dirty = true;
            s.cursor.pendingWrap = false;
            s.images.deleteAll(s, imageGrid());
            return;
        }
    }
}

void TerminalState::eraseChars(std::size_t count) {
    Screen& s = screen();
    ScreenCursor& c = s.cursor;
    // A count of 0 erases one cell. The count is clamped to the cells left on the row, ignoring
    // the right margin.
    count = std::max<std::size_t>(count, 1);
    const std::size_t room = cols - c.x;
    std::size_t n = std::min(count, room);
    // If the last erased cell is a wide head with room after it, its tail is taken too. For "a",
    // wide, "b" with cursor 0 and count 2, n becomes 3.
    if (n < room && s.cursorPage().cells(*c.pageRow)[c.x + n - 1].wide() == Cell::Wide::Wide) ++n;
    // Wide characters cut at either end are handled before clearing. The tests show that starting
    // on a spacer tail also erases its head.
    s.clearWideCharAtBoundary(c.x);
    s.clearWideCharAtBoundary(static_cast<std::uint16_t>(c.x + n));
    s.cursorUnwrapRow();
    c.pageRow->set(Row::kDirty, true);
    clearRange(s.cursorPage(), *c.pageRow, c.x, static_cast<std::uint16_t>(c.x + n),
               active().protectedMode == ProtectedMode::Iso);
}

void TerminalState::insertBlanks(std::size_t count) {
    Screen& s = screen();
    ScreenCursor& c = s.cursor;
    // Cleared first, so pending wrap is dropped even when the cursor is outside the margins and
    // nothing else happens.
    c.pendingWrap = false;
    if (c.x < scrollRegion.left || c.x > scrollRegion.right) return;
    Page& page = s.cursorPage();
    Row& row = *c.pageRow;
    Cell* cells = page.cells(row);
    const std::uint16_t x = c.x;
    // Shifting from a spacer tail would split the wide character, so both of its cells are cleared
    // first.
    if (cells[x].wide() == Cell::Wide::SpacerTail)
        s.clearCells(page, row, static_cast<std::uint16_t>(x - 1), 2);
    // d is the distance to the right margin, so the affected span holds d + 1 cells.
    const std::uint16_t d = static_cast<std::uint16_t>(scrollRegion.right - x);
    // A wide head on the right margin has its tail beyond it. The pair is cleared, or only one
    // cell when the margin is the last column.
    if (cells[x + d].wide() == Cell::Wide::Wide)
        s.clearCells(page, row, static_cast<std::uint16_t>(x + d), x + d + 1 < cols ? 2 : 1);
    // n is the count clamped to 1..d+1. At the top of that range nothing moves and the span is
    // just cleared.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(std::max<std::size_t>(count, 1), d + 1u));
    if (n < d + 1) {
        // lastShifted is the last cell that stays inside the span, and a wide head there would
        // push its tail past the margin. With "ab", wide, "c", cursor 0 and count 2, cell 0+4-2 =
        // 2 is that head, giving "..ab.".
        const auto lastShifted = static_cast<std::uint16_t>(x + d - n);
        if (cells[lastShifted].wide() == Cell::Wide::Wide) s.clearCells(page, row, lastShifted, 2);
        page.moveCells(c.pagePin->y, x, c.pagePin->y, static_cast<std::uint16_t>(x + n),
                       static_cast<std::uint16_t>(d + 1 - n));
    }
    s.clearCells(page, row, x, n);
    row.set(Row::kDirty, true);
}

void TerminalState::deleteChars(std::size_t count) {
    Screen& s = screen();
    ScreenCursor& c = s.cursor;
    // A zero count or a cursor outside the side margins returns at once, keeping pending wrap.
    if (count == 0 || c.x < scrollRegion.left || c.x > scrollRegion.right) return;
    const std::uint16_t x = c.x;
    const std::uint16_t span = static_cast<std::uint16_t>(scrollRegion.right - x + 1);
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(count, span));
    // Wide characters straddling the cursor, the first surviving cell and the column past the
    // margin are broken before moving.
    s.clearWideCharAtBoundary(x);
    s.clearWideCharAtBoundary(static_cast<std::uint16_t>(x + n));
    s.clearWideCharAtBoundary(static_cast<std::uint16_t>(scrollRegion.right + 1));
    Page& page = s.cursorPage();
    // The cells after the deleted ones slide left by n, and the last n before the margin are
    // cleared. For "abcde" with cursor 1 and count 2, span is 4, columns 3-4 move to 1-2 and 3-4
    // clear, giving "ade..".
    if (n < span)
        page.moveCells(c.pagePin->y, static_cast<std::uint16_t>(x + n), c.pagePin->y, x,
                       static_cast<std::uint16_t>(span - n));
    s.clearCells(page, *c.pageRow, static_cast<std::uint16_t>(scrollRegion.right - n + 1), n);
    s.cursorUnwrapRow();
    c.pageRow->set(Row::kDirty, true);
}

// Breaks wide characters that straddle the side margins, so a row can be moved across them.
void TerminalState::clearWideCharsAtMargins(Page& page, Row& row) {
    Cell* cells = page.cells(row);
    const std::uint16_t last = static_cast<std::uint16_t>(page.size.cols - 1);
    // A spacer head in the page's last column becomes narrow when the right margin is the last
    // column or the left margin is below 2.
    if ((scrollRegion.right == cols - 1 || scrollRegion.left < 2) &&
        cells[last].wide() == Cell::Wide::SpacerHead)
        cells[last].setWide(Cell::Wide::Narrow);
    // A spacer tail on the left margin means its head sits just outside. The head is emptied and
    // the tail made narrow.
    if (cells[scrollRegion.left].wide() == Cell::Wide::SpacerTail && scrollRegion.left > 0) {
        emptyWideCell(page, row, cells[scrollRegion.left - 1]);
        cells[scrollRegion.left].setWide(Cell::Wide::Narrow);
    }
    // A wide head on the right margin has its tail just outside. The head is emptied and the tail,
    // if inside the page, made narrow.
    if (cells[scrollRegion.right].wide() == Cell::Wide::Wide) {
        emptyWideCell(page, row, cells[scrollRegion.right]);
        if (scrollRegion.right < last) cells[scrollRegion.right + 1].setWide(Cell::Wide::Narrow);
    }
}

// The shared mechanics of IL and DL: rows between the cursor and the bottom margin shift by
// count, inside the left and right margins, and the rows uncovered are cleared.
void TerminalState::moveLines(std::size_t count, bool insert) {
    Screen& s = screen();
    ScreenCursor& c = s.cursor;
    const ScrollRegion r = scrollRegion;
    // A zero count or a cursor outside any margin does nothing, and pending wrap is kept.
    if (count == 0 || c.y < r.top || c.y > r.bottom || c.x < r.left || c.x > r.right) return;
    s.images.dirty = true;
    PageList& list = s.pages();
    const bool fullWidth = r.left == 0 && r.right >= cols - 1;
    const std::uint16_t y = c.y;
    // rem is the number of rows from the cursor through the bottom margin. n is the count clamped
    // to it.
    const std::size_t rem = std::size_t{r.bottom} - y + 1;
    const std::size_t n = std::min(count, rem);
    // The row must be in the active area, because the optional pin is dereferenced unchecked.
    auto pinAt = [&](std::size_t row) {
        return *list.pin(Point{PointTag::Active, 0, static_cast<std::uint32_t>(row)});
    };

    if (fullWidth) {
        // Each page node from the cursor row's node through the bottom margin's node gets
        // renewSerial before rows move.
        PageNode* last = pinAt(r.bottom).node;
        for (PageNode* node = pinAt(y).node; node != nullptr; node = node->next) {
            list.renewSerial(node);
            if (node == last) break;
        }
    }
    for (std::size_t i = 0; i < rem; ++i) {
        // Insert walks up from the bottom and delete walks down from the cursor, so each source is
        // read before it is overwritten. With cursor row 1, bottom 3 and insert 1, row 3 takes row
        // 2, row 2 takes row 1, and row 1 is cleared.
        const std::size_t destination = insert ? r.bottom - i : y + i;
        const bool hasSource = i + n < rem;
        Pin dst = pinAt(destination);
        Page* dstPage = &dst.node->page();
        if (hasSource) {
            const std::size_t sourceRow = insert ? destination - n : destination + n;
            const Pin src = pinAt(sourceRow);
            Page& srcPage = src.node->page();
            clearWideCharsAtMargins(*dstPage, dstPage->row(dst.y));
            clearWideCharsAtMargins(srcPage, srcPage.row(src.y));
            // Wrap flags are dropped because a moved row no longer continues its neighbour. A
            // same-page swap leaves old destination content in the source, which a later step
            // overwrites or clears.
            if (fullWidth) {
                dstPage->row(dst.y).set(Row::kWrap | Row::kWrapContinuation, false);
                srcPage.row(src.y).set(Row::kWrap | Row::kWrapContinuation, false);
                if (src.node == dst.node) {
                    std::swap(dstPage->row(dst.y), srcPage.row(src.y));
                } else {
                    // The last two arguments are start and end columns: 0..cols here, and
                    // left..right+1 for margin-only rows.
                    s.cloneRowFromPage(dst.node, dst.y, srcPage, src.y, 0, cols);
                }
            } else if (src.node == dst.node) {
                dstPage->moveCells(src.y, r.left, dst.y, r.left,
                                   static_cast<std::uint16_t>(r.right - r.left + 1));
            } else {
                s.cloneRowFromPage(dst.node, dst.y, srcPage, src.y, r.left,
                                   static_cast<std::uint16_t>(r.right + 1));
            }
            // Cloning may have rebuilt the destination page.
            dst = pinAt(destination);
            dstPage = &dst.node->page();
        } else {
            clearWideCharsAtMargins(*dstPage, dstPage->row(dst.y));
            s.clearCells(*dstPage, dstPage->row(dst.y), r.left,
                         static_cast<std::uint16_t>(r.right - r.left + 1));
        }
        dstPage->row(dst.y).set(Row::kDirty, true);
        dstPage->dirty = true;
    }
    // The cursor goes to the left margin of its row.
    s.cursorAbsolute(r.left, y);
    c.pendingWrap = false;
}

void TerminalState::insertLines(std::size_t count) {
    moveLines(count, true);
}
void TerminalState::deleteLines(std::size_t count) {
    moveLines(count, false);
}

std::expected<void, Error> TerminalState::scrollUp(std::size_t count) {
    Screen& s = screen();
    const std::uint16_t x = s.cursor.x;
    const std::uint16_t y = s.cursor.y;
    const bool pendingWrap = s.cursor.pendingWrap;
    const ScrollRegion r = scrollRegion;
    std::expected<void, Error> result;
    // Rows go to the scrollback only when the region starts at row 0 and spans all columns, unless
    // there is no scrollback and the region stops above the last row.
    const bool intoScrollback =
        r.top == 0 && r.left == 0 && r.right == cols - 1 && !(s.noScrollback && r.bottom != rows - 1);
    const auto moved = static_cast<std::int64_t>(std::min<std::size_t>(count, r.bottom - r.top + 1u));
    auto fixups = placementFixups(-moved, !intoScrollback);
    if (intoScrollback) {
        s.images.dirty = true;
        s.cursorAbsolute(0, r.bottom);
        // Each cursorDownScroll from the region's bottom row scrolls one row, at most bottom + 1
        // times, stopping at the first error, which is returned.
        const std::size_t times = std::min<std::size_t>(count, r.bottom + 1u);
        for (std::size_t i = 0; i < times && result; ++i) result = s.cursorDownScroll();
    } else {
        // Otherwise SU is DL at the region's top-left corner.
        s.cursorAbsolute(r.left, r.top);
        deleteLines(count);
    }
    restorePinsAtPoints(s.pages(), fixups);
    // Cursor and pending wrap are restored after the image pins, so SU never moves the cursor.
    s.cursorAbsolute(x, y);
    s.cursor.pendingWrap = pendingWrap;
    return result;
}

void TerminalState::scrollDown(std::size_t count) {
    Screen& s = screen();
    const std::uint16_t x = s.cursor.x;
    const std::uint16_t y = s.cursor.y;
    const bool pendingWrap = s.cursor.pendingWrap;
    const auto moved =
        static_cast<std::int64_t>(std::min<std::size_t>(count, scrollRegion.bottom - scrollRegion.top + 1u));
    // SD is IL at the region's top-left corner, with placements always restricted. The cursor and
    // pending wrap are restored afterwards.
    auto fixups = placementFixups(moved, true);
    s.cursorAbsolute(scrollRegion.left, scrollRegion.top);
    insertLines(count);
    restorePinsAtPoints(s.pages(), fixups);
    s.cursorAbsolute(x, y);
    s.cursor.pendingWrap = pendingWrap;
}

std::expected<void, Error> TerminalState::decaln() {
    Screen& s = screen();
    const Style previous = s.cursor.style;
    // Only fg and bg carry over, and every other attribute resets.
    Style reduced;
    reduced.fg = previous.fg;
    reduced.bg = previous.bg;
    s.cursor.style = reduced;
    // If the reduced style cannot be stored, the old style is restored and the error returned
    // before the screen changes.
    if (auto updated = s.manualStyleUpdate(); !updated) {
        s.cursor.style = previous;
        (void)s.manualStyleUpdate();
        return updated;
    }
    scrollRegion = {0, static_cast<std::uint16_t>(rows - 1), 0, static_cast<std::uint16_t>(cols - 1)};
    modes.set(mode::origin, false);
    s.cursor.pendingWrap = false;
    s.cursorAbsolute(0, 0);
    // Protected cells are cleared too.
    s.clearRowRange(Point{PointTag::Active, 0, 0}, std::nullopt, false);
    for (std::uint16_t y = 0; y < rows; ++y) {
        // Moving onto the row carries the cursor's style into that row's page.
        s.cursorAbsolute(0, y);
        Page& page = s.cursorPage();
        Row& row = *s.cursor.pageRow;
        Cell* cells = page.cells(row);
        // Each cell takes the cursor's style id for this page and one reference in the page's
        // style set. Id 0 needs no reference.
        const std::uint16_t id = s.cursor.styleId;
        for (std::uint16_t x = 0; x < page.size.cols; ++x) {
            Cell cell = Cell::ofCodepoint('E');
            cell.setStyleId(id);
            cells[x] = cell;
            if (id != 0) page.styles.use(page.memory, id);
        }
        if (id != 0) row.set(Row::kStyled, true);
        row.set(Row::kDirty, true);
    }
    s.cursorAbsolute(0, 0);
    s.cursor.pendingWrap = false;
    return {};
}

}  // namespace vessa
