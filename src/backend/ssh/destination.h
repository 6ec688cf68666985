#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace wendlow::backend::ssh {

// Accepts a destination that ssh can only read as a host: an alias, user@host, an ssh:// URI or a
// bracketed address. Anything that could be taken as an option or a shell word is refused.
std::expected<void, std::string> validate_destination(std::string_view destination);

}  // namespace wendlow::backend::ssh
