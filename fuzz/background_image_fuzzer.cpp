// Arbitrary bytes as a background image file: type detection from magic bytes and name, then PNG or
// JPEG decoding. Nothing crashes; a decoded image always holds width x height RGBA pixels.
#include <cstdint>
#include <cstdlib>
#include <memory_resource>
#include <span>
#include <string_view>

#include "renderer/background_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view kNames[] = {"bg", "bg.png", "bg.JPG", "bg.jfif", "bg.gif", "bg.webp"};
    const std::string_view name = size == 0 ? kNames[0] : kNames[data[0] % std::size(kNames)];
    const std::span<const std::uint8_t> bytes(data, size);
    // Pixel limits that keep the fuzzer inside its memory budget.
    constexpr std::uint64_t kLimit = 64u << 20;
    auto decoded = vessa::decodeBackgroundImage(std::pmr::get_default_resource(), bytes, name, kLimit);
    if (decoded && decoded->pixels.size() != std::size_t{decoded->width} * decoded->height * 4) std::abort();
    // Straight into the JPEG decoder as well, whatever the magic says.
    auto jpeg = vessa::decodeJpegRgba(std::pmr::get_default_resource(), bytes, kLimit);
    if (jpeg && jpeg->pixels.size() != std::size_t{jpeg->width} * jpeg->height * 4) std::abort();
    return 0;
}
