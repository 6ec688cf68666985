#pragma once
// Where a transmission's bytes come from: the command's own payload, a file, a temporary file or
// a shared-memory object. The result is an upload holding the bytes exactly as transmitted.

#include <expected>

#include "os/errors.h"
#include "protocols/graphics_command.h"
#include "screen/image_storage.h"

namespace vessa {

// The upload for a query, transmit, transmit-and-display or animation-frame command.
std::expected<LoadingImage, Error> loadMedium(const GraphicsCommand& command, const MediumOptions& options);

}  // namespace vessa
