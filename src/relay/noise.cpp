/*
 * Runs the relay's Noise handshake and the encrypted transport that follows it.
 * HandshakeState::create seeds the transcript hash and chaining key from the protocol name and the
 * prologue. write_message and read_message then alternate, initiator first; each mixes the psk
 * (first message only), an ephemeral key and, on the second message, the ephemeral-ephemeral DH
 * into the shared chaining key and hash. Once both messages pass, into_transport splits the
 * chaining key into two CipherStates with their own nonce counters. Each successful CipherState
 * call advances its nonce, so both sides must handle messages in the same order.
 */
#include "relay/noise.h"

#include "text/error_text.h"

#include <algorithm>

namespace wendlow::relay::noise {
namespace {


}  // namespace

std::expected<std::size_t, std::string> CipherState::encrypt_with_ad(Bytes ad, Bytes plaintext,
                                                                     std::span<std::uint8_t> out) {
    if (!key_) {
        // Keyless pass-through adds no tag, so the output is exactly as long as the input.
        if (out.size() < plaintext.size()) return failure("encrypt: buffer too small");
        std::copy(plaintext.begin(), plaintext.end(), out.begin());
        return plaintext.size();
    }
    // The last nonce value is reserved; a session never gets near it, but it must not wrap either.
    if (nonce_ == UINT64_MAX) return failure("Noise nonce exhausted");
    auto written = encrypt(*key_, nonce_, ad, plaintext, out);
    // The nonce advances only when encryption succeeds; a failure leaves the counter where it was.
    if (written) ++nonce_;
    return written;
}

std::expected<std::size_t, std::string> CipherState::decrypt_with_ad(Bytes ad, Bytes ciphertext,
                                                                     std::span<std::uint8_t> out) {
    if (!key_) {
        if (out.size() < ciphertext.size()) return failure("decrypt: buffer too small");
        std::copy(ciphertext.begin(), ciphertext.end(), out.begin());
        return ciphertext.size();
    }
    if (nonce_ == UINT64_MAX) return failure("Noise nonce exhausted");
    auto read = decrypt(*key_, nonce_, ad, ciphertext, out);
    // A failed decryption, such as a tag mismatch, leaves the nonce unchanged, so the next message
    // is still checked against the expected counter.
    if (read) ++nonce_;
    return read;
}

std::expected<std::size_t, std::string> TransportState::write_message(Bytes plaintext, std::span<std::uint8_t> out) {
    // The 16-byte tag counts toward the 65535-byte limit, so 65519 bytes is the largest plaintext
    // accepted.
    if (plaintext.size() + kTagLength > kMaxMessageLength) return failure("Noise message too long");
    return send_.encrypt_with_ad({}, plaintext, out);
}

std::expected<std::size_t, std::string> TransportState::read_message(Bytes message, std::span<std::uint8_t> out) {
    if (message.size() > kMaxMessageLength) return failure("Noise message too long");
    // Fewer than 16 bytes cannot even hold the tag.
    if (message.size() < kTagLength) return failure("Noise message too short");
    return receive_.decrypt_with_ad({}, message, out);
}

HandshakeState::HandshakeState(Role role, const Key& psk, std::optional<Key> ephemeral)
    : role_(role), psk_(psk), pinned_ephemeral_(ephemeral) {}

std::expected<HandshakeState, std::string> HandshakeState::create(Role role, Bytes prologue, const Key& psk,
                                                                  std::optional<Key> ephemeral) {
    HandshakeState state(role, psk, ephemeral);
    // The name is longer than the hash, so h starts as its hash.
    const Bytes name[] = {Bytes(reinterpret_cast<const std::uint8_t*>(kProtocolName.data()), kProtocolName.size())};
    state.hash_ = blake2s(name);
    // The chaining key starts equal to the hash of the protocol name, before the prologue is mixed
    // into the hash alone.
    state.chaining_key_ = state.hash_;
    state.mix_hash(prologue);
    return state;
}

void HandshakeState::mix_hash(Bytes data) {
    const Bytes parts[] = {Bytes(hash_), data};
    hash_ = blake2s(parts);
}

void HandshakeState::mix_key(Bytes input_key_material) {
    // hkdf always yields three outputs; mix_key keeps the first as the new chaining key and keys
    // the handshake cipher with the second, which also resets its nonce to 0.
    const auto outputs = hkdf(chaining_key_, input_key_material);
    chaining_key_ = outputs[0];
    cipher_.initialize(outputs[1]);
}

void HandshakeState::mix_key_and_hash(Bytes input_key_material) {
    const auto outputs = hkdf(chaining_key_, input_key_material);
    chaining_key_ = outputs[0];
    mix_hash(outputs[1]);
    cipher_.initialize(outputs[2]);
}

std::expected<std::size_t, std::string> HandshakeState::encrypt_and_hash(Bytes plaintext,
                                                                         std::span<std::uint8_t> out) {
    // The transcript hash is the associated data, so a peer whose prologue or earlier mixing
    // differs fails the tag check.
    auto written = cipher_.encrypt_with_ad(hash_, plaintext, out);
    // The ciphertext, not the plaintext, goes into the hash, matching decrypt_and_hash, which
    // hashes what it received.
    if (written) mix_hash(Bytes(out.data(), *written));
    return written;
}

std::expected<std::size_t, std::string> HandshakeState::decrypt_and_hash(Bytes ciphertext,
                                                                         std::span<std::uint8_t> out) {
    auto read = cipher_.decrypt_with_ad(hash_, ciphertext, out);
    if (read) mix_hash(ciphertext);
    return read;
}

bool HandshakeState::our_turn() const {
    // At next_message_ 2 neither role has a turn, so write_message refuses once the handshake is
    // done.
    return (next_message_ == 0 && role_ == Role::Initiator) || (next_message_ == 1 && role_ == Role::Responder);
}

std::expected<std::size_t, std::string> HandshakeState::write_message(Bytes payload, std::span<std::uint8_t> out) {
    if (failed_) return failure("Noise handshake already failed");
    if (!our_turn()) return failure("Noise handshake message out of turn");
    // Room is needed for the 32-byte ephemeral key, the payload and the tag, within both out and
    // the message limit; an empty payload needs 48 bytes. This check returns without marking the
    // state failed.
    if (kKeyLength + payload.size() + kTagLength > std::min(out.size(), kMaxMessageLength)) {
        return failure("Noise handshake message too long");
    }
    // Because this keys the cipher before any payload is encrypted, every handshake payload
    // carries a tag.
    if (next_message_ == 0) mix_key_and_hash(psk_);  // psk

    // e: with a pre-shared key the ephemeral key also feeds the chaining key.
    auto pair = pinned_ephemeral_ ? keypair_from_private(*pinned_ephemeral_) : generate_keypair();
    if (!pair) {
        failed_ = true;
        return std::unexpected(pair.error());
    }
    ephemeral_ = *pair;
    // The ephemeral public key goes in the clear at the start of out; the encrypted payload
    // follows at offset 32.
    std::copy(ephemeral_.public_key.begin(), ephemeral_.public_key.end(), out.begin());
    mix_hash(ephemeral_.public_key);
    mix_key(ephemeral_.public_key);

    if (next_message_ == 1) {  // ee
        // Only the responder writes message 1, and it uses the initiator's ephemeral key stored by
        // its earlier read_message.
        auto secret = dh(ephemeral_.private_key, remote_ephemeral_);
        if (!secret) {
            failed_ = true;
            return std::unexpected(secret.error());
        }
        mix_key(*secret);
    }
    auto written = encrypt_and_hash(payload, out.subspan(kKeyLength));
    if (!written) {
        failed_ = true;
        return std::unexpected(written.error());
    }
    // The counter moves only after every step has succeeded.
    ++next_message_;
    return kKeyLength + *written;
}

std::expected<std::size_t, std::string> HandshakeState::read_message(Bytes message,
                                                                    std::span<std::uint8_t> payload_out) {
    if (failed_) return failure("Noise handshake already failed");
    if (our_turn() || next_message_ >= 2) return failure("Noise handshake message out of turn");
    // A failed read leaves the state unusable: Noise gives no second chance within one handshake.
    failed_ = true;
    if (message.size() > kMaxMessageLength) return failure("Noise handshake message too long");
    if (message.size() < kKeyLength + kTagLength) return failure("Noise handshake message too short");
    if (next_message_ == 0) mix_key_and_hash(psk_);  // psk

    // The first 32 bytes are the peer's ephemeral public key; the rest is the encrypted payload
    // with its tag.
    std::copy(message.begin(), message.begin() + kKeyLength, remote_ephemeral_.begin());
    mix_hash(remote_ephemeral_);
    mix_key(remote_ephemeral_);

    if (next_message_ == 1) {  // ee
        // Only the initiator reads message 1, using the ephemeral pair it made in its own
        // write_message.
        auto secret = dh(ephemeral_.private_key, remote_ephemeral_);
        if (!secret) return std::unexpected(secret.error());
        mix_key(*secret);
    }
    auto read = decrypt_and_hash(message.subspan(kKeyLength), payload_out);
    if (!read) return std::unexpected(read.error());
    // Only a fully successful read clears the flag set above, so every early return leaves the
    // state failed.
    failed_ = false;
    ++next_message_;
    return *read;
}

std::expected<TransportState, std::string> HandshakeState::into_transport() const {
    if (!is_finished()) return failure("Noise handshake not finished");
    // Empty key material; the first output becomes the initiator-to-responder key, the second the
    // reverse, and the third is unused. Assigning send and receive by role makes one side's send
    // key the other's receive key.
    const auto outputs = hkdf(chaining_key_, {});
    CipherState initiator_to_responder, responder_to_initiator;
    initiator_to_responder.initialize(outputs[0]);
    responder_to_initiator.initialize(outputs[1]);
    if (role_ == Role::Initiator) return TransportState(initiator_to_responder, responder_to_initiator);
    return TransportState(responder_to_initiator, initiator_to_responder);
}

}  // namespace wendlow::relay::noise
