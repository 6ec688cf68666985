#pragma once
// The status a graphics command owes the program that sent it, whether it is owed at all, and
// its encoding as an APC reply.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "os/errors.h"
#include "protocols/reply_buffer.h"

namespace vessa {

struct GraphicsResponse {
    // "OK" or an errno-style text ("ENOENT: image not found"); a constant, not owned.
    std::string_view message = "OK";
    std::uint32_t imageId = 0;
    std::uint32_t imageNumber = 0;
    std::uint32_t placementId = 0;
    // Non-zero only for an animation frame transmission: the frame that got the data.
    std::uint32_t frameNumber = 0;

    // Writes nothing for a response without image id and number, at least three bytes otherwise;
    // fails only when the buffer is full.
    std::expected<void, Error> encode(ReplyBuffer& out) const;

    bool operator==(const GraphicsResponse&) const = default;
};

// The reply to a command whose image would not fit the storage or could not be allocated.
inline constexpr std::string_view kGraphicsOutOfMemory = "ENOMEM: out of memory";

// The reply text for a failure to load or decode image data.
std::string_view graphicsErrorMessage(Error error);

// Whether the response reaches the program at the command's quiet level (0, 1 or 2): level 0
// answers commands that named an image, 1 only errors, 2 nothing. Every error text is logged,
// answered or not.
std::optional<GraphicsResponse> applyQuietRule(std::uint8_t quiet, const GraphicsResponse& response);

}  // namespace vessa
