// A terminal widget in a window, on a display (xvfb-run bench/terminal_widget):
// - BM_KeyToChild: a key event given to the widget until a raw child reads its byte and stamps
//   CLOCK_MONOTONIC; the median and 99th percentile over 2,000 keys.
// - BM_CatDrain: `cat FILE` in a 1280×800 window, from the Return that starts it until the last byte was
//   parsed: how long the drain took and how many frames reached the view per second meanwhile, with the
//   terminal unfocused (focused:0) and focused in the active window (focused:1). The shell is up and its
//   first frame shown before the Return (startup_ms: from the window's show until then), and it turns
//   output post-processing off as pty_feed's does, so both time the same bytes over the same interval.
//   FILE is $WENDLOW_DRAIN_FILE, else 64 MiB of ASCII text with SGR colour changes written to a temporary
//   file. Compare the drain time with `pty_feed FILE --cols 142 --rows 44 --renderer-stub` (its grid at
//   this size) and `vt_feed FILE` on the same bytes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <unistd.h>
#include <map>
#include <string>
#include <string_view>

#include "os/clock.h"
#include "tavo/terminal.h"
#include "tavo/vessa_shim_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds each kind of this process's threads ran and waited to run (runnable, but every core busy),
// from the kernel's per-thread scheduler statistics; llvmpipe's numbered threads count as one kind.
struct ThreadTimes {
    std::map<std::string, std::pair<double, double>> by_kind;

    static ThreadTimes now() {
        ThreadTimes times;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
            std::string kind;
            std::getline(std::ifstream(task.path() / "comm"), kind);
            if (kind.starts_with("llvmpipe")) kind = "llvmpipe";
            double ran = 0, waited = 0;
            if (std::ifstream(task.path() / "schedstat") >> ran >> waited) {
                auto& [total_ran, total_waited] = times.by_kind[kind];
                total_ran += ran;
                total_waited += waited;
            }
        }
        return times;
    }

    // What ran since `before`, as milliseconds per drain, in the benchmark's counters: cpu_<kind> and
    // runq_<kind> for the threads the drain depends on, cpu_all for every thread of the process.
    void add_since(const ThreadTimes& before, std::map<std::string, std::pair<double, double>>& sums) const {
        for (const auto& [kind, times] : by_kind) {
            const auto earlier = before.by_kind.find(kind);
            const std::pair<double, double> start = earlier != before.by_kind.end() ? earlier->second : std::pair{0.0, 0.0};
            auto& [ran, waited] = sums[kind];
            ran += (times.first - start.first) / 1e6;
            waited += (times.second - start.second) / 1e6;
        }
    }
};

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

// A terminal running `command` as the only content of `window`, not shown yet; null (and the benchmark
// skipped) when it cannot be created.
tavo::Terminal* add_terminal(benchmark::State& state, QWidget& window, const std::filesystem::path& directory,
                             const std::string& command, QSize size) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto native = tavo::NativeSurface::create(tavo::vessa_shim_functions(), &window, directory.string(), command,
                                              false, nullptr, true);
    if (!native) {
        state.SkipWithError(native.error().c_str());
        return nullptr;
    }
    auto* terminal = new tavo::Terminal(std::move(*native), tavo::TerminalThemeState(), &window);
    layout->addWidget(terminal);
    window.resize(size);
    return terminal;
}

