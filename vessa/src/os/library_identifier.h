#pragma once

#include <string_view>

namespace vessa {

// The library's reverse-domain identifier: the system-log identity and the directory name under the
// user's application data.
inline constexpr std::string_view kLibraryIdentifier = "com.wendlow.vessa";

}  // namespace vessa
