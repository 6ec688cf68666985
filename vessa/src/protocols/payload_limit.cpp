/*
 * Appends bytes to a payload only when the total stays within a byte limit.
 */
#include "protocols/payload_limit.h"

#include <new>

namespace vessa {

std::expected<void, Error> appendWithinLimit(std::vector<std::uint8_t>& payload, std::span<const std::uint8_t> bytes,
                                             std::uint64_t limit) {
    // The first test keeps limit - payload.size() from wrapping when the payload is already over
    // the limit.
    if (payload.size() > limit || bytes.size() > limit - payload.size()) return std::unexpected(Error::OutOfMemory);
    try {
        // Appending at the end leaves the vector unchanged on bad_alloc, so a failure adds
        // nothing.
        payload.insert(payload.end(), bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

}  // namespace vessa
