#pragma once
// The display of a graphics command: the placement of a stored image at the cursor, on another
// placement or nowhere (virtual), and the cursor moved past it.

#include "protocols/graphics_command.h"
#include "protocols/graphics_response.h"
#include "terminal/terminal_state.h"

namespace vessa {

// Places an image on the active screen for a display or transmit-and-display command (any
// other command is refused as naming no image). The storage is unchanged by every refusal,
// apart from placements whose rows were pruned, which any display removes.
GraphicsResponse placeImage(TerminalState& terminal, const GraphicsCommand& command);

}  // namespace vessa
