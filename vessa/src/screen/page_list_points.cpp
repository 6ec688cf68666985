// Points, pins and iterators of a page list: conversions between the four coordinate spaces
// and pins, the bounds of each space, and the iterator factories.
#include <limits>

#include "screen/page_list.h"

namespace vessa {

std::pair<PageNode*, std::uint16_t> PageList::topLeftRow(PointTag tag) const {
    // Screen and History both begin at the list's first row; Active begins where the active area
    // does, and Viewport follows the viewport mode.
    switch (tag) {
    case PointTag::Active: return activeAreaStart();
    case PointTag::Viewport:
        switch (viewport_) {
        case ViewportMode::Active: return activeAreaStart();
        case ViewportMode::Top: return {first_, 0};
        case ViewportMode::Pin: return {viewportPin_->node, viewportPin_->y};
        }
        break;
    case PointTag::Screen:
    case PointTag::History: return {first_, 0};
    }
    return {first_, 0};
}

// Walks forward from the start row of the point's space, node by node. A point past the last row,
// or beyond the list's or the found page's columns, gives none.
std::optional<Pin> PageList::pin(const Point& point) const {
    if (point.x >= cols_) return std::nullopt;
    auto [node, y0] = topLeftRow(point.tag);
    std::uint64_t y = point.y;
    const std::uint64_t restOfFirst = std::uint64_t{node->header().size.rows} - y0;
    std::uint16_t row;
    if (y < restOfFirst) {
        row = static_cast<std::uint16_t>(y0 + y);
    } else {
        // n is a 1-based row index into the nodes after the start one. Example: starting at row 7
        // of a 10-row page gives restOfFirst 3, so y 5 gives n 3, which is row 2 of the next page
        // if that page holds 3 rows. When restOfFirst is 0, the unsigned wrap still yields n = y +
        // 1.
        std::uint64_t n = y - (restOfFirst - 1);
        node = node->next;
        for (;;) {
            if (node == nullptr) return std::nullopt;
            if (n <= node->header().size.rows) break;
            n -= node->header().size.rows;
            node = node->next;
        }
        row = static_cast<std::uint16_t>(n - 1);
    }
    // A page may hold fewer columns than the list, so x is checked against the found page too.
    if (point.x >= node->header().size.cols) return std::nullopt;
    return Pin{node, row, point.x, false};
}

// Inverts pin() by summing row counts from the space's start. A pin above that start, on a node
// not after it, or beyond a 32-bit row gives none.
std::optional<Point> PageList::pointFromPin(PointTag tag, const Pin& pin) const {
    auto [node, y0] = topLeftRow(tag);
    std::uint64_t y = 0;
    if (pin.node == node) {
        if (pin.y < y0) return std::nullopt;
        y = pin.y - y0;
    } else {
        y = std::uint64_t{node->header().size.rows} - y0;
        bool found = false;
        for (PageNode* current = node->next; current != nullptr; current = current->next) {
            if (current == pin.node) {
                y += pin.y;
                found = true;
                break;
            }
            y += current->header().size.rows;
        }
        if (!found) return std::nullopt;
    }
    if (y > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return Point{tag, pin.x, static_cast<std::uint32_t>(y)};
}

Pin PageList::topLeft(PointTag tag) const {
    // The viewport pin is copied with its garbage mark cleared and its column kept.
    if (tag == PointTag::Viewport && viewport_ == ViewportMode::Pin) {
        Pin copy = *viewportPin_;
        copy.garbage = false;
        return copy;
    }
    auto [node, y] = topLeftRow(tag);
    return Pin{node, y, 0, false};
}

std::optional<Pin> PageList::bottomRight(PointTag tag) const {
    auto lastCell = [](PageNode* node, std::uint16_t y) {
        return Pin{node, y, static_cast<std::uint16_t>(node->header().size.cols - 1), false};
    };
    switch (tag) {
    case PointTag::Active:
    case PointTag::Screen:
        return lastCell(last_, static_cast<std::uint16_t>(last_->header().size.rows - 1));
    case PointTag::Viewport: {
        // The viewport's last row is rows_ - 1 rows below its top.
        const PinMove moved = topLeft(PointTag::Viewport).down(rows_ - 1u);
        return lastCell(moved.pin.node, moved.pin.y);
    }
    case PointTag::History: {
        auto [node, y] = activeAreaStart();
        // History ends on the row just above the active area, and is empty when the active area
        // starts at the list's first row.
        if (node == first_ && y == 0) return std::nullopt;
        const PinMove moved = Pin{node, y, 0, false}.up(1);
        return lastCell(moved.pin.node, moved.pin.y);
    }
    }
    return std::nullopt;
}

PageIterator PageList::pageIterator(Direction direction, const Pin& topLeftPin,
                                    const std::optional<Pin>& bottomRightPin) const {
    if (direction == Direction::Forward) {
        if (!bottomRightPin) return PageIterator(direction, topLeftPin);
        return PageIterator::toRow(direction, topLeftPin, *bottomRightPin);
    }
    // Backward iteration runs from the bottom-right pin, or from the screen's last cell when none
    // is given, up to the top-left pin. The Screen case always returns a cell, so the dereference
    // holds.
    const Pin start = bottomRightPin ? *bottomRightPin : *bottomRight(PointTag::Screen);
    return PageIterator::toRow(direction, start, topLeftPin);
}

CellIterator PageList::cellIterator(Direction direction) const {
    // Forward cell iteration starts at the list's first cell; backward starts at the screen's last
    // cell.
    if (direction == Direction::Forward) {
        const Pin start{first_, 0, 0, false};
        return CellIterator(PageIterator(direction, start), direction, start);
    }
    const Pin end = *bottomRight(PointTag::Screen);
    return CellIterator(PageIterator(direction, end), direction, end);
}

PromptIterator PageList::promptIterator(Direction direction, const Pin& start, std::optional<Pin> limit) const {
    return PromptIterator(direction, start, limit);
}

}  // namespace vessa
