/*
 * Runs the terminal screen on a PageList: a cursor tracked as a Pin, plus row and cell pointers
 * cached from it, and scrolling done by moving rows through page memory. The cursor's style and
 * hyperlink ids count as references in the cursor's own page. For that reason any move to another
 * page goes through cursorChangePin, which hands the references back and takes them again on the
 * new page. Scroll operations rotate rows inside a page and copy the row at each page boundary
 * into the neighbouring page. They also move the other tracked pins by hand, skipping the cursor
 * pin, which each caller places itself before calling refreshCursorReferences.
 */
#include "screen/screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "os/log.h"

namespace vessa {
namespace {

constexpr LogScope kScreenLog{"screen"};

}  // namespace

std::expected<std::unique_ptr<Screen>, Error> Screen::init(PageMemory& memory, const ScreenOptions& options) {
    auto pages = PageList::create(memory, {options.cols, options.rows, options.maxScrollbackBytes,
                                           options.maxScrollbackLines, options.pageCapacity});
    if (!pages) return std::unexpected(pages.error());
    std::unique_ptr<Screen> screen(new (std::nothrow) Screen(std::move(*pages)));
    if (!screen) return std::unexpected(Error::OutOfMemory);
    // An unset byte limit does not equal an optional holding 0, so only an explicit zero turns
    // scrollback off.
    screen->noScrollback = options.maxScrollbackBytes == std::optional<std::uint64_t>(0);
    PageList& list = *screen->pages_;
    // The cursor pin is tracked, so page list operations that move or drop rows carry it along.
    screen->cursor.pagePin = list.trackPin(Pin{list.first(), 0, 0, false});
    if (!screen->cursor.pagePin) return std::unexpected(Error::OutOfMemory);
    screen->images.init(memory, options.mediumOptions);
    screen->images.setLimit(list, options.imageStorageLimit);
    screen->refreshCursorReferences();
    return screen;
}

Screen::~Screen() {
    // Images are released while the page list still exists, and the cursor's link record goes
    // before the pages it refers to.
    images.deinit(*pages_);
    cursor.hyperlink.reset();
    pages_.reset();
}

void Screen::refreshCursorReferences() {
    // pageRow and pageCell point straight into page memory, so this must run after every change of
    // the cursor pin or of the page it sits in.
    Page& page = cursor.pagePin->node->page();
    cursor.pageRow = &page.row(cursor.pagePin->y);
    cursor.pageCell = &page.cells(*cursor.pageRow)[cursor.pagePin->x];
}

void Screen::markDirty(const Pin& pin) {
    // A pin with no node, or a row past its page's row count, is ignored instead of indexing out
    // of range.
    if (pin.node != nullptr && pin.y < pin.node->header().size.rows) {
        pin.node->page().row(pin.y).set(Row::kDirty, true);
    }
}

Cell Screen::blankCell() const {
    // Only the background of the cursor's style carries into blank cells; with no style (id 0) a
    // blank is the default cell.
    if (cursor.styleId == 0) return Cell{};
    switch (cursor.style.bg.tag) {
    case StyleColor::Tag::None: return Cell{};
    case StyleColor::Tag::Palette: return Cell::ofBgPalette(static_cast<std::uint8_t>(cursor.style.bg.payload));
    case StyleColor::Tag::Rgb: return Cell::ofBgRgb(cursor.style.bg.payload);
    }
    return Cell{};
}

void Screen::fillBackground(Row& row, Page& page) {
    const Cell blank = blankCell();
    // A zero word means the blank has nothing to paint, so the row is left as it is.
    if (blank.word == 0) return;
    Cell* cells = page.cells(row);
    for (std::uint16_t x = 0; x < page.size.cols; ++x) cells[x] = blank;
}

void Screen::cursorChangePin(const Pin& pin) {
    std::optional<Style> kept;
    const bool hadLink = cursor.hyperlink != nullptr;
    // A garbage pin's row is gone, so its old page's counts are not touched.
    if (!cursor.pagePin->garbage) {
        Page& old = cursor.pagePin->node->page();
        if (cursor.styleId != 0) old.styles.release(old.memory, cursor.styleId);
        if (cursor.hyperlinkId != 0) old.hyperlinkSet.release(old.memory, cursor.hyperlinkId);
    }
    // The style is copied out before the id is cleared, because the id is only valid in the old
    // page.
    if (cursor.styleId != 0) kept = cursor.style;
    cursor.style = Style{};
    cursor.styleId = 0;
    cursor.hyperlinkId = 0;
    *cursor.pagePin = pin;
    cursor.pagePin->garbage = false;
    refreshCursorReferences();
    if (kept) {
        cursor.style = *kept;
        // manualStyleUpdate brings the kept style back into effect on the new page; if that fails,
        // the cursor falls back to the default style.
        if (auto updated = manualStyleUpdate(); !updated) {
            kScreenLog.error("failed to update style on cursor change err={}", updated.error());
            cursor.style = Style{};
            cursor.styleId = 0;
        }
    }
    if (hadLink) {
        // The record is moved out of the cursor so that startHyperlink begins the link again on
        // the new page.
        std::unique_ptr<CursorHyperlink> record = std::move(cursor.hyperlink);
        // An implicit id does not follow: the link continues under the next number.
        std::optional<std::string_view> explicitId;
        if (record->kind == Hyperlink::Kind::Explicit) explicitId = record->explicitId;
        if (auto started = startHyperlink(record->uri, explicitId); !started) {
            kScreenLog.error("failed to update hyperlink on cursor change err={}", started.error());
        }
    }
}

void Screen::cursorAbsolute(std::uint16_t x, std::uint16_t y) {
    const Pin old = *cursor.pagePin;
    // Moves relative to the current row. Example: cursor.y = 5 and y = 2 give delta -3, so up(3).
    const std::int64_t delta = std::int64_t{y} - cursor.y;
    // An overflowing move is not reported: the pin stops at the first or last row of the list.
    Pin target = delta >= 0 ? old.down(static_cast<std::size_t>(delta)).pin : old.up(static_cast<std::size_t>(-delta)).pin;
    target.x = x;
    cursor.x = x;
    cursor.y = y;
    if (!target.sameCellAs(old)) {
        markDirty(old);
        markDirty(target);
    }
    // Only a change of page needs the style and link references moved.
    if (target.node != old.node) {
        cursorChangePin(target);
    } else {
        *cursor.pagePin = target;
    }
    refreshCursorReferences();
}

void Screen::cursorHorizontalAbsolute(std::uint16_t x) {
    cursor.pagePin->x = x;
    cursor.x = x;
    // The row is unchanged, so only the cell pointer is recomputed.
    cursor.pageCell = &cursor.pagePin->node->page().cells(*cursor.pageRow)[x];
}

void Screen::rotateDown(PageNode* node, std::uint16_t first, std::uint16_t last) {
    // A range of one row or less has nothing to rotate.
    if (first >= last) return;
    Page& page = node->page();
    const Row bottom = page.row(last);
    // Example: first = 2, last = 5 moves rows 2..4 to 3..5 and puts old row 5 at row 2.
    std::memmove(static_cast<void*>(&page.row(first + 1)), &page.row(first), static_cast<std::size_t>(last - first) * sizeof(Row));
    page.row(first) = bottom;
    for (std::uint16_t y = first; y <= last; ++y) page.row(y).set(Row::kDirty, true);
    for (Pin* pin : pages_->trackedPins()) {
        // The cursor pin is skipped because callers place it themselves afterwards.
        if (pin == cursor.pagePin || pin->node != node || pin->y < first || pin->y > last) continue;
        if (pin->y < last) {
            ++pin->y;
        } else if (node->next != nullptr) {
            // The bottom row's content continues as the next page's first row.
            *pin = Pin{node->next, 0, clampColumn(node->next, pin->x), pin->garbage};
        } else {
            // With no next page, the pin follows its row to the top of the range.
            pin->y = first;
        }
    }
    page.dirty = true;
}

void Screen::rotateUp(PageNode* node, std::uint16_t first, std::uint16_t last) {
    if (first >= last) return;
    Page& page = node->page();
    const Row top = page.row(first);
    // Example: first = 2, last = 5 moves rows 3..5 to 2..4 and puts old row 2 at row 5.
    std::memmove(static_cast<void*>(&page.row(first)), &page.row(first + 1), static_cast<std::size_t>(last - first) * sizeof(Row));
    page.row(last) = top;
    for (std::uint16_t y = first; y <= last; ++y) page.row(y).set(Row::kDirty, true);
    for (Pin* pin : pages_->trackedPins()) {
        // Pins on the first row are not moved here; callers move them before rotating, or leave
        // them on the row that takes its place.
        if (pin == cursor.pagePin || pin->node != node || pin->y <= first || pin->y > last) continue;
        --pin->y;
    }
    page.dirty = true;
}

void Screen::clearCells(Page& page, Row& row, std::uint16_t first, std::uint16_t count) {
    if (count == 0) return;
    // The last argument says whether the range covers the whole row.
    page.clearCells(row, first, first + count, first == 0 && count == page.size.cols);
    const Cell blank = blankCell();
    if (blank.word == 0) return;
    Cell* cells = page.cells(row);
    for (std::uint16_t x = first; x < first + count; ++x) cells[x] = blank;
}

PageNode* Screen::cloneRowFromPage(PageNode* destination, std::uint16_t destinationRow, Page& source,
                                   std::uint16_t sourceRow, std::uint16_t first, std::uint16_t end) {
    // The first failure grows capacity without rebuilt set; later failures pass rebuilt = true.
    for (bool rebuilt = false;; rebuilt = true) {
        Page& page = destination->page();
        auto cloned = page.cloneRowFrom(source, destinationRow, sourceRow, first, end);
        if (cloned) return destination;
        // Growing may give a different node for the page, so the loop retries with the node it
        // returns.
        auto grown = increaseCapacity(destination, capacityDimensionFor(cloned.error(), rebuilt));
        if (!grown) {
            // A program's output must not stop the process: keep each cell's text and drop the
            // styles, links and graphemes that do not fit.
            kScreenLog.warning("increaseCapacity failed copying a row, dropping cell extras err={}", grown.error());
            // Cells are copied only up to the narrower of the two pages and end.
            const std::uint16_t limit = std::min({end, page.size.cols, source.size.cols});
            Row& row = page.row(destinationRow);
            page.clearCells(row, first, limit, first == 0 && limit == page.size.cols);
            const Cell* from = source.cells(source.row(sourceRow));
            Cell* to = page.cells(row);
            for (std::uint16_t x = first; x < limit; ++x) (void)page.cloneCellFrom(source, from[x], row, to[x]);
            return destination;
        }
        // The caller gets the possibly replaced node back and must use it instead of the one it
        // passed.
        destination = *grown;
    }
}

std::expected<void, Error> Screen::cursorDownScroll() {
    cursor.pageRow->set(Row::kDirty, true);
    PageList& list = *pages_;

    // The cursor is above the active area's last row, as at the bottom of a scroll region that
    // starts at the top.
    if (cursor.y + 1 < list.rows()) {
        // The bottom of a scroll region that starts at the top: rows above scroll into history,
        // rows below stay where they are on screen.
        auto grown = list.grow();
        if (!grown) return std::unexpected(grown.error());
        PageNode* node = cursor.pagePin->node;
        // grow returned no new node and the cursor is on the last page, so the shift stays inside
        // that page.
        if (*grown == nullptr && node == list.last()) {
            const auto newY = static_cast<std::uint16_t>(cursor.pagePin->y + 1);
            markDirty(*cursor.pagePin);
            list.renewSerial(node);
            // The grown bottom row rotates up to the row under the cursor, and the rows from there
            // down shift one row lower.
            rotateDown(node, newY, static_cast<std::uint16_t>(node->header().size.rows - 1));
            cursor.pagePin->y = newY;
        } else {
            // A new page was added, or the cursor's page is not the last, so the shift runs across
            // pages.
            cursorDownInsertRow(*grown);
        }
        refreshCursorReferences();
        fillBackground(*cursor.pageRow, cursorPage());
        return {};
    }

    images.dirty = true;
    // At the bottom with scrollback: the list grows by a row, and the cursor moves to the last row
    // of the last page.
    if (!noScrollback) {
        PageNode* oldNode = cursor.pagePin->node;
        const Pin oldPin = *cursor.pagePin;
        auto grown = list.grow();
        if (!grown) return std::unexpected(grown.error());
        PageNode* last = list.last();
        const Pin target{last, static_cast<std::uint16_t>(last->header().size.rows - 1), clampColumn(last, cursor.x), false};
        // The old row is marked only if the cursor pin is still on that node after grow.
        if (cursor.pagePin->node == oldNode) markDirty(oldPin);
        markDirty(target);
        if (target.node != cursor.pagePin->node) {
            cursorChangePin(target);
        } else {
            *cursor.pagePin = target;
        }
        refreshCursorReferences();
        cursor.pageRow->set(Row::kDirty, true);
        // Only a styled background needs the new row painted.
        if (blankCell().word != 0) clearCells(cursorPage(), *cursor.pageRow, 0, cursorPage().size.cols);
        return {};
    }

    // A one-row screen has nothing to scroll: the single row is just cleared.
    if (list.rows() == 1) {
        clearCells(cursorPage(), *cursor.pageRow, 0, cursorPage().size.cols);
        cursor.pageRow->set(Row::kDirty, true);
        return {};
    }

    // No scrollback: the active area's first row is recycled as its last, inside the pages.
    list.noteModified();
    // No scrollback: the active area's first row turns into the bottom row. First it is rotated to
    // the end of its own page.
    auto [firstNode, firstRow] = list.activeAreaStart();
    list.renewSerial(firstNode);
    rotateUp(firstNode, firstRow, static_cast<std::uint16_t>(firstNode->header().size.rows - 1));
    Pin* viewportPin = list.viewportPin();
    viewportPin->garbage = false;
    // Each row moves up one, so a viewport pinned in history shifts by one row or falls back to
    // the top or active view.
    if (list.viewport() == ViewportMode::Top && list.activeAreaStart() == std::pair{list.first(), std::uint16_t{0}}) {
        list.setViewport(ViewportMode::Active);
    } else if (list.viewport() == ViewportMode::Pin) {
        if (list.pinInActiveArea(*viewportPin)) {
            list.setViewport(ViewportMode::Active);
        } else if (auto offset = list.viewportPinRowOffset()) {
            if (*offset <= 1) {
                list.setViewport(ViewportMode::Top);
            } else {
                list.setViewport(ViewportMode::Pin, *offset - 1);
            }
        }
    }
    // Each later page gives its first row to the previous page's last row, then rotates its
    // remaining rows up, so the recycled row ends up as the bottom row of the last page.
    for (PageNode* node = firstNode->next; node != nullptr; node = node->next) {
        PageNode* previous = node->prev;
        previous = cloneRowFromPage(previous, static_cast<std::uint16_t>(previous->header().size.rows - 1),
                                    node->page(), 0, 0, previous->header().size.cols);
        list.renewSerial(node);
        // Pins on the row that was copied out follow it to the previous page's last row.
        for (Pin* pin : list.trackedPins()) {
            if (pin != cursor.pagePin && pin->node == node && pin->y == 0) {
                *pin = Pin{previous, static_cast<std::uint16_t>(previous->header().size.rows - 1),
                           clampColumn(previous, pin->x), pin->garbage};
            }
        }
        rotateUp(node, 0, static_cast<std::uint16_t>(node->header().size.rows - 1));
    }
    PageNode* last = list.last();
    const auto lastRow = static_cast<std::uint16_t>(last->header().size.rows - 1);
    Page& lastPage = last->page();
    // The recycled row is cleared of everything, and its managed-memory and placeholder flags are
    // dropped.
    lastPage.clearCells(lastPage.row(lastRow), 0, lastPage.size.cols, true);
    lastPage.row(lastRow).set(Row::kManagedMemory | Row::kKittyPlaceholder, false);
    *cursor.pagePin = Pin{last, lastRow, clampColumn(last, cursor.x), false};
    refreshCursorReferences();
    fillBackground(*cursor.pageRow, cursorPage());
    return {};
}

void Screen::cursorDownInsertRow(PageNode* newPage) {
    PageList& list = *pages_;
    const Pin old = *cursor.pagePin;
    // The cursor first moves down one row; later pages then shift, so that a blank row is inserted
    // at the cursor.
    const Pin target = old.down(1).pin;
    markDirty(old);
    markDirty(target);
    if (target.node != old.node) {
        cursorChangePin(target);
    } else {
        *cursor.pagePin = target;
    }
    PageNode* cursorNode = cursor.pagePin->node;
    // From the last page back to the cursor's page, each page rotates down and takes the previous
    // page's last row as its new first row.
    for (PageNode* node = list.last(); node != cursorNode; node = node->prev) {
        // A page just added by grow gets no new serial.
        if (node != list.last() || newPage == nullptr) list.renewSerial(node);
        rotateDown(node, 0, static_cast<std::uint16_t>(node->header().size.rows - 1));
        PageNode* previous = node->prev;
        cloneRowFromPage(node, 0, previous->page(), static_cast<std::uint16_t>(previous->header().size.rows - 1), 0,
                         node->header().size.cols);
    }
    list.renewSerial(cursorNode);
    // Inside the cursor's page, rows from the cursor down shift one lower, and the recycled bottom
    // row becomes the cleared cursor row.
    rotateDown(cursorNode, cursor.pagePin->y, static_cast<std::uint16_t>(cursorNode->header().size.rows - 1));
    Page& page = cursorNode->page();
    clearCells(page, page.row(cursor.pagePin->y), 0, page.size.cols);
    page.row(cursor.pagePin->y).set(Row::kWrap | Row::kWrapContinuation, false);
    refreshCursorReferences();
}

void Screen::cursorScrollRegionUp(std::uint16_t n) {
    PageList& list = *pages_;
    Pin& pin = *cursor.pagePin;
    // The region's top row is in the cursor's page. Example: y = 7, n = 3 clears row 4, moves rows
    // 5..7 to 4..6 and puts the cleared row at 7.
    if (n <= pin.y) {
        PageNode* node = pin.node;
        Page& page = node->page();
        const auto top = static_cast<std::uint16_t>(pin.y - n);
        Row& topRow = page.row(top);
        // Without managed memory or a styled background, zeroing the cells is enough.
        if (!topRow.managedMemory() && blankCell().word == 0) {
            std::memset(static_cast<void*>(page.cells(topRow)), 0, std::size_t{page.size.cols} * sizeof(Cell));
        } else {
            clearCells(page, topRow, 0, page.size.cols);
        }
        topRow.set(Row::kWrap | Row::kWrapContinuation, false);
        // Worked out before rotating, while the viewport pin still holds its old row.
        const bool viewportInRegion = list.viewport() == ViewportMode::Pin && list.viewportPin()->node == node &&
                                      list.viewportPin()->y > top && list.viewportPin()->y <= pin.y &&
                                      list.viewportPin()->y != 0;
        for (Pin* other : list.trackedPins()) {
            if (other == cursor.pagePin || other->node != node || other->y != top) continue;
            // Pins on the cleared row go to the row above it, or to column 0 when that row is 0.
            if (top > 0) {
                --other->y;
            } else {
                other->x = 0;
            }
        }
        list.renewSerial(node);
        rotateUp(node, top, pin.y);
        if (viewportInRegion) {
            if (auto offset = list.viewportPinRowOffset(); offset && *offset > 0) {
                list.setViewport(ViewportMode::Pin, *offset - 1);
            }
        }
        refreshCursorReferences();
        return;
    }

    // The region starts on an earlier page; if no page holds that active row, nothing changes.
    const std::optional<Pin> topPin = list.pin(Point{PointTag::Active, 0, static_cast<std::uint32_t>(cursor.y - n)});
    if (!topPin) return;
    list.noteModified();
    PageNode* cursorNode = pin.node;
    const std::uint16_t cursorRow = pin.y;
    for (Pin* other : list.trackedPins()) {
        if (other == cursor.pagePin || other->node != topPin->node || other->y != topPin->y) continue;
        if (topPin->y > 0) {
            --other->y;
        } else {
            other->x = 0;
        }
    }
    list.renewSerial(topPin->node);
    rotateUp(topPin->node, topPin->y, static_cast<std::uint16_t>(topPin->node->header().size.rows - 1));
    for (PageNode* node = topPin->node->next; node != nullptr; node = node->next) {
        PageNode* previous = node->prev;
        previous = cloneRowFromPage(previous, static_cast<std::uint16_t>(previous->header().size.rows - 1),
                                    node->page(), 0, 0, previous->header().size.cols);
        list.renewSerial(node);
        for (Pin* other : list.trackedPins()) {
            if (other != cursor.pagePin && other->node == node && other->y == 0) {
                *other = Pin{previous, static_cast<std::uint16_t>(previous->header().size.rows - 1),
                             clampColumn(previous, other->x), other->garbage};
            }
        }
        const bool last = node == cursorNode;
        // The cursor's page rotates only down to the cursor row, leaving the rows below it in
        // place.
        rotateUp(node, 0, last ? cursorRow : static_cast<std::uint16_t>(node->header().size.rows - 1));
        if (last) break;
    }
    *cursor.pagePin = Pin{cursorNode, cursorRow, cursor.x, false};
    refreshCursorReferences();
    Page& page = cursorPage();
    clearCells(page, *cursor.pageRow, 0, page.size.cols);
    cursor.pageRow->set(Row::kWrap | Row::kWrapContinuation, false);
}

void Screen::cursorReload() {
    PageList& list = *pages_;
    // The cursor's row left the active area, or its row is gone.
    if (!list.pinInActiveArea(*cursor.pagePin) || cursor.pagePin->garbage) {
        // The cursor's row left the active area, maybe onto another page: its style and link
        // references move with it (left behind, they would count on a page that no longer holds
        // the cursor, and be given back to one that never had them).
        cursorChangePin(list.topLeft(PointTag::Active));
        cursor.x = 0;
        cursor.y = 0;
        return;
    }
    // cursor.y is recomputed from the pin, which page list operations may have moved.
    const auto point = list.pointFromPin(PointTag::Active, *cursor.pagePin);
    cursor.y = static_cast<std::uint16_t>(point ? point->y : 0);
    cursor.x = cursor.pagePin->x;
    refreshCursorReferences();
    // The page may have changed, so the style is brought back into effect there.
    if (cursor.styleId != 0) {
        if (auto updated = manualStyleUpdate(); !updated) {
            kScreenLog.error("failed to update style on cursor reload err={}", updated.error());
            cursor.style = Style{};
            cursor.styleId = 0;
        }
    }
}

void Screen::scrollViewport(const ScreenScroll& request) {
    // Any viewport scroll makes the image placements out of date.
    images.dirty = true;
    switch (request.tag) {
    case ScreenScroll::Tag::ToTop: pages_->scroll(ViewportScroll::toTop()); break;
    case ScreenScroll::Tag::ToActive: pages_->scroll(ViewportScroll::toActive()); break;
    case ScreenScroll::Tag::ByRows: pages_->scroll(ViewportScroll::byRows(request.value)); break;
    case ScreenScroll::Tag::ToRow: pages_->scroll(ViewportScroll::toRow(static_cast<std::uint64_t>(request.value))); break;
    }
}

}  // namespace vessa
