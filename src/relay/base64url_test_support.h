#pragma once

#include <fmt/format.h>

#include <string>

namespace wendlow::test_support {

// The hex form of unpadded base64url text, as the phone-side tools take keys.
inline std::string hex_of_base64url(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string hex;
    unsigned bits = 0, value = 0;
    for (char c : text) {
        value = (value << 6) | static_cast<unsigned>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            hex += fmt::format("{:02x}", (value >> bits) & 0xFF);
        }
    }
    return hex;
}

}  // namespace wendlow::test_support
