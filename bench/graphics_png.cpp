// Image transmission at size, from a PNG file (graphics_png FILE) or, without one, a noisy
// 1920 x 1080 PNG of its own: the PNG decode alone; the PNG sent as a=T in 4,096-byte chunks through
// a stream until the image is placed and its reply written; and the same image's raw RGBA pixels
// sent the same way, reported as base64 bytes per second.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "protocols/image_decode.h"
#include "simd/base64.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"

namespace {

constexpr std::size_t kChunkBytes = 4096;

// One PNG shared by all three benchmarks, filled in main before any of them runs.
std::vector<std::uint8_t>& pngBytes() {
    static std::vector<std::uint8_t> bytes;
    return bytes;
}

void appendChunk(std::vector<std::uint8_t>& out, const char* kind, const std::vector<std::uint8_t>& body) {
    const std::uint32_t length = static_cast<std::uint32_t>(body.size());
    // The body length is written big-endian: a 13-byte body gives 0, 0, 0, 13.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(length >> s));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), kind, kind + 4);
    out.insert(out.end(), body.begin(), body.end());
    // The CRC starts at typeAt, so it covers the 4-byte type and the body but not the length.
    const std::uint32_t crc = crc32(0, out.data() + typeAt, static_cast<uInt>(body.size() + 4));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
}

// RGBA noise barely compresses, like a photograph's worst case.
std::vector<std::uint8_t> noisyPng(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rows;
    std::uint32_t seed = 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each row begins with a zero byte ahead of its width × 4 noise bytes: at 1920 × 1080 that
        // is 1080 × 7,681 = 8,295,480 bytes.
        rows.push_back(0);
        for (std::uint32_t i = 0; i < width * 4; ++i) {
            seed = seed * 1664525u + 1013904223u;
            rows.push_back(static_cast<std::uint8_t>(seed >> 24));
        }
    }
    // compressBound gives zlib's worst-case output size; the buffer is then shrunk to the length
    // compress2 reports, at compression level 6.
    uLongf packedLength = compressBound(rows.size());
    std::vector<std::uint8_t> packed(packedLength);
    compress2(packed.data(), &packedLength, rows.data(), rows.size(), 6);
    packed.resize(packedLength);
    std::vector<std::uint8_t> header;
    for (const std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<std::uint8_t>(v >> s));
    header.insert(header.end(), {8, 6, 0, 0, 0});
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

// The APC strings of one transmission: the first with the keys, the rest continuing it.
std::string chunkedTransmission(std::string_view keys, std::span<const std::uint8_t> data) {
    std::string encoded(vessa::base64EncodedLength(data.size()), '\0');
    encoded.resize(vessa::base64Encode(std::as_bytes(data), encoded.data()));
    std::string out;
    // Splits the base64 text into 4,096-byte pieces: 10,000 encoded bytes give strings at offsets
    // 0, 4,096 and 8,192, the last carrying 1,808 bytes and m=0.
    for (std::size_t offset = 0; offset < encoded.size(); offset += kChunkBytes) {
        const bool last = offset + kChunkBytes >= encoded.size();
        out += "\x1b_G";
        // Only the first string carries the keys, joined to m= by a comma.
        out += offset == 0 ? std::string(keys) + "," : std::string();
        out += last ? "m=0;" : "m=1;";
        out.append(encoded, offset, kChunkBytes);
        out += "\x1b\\";
    }
    return out;
}

std::unique_ptr<vessa::TerminalState> makeTerminal() {
    vessa::TerminalOptions options;
    options.cols = 160;
    options.rows = 50;
    auto terminal = std::move(*vessa::TerminalState::init(vessa::PageMemory::system(), options));
    // The pixel size is set directly: 1600 / 160 and 1000 / 50 give 10 × 20 pixels per cell.
    terminal->widthPx = 1600;
    terminal->heightPx = 1000;
    return terminal;
}

// Sends the strings once per iteration and expects exactly one "OK" reply each time.
void transmit(benchmark::State& state, const std::string& strings, std::size_t countedBytes) {
    auto terminal = makeTerminal();
    vessa::LogOnceSet logOnce;
    std::size_t replies = 0;
    bool failed = false;
    vessa::Stream<vessa::TerminalStreamHandler> stream(
        vessa::TerminalStreamHandler(*terminal,
                                     [&](std::string_view reply) {
                                         ++replies;
                                         // Each reply is counted, and any reply lacking ";OK"
                                         // marks the run as failed.
                                         failed |= reply.find(";OK") == std::string_view::npos;
                                     }),
        logOnce);
    for (auto _ : state) stream.nextSlice(strings);
    // Requires exactly one reply per iteration with none failed; otherwise the benchmark is
    // reported as skipped.
    if (replies != static_cast<std::size_t>(state.iterations()) || failed) state.SkipWithError("the image was not stored and placed");
    // countedBytes is the PNG file size for the PNG run and the base64 length of the pixels for
    // the RGBA run.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * countedBytes));
}

void png_decode(benchmark::State& state) {
    for (auto _ : state) {
        // Created inside the loop, so every decode starts with the full kMaxUploadBytes budget.
        vessa::ByteLimitedAllocator allocator{vessa::kMaxUploadBytes};
        auto decoded = vessa::decodePngRgba(allocator, pngBytes());
        if (!decoded) state.SkipWithError("the PNG does not decode");
        benchmark::DoNotOptimize(decoded);
    }
}

void png_transmit_and_place(benchmark::State& state) {
    const std::string strings = chunkedTransmission("a=T,f=100,i=1,C=1", pngBytes());
    transmit(state, strings, pngBytes().size());
}

void rgba_transmit_and_place(benchmark::State& state) {
    vessa::ByteLimitedAllocator allocator{vessa::kMaxUploadBytes};
    // Decoded once, before timing starts, only to obtain the raw pixels and their dimensions.
    auto decoded = vessa::decodePngRgba(allocator, pngBytes());
    if (!decoded) {
        state.SkipWithError("the PNG does not decode");
        return;
    }
    const std::string keys =
        "a=T,f=32,i=1,C=1,s=" + std::to_string(decoded->width) + ",v=" + std::to_string(decoded->height);
    const std::string strings = chunkedTransmission(keys, decoded->pixels);
    transmit(state, strings, vessa::base64EncodedLength(decoded->pixels.size()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the benchmark flags, so argv[1] here is the PNG file
    // argument.
    if (argc > 1) {
        std::ifstream file(argv[1], std::ios::binary);
        pngBytes().assign(std::istreambuf_iterator<char>(file), {});
    } else {
        // Without a file, the generated noisy 1920 × 1080 PNG is used.
        pngBytes() = noisyPng(1920, 1080);
    }
    benchmark::RegisterBenchmark("graphics/png_decode", png_decode)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("graphics/png_transmit_and_place", png_transmit_and_place)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("graphics/rgba_transmit_and_place", rgba_transmit_and_place)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
