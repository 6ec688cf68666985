#pragma once

// Takes values off the front of a fuzzer's input; zeros once it runs out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct FuzzByteReader {
    std::span<const std::uint8_t> bytes;

    std::uint8_t byte() {
        if (bytes.empty()) return 0;
        const std::uint8_t value = bytes.front();
        bytes = bytes.subspan(1);
        return value;
    }
    std::uint32_t word() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | byte();
        return value;
    }
    std::uint64_t number() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value = value << 8 | byte();
        return value;
    }
    // A length byte, then up to that many (and at most `limit`) bytes.
    std::string_view text(std::size_t limit) {
        const std::size_t length = std::min<std::size_t>({byte(), limit, bytes.size()});
        const std::string_view value(reinterpret_cast<const char*>(bytes.data()), length);
        bytes = bytes.subspan(length);
        return value;
    }
};
