/*
 * Builds the pairing data a client scans: a JSON payload naming the relay endpoint, protocol, psk
 * and routes, the QR symbol encoding it, and a block-character rendering of that symbol for a
 * terminal. ConnectionInfo::build fills a Pairing from the key and an optional TLS fingerprint,
 * serialises it, encodes it and returns everything as a shared ConnectionInfo behind a const
 * pointer. An error at any step is passed up as its message string.
 */
#include "relay/pairing.h"

#include <nlohmann/json.hpp>
#include <qrcodegen/qrcodegen.hpp>

#include "host_identity/host_identity.h"
#include "text/base64url.h"
#include "relay/noise.h"
#include "relay/protocol.h"

namespace wendlow::relay {

std::expected<std::string, std::string> Pairing::payload() const {
    // ordered_json keeps insertion order, so the keys are written in exactly this order.
    nlohmann::ordered_json object;
    object["kind"] = kPairingKind;
    object["version"] = version;
    object["endpoint"] = endpoint;
    object["noise"] = noise::kProtocolName;
    object["psk"] = psk;
    object["api"] = kApiRoute;
    object["client"] = kClientRoute;
    object["hostname"] = hostname;
    object["os_name"] = os_name;
    // Optional fields are left out entirely when unset rather than written as null.
    if (connection) object["connection"] = *connection;
    if (tls_cert_sha256) object["tls_cert_sha256"] = *tls_cert_sha256;
    try {
        // dump throws when a string, such as the hostname, is not valid UTF-8.
        return object.dump();
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string("Could not write pairing data: ") + error.what());
    }
}

std::expected<QrSymbol, std::string> encode_qr(std::string_view text) {
    try {
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        // One byte segment keeps any text exact; the level stays M (no boost), the version the smallest.
        const auto segments = std::string_view(text).find('\0') == std::string_view::npos
                                  ? qrcodegen::QrSegment::makeSegments(std::string(text).c_str())
                                  : std::vector<qrcodegen::QrSegment>{qrcodegen::QrSegment::makeBytes(bytes)};
        // Allows versions 1 to 40, lets the library choose the mask (-1), and keeps the error
        // correction at MEDIUM.
        const auto code = qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
        QrSymbol symbol;
        symbol.width = code.getSize();
        symbol.version = code.getVersion();
        symbol.modules.reserve(static_cast<std::size_t>(symbol.width) * symbol.width);
        for (int y = 0; y < symbol.width; ++y) {
            // Modules are stored row by row, so module (x, y) sits at index y * width + x.
            for (int x = 0; x < symbol.width; ++x) symbol.modules.push_back(code.getModule(x, y));
        }
        return symbol;
    } catch (const std::exception& error) {
        return std::unexpected(std::string("Could not encode QR code: ") + error.what());
    }
}

std::string terminal_qr(const QrSymbol& symbol, bool colour) {
    // A four-module light border surrounds the symbol; positions in it read as light.
    constexpr int kBorder = 4;
    const int size = symbol.width + 2 * kBorder;
    const auto dark = [&](int x, int y) {
        const int sx = x - kBorder, sy = y - kBorder;
        return sx >= 0 && sy >= 0 && sx < symbol.width && sy < symbol.width && symbol.dark(sx, sy);
    };
    std::string out;
    // Each text line covers two module rows with half-block characters; a 21-module symbol gives
    // size 29 and 15 lines, and the last line's lower row (y = 29) falls outside and reads as
    // light.
    for (int y = 0; y < size; y += 2) {
        // Black on white, so dark modules print dark whatever the terminal's own colours are.
        if (colour) out += "\x1b[0;30;47m";
        for (int x = 0; x < size; ++x) {
            const bool upper = dark(x, y), lower = dark(x, y + 1);
            out += upper && lower ? "\u2588" : upper ? "\u2580" : lower ? "\u2584" : " ";
        }
        if (colour) out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

std::expected<std::shared_ptr<const ConnectionInfo>, std::string> ConnectionInfo::with_tls(
    std::string endpoint, const PairingKey& key, std::optional<std::string> fingerprint) {
    return build(std::move(endpoint), key, std::move(fingerprint), host_identity::host_name());
}

std::expected<std::shared_ptr<const ConnectionInfo>, std::string> ConnectionInfo::build(
    std::string endpoint, const PairingKey& key, std::optional<std::string> fingerprint, std::string hostname) {
    auto info = std::make_shared<ConnectionInfo>();
    info->pairing.hostname = std::move(hostname);
    info->pairing.os_name = kOperatingSystemName;
    info->pairing.psk = text::base64url(key);
    // The version and connection fields read fingerprint before it is moved into tls_cert_sha256
    // on the next line.
    info->pairing.version = fingerprint ? 2 : 1;
    if (fingerprint) info->pairing.connection = std::string(kDirectConnection);
    info->pairing.tls_cert_sha256 = std::move(fingerprint);
    info->pairing.endpoint = std::move(endpoint);
    auto payload = info->pairing.payload();
    if (!payload) return std::unexpected(payload.error());
    info->payload = std::move(*payload);
    auto symbol = encode_qr(info->payload);
    if (!symbol) return std::unexpected(symbol.error());
    info->symbol = std::move(*symbol);
    // Handed back as a pointer to const, so callers share it without changing it.
    return std::shared_ptr<const ConnectionInfo>(std::move(info));
}

}  // namespace wendlow::relay
