#pragma once

#include <cstdint>
#include <optional>

namespace vessa {

// The desktop's double-click interval in milliseconds. Linux desktops keep it in settings of their own
// toolkits that the library does not read, so this is the customary 500 ms.
std::optional<std::uint32_t> clickInterval();

}  // namespace vessa
