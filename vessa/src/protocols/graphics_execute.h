#pragma once
// Running graphics commands: transmissions (whole or in chunks), queries, animation control and
// composition; the display and delete commands go to the placement and deletion code.

#include "protocols/graphics_command.h"
#include "protocols/graphics_response.h"
#include "terminal/terminal_state.h"

namespace vessa {

// A transmit or transmit-and-display command, or the next chunk of the upload in progress. The
// response before the quiet rules; the silent result while chunks are still due. Reading a medium,
// decoding and freeing a replaced image's pixels run with `held` released.
GraphicsResponse addImage(TerminalState& terminal, const GraphicsCommand& command, HeldTerminalLock* held = nullptr);

}  // namespace vessa
