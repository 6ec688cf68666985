// The image placement pass of a frame: a 200 x 50 terminal with 100 pinned placements and placeholder
// cells on every row, so that (as while any virtual placement exists) the whole pass runs each frame.
// Usage: renderer_images [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory_resource>
#include <string>

#include <fmt/format.h>

#include "renderer/images.h"
#include "simd/base64.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "terminal/terminal_state.h"

namespace vessa {
namespace {

std::string base64Of(const std::string& bytes) {
    std::string out(base64EncodedLength(bytes.size()), '\0');
    out.resize(base64Encode(std::as_bytes(std::span(bytes.data(), bytes.size())), out.data()));
    return out;
}

void BM_PrepareImages(benchmark::State& state) {
    TerminalOptions options;
    options.cols = 200;
    options.rows = 50;
    auto terminal = TerminalState::init(PageMemory::system(), options);
    if (!terminal) std::abort();
    (*terminal)->widthPx = 2000;
    (*terminal)->heightPx = 1000;
    Stream<TerminalStreamHandler> stream(TerminalStreamHandler(**terminal, {}));

    const std::string pixels(20 * 20 * 4, '\x80');
    stream.nextSlice(fmt::format("\x1b_Ga=t,f=32,s=20,v=20,i=1,q=2;{}\x1b\\", base64Of(pixels)));
    stream.nextSlice("\x1b_Ga=p,i=1,p=232,U=1,c=200,r=50,q=2\x1b\\");
    for (int i = 0; i < 100; ++i) {
        stream.nextSlice(fmt::format("\x1b[{};{}H\x1b_Ga=p,i=1,p={},C=1,q=2\x1b\\", i % 50 + 1, i * 2 % 200 + 1, i + 1));
    }
    // Every row: placeholder cells of image 1, placement 232.
    const std::string placeholder = "\xf4\x8e\xbb\xae";
    stream.nextSlice("\x1b[H\x1b[38;5;1m\x1b[58;5;232m");
    for (int row = 0; row < 50; ++row) {
        stream.nextSlice(fmt::format("\x1b[{};1H", row + 1));
        for (int col = 0; col < 200; ++col) stream.nextSlice(placeholder);
    }
    stream.nextSlice("\x1b[m");

    ImageState images;
    for (auto _ : state) {
        prepareImages(images, std::pmr::get_default_resource(), **terminal, 10, 20);
        benchmark::DoNotOptimize(images.kitty_placements.data());
    }
    state.counters["placements"] = static_cast<double>(images.kitty_placements.size());
    images.deinit();
}
BENCHMARK(BM_PrepareImages)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vessa

BENCHMARK_MAIN();
