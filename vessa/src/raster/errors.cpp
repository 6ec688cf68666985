/*
 * Writes the message with a request to report it to standard error, then aborts.
 */
#include "raster/errors.h"

#include <cstdio>
#include <cstdlib>

namespace vessa::raster {

void fatalBug(const char* message) {
    std::fprintf(stderr, "%s. this is a bug, please report it\n", message);
    std::abort();
}

}  // namespace vessa::raster
