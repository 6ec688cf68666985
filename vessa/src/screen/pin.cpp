/*
 * Moves pins by whole rows across the doubly linked list of pages and compares them in reading
 * order. up and down first try to stay in the pin's own page, then walk prev or next links,
 * spending each page's row count. When the list ends, they return the end row with overflow set
 * and the rows left over. isBetween and before settle pins on different pages by walking forward
 * through next links from one node until the other is met.
 */
#include "screen/pin.h"

#include <algorithm>

#include "screen/page_list.h"

namespace vessa {
PinMove Pin::up(std::size_t n) const {
    // Staying in the same page keeps the column as it is; only a page change clamps it.
    if (n <= y) return {false, Pin{node, static_cast<std::uint16_t>(y - n), x, false}, 0};
    n -= y;
    PageNode* current = node;
    while (current->prev != nullptr) {
        current = current->prev;
        const std::uint16_t rows = current->header().size.rows;
        // Example: y = 2, n = 5 spends 2 rows to reach row 0, leaving 3; a previous page of 10
        // rows gives row 10 - 3 = 7.
        if (rows >= n) return {false, Pin{current, static_cast<std::uint16_t>(rows - n), clampColumn(current, x), false}, 0};
        n -= rows;
    }
    return {true, Pin{current, 0, clampColumn(current, x), false}, n};
}

PinMove Pin::down(std::size_t n) const {
    // Rows below the pin in its own page; y = 8 of 10 rows gives 1.
    const std::size_t below = node->header().size.rows - std::size_t{y} - 1;
    if (n <= below) return {false, Pin{node, static_cast<std::uint16_t>(y + n), x, false}, 0};
    n -= below;
    PageNode* current = node;
    while (current->next != nullptr) {
        current = current->next;
        const std::uint16_t rows = current->header().size.rows;
        // Example: from y = 8 of 10 rows with n = 4, one row reaches row 9 and 3 remain, so the
        // next page gives row 3 - 1 = 2.
        if (n <= rows) return {false, Pin{current, static_cast<std::uint16_t>(n - 1), clampColumn(current, x), false}, 0};
        n -= rows;
    }
    // A page with no rows would make rows - 1 wrap, so it falls back to row 0.
    const std::uint16_t lastRow = current->header().size.rows == 0 ? 0 : current->header().size.rows - 1;
    return {true, Pin{current, lastRow, clampColumn(current, x), false}, n};
}

bool Pin::isBetween(const Pin& topLeft, const Pin& bottomRight) const {
    if (node == topLeft.node) {
        if (y < topLeft.y) return false;
        if (y == topLeft.y && x < topLeft.x) return false;
    }
    if (node == bottomRight.node) {
        if (y > bottomRight.y) return false;
        if (y == bottomRight.y && x > bottomRight.x) return false;
        return true;
    }
    // On topLeft's page but not on bottomRight's, having passed the start check is enough.
    if (node == topLeft.node) return true;
    if (topLeft.node == bottomRight.node) return false;
    // Expects topLeft's page to come no later than bottomRight's: meeting bottomRight's page
    // before the pin's own page means the pin lies after the range.
    for (PageNode* current = topLeft.node->next; current != nullptr; current = current->next) {
        if (current == bottomRight.node) return false;
        if (current == node) return true;
    }
    return false;
}

bool Pin::before(const Pin& other) const {
    if (node == other.node) return y < other.y || (y == other.y && x < other.x);
    // Walks only forward, so another pin on an earlier page yields false.
    for (const PageNode* current = node->next; current != nullptr; current = current->next) {
        if (current == other.node) return true;
    }
    return false;
}

}  // namespace vessa
