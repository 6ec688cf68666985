// Loading configuration files: generated files of 300 to 10,000 lines (every value kind, a chain of
// config-file includes), or the file given on the command line (config_load [benchmark flags] FILE).
// Also the extended-palette step of the I/O thread's record, with the allocations it makes.
#include <benchmark/benchmark.h>

#include <array>
#include <fstream>
#include <string>

#include "config/config.h"
#include "config/extended_palette.h"
#include "os/temp_dir.h"
#include "support/allocation_counter.h"

namespace vessa {
namespace {

// One line per value kind, cycled; a few are invalid on purpose so diagnostics are made too.
constexpr std::string_view kLines[] = {
    "font-size = 13.5",
    "font-family = JetBrains Mono",
    "background = #1e1e2e",
    "foreground = cdd6f4",
    "palette = 3=#f9e2af",
    "cursor-style = bar",
    "cursor-style-blink = false",
    "window-padding-x = 4",
    "scrollback-limit = 100000",
    "resize-overlay-duration = 4s 200ms",
    "env = EDITOR=vim",
    "custom-shader = shaders/glow.glsl",
    "background-image = ~/pictures/bg.png",
    "working-directory = ~/src",
    "copy-on-select = clipboard",
    "font-feature = -calt",
    "selection-background = cell-foreground",
    "mouse-scroll-multiplier = 2",
    "link-url = true",
    "unknown-key = 1",
    "font-size = big",
    "# a comment",
    "",
};

// A main file of `lines` lines that includes a chain of `chain` files of the same length.
std::string generate(const std::string& directory, std::size_t lines, std::size_t chain) {
    for (std::size_t file = 0; file <= chain; ++file) {
        std::ofstream out(directory + "/f" + std::to_string(file) + ".conf");
        for (std::size_t i = 0; i < lines; ++i) out << kLines[(i + file) % std::size(kLines)] << '\n';
        if (file < chain) out << "config-file = f" << file + 1 << ".conf\n";
    }
    return directory + "/f0.conf";
}

void load(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        auto config = Config::initDefault();
        if (!config) state.SkipWithError("initDefault failed");
        benchmark::DoNotOptimize(config->loadFile(path));
        benchmark::DoNotOptimize(config->loadRecursiveFiles());
        benchmark::DoNotOptimize(config->_replay_steps.size());
    }
}

void LoadGenerated(benchmark::State& state) {
    auto directory = TempDir::init();
    if (!directory) return state.SkipWithError("no temporary directory");
    const std::size_t lines = static_cast<std::size_t>(state.range(0));
    const std::size_t chain = static_cast<std::size_t>(state.range(1));
    const std::string path = generate(directory->path(), lines / (chain + 1), chain);
    load(state, path);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(LoadGenerated)
    ->Args({300, 0})
    ->Args({1000, 0})
    ->Args({3000, 0})
    ->Args({10000, 0})
    ->Args({10000, 9})
    ->Unit(benchmark::kMillisecond);

void ExtendedPalette(benchmark::State& state) {
    Palette palette;
    (void)palette.parseEntry("3=#f9e2af");
    std::array<Rgb, 256> out{};
    wendlow::testing::start_counting_allocations();
    for (auto _ : state) {
        generateExtendedPalette({palette, Rgb{0x1e, 0x1e, 0x2e}, Rgb{0xcd, 0xd6, 0xf4}, true, false}, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocations"] = static_cast<double>(wendlow::testing::stop_counting_allocations());
}
BENCHMARK(ExtendedPalette)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vessa

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // What is left after the benchmark flags is a file of the user's own.
    if (argc > 1) {
        const std::string path = argv[1];
        benchmark::RegisterBenchmark("LoadFile", [path](benchmark::State& state) { vessa::load(state, path); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
