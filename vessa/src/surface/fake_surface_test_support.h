#pragma once

#include <array>
#include <cstddef>

#include "surface/app_mailbox.h"

namespace vessa::test_support {

// A distinct surface address for each index; the tests that use it only compare surfaces by address.
inline Surface* fakeSurface(int index) {
    static std::array<std::byte, 16> storage;
    return reinterpret_cast<Surface*>(storage.data() + index);
}

}  // namespace vessa::test_support
