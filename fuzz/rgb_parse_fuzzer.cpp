// Arbitrary bytes as a colour text: a colour or InvalidFormat, never anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "color/rgb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto color = vessa::Rgb::parse(std::string_view{reinterpret_cast<const char*>(data), size});
    if (!color && color.error() != vessa::Error::InvalidFormat) __builtin_trap();
    return 0;
}