void BM_KeyToChild(benchmark::State& state) {
    const std::filesystem::path directory = std::filesystem::temp_directory_path() / fmt::format("keys-{}", getpid());
    std::filesystem::create_directories(directory);
    const std::filesystem::path stamps = directory / "stamps";
    // Raw mode: every byte is read as it arrives; each read is stamped at once.
    std::ofstream(directory / "stamp.py") << fmt::format(
        "import os, time, tty\n"
        "tty.setraw(0)\n"
        "out = os.open('{}', os.O_WRONLY | os.O_CREAT | os.O_APPEND)\n"
        "while True:\n"
        "    data = os.read(0, 64)\n"
        "    os.write(out, b'%d\\n' % time.clock_gettime_ns(time.CLOCK_MONOTONIC) * len(data))\n",
        stamps.string());
    QWidget window;
    tavo::Terminal* terminal =
        add_terminal(state, window, directory, "python3 " + (directory / "stamp.py").string(), QSize(800, 500));
    if (terminal == nullptr) return;
    window.show();
    window.activateWindow();
    terminal->setFocus();
    QTest::qWait(1500);  // the child is up and raw
    std::vector<double> latencies;
    std::uintmax_t seen = std::filesystem::exists(stamps) ? std::filesystem::file_size(stamps) : 0;
    for (auto _ : state) {
        for (int key = 0; key < 2000; ++key) {
            const std::int64_t sent = vessa::monotonicNanoseconds().value_or(0);
            QTest::keyClick(terminal, Qt::Key_A);
            const auto deadline = Clock::now() + std::chrono::seconds(2);
            std::error_code ignored;
            while (std::filesystem::file_size(stamps, ignored) == seen || ignored) {
                if (Clock::now() > deadline) {
                    state.SkipWithError("no byte reached the child");
                    return;
                }
                ignored.clear();
            }
            std::ifstream in(stamps);
            in.seekg(static_cast<std::streamoff>(seen));
            std::int64_t read_at = 0;
            in >> read_at;
            seen = std::filesystem::file_size(stamps);
            latencies.push_back(static_cast<double>(read_at - sent) / 1e6);
            // Ticks and repaints run between keys, as they would between a person's keystrokes.
            QCoreApplication::processEvents();
        }
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
    }
    delete terminal;
    QCoreApplication::processEvents();
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_KeyToChild)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CatDrain(benchmark::State& state) {
    // A focused terminal draws at the display's pace; an unfocused one draws whenever output arrived.
    const bool focused = state.range(0) != 0;
    const std::filesystem::path directory = std::filesystem::temp_directory_path() / fmt::format("drain-{}", getpid());
    std::filesystem::create_directories(directory);
    const char* given = std::getenv("WENDLOW_DRAIN_FILE");
    const std::filesystem::path file = given != nullptr ? std::filesystem::path(given) : write_corpus(directory, 64u << 20);
    const double bytes = static_cast<double>(std::filesystem::file_size(file));
    double frames = 0, seconds = 0, startup = 0;
    std::map<std::string, std::pair<double, double>> thread_ms;
    for (auto _ : state) {
        QWidget window;
        // The shell says it waits for the Return, and the title after the cat says the last byte was parsed.
        const std::string command = fmt::format(
            "/bin/sh -c 'stty -opost -echo; printf \"\\033]0;ready\\007\"; read _; cat \"{}\"; "
            "printf \"\\033]0;drained\\007\"; exec sleep 60'",
            file.string());
        tavo::Terminal* terminal = add_terminal(state, window, directory, command, QSize(1280, 800));
        if (terminal == nullptr) break;
        const auto shown = Clock::now();
        window.show();
        if (focused) {
            window.activateWindow();
            terminal->setFocus();
        }
        tavo_vessa_surface* record = terminal->native().record();
        const auto wait_for_title = [&](std::string_view title) {
            while (std::string_view(wendlow_surface_title(record)) != title &&
                   Clock::now() - shown < std::chrono::minutes(5)) {
                QTest::qWait(2);
            }
            return std::string_view(wendlow_surface_title(record)) == title;
        };
        // A frame of the waiting shell reached the view: the window's first show is over.
        if (!wait_for_title("ready") ||
            !QTest::qWaitFor([&] { return record->presented_frames.load() > 0; }, 60'000)) {
            state.SkipWithError("the shell did not start");
            break;
        }
        const ThreadTimes threads_before = ThreadTimes::now();
        const auto start = Clock::now();
        const double first_frames = static_cast<double>(record->presented_frames.load());
        QTest::keyClick(terminal, Qt::Key_Return);
        if (!wait_for_title("drained")) {
            state.SkipWithError("the cat did not end");
            break;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        ThreadTimes::now().add_since(threads_before, thread_ms);
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        startup += std::chrono::duration<double>(start - shown).count();
        frames += static_cast<double>(record->presented_frames.load()) - first_frames;
    }
    state.counters["frames_per_second"] = seconds > 0 ? frames / seconds : 0;
    const double drains = std::max<double>(1, static_cast<double>(state.iterations()));
    state.counters["startup_ms"] = startup * 1e3 / drains;
    double all = 0;
    for (const auto& [kind, times] : thread_ms) {
        all += times.first;
        if (kind == "io-reader" || kind == "io-gather" || kind == "renderer" || kind == "llvmpipe") {
            state.counters["cpu_" + kind] = times.first / drains;
            state.counters["runq_" + kind] = times.second / drains;
        }
    }
    state.counters["cpu_all"] = all / drains;
    state.counters["MB_per_second"] = seconds > 0 ? bytes * static_cast<double>(state.iterations()) / seconds / 1e6 : 0;
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_CatDrain)->ArgName("focused")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
