#pragma once

#include <cstddef>
#include <cstdint>

namespace vessa {

struct PageNode;
struct PinMove;

// A position in a page list: a node, a row in its page and a column. A tracked pin is moved
// along by every operation that moves or drops its row; the garbage flag says its row is gone.
struct Pin {
    PageNode* node = nullptr;
    std::uint16_t y = 0;
    std::uint16_t x = 0;
    bool garbage = false;

    bool operator==(const Pin& other) const {
        return node == other.node && y == other.y && x == other.x && garbage == other.garbage;
    }

    // n rows up or down across pages; the column is clamped only when the page changes.
    PinMove up(std::size_t n) const;
    PinMove down(std::size_t n) const;
    // Inclusive, in reading order.
    bool isBetween(const Pin& topLeft, const Pin& bottomRight) const;
    bool sameCellAs(const Pin& other) const { return node == other.node && y == other.y && x == other.x; }
    // Strictly earlier in reading order: an earlier node of the list, then an earlier row, then column.
    bool before(const Pin& other) const;
};

// The result of moving a pin: moved, or stopped at the end of the list with rows left over.
struct PinMove {
    bool overflow = false;
    Pin pin;
    std::size_t remaining = 0;
};

}  // namespace vessa
