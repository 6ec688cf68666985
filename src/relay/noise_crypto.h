#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

// The three primitives of Noise_*_25519_ChaChaPoly_BLAKE2s, on OpenSSL.
namespace wendlow::relay::noise {

inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kHashLength = 32;
inline constexpr std::size_t kTagLength = 16;

using Key = std::array<std::uint8_t, kKeyLength>;
using Hash = std::array<std::uint8_t, kHashLength>;
using Bytes = std::span<const std::uint8_t>;

struct KeyPair {
    Key private_key{};
    Key public_key{};
};

// A fresh Curve25519 key pair from the system's random source.
std::expected<KeyPair, std::string> generate_keypair();
// The key pair of a known private key (tests pin the ephemeral keys this way).
std::expected<KeyPair, std::string> keypair_from_private(const Key& private_key);
// The X25519 shared secret; fails for a peer key that gives the all-zero secret.
std::expected<Key, std::string> dh(const Key& private_key, const Key& public_key);

// ChaCha20-Poly1305 with the Noise nonce layout (32 zero bits, then the counter little-endian).
// `out` must hold plaintext + 16 bytes; returns the ciphertext length.
std::expected<std::size_t, std::string> encrypt(const Key& key, std::uint64_t nonce, Bytes ad, Bytes plaintext,
                                                std::span<std::uint8_t> out);
// `out` must hold ciphertext - 16 bytes; returns the plaintext length, or an error when the tag does not match.
std::expected<std::size_t, std::string> decrypt(const Key& key, std::uint64_t nonce, Bytes ad, Bytes ciphertext,
                                                std::span<std::uint8_t> out);

Hash blake2s(std::span<const Bytes> parts);
Hash hmac(Bytes key, std::span<const Bytes> parts);
// HKDF as Noise defines it: two or three outputs chained from HMAC-BLAKE2s.
std::array<Hash, 3> hkdf(const Hash& chaining_key, Bytes input_key_material);

}  // namespace wendlow::relay::noise
