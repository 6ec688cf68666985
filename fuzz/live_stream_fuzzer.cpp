// Arbitrary program output through a live surface's terminal I/O: no crash, every write to the
// pseudo-terminal is whole, and every notice reaches the surface. The input is cut into chunks at
// each 0xFF byte, so that strings and sequences also arrive split across buffers; the colour-report
// format and the machine's name are fixed so that colour replies and local directories are reached.
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "fuzz_terminal_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vessa::TerminalOptions options;
    options.cols = 30;
    options.rows = 8;
    options.colors.foreground.defaultValue = vessa::Rgb{255, 255, 255};
    options.colors.background.defaultValue = vessa::Rgb{0, 0, 0};
    auto live = FuzzTerminalIo::create(options);
    if (!live) return 0;
    vessa::TerminalIo& io = live->io;
    std::mutex& mutex = live->mutex;
    vessa::SurfaceMailbox& notices = live->notices;
    io.ptyWrite = [](std::string_view bytes) {
        // A reply is sent whole or not at all; none is larger than the longest the handler builds.
        if (bytes.size() > (1u << 20)) std::abort();
    };
    io.stream.handler().readHostName = [](std::span<char> buffer) -> std::expected<void, vessa::Error> {
        std::string_view("fuzzhost\0", 9).copy(buffer.data(), buffer.size());
        return {};
    };
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\xff', start), input.size());
        const std::string_view chunk = input.substr(start, end - start);
        {
            std::lock_guard lock(mutex);
            io.processOutput(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
        }
        // The surface drains between buffers, so a full mailbox never waits for a drain that cannot come.
        while (notices.pop()) {
        }
        start = end + 1;
    }
    return 0;
}
