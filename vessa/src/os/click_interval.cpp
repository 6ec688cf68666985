#include "os/click_interval.h"

namespace vessa {

std::optional<std::uint32_t> click_interval() {
    return 500;
}

}  // namespace vessa
