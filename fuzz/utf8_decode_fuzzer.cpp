// Differential: the SIMD kernel on every target against the reference decoder.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "simd/utf8_reference.h"
#include "simd/utf8_targets.h"
#include "vessa/simd.h"

// The reference decoder runs once per input. The SIMD entry then runs under each target, and a
// different consumed length, count or decoded prefix aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint32_t> expected(size);
    std::size_t expectedCount = 0;
    const std::size_t expectedConsumed = vessa::decodeUtf8UntilControlSeqReference(data, size, expected.data(), &expectedCount);
    // Built once per process because it is static, so every later input reuses the same list of
    // targets.
    static const std::vector<std::int64_t> targets = vessa::utf8DecodeTargets();
    for (const std::int64_t target : targets) {
        vessa::forceUtf8DecodeTarget(target);
        std::vector<std::uint32_t> actual(size);
        std::size_t count = 0;
        const std::size_t consumed = vessa_simd_decode_utf8_until_control_seq(data, size, actual.data(), &count);
        // Only the first count code points are compared, so entries beyond count in either buffer
        // never affect the result.
        if (consumed != expectedConsumed || count != expectedCount ||
            !std::equal(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(count), expected.begin())) {
            std::abort();
        }
    }
    return 0;
}
