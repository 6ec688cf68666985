#pragma once

#include <cstddef>
#include <cstdint>

namespace vessa {

// Byte-at-a-time decoder with the exact contract of
// vessa_simd_decode_utf8_until_control_seq; the SIMD kernel is checked
// against it.
std::size_t decodeUtf8UntilControlSeqReference(const std::uint8_t* input, std::size_t length,
                                               std::uint32_t* output, std::size_t* count);

}  // namespace vessa
