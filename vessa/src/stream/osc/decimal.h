#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vessa::osc {

// An unsigned decimal number as OSC payloads write them: digits with '_' allowed between them,
// an optional leading '+', and a leading '-' only before zero. Nothing when the text is empty,
// holds another byte or the value exceeds `max`.
std::optional<std::uint32_t> parseDecimal(std::string_view text, std::uint32_t max);

}  // namespace vessa::osc
