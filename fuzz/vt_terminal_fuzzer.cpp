// Arbitrary program output through a stream-driven terminal: no crash, the screen stays sound,
// and the cursor stays on the grid. The first two bytes choose the grid size.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "screen/screen_invariants.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    vessa::TerminalOptions options;
    options.cols = static_cast<std::uint16_t>(1 + data[0] % 120);
    options.rows = static_cast<std::uint16_t>(1 + data[1] % 40);
    options.maxScrollbackBytes = 64 * 1024;
    auto terminal = vessa::TerminalState::init(vessa::PageMemory::system(), options);
    if (!terminal) return 0;
    std::size_t replied = 0;
    vessa::TerminalStreamHandler handler(**terminal, [&](std::string_view bytes) { replied += bytes.size(); });
    vessa::Stream<vessa::TerminalStreamHandler> stream(std::move(handler));
    stream.nextSlice(std::span(data + 2, size - 2));
    const auto violations = vessa::screenInvariantViolations((*terminal)->screen());
    const vessa::ScreenCursor& cursor = (*terminal)->cursor();
    if (!violations.empty() || cursor.x >= options.cols || cursor.y >= options.rows) {
        for (const std::string& violation : violations) std::fprintf(stderr, "%s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
