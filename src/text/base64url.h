#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace wendlow::text {

// Base64 with the URL-safe alphabet ("-" and "_") and no padding, as the phone reads keys and fingerprints.
std::string base64url(std::span<const std::uint8_t> bytes);

}  // namespace wendlow::text
