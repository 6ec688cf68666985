/*
 * Implements the Noise crypto primitives on OpenSSL: X25519 key pairs and DH, ChaCha20-Poly1305
 * with the Noise nonce layout, BLAKE2s hashing, and HMAC and HKDF built on BLAKE2s. Each OpenSSL
 * object lives in a unique_ptr with a matching free deleter, so every early return releases it.
 * Failures come back as std::expected error strings, mostly built by openssl_error, which empties
 * OpenSSL's error queue so a later call does not report an earlier fault.
 */
#include "relay/noise_crypto.h"

#include <openssl/evp.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace wendlow::relay::noise {
namespace {

std::string openssl_error(const char* what) {
    // ERR_get_error takes the oldest queued error and the rest are cleared; with nothing queued
    // the text is just the step name followed by "failed".
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(what) + " failed";
    char text[256];
    // ERR_error_string_n truncates to the 256-byte buffer and keeps it NUL-terminated.
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxDeleter {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

std::array<std::uint8_t, 12> nonce_bytes(std::uint64_t nonce) {
    std::array<std::uint8_t, 12> bytes{};
    // Bytes 0 to 3 stay zero and the counter fills bytes 4 to 11 lowest byte first; nonce 0x0102
    // gives bytes[4] = 0x02 and bytes[5] = 0x01.
    for (int i = 0; i < 8; ++i) bytes[4 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    return bytes;
}

}  // namespace

std::expected<KeyPair, std::string> keypair_from_private(const Key& private_key) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
    if (!key) return std::unexpected(openssl_error("X25519 key"));
    KeyPair pair;
    // The private key is kept as given and OpenSSL derives the public half from it.
    pair.private_key = private_key;
    std::size_t length = pair.public_key.size();
    // length starts as the buffer size and must come back as exactly 32 bytes.
    if (EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &length) != 1 || length != kKeyLength) {
        return std::unexpected(openssl_error("X25519 public key"));
    }
    return pair;
}

std::expected<KeyPair, std::string> generate_keypair() {
    Key private_key;
    // RAND_bytes returns 1 only on success; any other value is an error.
    if (RAND_bytes(private_key.data(), static_cast<int>(private_key.size())) != 1) {
        return std::unexpected(openssl_error("random key"));
    }
    return keypair_from_private(private_key);
}

std::expected<Key, std::string> dh(const Key& private_key, const Key& public_key) {
    std::unique_ptr<EVP_PKEY, PkeyDeleter> own(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
    std::unique_ptr<EVP_PKEY, PkeyDeleter> peer(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(), public_key.size()));
    if (!own || !peer) return std::unexpected(openssl_error("X25519 key"));
    // The derive context is built from this side's private key; the peer key is attached below.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    Key secret{};
    std::size_t length = secret.size();
    // OpenSSL refuses low-order peer points (an all-zero secret), which is what Noise asks of DH.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != kKeyLength) {
        return std::unexpected(openssl_error("X25519"));
    }
    return secret;
}

std::expected<std::size_t, std::string> encrypt(const Key& key, std::uint64_t nonce, Bytes ad, Bytes plaintext,
                                                std::span<std::uint8_t> out) {
    // The output must hold the ciphertext plus its 16-byte tag.
    if (out.size() < plaintext.size() + kTagLength) return std::unexpected(std::string("encrypt: buffer too small"));
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    const auto iv = nonce_bytes(nonce);
    int length = 0;
    // AD is passed with a null output buffer, which the AEAD treats as associated data; empty AD
    // or empty plaintext skips its update call.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), iv.data()) != 1 ||
        (!ad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &length, ad.data(), static_cast<int>(ad.size())) != 1) ||
        (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.data(), &length, plaintext.data(),
                                                 static_cast<int>(plaintext.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagLength),
                            out.data() + plaintext.size()) != 1) {
        return std::unexpected(openssl_error("encrypt"));
    }
    // The ciphertext is as long as the plaintext with the 16-byte tag appended, so 2 bytes of
    // plaintext give 18.
    return plaintext.size() + kTagLength;
}

