#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace vessa {

using WyhashSecret = std::array<std::uint64_t, 4>;

// The default secret of version 4.2.
inline constexpr WyhashSecret kWyhashSecret = {0x2d358dccaa6c78a5ull, 0x8bb84b93962eacc9ull,
                                               0x4b33a62ed433d4a3ull, 0x4d5a2da51de1aa47ull};

// Wyhash, final version 4.2. The page-local hash maps and the hyperlink set key their tables
// with it (seed 0, default secret).
std::uint64_t wyhash(std::span<const std::byte> bytes, std::uint64_t seed = 0,
                     const WyhashSecret& secret = kWyhashSecret);

// The hash of the concatenation of several pieces, without copying them together.
std::uint64_t wyhash(std::initializer_list<std::span<const std::byte>> pieces, std::uint64_t seed = 0,
                     const WyhashSecret& secret = kWyhashSecret);

}  // namespace vessa
