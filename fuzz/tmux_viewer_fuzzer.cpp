// Arbitrary tmux control-mode text through a live surface's terminal I/O, after a start-up that
// brings its viewer to a running session: no crash, no leak, and every write that reaches the
// pseudo-terminal while the control-mode string lasts is one whole tmux command line. The input
// is kept inside that string (its ESC \, CAN and SUB bytes are dropped) and cut into buffers at
// each 0xFF byte.
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "fuzz_terminal_io.h"
#include "tmux/viewer.h"

namespace {

bool isCommandLine(std::string_view bytes) {
    if (bytes.empty() || bytes.back() != '\n' || bytes.find('\n') != bytes.size() - 1) return false;
    for (const std::string_view command : {"display-message ", "list-windows ", "capture-pane ", "list-panes "}) {
        if (bytes.starts_with(command)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vessa::TerminalOptions options;
    options.cols = 30;
    options.rows = 8;
    auto live = FuzzTerminalIo::create(options);
    if (!live) return 0;
    vessa::TerminalIo& io = live->io;
    // The I/O thread's double: it takes every write at once. Inside the control-mode string only
    // the viewer writes. (A line that breaks the protocol lets the next ESC end the string; what
    // follows is ordinary output, which may ask for replies.)
    io.ptyWrite = [&io](std::string_view bytes) {
        if (io.stream.handler().dcsHandler.state() == vessa::DcsHandlerState::Tmux && !isCommandLine(bytes)) std::abort();
    };

    std::string input = "\x1bP1000p%begin 1 1 0\r\n%end 1 1 0\r\n%session-changed $1 s\r\n";
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\x18' || c == '\x1a') continue;
        if (c == '\\' && !input.empty() && input.back() == '\x1b') continue;
        input.push_back(c);
    }
    if (!input.empty() && input.back() == '\x1b') input.pop_back();
    input += "\x1b\\";
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\xff', start), input.size());
        const std::string_view chunk = std::string_view(input).substr(start, end - start);
        {
            std::lock_guard lock(live->mutex);
            io.processOutput(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
        }
        while (live->notices.pop()) {
        }
        start = end + 1;
    }
    // The string's end (or an exit before it) released the viewer.
    if (size < (1u << 19) && io.stream.handler().viewer) std::abort();
    return 0;
}
