// Arbitrary bytes as a PNG: decoding never crashes, never hands back more pixels than its
// dimensions hold, under a per-allocation cap it reaches.
#include <cstdlib>
#include <span>

#include "protocols/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vessa::ByteLimitedAllocator allocator{16u << 20};
    auto png = vessa::decodePngRgba(allocator, std::span(data, size));
    if (png && png->pixels.size() != std::uint64_t{png->width} * png->height * 4) std::abort();
    return 0;
}
