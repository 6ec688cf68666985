#pragma once
// The generic URL syntax, as far as working-directory reports need it: every part is a slice of the
// text it was parsed from, still percent-encoded.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "os/errors.h"

namespace vessa {

struct Uri {
    std::string_view scheme;
    std::optional<std::string_view> user;
    std::optional<std::string_view> password;
    // Absent without an authority, or with an empty one ("file:///tmp").
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;

    // InvalidFormat without a ':' after the scheme, for an empty host or an unclosed '[' literal, or
    // when an empty authority is not followed by '/'; UnexpectedCharacter for a scheme that is empty,
    // does not start with a letter or holds other bytes than letters, digits, '+', '-' and '.';
    // InvalidPort for a port that is not a 16-bit decimal number.
    static std::expected<Uri, Error> parse(std::string_view text);
};

// Writes `text` into `out` with every '%' and two hexadecimal digits (either case) replaced by the
// byte they encode; any other '%' stays as it is. What does not fit is dropped. Returns the written
// part of `out`.
std::string_view percentDecode(std::string_view text, std::span<char> out);

}  // namespace vessa
