/*
 * Clears the pending request and items, or forgets a half-received chunked command.
 */
#include "terminal/dnd_state.h"

namespace vessa {

void DndState::reset() {
    request.reset();
    items.clear();
    items.shrink_to_fit();
}

void DndState::abandonChunks() {
    saved = DndKeys{};
    continuing = false;
}

}  // namespace vessa
