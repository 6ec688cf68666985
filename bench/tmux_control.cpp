// Throughput of tmux control mode through a stream and its DCS handler: notification text per
// second, the way a live terminal takes a tmux -CC session.
//
//   tmux_control [FILE] [benchmark flags]
//
// FILE is a recorded session: tmux -CC output (inside its DCS string) or tmux -C output (plain
// lines, wrapped here in the control-mode string). vessa/src/tmux/control/testdata/
// record_control.py --heavy DIR records an output-heavy one (seq and ls -lR --color). Without
// FILE a generated session of %output lines is used.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "screen/page_memory.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "terminal/terminal_state.h"

namespace {

std::string session;

std::string generatedSession() {
    std::string out = "\x1bP1000p%begin 1 1 0\r\n%end 1 1 0\r\n";
    for (int line = 0; line < 200'000; ++line)
        out += fmt::format("%output %1 {}\\015\\012\\033[01;34mdirectory-{}\\033[0m  file.txt\r\n", line, line);
    return out + "%exit\r\n\x1b\\";
}

void BM_ControlModeSession(benchmark::State& state) {
    vessa::TerminalOptions options;
    auto terminal = vessa::TerminalState::init(vessa::PageMemory::system(), options);
    if (!terminal) {
        state.SkipWithError("no terminal");
        return;
    }
    for (auto _ : state) {
        vessa::Stream<vessa::TerminalStreamHandler> stream{vessa::TerminalStreamHandler{**terminal}};
        // In 64 KiB pieces, as the pseudo-terminal reader hands them over.
        for (std::size_t i = 0; i < session.size(); i += 65536)
            stream.nextSlice(std::string_view(session).substr(i, 65536));
        benchmark::DoNotOptimize(stream.handler().dcsHandler.state());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * session.size()));
}
BENCHMARK(BM_ControlModeSession)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 2) {
        fmt::print(stderr, "usage: tmux_control [FILE] [benchmark flags]\n");
        return 2;
    }
    if (argc == 2) {
        std::ifstream file(argv[1], std::ios::binary);
        if (!file) {
            fmt::print(stderr, "tmux_control: cannot open {}\n", argv[1]);
            return 1;
        }
        session.assign(std::istreambuf_iterator<char>(file), {});
        if (!session.starts_with("\x1bP1000p")) session = "\x1bP1000p" + session + "\x1b\\";
    } else {
        session = generatedSession();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
