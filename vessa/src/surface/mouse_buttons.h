#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "os/errors.h"

namespace vessa {

// The report a click in a prompt sends when the shell asked for click events: ESC "[<0;" column ";" row "M",
// both 1-based. Returns the bytes written; NoSpaceLeft when they do not fit `buffer`.
std::expected<std::size_t, Error> formatPromptClickReport(std::span<char> buffer, std::uint16_t column,
                                                         std::uint32_t row);

}  // namespace vessa
