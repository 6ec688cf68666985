#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relay/noise_crypto.h"

// Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s: the one handshake the relay speaks.
//   -> psk, e
//   <- e, ee
namespace wendlow::relay::noise {

inline constexpr std::string_view kProtocolName = "Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::size_t kMaxMessageLength = 65535;

enum class Role { Initiator, Responder };

class CipherState {
public:
    void initialize(const Key& key) {
        key_ = key;
        nonce_ = 0;
    }
    bool has_key() const { return key_.has_value(); }
    std::uint64_t nonce() const { return nonce_; }

    // Without a key the plaintext passes through unchanged, as Noise defines it.
    std::expected<std::size_t, std::string> encrypt_with_ad(Bytes ad, Bytes plaintext, std::span<std::uint8_t> out);
    std::expected<std::size_t, std::string> decrypt_with_ad(Bytes ad, Bytes ciphertext, std::span<std::uint8_t> out);

private:
    std::optional<Key> key_;
    std::uint64_t nonce_ = 0;
};

// The two cipher states after the handshake: one for what this side sends, one for what it receives.
class TransportState {
public:
    TransportState(CipherState send, CipherState receive) : send_(send), receive_(receive) {}
    // `out` must hold plaintext + 16 bytes.
    std::expected<std::size_t, std::string> write_message(Bytes plaintext, std::span<std::uint8_t> out);
    // `out` must hold message - 16 bytes.
    std::expected<std::size_t, std::string> read_message(Bytes message, std::span<std::uint8_t> out);

private:
    CipherState send_;
    CipherState receive_;
};

class HandshakeState {
public:
    // `ephemeral` pins this side's ephemeral private key (only the published test vectors need that).
    static std::expected<HandshakeState, std::string> create(Role role, Bytes prologue, const Key& psk,
                                                             std::optional<Key> ephemeral = std::nullopt);

    // Writes this side's next handshake message; `out` must hold 48 + payload bytes.
    std::expected<std::size_t, std::string> write_message(Bytes payload, std::span<std::uint8_t> out);
    // Reads the peer's next handshake message; returns the payload length written to `payload_out`.
    std::expected<std::size_t, std::string> read_message(Bytes message, std::span<std::uint8_t> payload_out);

    bool is_finished() const { return next_message_ == 2; }
    const Hash& handshake_hash() const { return hash_; }
    // Splits into the transport state; only once the handshake is finished.
    std::expected<TransportState, std::string> into_transport() const;

private:
    HandshakeState(Role role, const Key& psk, std::optional<Key> ephemeral);
    void mix_hash(Bytes data);
    void mix_key(Bytes input_key_material);
    void mix_key_and_hash(Bytes input_key_material);
    std::expected<std::size_t, std::string> encrypt_and_hash(Bytes plaintext, std::span<std::uint8_t> out);
    std::expected<std::size_t, std::string> decrypt_and_hash(Bytes ciphertext, std::span<std::uint8_t> out);
    bool our_turn() const;

    Role role_;
    Key psk_;
    std::optional<Key> pinned_ephemeral_;
    KeyPair ephemeral_{};
    Key remote_ephemeral_{};
    Hash chaining_key_{};
    Hash hash_{};
    CipherState cipher_;
    int next_message_ = 0;  // 0: initiator's psk, e; 1: responder's e, ee; 2: done
    bool failed_ = false;
};

}  // namespace wendlow::relay::noise
