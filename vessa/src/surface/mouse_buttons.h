#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "os/errors.h"

namespace vessa {

// The report a click in a prompt sends when the shell asked for click events: ESC "[<0;" column ";" row "M",
// both 1-based. Returns the bytes written; NoSpaceLeft when they do not fit `buffer`.
std::expected<std::size_t, Error> formatPromptClickReport(std::span<char> buffer, std::uint16_t column,
                                                         std::uint32_t row);

// Whether a button event from the host names one of the eleven buttons and one of the two states; any other
// event is refused and changes nothing.
bool validMouseButtonEvent(int state, int button);

// The target a clicked link text opens: a relative path joined with the working directory and normalised
// when a file exists there (following links), else the text itself.
std::string resolveLinkPath(std::string_view text, std::string_view workingDirectory);

}  // namespace vessa
