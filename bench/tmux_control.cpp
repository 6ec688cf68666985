// Throughput of tmux control mode through a stream and its DCS handler: notification text per
// second, the way a live terminal takes a tmux -CC session.
//
//   tmux_control [--viewer] [FILE] [benchmark flags]
//
// With --viewer the notifications also drive a tmux viewer, which replays pane output into its
// pane terminals; the commands it writes are answered at once by a stand-in for tmux that
// gives it one 80x24 window with pane %0 (the pane that recorded sessions write to).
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
#include "tmux/viewer.h"

namespace {

std::string session;
bool withViewer = false;

// The terminal-side handler with a viewer behind its control-mode string.
class ViewerHandler final : public vessa::TerminalStreamHandler {
  public:
    explicit ViewerHandler(vessa::TerminalState& terminal) : TerminalStreamHandler(terminal) {}

    vessa::Error dcsReply(vessa::DcsRequest& request) override {
        auto* notification = std::get_if<vessa::tmux::Notification>(&request);
        if (!notification) return vessa::Error::None;
        using N = vessa::tmux::Notification;
        if (std::holds_alternative<N::Enter>(notification->payload)) {
            viewer = std::move(vessa::tmux::Viewer::create(vessa::PageMemory::system(),
                                                           *std::pmr::new_delete_resource(), {})
                                   .value());
            return vessa::Error::None;
        }
        if (std::holds_alternative<N::Exit>(notification->payload)) {
            panesAtExit = viewer ? viewer->panes().size() : 0;
            viewer.reset();
            return vessa::Error::None;
        }
        if (viewer) answer(viewer->next(*notification));
        return vessa::Error::None;
    }

    std::unique_ptr<vessa::tmux::Viewer> viewer;
    std::size_t panesAtExit = 0;

  private:
    // tmux's answer to each command, fed back until nothing is asked.
    void answer(std::span<const vessa::tmux::Viewer::Action> actions) {
        static const std::string window = "$0 @0 80 24 b25d,80x24,0,0,0";
        for (;;) {
            std::string_view reply;
            bool asked = false;
            for (const auto& action : actions) {
                const auto* command = std::get_if<vessa::tmux::Viewer::Action::Command>(&action.value);
                if (!command) continue;
                asked = true;
                if (command->text.starts_with("display-message")) reply = "3.3a";
                else if (command->text.starts_with("list-windows")) reply = window;
            }
            if (!asked) return;
            actions = viewer->next({vessa::tmux::Notification::BlockEnd{reply}});
        }
    }
};

std::string generatedSession() {
    std::string out = "\x1bP1000p%begin 1 1 0\r\n%end 1 1 0\r\n%session-changed $0 main\r\n";
    for (int line = 0; line < 200'000; ++line)
        out += fmt::format("%output %0 {}\\015\\012\\033[01;34mdirectory-{}\\033[0m  file.txt\r\n", line, line);
    return out + "%exit\r\n\x1b\\";
}

// Runs the session through a fresh stream of `Handler` per iteration, in 64 KiB pieces as the
// pseudo-terminal reader hands them over; `check` looks at the handler afterwards and returns an
// error text or nothing.
template <typename Handler, typename Check>
void runSession(benchmark::State& state, Check check) {
    vessa::TerminalOptions options;
    auto terminal = vessa::TerminalState::init(vessa::PageMemory::system(), options);
    if (!terminal) {
        state.SkipWithError("no terminal");
        return;
    }
    for (auto _ : state) {
        vessa::Stream<Handler> stream{Handler{**terminal}};
        for (std::size_t i = 0; i < session.size(); i += 65536)
            stream.nextSlice(std::string_view(session).substr(i, 65536));
        if (const char* error = check(stream.handler())) {
            state.SkipWithError(error);
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * session.size()));
}

void BM_ControlModeSession(benchmark::State& state) {
    runSession<vessa::TerminalStreamHandler>(state, [](vessa::TerminalStreamHandler& handler) -> const char* {
        benchmark::DoNotOptimize(handler.dcsHandler.state());
        return nullptr;
    });
}
BENCHMARK(BM_ControlModeSession)->Unit(benchmark::kMillisecond);

// The same session with its pane output replayed into the viewer's pane terminal.
void BM_ControlModeViewer(benchmark::State& state) {
    if (!withViewer) {
        state.SkipWithError("run with --viewer");
        return;
    }
    runSession<ViewerHandler>(state, [](ViewerHandler& handler) -> const char* {
        return handler.panesAtExit == 1 ? nullptr : "the viewer did not track pane %0 to the end";
    });
}
BENCHMARK(BM_ControlModeViewer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc >= 2 && std::string_view(argv[1]) == "--viewer") {
        withViewer = true;
        --argc;
        ++argv;
    }
    if (argc > 2) {
        fmt::print(stderr, "usage: tmux_control [--viewer] [FILE] [benchmark flags]\n");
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
