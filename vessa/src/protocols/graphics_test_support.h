#pragma once
// Graphics commands for tests: APC control data with a raw payload, run against a terminal, and
// the replies as the program would read them.

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/graphics_command.h"
#include "protocols/reply_buffer.h"
#include "terminal/terminal_test_support.h"

namespace vessa::test_support::graphics {

inline std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        const std::uint32_t v = std::uint8_t(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        for (int s = 18; s >= 6; s -= 6) out += kAlphabet[(v >> s) & 63];
        out += '=';
    }
    return out;
}

inline std::string zlibOf(std::string_view bytes) {
    uLongf length = compressBound(bytes.size());
    std::string out(length, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(bytes.data()),
                       bytes.size()),
              Z_OK);
    out.resize(length);
    return out;
}

// A zlib stream of `head` followed by `zeros` zero bytes, made without compressing the zeros one by one:
// one mebibyte of zeros compressed alone ends in a full flush, so it refers to nothing before it, and
// its bytes repeat; streams that inflate to hundreds of megabytes take a moment to make.
inline std::string zlibOfZeros(std::uint64_t zeros, std::string_view head = {}) {
    // Raw deflate data of `bytes`, byte-aligned and not the last block.
    const auto block = [](std::string_view bytes, int flush) {
        z_stream stream{};
        EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
        std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream.avail_in = static_cast<uInt>(bytes.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        EXPECT_NE(deflate(&stream, flush), Z_STREAM_ERROR);
        out.resize(out.size() - stream.avail_out);
        deflateEnd(&stream);
        return out;
    };
    constexpr std::uint64_t kChunk = 1 << 20;
    const std::string chunkOfZeros(kChunk, '\0');
    std::string out = "\x78\xda";
    uLong checksum = adler32(0, nullptr, 0);
    if (!head.empty()) {
        out += block(head, Z_FULL_FLUSH);
        checksum = adler32(checksum, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    }
    const std::string whole = block(chunkOfZeros, Z_FULL_FLUSH);
    for (std::uint64_t left = zeros; left > 0;) {
        const std::uint64_t take = std::min(left, kChunk);
        out += take == kChunk ? whole : block(std::string_view(chunkOfZeros).substr(0, take), Z_FULL_FLUSH);
        checksum = adler32(checksum, reinterpret_cast<const Bytef*>(chunkOfZeros.data()), static_cast<uInt>(take));
        left -= take;
    }
    out += block({}, Z_FINISH);  // the last block, empty
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(checksum >> s);
    return out;
}

// The control data of one command and its raw (not yet base64) payload.
inline std::string apc(std::string_view control, std::string_view payload = {}) {
    return std::string(control) + ";" + base64(payload);
}

inline GraphicsCommand parseCommand(std::string_view text) {
    GraphicsCommandParser parser(1 << 20);
    for (const char c : text) EXPECT_TRUE(parser.feedByte(static_cast<std::uint8_t>(c)).has_value()) << text;
    auto built = parser.build();
    EXPECT_TRUE(built.has_value()) << text;
    return built ? std::move(*built) : GraphicsCommand{};
}

// Runs the commands in order and gathers the encoded replies; a response that encodes to nothing
// (it names no image) shows as its message in brackets.
inline std::string runCommands(TerminalState& terminal, const std::vector<std::string>& commands) {
    std::string replies;
    for (const std::string& text : commands) {
        const GraphicsCommand command = parseCommand(text);
        if (auto response = command.execute(terminal)) {
            ReplyBuffer buffer;
            EXPECT_TRUE(response->encode(buffer).has_value());
            replies += buffer.text().empty() ? "[" + std::string(response->message) + "]" : std::string(buffer.text());
        }
    }
    return replies;
}

inline std::string reply(std::string_view keys, std::string_view message) {
    return "\x1b_G" + std::string(keys) + ";" + std::string(message) + "\x1b\\";
}

inline const std::string k4Rgba(16, '\x7f');   // 2 x 2 RGBA
inline const std::string k4Rgb(12, '\x40');    // 2 x 2 RGB

inline std::unique_ptr<TerminalState> executeTerminal() {
    auto terminal = test_support::makeTerminal(10, 5);
    terminal->widthPx = 100;
    terminal->heightPx = 100;
    return terminal;
}

// Only a signature and a header chunk claiming the size: a decoder must refuse before reading pixels.
inline std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    std::string chunk = "IHDR";
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) chunk += static_cast<char>(v >> s);
    chunk += std::string("\x08\x06\x00\x00\x00", 5);
    const std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size());
    std::string png = "\x89PNG\r\n\x1a\n" + std::string("\x00\x00\x00\x0d", 4) + chunk;
    for (int s = 24; s >= 0; s -= 8) png += static_cast<char>(crc >> s);
    return png + std::string(64, '\0');
}

// One PNG chunk: length, type, data and checksum.
inline std::string pngChunk(std::string_view type, std::string_view data) {
    std::string chunk;
    for (int s = 24; s >= 0; s -= 8) chunk += static_cast<char>(data.size() >> s);
    const std::string body = std::string(type) + std::string(data);
    const std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    chunk += body;
    for (int s = 24; s >= 0; s -= 8) chunk += static_cast<char>(crc >> s);
    return chunk;
}

// A whole RGBA PNG whose pixels are all zero: each row's filter byte and pixels are zeros, so its data
// is a stream of zeros, and a PNG of hundreds of megabytes of pixels is a few hundred kilobytes.
inline std::string pngOfZeros(std::uint32_t width, std::uint32_t height) {
    std::string header;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) header += static_cast<char>(v >> s);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    const std::uint64_t rows = std::uint64_t{height} * (1 + std::uint64_t{width} * 4);
    return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", header) + pngChunk("IDAT", zlibOfZeros(rows)) + pngChunk("IEND", "");
}

// RGBA pixels written as 0xRRGGBBAA.
inline std::vector<std::uint8_t> pixels(std::initializer_list<std::uint32_t> rgba) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t p : rgba)
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(p >> s));
    return out;
}

}  // namespace vessa::test_support::graphics
