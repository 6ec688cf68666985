#pragma once

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>

namespace wendlow {

// The failure value of an application operation: its "<context>: <cause>" text.
inline std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

// The system's text for an errno value (by default the current one).
inline std::string system_error(int error = errno) { return std::strerror(error); }

}  // namespace wendlow
