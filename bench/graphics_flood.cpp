// A program that transmits images without end: 4 GiB of raw RGBA images (4 MB each, 1,024 ids)
// in 4,096-byte APC chunks through a stream into one terminal with the default storage limit.
// Reports the peak resident size, which must stay below the limit plus one 400 MiB upload and one
// APC string, next to that bound, and the images per second.
#include <benchmark/benchmark.h>

#include "peak_resident.h"

#include <string>
#include <vector>

#include "screen/image_storage.h"
#include "simd/base64.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"

namespace {

constexpr std::size_t kChunkBytes = 4096;
constexpr std::uint32_t kWidth = 2000;
constexpr std::uint32_t kHeight = 500;
constexpr std::uint32_t kImages = 1024;

void flood(benchmark::State& state) {
    std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
    std::uint32_t seed = 1;
    for (std::uint8_t& b : pixels) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    std::string encoded(vessa::base64EncodedLength(pixels.size()), '\0');
    encoded.resize(vessa::base64Encode(std::as_bytes(std::span(pixels)), encoded.data()));
    // Every chunk after the first, the same for each image.
    std::string rest;
    for (std::size_t offset = kChunkBytes; offset < encoded.size(); offset += kChunkBytes) {
        rest += offset + kChunkBytes >= encoded.size() ? "\x1b_Gm=0;" : "\x1b_Gm=1;";
        rest.append(encoded, offset, kChunkBytes);
        rest += "\x1b\\";
    }
    std::vector<std::uint8_t>().swap(pixels);

    vessa::TerminalOptions options;
    options.cols = 80;
    options.rows = 24;
    auto terminal = std::move(*vessa::TerminalState::init(vessa::PageMemory::system(), options));
    vessa::LogOnceSet logOnce;
    vessa::Stream<vessa::TerminalStreamHandler> stream(vessa::TerminalStreamHandler(*terminal, [](std::string_view) {}),
                                                       logOnce);
    const vessa::ImageStorage& storage = terminal->screen().images;
    const double before = peakResidentMiB();
    bool overLimit = false;
    for (auto _ : state) {
        for (std::uint32_t id = 1; id <= kImages; ++id) {
            const std::string first = "\x1b_Ga=t,f=32,q=2,s=" + std::to_string(kWidth) + ",v=" +
                                      std::to_string(kHeight) + ",i=" + std::to_string(id) + ",m=1;" +
                                      encoded.substr(0, kChunkBytes) + "\x1b\\";
            stream.nextSlice(first);
            stream.nextSlice(rest);
            overLimit |= storage.totalBytes > storage.totalLimit;
        }
    }
    if (overLimit) state.SkipWithError("the store passed its limit");
    if (storage.images.empty()) state.SkipWithError("no image was stored");
    state.counters["images_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kImages), benchmark::Counter::kIsRate);
    state.counters["peak_rss_mib"] = peakResidentMiB();
    state.counters["rss_before_mib"] = before;
    // The limit, one whole upload and one APC string, on top of what the program held before.
    state.counters["bound_mib"] =
        before + (static_cast<double>(storage.totalLimit) + static_cast<double>(vessa::kMaxUploadBytes)) / 1048576.0 +
        static_cast<double>(kChunkBytes) / 1048576.0;
}

}  // namespace

BENCHMARK(flood)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
