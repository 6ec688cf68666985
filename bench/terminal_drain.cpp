// A terminal widget in a 1280×800 window running `cat FILE`, from the window's first show until the last
// byte was drawn: how long the drain took and how many frames reached the view per second meanwhile.
// Run it on a display (xvfb-run bench/terminal_drain); FILE is $WENDLOW_DRAIN_FILE, else 64 MiB of ASCII
// text with SGR colour changes written to a temporary file. Compare the drain time with
// `pty_feed FILE --renderer-stub` and `vt_feed FILE` on the same bytes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tavo/terminal.h"
#include "tavo/vessa_shim_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lines of printable ASCII, every few words in another of the 256 colours.
std::filesystem::path write_corpus(const std::filesystem::path& directory, std::size_t size) {
    const std::filesystem::path path = directory / "drain.txt";
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random(7);
    std::string line;
    std::size_t written = 0;
    while (written < size) {
        line.clear();
        for (int word = 0; word < 12; ++word) {
            if (word % 3 == 0) line += fmt::format("\x1b[38;5;{}m", random() % 256);
            for (int i = 0; i < 5; ++i) line += static_cast<char>('a' + random() % 26);
            line += ' ';
        }
        line += "\x1b[0m\r\n";
        out << line;
        written += line.size();
    }
    return path;
}

void BM_CatDrain(benchmark::State& state) {
    const std::filesystem::path directory = std::filesystem::temp_directory_path() / fmt::format("drain-{}", getpid());
    std::filesystem::create_directories(directory);
    const char* given = std::getenv("WENDLOW_DRAIN_FILE");
    const std::filesystem::path file = given != nullptr ? std::filesystem::path(given) : write_corpus(directory, 64u << 20);
    const double bytes = static_cast<double>(std::filesystem::file_size(file));
    double frames = 0, seconds = 0;
    for (auto _ : state) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The title says the last byte was parsed; the frame after it shows it.
        const std::string command = fmt::format("/bin/sh -c 'cat \"{}\"; printf \"\\033]0;drained\\007\"; exec sleep 60'",
                                                file.string());
        auto native = tavo::NativeSurface::create(tavo::vessa_shim_functions(), &window, directory.string(), command,
                                                  false, nullptr, true);
        if (!native) {
            state.SkipWithError(native.error().c_str());
            break;
        }
        auto* terminal = new tavo::Terminal(std::move(*native), tavo::TerminalThemeState(), &window);
        layout->addWidget(terminal);
        window.resize(1280, 800);
        const auto start = Clock::now();
        window.show();
        tavo_vessa_surface* record = terminal->native().record();
        while (std::string(wendlow_surface_title(record)) != "drained" && Clock::now() - start < std::chrono::minutes(5)) {
            QTest::qWait(5);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        frames += static_cast<double>(record->presented_frames.load());
    }
    state.counters["frames_per_second"] = seconds > 0 ? frames / seconds : 0;
    state.counters["MB_per_second"] = seconds > 0 ? bytes * static_cast<double>(state.iterations()) / seconds / 1e6 : 0;
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_CatDrain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // The library's start-up sets environment variables: before Qt starts its threads.
    tavo_vessa_start_library();
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
