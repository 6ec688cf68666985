// Loading configuration files: generated files of 300 to 10,000 lines (every value kind, a chain of
// config-file includes), or the file given on the command line (config_load [benchmark flags] FILE).
// Also the extended-palette step of the I/O thread's record, with the allocations it makes; loading
// and finalising with a theme, the rebuild for another appearance, and one clone with its bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <array>
#include <filesystem>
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

// The user's directory of themes, a light and a dark theme of `themeLines` lines, and a
// 300-line file that names them.
struct ThemedFiles {
    std::string path;
    GlobalState global;
};

ThemedFiles writeThemed(const std::string& directory) {
    const std::string themes = directory + "/vessa/themes";
    std::filesystem::create_directories(themes);
    for (const char* name : {"Day", "Night"}) {
        std::ofstream out(themes + "/" + name);
        for (int i = 0; i < 16; ++i) out << "palette = " << i << "=#" << (std::string(name) == "Day" ? "eeeeee" : "111111") << '\n';
        out << "background = #202020\nforeground = #e0e0e0\ncursor-color = #ff8800\n";
    }
    const std::string path = generate(directory, 299, 0);
    std::ofstream(path, std::ios::app) << "theme = light:Day,dark:Night\n";
    GlobalState global{{"XDG_CONFIG_HOME=" + directory, "HOME=" + directory, "TERM_PROGRAM=bench", "SHELL=/bin/sh"},
                       std::nullopt};
    global.parent_process_id = 2;
    return {path, global};
}

std::optional<Config> finalisedThemed(const ThemedFiles& files) {
    auto config = Config::initDefault();
    if (!config || config->loadFile(files.path, files.global) != Error::None ||
        config->finalize(files.global) != Error::None)
        return std::nullopt;
    return std::move(*config);
}

void LoadAndFinalizeWithTheme(benchmark::State& state) {
    auto directory = TempDir::init();
    if (!directory) return state.SkipWithError("no temporary directory");
    const ThemedFiles files = writeThemed(directory->path());
    for (auto _ : state) {
        auto config = Config::initDefault();
        if (!config) state.SkipWithError("initDefault failed");
        benchmark::DoNotOptimize(config->loadFile(files.path, files.global));
        benchmark::DoNotOptimize(config->finalize(files.global));
    }
}
BENCHMARK(LoadAndFinalizeWithTheme)->Unit(benchmark::kMillisecond);

void ChangeConditionalState(benchmark::State& state) {
    auto directory = TempDir::init();
    if (!directory) return state.SkipWithError("no temporary directory");
    const ThemedFiles files = writeThemed(directory->path());
    auto config = finalisedThemed(files);
    if (!config) return state.SkipWithError("loading failed");
    for (auto _ : state) {
        ConditionalStateChange change = config->changeConditionalState({ConditionalState::Theme::Dark}, files.global);
        if (!change.config) state.SkipWithError("no rebuild");
        benchmark::DoNotOptimize(change);
    }
}
BENCHMARK(ChangeConditionalState)->Unit(benchmark::kMillisecond);

// One clone of a finalised 300-line record with a theme; the counters give the bytes it holds.
void Clone(benchmark::State& state) {
    auto directory = TempDir::init();
    if (!directory) return state.SkipWithError("no temporary directory");
    const ThemedFiles files = writeThemed(directory->path());
    auto config = finalisedThemed(files);
    if (!config) return state.SkipWithError("loading failed");
    double bytes = 0;
    long allocations = 0;
    for (auto _ : state) {
        const std::size_t before = ::mallinfo2().uordblks;
        wendlow::test_support::start_counting_allocations();
        auto copy = Config::clone(*config);
        allocations = wendlow::test_support::stop_counting_allocations();
        bytes = static_cast<double>(::mallinfo2().uordblks - before);
        benchmark::DoNotOptimize(copy);
    }
    state.counters["bytes"] = bytes;
    state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(Clone)->Unit(benchmark::kMicrosecond);

void ExtendedPalette(benchmark::State& state) {
    Palette palette;
    (void)palette.parseEntry("3=#f9e2af");
    std::array<Rgb, 256> out{};
    wendlow::test_support::start_counting_allocations();
    for (auto _ : state) {
        generateExtendedPalette({palette, Rgb{0x1e, 0x1e, 0x2e}, Rgb{0xcd, 0xd6, 0xf4}, true, false}, out);
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocations"] = static_cast<double>(wendlow::test_support::stop_counting_allocations());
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
