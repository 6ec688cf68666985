/*
 * Turns an erase-line mode into its name as text.
 */
#include "terminal/operations.h"

#include <fmt/format.h>

namespace vessa {

std::string formatEraseLineMode(EraseLineMode mode) {
    switch (mode) {
        case EraseLineMode::Right:
            return "right";
        case EraseLineMode::Left:
            return "left";
        case EraseLineMode::Complete:
            return "complete";
        case EraseLineMode::RightUnlessPendingWrap:
            return "right_unless_pending_wrap";
    }
    // Reached for values outside the four named ones, which a control sequence may carry. For
    // example, 3 gives "@enumFromInt(3)".
    return fmt::format("@enumFromInt({})", static_cast<unsigned>(mode));
}

}  // namespace vessa
