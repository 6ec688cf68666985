/*
 * Selections over the page list: an untracked selection holds two plain pins, a tracked one holds
 * pins registered with the list that move with their cells, and the accessors read whichever pair
 * is live. order, topLeft, bottomRight and contains compare rows through absoluteRow, which walks
 * the list from its first node, and the corners are derived from order. adjust moves only the end
 * pin, scanning rows and cells for text where a move needs it.
 */
#include "screen/selection.h"

#include <algorithm>

#include "screen/page_list.h"

namespace vessa {
namespace {

bool cellHasText(const Pin& pin) { return pin.node->page().cell(pin.y, pin.x).hasText(); }

bool rowHasText(PageNode* node, std::uint16_t y) {
    Page& page = node->page();
    const Cell* cells = page.cells(page.row(y));
    for (std::uint16_t x = 0; x < page.size.cols; ++x) {
        if (cells[x].hasText()) return true;
    }
    return false;
}

std::uint16_t clampTo(const PageNode* node, std::uint16_t x) {
    return std::min<std::uint16_t>(x, static_cast<std::uint16_t>(node->header().size.cols - 1));
}

Pin withColumn(const Pin& row, std::uint16_t x) { return Pin{row.node, row.y, clampTo(row.node, x), row.garbage}; }

}  // namespace

// Sums the row counts of the nodes before the pin's node and adds the pin's row; nodes of 10 and 8
// rows and a pin at row 2 of the third node give 20.
std::uint64_t absoluteRow(const PageList& list, const Pin& pin) {
    std::uint64_t rows = 0;
    for (PageNode* node = list.first(); node != nullptr && node != pin.node; node = node->next) {
        rows += node->header().size.rows;
    }
    return rows + pin.y;
}

std::optional<Selection> Selection::tracked(PageList& list, Pin start, Pin end, bool rectangle) {
    Selection selection(start, end, rectangle);
    selection.trackedStart_ = list.trackPin(start);
    if (!selection.trackedStart_) return std::nullopt;
    // If the end cannot be tracked the start is released again, so a failed call leaves no tracked
    // pin behind.
    selection.trackedEnd_ = list.trackPin(end);
    if (!selection.trackedEnd_) {
        list.untrackPin(selection.trackedStart_);
        return std::nullopt;
    }
    return selection;
}

void Selection::untrack(PageList& list) {
    if (!trackedStart_) return;
    // The tracked pins' current positions are copied before release, so the selection keeps where
    // its ends moved to; clearing the pointers then makes start() and end() read the plain pins.
    start_ = *trackedStart_;
    end_ = *trackedEnd_;
    list.untrackPin(trackedStart_);
    list.untrackPin(trackedEnd_);
    trackedStart_ = trackedEnd_ = nullptr;
}

SelectionOrder Selection::order(const PageList& list) const {
    const std::uint64_t s = absoluteRow(list, start());
    const std::uint64_t e = absoluteRow(list, end());
    const std::uint16_t a = start().x;
    const std::uint16_t b = end().x;
    // A stream is Forward when start comes first in reading order, a one-cell selection included.
    // For a block, rows decide first and columns pick a mirrored kind: start (2,10) to end (5,3)
    // is MirroredForward, its start being the top-right corner.
    if (!rectangle) return s < e || (s == e && a <= b) ? SelectionOrder::Forward : SelectionOrder::Reverse;
    if (s < e) return b < a ? SelectionOrder::MirroredForward : SelectionOrder::Forward;
    if (s == e) return b < a ? SelectionOrder::Reverse : SelectionOrder::Forward;
    return a >= b ? SelectionOrder::Reverse : SelectionOrder::MirroredReverse;
}

Pin Selection::topLeft(const PageList& list) const {
    switch (order(list)) {
    case SelectionOrder::Forward: return start();
    case SelectionOrder::Reverse: return end();
    // Mirrored orders join one end's row with the other end's column, so (2,10) to (5,3) gives a
    // top-left of (2,3).
    case SelectionOrder::MirroredForward: return withColumn(start(), end().x);
    case SelectionOrder::MirroredReverse: return withColumn(end(), start().x);
    }
    return start();
}

Pin Selection::bottomRight(const PageList& list) const {
    switch (order(list)) {
    case SelectionOrder::Forward: return end();
    case SelectionOrder::Reverse: return start();
    case SelectionOrder::MirroredForward: return withColumn(end(), start().x);
    case SelectionOrder::MirroredReverse: return withColumn(start(), end().x);
    }
    return end();
}

bool Selection::contains(const PageList& list, const Pin& pin) const {
    const Pin tl = topLeft(list);
    const Pin br = bottomRight(list);
    const std::uint64_t t = absoluteRow(list, tl);
    const std::uint64_t b = absoluteRow(list, br);
    const std::uint64_t p = absoluteRow(list, pin);
    const std::uint16_t c = pin.x;
    if (rectangle) return t <= p && p <= b && tl.x <= c && c <= br.x;
    // A one-row stream spans tl.x to br.x; otherwise the first row runs from tl.x on, the last up
    // to br.x, and rows between are whole, so (1,5) to (3,2) holds (2,0) but not (1,4).
    if (t == b) return p == t && tl.x <= c && c <= br.x;
    if (p == t) return c >= tl.x;
    if (p == b) return c <= br.x;
    return p > t && p < b;
}

void Selection::adjust(const PageList& list, SelectionAdjustment adjustment) {
    // Only the end moves, the start staying as the anchor; for a tracked selection this writes the
    // tracked pin.
    Pin& moving = end();
    auto lastColumn = [](const Pin& pin) { return static_cast<std::uint16_t>(pin.node->header().size.cols - 1); };
    auto home = [&] { moving = *list.pin(Point{PointTag::Screen, 0, 0}); };
    // Scans rows backward from the screen's bottom-right cell and puts the end at the last column
    // of the last row with text; with no text anywhere the end stays.
    auto toEnd = [&] {
        const Pin last = *list.bottomRight(PointTag::Screen);
        PageIterator rows(Direction::Backward, last);
        while (auto chunk = rows.next()) {
            for (std::uint16_t y = chunk->end; y-- > chunk->start;) {
                if (rowHasText(chunk->node, y)) {
                    moving = Pin{chunk->node, y, static_cast<std::uint16_t>(chunk->node->header().size.cols - 1), false};
                    return;
                }
            }
        }
    };
    switch (adjustment) {
    case SelectionAdjustment::Left:
    case SelectionAdjustment::Right: {
        const bool forward = adjustment == SelectionAdjustment::Right;
        Pin cell = moving;
        // Steps cell by cell in reading order, crossing to column 0 of the next row or the last
        // column of the previous one, until a text cell; at either end of the list the end stays
        // where it was.
        for (;;) {
            // One cell on in reading order.
            const std::uint16_t cols = cell.node->header().size.cols;
            if (forward) {
                if (cell.x + 1 < cols) {
                    ++cell.x;
                } else {
                    const PinMove next = Pin{cell.node, cell.y, 0, false}.down(1);
                    if (next.overflow) break;
                    cell = next.pin;
                    cell.x = 0;
                }
            } else {
                if (cell.x > 0) {
                    --cell.x;
                } else {
                    const PinMove previous = Pin{cell.node, cell.y, 0, false}.up(1);
                    if (previous.overflow) break;
                    cell = previous.pin;
                    cell.x = lastColumn(cell);
                }
            }
            if (cellHasText(cell)) {
                moving = cell;
                break;
            }
        }
        break;
    }
    case SelectionAdjustment::Up: {
        const PinMove up = moving.up(1);
        // On the first row the end goes to column 0 instead.
        if (up.overflow) {
            moving.x = 0;
        } else {
            moving = up.pin;
        }
        break;
    }
    case SelectionAdjustment::Down: {
        Pin row = moving;
        bool found = false;
        // Rows without text are skipped; when none below has text the end goes to the last column
        // of its own row.
        for (;;) {
            const PinMove down = row.down(1);
            if (down.overflow) break;
            row = down.pin;
            if (rowHasText(row.node, row.y)) {
                found = true;
                break;
            }
        }
        if (found) {
            moving = row;
        } else {
            moving.x = lastColumn(moving);
        }
        break;
    }
    case SelectionAdjustment::Home: home(); break;
    case SelectionAdjustment::End: toEnd(); break;
    case SelectionAdjustment::PageUp: {
        // A page is list.rows() rows; PageUp's overflow falls back to Home and PageDown's to End.
        const PinMove up = moving.up(list.rows());
        if (up.overflow) {
            home();
        } else {
            moving = up.pin;
        }
        break;
    }
    case SelectionAdjustment::PageDown: {
        const PinMove down = moving.down(list.rows());
        if (down.overflow) {
            toEnd();
        } else {
            moving = down.pin;
        }
        break;
    }
    case SelectionAdjustment::BeginningOfLine: moving.x = 0; break;
    case SelectionAdjustment::EndOfLine: moving.x = lastColumn(moving); break;
    }
    moving.garbage = false;
}

}  // namespace vessa
