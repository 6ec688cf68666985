#pragma once

#include <expected>

#include "os/errors.h"

namespace vessa::raster {

// Every rasterizer operation succeeds or returns an error of the library's table.
using vessa::Error;

template <class T = void>
using Result = std::expected<T, Error>;

// Stops the program for a condition valid input cannot produce. The message
// gets ". this is a bug, please report it" appended.
[[noreturn]] void fatalBug(const char* message);

}  // namespace vessa::raster
