#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vessa {

// Byte classes of the DFA UTF-8 decoder (after Bjoern Hoehrmann's design).
inline constexpr std::array<std::uint8_t, 256> UTF8_CLASS_TABLE = [] {
    std::array<std::uint8_t, 256> table{};
    const auto fill = [&](int first, int last, std::uint8_t cls) {
        for (int b = first; b <= last; ++b) table[b] = cls;
    };
    fill(0x00, 0x7F, 0);
    fill(0x80, 0x8F, 1);
    fill(0x90, 0x9F, 9);
    fill(0xA0, 0xBF, 7);
    fill(0xC0, 0xC1, 8);
    fill(0xC2, 0xDF, 2);
    fill(0xE0, 0xE0, 10);
    fill(0xE1, 0xEC, 3);
    fill(0xED, 0xED, 4);
    fill(0xEE, 0xEF, 3);
    fill(0xF0, 0xF0, 11);
    fill(0xF1, 0xF3, 6);
    fill(0xF4, 0xF4, 5);
    fill(0xF5, 0xFF, 8);
    return table;
}();

// Next state at index state + class; states are multiples of 12, 0 accepts
// and 12 rejects.
inline constexpr std::array<std::uint8_t, 108> UTF8_TRANSITION_TABLE = {
    0,  12, 24, 36, 60, 96, 84, 12, 12, 12, 48, 72,  // 0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 12
    12, 0,  12, 12, 12, 12, 12, 0,  12, 0,  12, 12,  // 24
    12, 24, 12, 12, 12, 12, 12, 24, 12, 24, 12, 12,  // 36
    12, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12,  // 48
    12, 24, 12, 12, 12, 12, 12, 12, 12, 24, 12, 12,  // 60
    12, 12, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,  // 72
    12, 36, 12, 12, 12, 12, 12, 36, 12, 36, 12, 12,  // 84
    12, 36, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // 96
};

// The scalar decoder that finishes sequences split between reads.
struct Utf8Decoder {
    static constexpr std::uint8_t kAccept = 0;
    static constexpr std::uint8_t kReject = 12;

    struct Result {
        std::optional<std::uint32_t> codePoint;  // a completed code point or U+FFFD
        bool consumed = true;                    // false: decode the same byte again
    };

    std::uint8_t utf8_state = kAccept;
    std::uint32_t utf8_codepoint = 0;

    bool accepting() const { return utf8_state == kAccept; }

    Result next(std::uint8_t byte) {
        const std::uint8_t cls = UTF8_CLASS_TABLE[byte];
        const std::uint8_t before = utf8_state;
        utf8_codepoint = before == kAccept ? (0xFFu >> cls) & byte : (utf8_codepoint << 6) | (byte & 0x3Fu);
        utf8_state = UTF8_TRANSITION_TABLE[before + cls];
        if (utf8_state == kAccept) {
            const std::uint32_t codePoint = utf8_codepoint;
            utf8_codepoint = 0;
            return {codePoint, true};
        }
        if (utf8_state == kReject) {
            utf8_state = kAccept;
            utf8_codepoint = 0;
            // A byte that broke an open sequence may start the next one.
            return {0xFFFD, before == kAccept};
        }
        return {std::nullopt, true};
    }
};

}  // namespace vessa
