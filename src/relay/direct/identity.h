#pragma once

#include <utility>  // before Boost 1.74 headers, which use std::exchange

#include <array>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The saved direct-mode identity: the pairing key and a self-signed certificate for one address.
namespace wendlow::relay::direct {

struct Identity {
    std::uint8_t version = 1;
    std::string address;  // dotted decimal
    std::uint64_t expires = 0;  // end of the certificate's validity, Unix seconds
    std::array<std::uint8_t, 32> key{};
    std::vector<std::uint8_t> certificate;   // DER
    std::vector<std::uint8_t> private_key;   // PKCS#8 DER

    // A new key and an ECDSA P-256 certificate for `address`, valid from a day ago for 3650 days.
    static std::expected<Identity, std::string> generate(const std::string& address, std::int64_t now);

    // TLS server configuration: this certificate alone, its key, ALPN "http/1.1" only.
    std::expected<std::shared_ptr<boost::asio::ssl::context>, std::string> acceptor() const;

    // base64url (no padding) of the SHA-256 of the certificate's DER bytes.
    std::string fingerprint() const;

    // The identity file: compact JSON, keys in a fixed order.
    std::string file_text() const;
};

enum class ParseFailure { Invalid, Version };

// Reads an identity file: keys in any order, unknown keys ignored; a missing, repeated or mistyped key
// is Invalid; a well-formed file of another version is Version.
std::expected<Identity, ParseFailure> parse_identity(std::string_view text);

}  // namespace wendlow::relay::direct