std::expected<std::size_t, std::string> decrypt(const Key& key, std::uint64_t nonce, Bytes ad, Bytes ciphertext,
                                                std::span<std::uint8_t> out) {
    if (ciphertext.size() < kTagLength) return std::unexpected(std::string("decrypt: message shorter than its tag"));
    const std::size_t length = ciphertext.size() - kTagLength;
    if (out.size() < length) return std::unexpected(std::string("decrypt: buffer too small"));
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    const auto iv = nonce_bytes(nonce);
    std::array<std::uint8_t, kTagLength> tag;
    // The tag is the last 16 bytes; it has to be set before EVP_DecryptFinal_ex, which is where it
    // is checked.
    std::copy(ciphertext.end() - kTagLength, ciphertext.end(), tag.begin());
    int written = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), iv.data()) != 1 ||
        (!ad.empty() &&
         EVP_DecryptUpdate(ctx.get(), nullptr, &written, ad.data(), static_cast<int>(ad.size())) != 1) ||
        (length > 0 &&
         EVP_DecryptUpdate(ctx.get(), out.data(), &written, ciphertext.data(), static_cast<int>(length)) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagLength), tag.data()) != 1) {
        return std::unexpected(openssl_error("decrypt"));
    }
    // Only Final reports a tag mismatch. Its queued error is cleared and replaced by a fixed
    // message, and out already holds the unverified plaintext at this point.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &written) != 1) {
        ERR_clear_error();
        return std::unexpected(std::string("decrypt: authentication failed"));
    }
    return length;
}

Hash blake2s(std::span<const Bytes> parts) {
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    Hash out{};
    unsigned int length = 0;
    EVP_DigestInit_ex(ctx.get(), EVP_blake2s256(), nullptr);
    // Feeding the parts in order gives the hash of their concatenation without building it.
    for (const auto& part : parts) EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    EVP_DigestFinal_ex(ctx.get(), out.data(), &length);
    return out;
}

Hash hmac(Bytes key, std::span<const Bytes> parts) {
    // HMAC over BLAKE2s with its 64-byte block, written out so the parts need no joining copy.
    constexpr std::size_t kBlock = 64;
    std::array<std::uint8_t, kBlock> block{};
    // Keys over 64 bytes are first hashed to 32; shorter ones are zero-padded, so the 32-byte keys
    // hkdf passes always take the else branch.
    if (key.size() > kBlock) {
        const Bytes whole[] = {key};
        const Hash hashed = blake2s(whole);
        std::copy(hashed.begin(), hashed.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<std::uint8_t, kBlock> inner_pad, outer_pad;
    for (std::size_t i = 0; i < kBlock; ++i) {
        inner_pad[i] = block[i] ^ 0x36;
        outer_pad[i] = block[i] ^ 0x5c;
    }
    // The inner hash covers the inner pad followed by every part; the outer hash covers the outer
    // pad and that inner result.
    std::vector<Bytes> inner_parts{Bytes(inner_pad)};
    inner_parts.insert(inner_parts.end(), parts.begin(), parts.end());
    const Hash inner = blake2s(inner_parts);
    const Bytes outer_parts[] = {Bytes(outer_pad), Bytes(inner)};
    return blake2s(outer_parts);
}

std::array<Hash, 3> hkdf(const Hash& chaining_key, Bytes input_key_material) {
    const Bytes ikm[] = {input_key_material};
    // The temporary key is HMAC(chaining_key, input_key_material).
    const Hash temp_key = hmac(chaining_key, ikm);
    const std::uint8_t one = 1, two = 2, three = 3;
    // Output 1 is HMAC(temp, 0x01), output 2 is HMAC(temp, output1 || 0x02), output 3 is
    // HMAC(temp, output2 || 0x03); all three are computed even when a caller needs two.
    const Bytes first_parts[] = {Bytes(&one, 1)};
    const Hash first = hmac(temp_key, first_parts);
    const Bytes second_parts[] = {Bytes(first), Bytes(&two, 1)};
    const Hash second = hmac(temp_key, second_parts);
    const Bytes third_parts[] = {Bytes(second), Bytes(&three, 1)};
    const Hash third = hmac(temp_key, third_parts);
    return {first, second, third};
}

}  // namespace wendlow::relay::noise
