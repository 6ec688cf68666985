// Base64 decoding of protocol payloads (clipboard, graphics, glyphs).
#include <array>
#include <cstdint>

#include "simd/base64.h"
#include "vessa/simd.h"

namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kSpace = 0xFE;
constexpr std::uint8_t kPad = 0xFD;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kInvalid;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) table[c] = kSpace;
    table['='] = kPad;
    return table;
}

constexpr auto kDecode = makeDecodeTable();

// The sextet of a character already moved to its place in a 24-bit group, one table per place
// in the group of four; kNotSextet for anything else (space, padding, invalid), so that one OR
// of four lookups both decodes the group and says whether it needs the careful path.
constexpr std::uint32_t kNotSextet = 0x8000'0000u;

using GroupTable = std::array<std::uint32_t, 256>;

constexpr GroupTable makeGroupTable(int shift) {
    GroupTable table{};
    for (std::size_t c = 0; c < 256; ++c) table[c] = kDecode[c] < 64 ? std::uint32_t{kDecode[c]} << shift : kNotSextet;
    return table;
}

constexpr GroupTable kGroup0 = makeGroupTable(18);
constexpr GroupTable kGroup1 = makeGroupTable(12);
constexpr GroupTable kGroup2 = makeGroupTable(6);
constexpr GroupTable kGroup3 = makeGroupTable(0);

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, first character in the low byte.
constexpr std::array<std::uint16_t, 4096> makePairTable() {
    std::array<std::uint16_t, 4096> table{};
    for (std::size_t v = 0; v < 4096; ++v)
        table[v] = static_cast<std::uint16_t>(static_cast<unsigned char>(kAlphabet[v >> 6]) |
                                              static_cast<unsigned char>(kAlphabet[v & 63]) << 8);
    return table;
}

constexpr auto kPairs = makePairTable();

}  // namespace

extern "C" size_t vessa_simd_base64_max_length(const char*, size_t length) {
    const size_t tail = length % 4;
    return length / 4 * 3 + (tail > 1 ? tail - 1 : 0);
}

extern "C" ptrdiff_t vessa_simd_base64_decode(const char* text, size_t length, char* output) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    char* out = output;
    size_t i = 0;
    // Whole groups of four alphabet characters, the common case, until anything else comes. In
    // place (output == text) this writes only bytes already read.
    for (; i + 4 <= length; i += 4) {
        const std::uint32_t group = kGroup0[bytes[i]] | kGroup1[bytes[i + 1]] | kGroup2[bytes[i + 2]] | kGroup3[bytes[i + 3]];
        if (group & kNotSextet) break;
        out[0] = static_cast<char>(group >> 16);
        out[1] = static_cast<char>(group >> 8);
        out[2] = static_cast<char>(group);
        out += 3;
    }
    // The rest character by character: spaces, padding and the errors.
    std::uint32_t group = 0;  // sextets of the group in progress
    size_t groupLength = 0;
    size_t padding = 0;
    for (; i < length; ++i) {
        const std::uint8_t value = kDecode[static_cast<unsigned char>(text[i])];
        if (value == kSpace) continue;
        if (value == kInvalid) return -1;
        if (value == kPad) {
            ++padding;
            continue;
        }
        if (padding != 0) return -1;  // only padding may follow '='
        group = group << 6 | value;
        if (++groupLength == 4) {
            *out++ = static_cast<char>(group >> 16);
            *out++ = static_cast<char>(group >> 8);
            *out++ = static_cast<char>(group);
            group = 0;
            groupLength = 0;
        }
    }
    // A single leftover character carries fewer than eight bits.
    if (groupLength == 1) return -1;
    if (padding != 0 && (groupLength == 0 || groupLength + padding != 4)) return -1;
    if (groupLength == 2) {
        *out++ = static_cast<char>(group >> 4);
    } else if (groupLength == 3) {
        *out++ = static_cast<char>(group >> 10);
        *out++ = static_cast<char>(group >> 2);
    }
    return out - output;
}

namespace vessa {

std::size_t base64Encode(std::span<const std::byte> input, char* output) {
    constexpr const char* alphabet = kAlphabet;
    char* out = output;
    std::size_t i = 0;
    for (; i + 3 <= input.size(); i += 3) {
        const auto group = std::to_integer<std::uint32_t>(input[i]) << 16 |
                           std::to_integer<std::uint32_t>(input[i + 1]) << 8 | std::to_integer<std::uint32_t>(input[i + 2]);
        const std::uint16_t high = kPairs[group >> 12];
        const std::uint16_t low = kPairs[group & 0xFFF];
        out[0] = static_cast<char>(high & 0xFF);
        out[1] = static_cast<char>(high >> 8);
        out[2] = static_cast<char>(low & 0xFF);
        out[3] = static_cast<char>(low >> 8);
        out += 4;
    }
    const std::size_t tail = input.size() - i;
    if (tail != 0) {
        std::uint32_t group = std::to_integer<std::uint32_t>(input[i]) << 16;
        if (tail == 2) group |= std::to_integer<std::uint32_t>(input[i + 1]) << 8;
        *out++ = alphabet[group >> 18];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = tail == 2 ? alphabet[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
    return static_cast<std::size_t>(out - output);
}

}  // namespace vessa
