// Arbitrary bytes as a zlib stream: inflation never crashes, never passes its output limit, and
// a stream that inflates inflates to the same bytes under a larger limit. The limit is small, so that
// inputs near it inflate quickly.
#include <cstdlib>
#include <span>

#include "protocols/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kLimit = 64 * 1024;
    const std::span<const std::uint8_t> bytes(data, size);
    auto small = vessa::inflateZlib(bytes, kLimit);
    if (small && small->size() >= kLimit) std::abort();
    if (small) {
        auto large = vessa::inflateZlib(bytes, 2 * kLimit);
        if (!large || *large != *small) std::abort();
    }
    return 0;
}
