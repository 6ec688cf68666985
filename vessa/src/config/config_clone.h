#pragma once

#include <expected>
#include <new>

#include "os/errors.h"

namespace vessa {

// A deep copy of a configuration value, or OutOfMemory with nothing of the copy left behind.
// Values own their memory, so copy construction is the deep copy.
template <typename T>
std::expected<T, Error> cloneValue(const T& source) {
    try {
        return T(source);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

}  // namespace vessa
