// Arbitrary bytes through unescapeText: escapes never grow, so a buffer as long as the text suffices.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "config/escapes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text{reinterpret_cast<const char*>(data), size};
    std::vector<char> buffer(size);
    auto result = vessa::unescapeText(buffer, text);
    if (!result && result.error() == vessa::Error::OutOfMemory) __builtin_trap();
    if (result && result->size() > size) __builtin_trap();
    return 0;
}
