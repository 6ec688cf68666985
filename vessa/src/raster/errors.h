#pragma once

#include <cstdint>
#include <expected>

namespace vessa::raster {

// Every rasterizer operation succeeds or returns one of these.
enum class Error : std::uint16_t {
    OutOfMemory = 1,
    NoCurrentPoint,
    InvalidMatrix,
    PathNotClosed,
    PixelSourceNotPreMultiplied,
    InvalidHeight,
    InvalidWidth,
    InvalidState,
};

const char* errorName(Error error);

template <class T = void>
using Result = std::expected<T, Error>;

// Stops the program for a condition valid input cannot produce. The message
// gets ". this is a bug, please report it" appended.
[[noreturn]] void fatalBug(const char* message);

}  // namespace vessa::raster
