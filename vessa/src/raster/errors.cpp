#include "raster/errors.h"

#include <cstdio>
#include <cstdlib>

namespace vessa::raster {

const char* errorName(Error error) {
    switch (error) {
    case Error::OutOfMemory: return "OutOfMemory";
    case Error::NoCurrentPoint: return "NoCurrentPoint";
    case Error::InvalidMatrix: return "InvalidMatrix";
    case Error::PathNotClosed: return "PathNotClosed";
    case Error::PixelSourceNotPreMultiplied: return "PixelSourceNotPreMultiplied";
    case Error::InvalidHeight: return "InvalidHeight";
    case Error::InvalidWidth: return "InvalidWidth";
    case Error::InvalidState: return "InvalidState";
    }
    return "Unknown";
}

void fatalBug(const char* message) {
    std::fprintf(stderr, "%s. this is a bug, please report it\n", message);
    std::abort();
}

}  // namespace vessa::raster
