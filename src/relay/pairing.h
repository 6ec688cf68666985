#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the phone scans: the pairing record, its compact JSON text and the QR symbol of that text.
namespace wendlow::relay {

inline constexpr std::string_view kPairingKind = "wendlow-mobile";
inline constexpr std::string_view kOperatingSystemName = "linux";
inline constexpr std::string_view kDirectConnection = "direct";

using PairingKey = std::array<std::uint8_t, 32>;

struct Pairing {
    std::uint8_t version = 1;  // 2 with a TLS fingerprint
    std::string endpoint;
    std::string psk;           // base64url of the key, no padding
    std::string hostname;
    std::string os_name;
    std::optional<std::string> connection;       // "direct", with the fingerprint only
    std::optional<std::string> tls_cert_sha256;

    // The compact JSON text, keys in their fixed order, absent optional keys left out.
    std::expected<std::string, std::string> payload() const;
};

// A QR symbol at error-correction level M: `width` × `width` modules, row by row from the top left.
struct QrSymbol {
    int width = 0;
    int version = 0;
    std::vector<bool> modules;
    bool dark(int x, int y) const { return modules[static_cast<std::size_t>(y) * width + x]; }
};

// The smallest symbol at level M that holds the bytes of `text`.
std::expected<QrSymbol, std::string> encode_qr(std::string_view text);

// The symbol as text for a terminal: a 4-module light border, two module rows per line in half blocks,
// black on white when `colour` is on.
std::string terminal_qr(const QrSymbol& symbol, bool colour);

struct ConnectionInfo {
    Pairing pairing;
    std::string payload;
    QrSymbol symbol;

    // Builds the pairing for one relay run, looking the host name up each time.
    static std::expected<std::shared_ptr<const ConnectionInfo>, std::string> with_tls(
        std::string endpoint, const PairingKey& key, std::optional<std::string> fingerprint);
    // The same with the host name given.
    static std::expected<std::shared_ptr<const ConnectionInfo>, std::string> build(
        std::string endpoint, const PairingKey& key, std::optional<std::string> fingerprint, std::string hostname);
};

}  // namespace wendlow::relay
