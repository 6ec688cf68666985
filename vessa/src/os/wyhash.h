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

// Wyhash's mixing step: the two halves of the 128-bit product of a and b.
inline constexpr std::array<std::uint64_t, 2> wyhashMultiply(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return {static_cast<std::uint64_t>(product), static_cast<std::uint64_t>(product >> 64)};
}

inline constexpr std::uint64_t wyhashMix(std::uint64_t a, std::uint64_t b) {
    const auto [low, high] = wyhashMultiply(a, b);
    return low ^ high;
}

// wyhash (seed 0, default secret) of a value's four little-endian bytes, with the steps that depend
// only on the length and the seed folded away: the page maps hash a key on every insert and lookup.
inline std::uint64_t wyhash4(std::uint32_t value) {
    constexpr std::uint64_t kSeed = wyhashMix(kWyhashSecret[0], kWyhashSecret[1]);
    const std::uint64_t word = (std::uint64_t{value} << 32) | value;
    const auto [a, b] = wyhashMultiply(word ^ kWyhashSecret[1], word ^ kSeed);
    return wyhashMix(a ^ kWyhashSecret[0] ^ 4, b ^ kWyhashSecret[1]);
}

// Wyhash, final version 4.2. The page-local hash maps and the hyperlink set key their tables
// with it (seed 0, default secret).
std::uint64_t wyhash(std::span<const std::byte> bytes, std::uint64_t seed = 0,
                     const WyhashSecret& secret = kWyhashSecret);

// The hash of the concatenation of several pieces, without copying them together.
std::uint64_t wyhash(std::initializer_list<std::span<const std::byte>> pieces, std::uint64_t seed = 0,
                     const WyhashSecret& secret = kWyhashSecret);

}  // namespace vessa
