// Arbitrary text through the base64 decoder: it must stay inside the bound it
// reports, and what it accepts must survive a second decode of its own
// canonical encoding.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vessa/simd.h"

namespace {

std::string encode(const char* data, std::size_t size) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, size - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const std::size_t bound = vessa_simd_base64_max_length(text, size);
    std::vector<char> out(bound);
    const ptrdiff_t n = vessa_simd_base64_decode(text, size, out.data());
    if (n < 0) return 0;
    if (static_cast<std::size_t>(n) > bound) std::abort();
    const std::string again = encode(out.data(), static_cast<std::size_t>(n));
    std::vector<char> second(vessa_simd_base64_max_length(again.data(), again.size()));
    const ptrdiff_t m = vessa_simd_base64_decode(again.data(), again.size(), second.data());
    if (m != n || !std::equal(out.begin(), out.begin() + n, second.begin())) std::abort();
    return 0;
}
