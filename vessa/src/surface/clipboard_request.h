#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "os/errors.h"

namespace vessa {

// The answer to an application's clipboard read: ESC ] 52 ; the location's letter (c, s or p) ; the text in
// base64 ; ESC \.
std::expected<std::string, Error> osc52Reply(std::string_view text, std::uint8_t location);

}  // namespace vessa
