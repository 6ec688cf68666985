#pragma once

#include <cstdint>
#include <expected>

#include "io/surface_mailbox.h"
#include "os/errors.h"

namespace vessa {

class Surface;

// What the host gets with a clipboard read and hands back when it answers.
struct ClipboardRequest {
    enum class Kind : std::uint8_t { paste = 0, osc_52_read = 1, osc_52_write = 2 };
    Kind kind = Kind::paste;
    std::uint8_t location = 0;  // the location the program named, for the reply
};
static_assert(sizeof(ClipboardRequest) == 2);

// Handles one notice of the surface's threads on the host's thread: the surface's policies decide what
// reaches the host, the terminal or the I/O thread. Errors (OutOfMemory, a failed renderer wake-up, a
// failed reload) end the current drain.
std::expected<void, Error> handleMessage(Surface& surface, SurfaceMessage& message);

// An OSC 52 write: base64 text for the clipboard at `location`.
std::expected<void, Error> requestClipboardWrite(Surface& surface, std::string_view base64, std::uint8_t location);

}  // namespace vessa
