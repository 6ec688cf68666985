#pragma once
// Protocol payloads are collected within a byte limit, so one string cannot take unbounded memory.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "os/errors.h"

namespace vessa {

// Appends the bytes in one piece when the payload stays within `limit`; otherwise, or when memory
// runs out, adds nothing and fails with OutOfMemory.
std::expected<void, Error> appendWithinLimit(std::vector<std::uint8_t>& payload, std::span<const std::uint8_t> bytes,
                                             std::uint64_t limit);

}  // namespace vessa
