/*
 * Returns a fixed 500 ms interval and never reports nothing.
 */
#include "os/click_interval.h"

namespace vessa {

std::optional<std::uint32_t> clickInterval() {
    return 500;
}

}  // namespace vessa
