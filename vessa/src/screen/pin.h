#pragma once

#include <cstdint>

namespace vessa {

struct PageNode;

// A position in a page list: a node, a row in its page and a column. A tracked pin is moved
// along by every operation that moves or drops its row; the garbage flag says its row is gone.
struct Pin {
    PageNode* node = nullptr;
    std::uint16_t y = 0;
    std::uint16_t x = 0;
    bool garbage = false;

    bool operator==(const Pin& other) const { return node == other.node && y == other.y && x == other.x; }
};

}  // namespace vessa
