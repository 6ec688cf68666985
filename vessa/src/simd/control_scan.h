#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vessa {

// Both scans run on the SIMD target chosen for the UTF-8 kernel.

// Index of the first code point that is a C0 control or DEL (below 0x20, or
// 0x7F), or the size when there is none: where a run of decoded text stops
// being printable.
std::size_t findControlCodePoint(std::span<const std::uint32_t> codePoints);

// Index of the first byte that ends the data of an SOS, PM or APC string: CAN,
// SUB, ESC or any byte of 0x80 and above; the size when there is none.
std::size_t findStringDataStop(std::span<const std::uint8_t> bytes);

}  // namespace vessa
