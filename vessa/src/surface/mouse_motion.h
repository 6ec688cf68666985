#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "config/word_characters.h"
#include "screen/pin.h"
#include "screen/selection.h"

namespace vessa {

// The link under the pointer: a configured pattern's match, or the one cell of an OSC 8 hyperlink.
struct LinkUnderPointer {
    enum class Action : std::uint8_t { open = 0, open_hyperlink = 1 };
    Action action = Action::open;
    Selection selection;
};

// What a drag extends the selection to: the pointer's cell and position and the geometry around them.
struct DragInput {
    Pin pin;
    double x = 0.0;  // surface pixels
    double y = 0.0;
    std::span<const std::uint32_t> wordBoundary;
    std::uint32_t columns = 1;
    std::uint32_t cellWidth = 1;
    std::uint32_t paddingLeft = 0;
    std::uint32_t screenHeight = 0;
    bool rectangle = false;
};

// `selection-word-chars` as the code points word selection compares cells with.
std::vector<std::uint32_t> wordBoundary(const WordCharacters& characters);

}  // namespace vessa
