/*
 * Splits a URI string into scheme, optional authority (user, password, host, port), path, query
 * and fragment, and decodes percent escapes into a caller's buffer. Uri::parse cuts the text in
 * order: scheme up to the first ':', an authority after "//" up to '/', '?' or '#', then path,
 * query and fragment. parseAuthority fills the authority fields of the same Uri, and parsePort
 * checks the port text.
 */
#include "io/uri.h"

#include <algorithm>
#include <charconv>

#include "os/ascii.h"

namespace vessa {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeByte(char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Converts one hex digit to its value; any other character gives nullopt.
std::optional<std::uint8_t> hexValue(char c) {
    const int value = hexDigitValue(c);
    if (value < 0) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Accepts only a whole decimal number from 0 to 65535: empty text, a leading sign, trailing bytes
// such as "80x" and values that overflow uint16 all give InvalidPort.
std::expected<std::uint16_t, Error> parsePort(std::string_view text) {
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::unexpected(Error::InvalidPort);
    }
    return port;
}

// user[:password]@host[:port], the host possibly an IP literal in brackets.
std::expected<void, Error> parseAuthority(std::string_view authority, Uri& uri) {
    // User info ends at the first '@' and splits at its first ':', so "a:b:c@h" gives user "a" and
    // password "b:c".
    if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        if (const std::size_t colon = userInfo.find(':'); colon != std::string_view::npos) {
            uri.user = userInfo.substr(0, colon);
            uri.password = userInfo.substr(colon + 1);
        } else {
            uri.user = userInfo;
        }
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::optional<std::string_view> port;
    // A bracketed host keeps its brackets and may be followed only by ":port": "[::1]:8080" gives
    // host "[::1]" and port 8080. Otherwise the last ':' separates the port, and "h:" yields an
    // empty port, which fails as InvalidPort.
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected(Error::InvalidFormat);
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::unexpected(Error::InvalidFormat);
            port = after.substr(1);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // An authority with no host, such as "u@" or ":80", is rejected.
    if (host.empty()) return std::unexpected(Error::InvalidFormat);
    uri.host = host;
    if (port) {
        const auto number = parsePort(*port);
        if (!number) return std::unexpected(number.error());
        uri.port = *number;
    }
    return {};
}

}  // namespace

std::expected<Uri, Error> Uri::parse(std::string_view text) {
    Uri uri;
    // The scheme must start with a letter and hold only letters, digits, '+', '-' and '.'; "1a:x"
    // or ":x" give UnexpectedCharacter.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::unexpected(Error::InvalidFormat);
    uri.scheme = text.substr(0, colon);
    if (uri.scheme.empty() || !isAsciiLetter(uri.scheme.front()) ||
        !std::all_of(uri.scheme.begin(), uri.scheme.end(), isSchemeByte)) {
        return std::unexpected(Error::UnexpectedCharacter);
    }
    std::string_view rest = text.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
        const std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);
        if (authority.empty()) {
            if (!rest.starts_with('/')) return std::unexpected(Error::InvalidFormat);
        } else if (auto parsed = parseAuthority(authority, uri); !parsed) {
            return std::unexpected(parsed.error());
        }
    }
    // The path may be empty. For "a:/p?q#f", the path is "/p", the query is "q" and the fragment
    // is "f".
    const std::size_t pathEnd = std::min(rest.find_first_of("?#"), rest.size());
    uri.path = rest.substr(0, pathEnd);
    rest.remove_prefix(pathEnd);
    if (rest.starts_with('?')) {
        const std::size_t queryEnd = std::min(rest.find('#'), rest.size());
        uri.query = rest.substr(1, queryEnd - 1);
        rest.remove_prefix(queryEnd);
    }
    if (rest.starts_with('#')) uri.fragment = rest.substr(1);
    return uri;
}

// Copies text into `out`, replacing each "%XY" that has two hex digits with its byte; a '%'
// without two hex digits after it is copied as is. Copying stops when `out` is full, and the
// result views the written prefix of `out`.
std::string_view percentDecode(std::string_view text, std::span<char> out) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < text.size() && written < out.size(); ++i) {
        char byte = text[i];
        if (byte == '%' && i + 2 < text.size()) {
            const auto high = hexValue(text[i + 1]);
            const auto low = hexValue(text[i + 2]);
            if (high && low) {
                byte = static_cast<char>(*high << 4 | *low);
                i += 2;
            }
        }
        out[written++] = byte;
    }
    return {out.data(), written};
}

}  // namespace vessa
