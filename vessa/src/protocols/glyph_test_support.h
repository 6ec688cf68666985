/*
 * Encodes outlines the way a client sends them: `simpleGlyf` writes a big-endian simple-glyph
 * record through `putU16`. `zigzagOutline` supplies outlines whose deltas use both the one-byte
 * and two-byte forms, and `base64` turns the bytes into padded text.
 */
#pragma once
// Builders of glyph-protocol input for tests: `glyf` simple glyphs and base64 text.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "terminal/glyph_registry.h"

namespace vessa::test_support {

// High byte first, the big-endian order glyf data uses.
inline void putU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// A simple glyph in the most compact encoding of each delta (no repeated flags), with
// `instructions` bytes of instructions.
inline std::vector<std::uint8_t> simpleGlyf(const GlyphOutline& outline, std::uint16_t instructions = 0) {
    std::vector<std::uint8_t> out;
    putU16(out, static_cast<std::uint16_t>(outline.endPoints.size()));
    // The bounding box is left as eight zero bytes.
    out.resize(out.size() + 8);  // bounding box
    for (const std::uint16_t end : outline.endPoints) putU16(out, end);
    putU16(out, instructions);
    out.resize(out.size() + instructions);
    std::vector<std::uint8_t> xs, ys;
    std::int32_t lastX = 0, lastY = 0;
    for (const GlyphPoint& point : outline.points) {
        std::uint8_t flag = point.onCurve ? 0x01 : 0;
        const auto encode = [&](std::int32_t delta, std::uint8_t shortBit, std::uint8_t sameBit,
                                std::vector<std::uint8_t>& bytes) {
            // A zero delta sets the same bit and writes nothing. A delta of size up to 255 sets
            // the short bit, uses the same bit as its positive sign and writes the magnitude.
            // Larger deltas are written as signed 16-bit values, so -600 becomes 0xFD 0xA8.
            if (delta == 0) {
                flag |= sameBit;
            } else if (std::abs(delta) <= 255) {
                flag |= shortBit;
                if (delta > 0) flag |= sameBit;
                bytes.push_back(static_cast<std::uint8_t>(std::abs(delta)));
            } else {
                putU16(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(delta)));
            }
        };
        encode(point.x - lastX, 0x02, 0x10, xs);
        encode(point.y - lastY, 0x04, 0x20, ys);
        lastX = point.x;
        lastY = point.y;
        out.push_back(flag);
    }
    // All flags come first, then every x byte, then every y byte.
    out.insert(out.end(), xs.begin(), xs.end());
    out.insert(out.end(), ys.begin(), ys.end());
    return out;
}

// One contour of `count` on-curve points on a small zigzag.
inline GlyphOutline zigzagOutline(std::size_t count) {
    GlyphOutline outline;
    // count must be at least 1, since the contour's last point index is count - 1.
    outline.endPoints.push_back(static_cast<std::uint16_t>(count - 1));
    for (std::size_t i = 0; i < count; ++i)
        outline.points.push_back({static_cast<std::int32_t>(i % 7) * 40, static_cast<std::int32_t>(i % 3) * 300, true});
    return outline;
}

inline std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end count as zero, and their output characters become '=', so the single
        // byte 0x00 encodes as "AA==".
        const std::uint32_t group = std::uint32_t{bytes[i]} << 16 |
                                    (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kAlphabet[group >> 18 & 63];
        out += kAlphabet[group >> 12 & 63];
        out += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

}  // namespace vessa::test_support
