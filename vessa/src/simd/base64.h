#pragma once
// Standard-alphabet base64 encoding (RFC 4648, with '=' padding), for replies that carry binary
// data; decoding is the C interface's vessa_simd_base64_decode.

#include <cstddef>
#include <span>

namespace vessa {

// The exact encoded length of `length` bytes.
constexpr std::size_t base64EncodedLength(std::size_t length) { return (length + 2) / 3 * 4; }

// Writes base64EncodedLength(input.size()) characters to `output` and returns that count.
std::size_t base64Encode(std::span<const std::byte> input, char* output);

}  // namespace vessa
