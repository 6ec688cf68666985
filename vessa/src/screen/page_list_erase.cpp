// Row erasure: rows leave the list entirely and the rows below move up.
#include <cstring>

#include "os/log.h"
#include "screen/page_list.h"

namespace vessa {
namespace {

constexpr LogScope kPageListEraseLog{"page_list"};

}  // namespace

void PageList::removeRows(PageNode* node, std::uint16_t start, std::uint16_t end) {
    // Rows moved: the page counts as new for idle compression.
    node->serial = nextSerial_++;
    Page& page = node->page();
    const std::uint16_t used = page.size.rows;
    const std::uint16_t count = end - start;
    for (std::uint16_t y = start; y + count < used; ++y) {
        std::swap(page.row(y), page.row(y + count));
        page.row(y).set(Row::kDirty, true);
    }
    for (std::uint16_t y = used - count; y < used; ++y) page.resetRow(y);
    page.size.rows = used - count;
    // Pins below the range move up by count, so 7 becomes 5 in the example above. Pins inside the
    // range go to column 0 of the row now at start, else to the next node's first row, else to
    // this page's last row (row 0 when it emptied).
    for (Pin* pin : trackedPins_) {
        if (pin->node != node || pin->y < start) continue;
        if (pin->y >= end) {
            pin->y -= count;
        } else if (start < page.size.rows) {
            *pin = Pin{node, start, 0, false};
        } else if (node->next != nullptr) {
            *pin = Pin{node->next, 0, 0, false};
        } else {
            *pin = Pin{node, static_cast<std::uint16_t>(page.size.rows == 0 ? 0 : page.size.rows - 1), 0, false};
        }
    }
}

void PageList::eraseRows(const Point& topLeftPoint, std::optional<Point> bottomRightPoint) {
    noteModified();
    const std::optional<Pin> from = pin(topLeftPoint);
    // Without a bottom-right point, the range runs to the last cell of the top-left point's space.
    // If either point falls outside the list, no rows change, though the modification count has
    // already moved.
    const std::optional<Pin> to = bottomRightPoint ? pin(*bottomRightPoint) : bottomRight(topLeftPoint.tag);
    if (!from || !to) return;

    std::uint64_t erased = 0;
    PageIterator chunks = PageIterator::toRow(Direction::Forward, *from, *to);
    while (auto chunk = chunks.next()) {
        PageNode* node = chunk->node;
        const std::uint16_t rows = node->header().size.rows;
        const bool wholePage = chunk->start == 0 && chunk->end == rows;
        // The sole remaining node is never unlinked: its block is zeroed and its page
        // reinitialised with the same capacity and columns but no rows. Its pins go to its first
        // cell, and since no node follows, the loop stops.
        if (wholePage && first_ == last_) {
            Page& page = node->pageDiscardingCompressed();
            std::memset(page.memory, 0, page.memoryLength);
            const PageCapacity capacity = page.capacity;
            const PageSize size = page.size;
            page = Page::init(page.memory, page.memoryLength, capacity);
            page.size = {size.cols, 0};
            for (Pin* pin : trackedPins_) {
                if (pin->node == node) *pin = Pin{node, 0, 0, false};
            }
            erased += rows;
            break;
        }
        if (wholePage) {
            // Pins on a destroyed page move to row 0 of the previous page, or of the next one when
            // it was first.
            PageNode* heir = node->prev != nullptr ? node->prev : node->next;
            for (Pin* pin : trackedPins_) {
                if (pin->node == node) *pin = Pin{heir, 0, 0, false};
            }
            unlink(node);
            destroyNode(node);
            erased += rows;
            continue;
        }
        // Part of a page: exactly the chunk's rows go, including a range that starts below
        // the page's first row, so rows above the range are never lost.
        removeRows(node, chunk->start, chunk->end);
        erased += chunk->end - chunk->start;
    }
    totalRows_ -= erased;

    // An erase in the active area grows back as many rows as it removed, so the area keeps its
    // height. If a grow fails, it is logged and the viewport is left untouched.
    if (topLeftPoint.tag == PointTag::Active) {
        for (std::uint64_t i = 0; i < erased; ++i) {
            if (auto grown = grow(); !grown) {
                kPageListEraseLog.error("failed to regrow active area after erase err={}", grown.error());
                return;
            }
        }
    }

    viewportPin_->garbage = false;
    // When the active area starts at the list's first row, Top and Active show the same rows, so
    // Top becomes Active.
    if (viewport_ == ViewportMode::Top && activeAreaStart() == std::pair<PageNode*, std::uint16_t>{first_, 0}) {
        viewport_ = ViewportMode::Active;
    }
    if (viewport_ == ViewportMode::Pin) {
        if (pinInActiveArea(*viewportPin_)) {
            setViewport(ViewportMode::Active);
        } else if (viewportPinRowOffset_) {
            // A kept row offset drops by the erased count: 10 with 3 rows erased becomes 7. An
            // offset smaller than the count falls back to Top.
            if (*viewportPinRowOffset_ < erased) {
                setViewport(ViewportMode::Top);
            } else {
                *viewportPinRowOffset_ -= erased;
            }
        }
    }
}

}  // namespace vessa
