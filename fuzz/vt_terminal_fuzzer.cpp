// Arbitrary program output through a stream-driven terminal, with screen switches, mode
// restores and resizes between chunks: no crash, both screens stay sound and sized like the
// terminal, and the cursor stays on the grid (the used rows of each page between chunks, the
// whole blocks at the end). Pages are small, so that an input runs fast and its rows cross page
// boundaries often. The first two bytes choose the grid size; then
// each chunk is an action byte, a length byte and that many bytes of output.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reused_page_blocks.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "terminal_soundness.h"

namespace {

fuzzing::ReusedPageBlocks gPageBlocks;

void act(vessa::TerminalState& terminal, vessa::TerminalStreamHandler& handler, std::uint8_t action) {
    const std::uint8_t which = action / 5;
    switch (action % 5) {
        case 0: break;
        case 1:
            (void)terminal.switchAlternateScreen(static_cast<vessa::AltScreenMode>(which % 3), (which / 3) % 2 != 0);
            break;
        case 2: {
            const auto& table = vessa::detail::kModeTable;
            handler.restoreMode(table[which % table.size()]);
            break;
        }
        case 3: {
            const auto& table = vessa::detail::kModeTable;
            handler.saveMode(table[which % table.size()]);
            break;
        }
        case 4: {
            vessa::TerminalState::ResizeOptions options;
            options.cols = static_cast<std::uint16_t>(1 + (which * 37) % 150);
            options.rows = static_cast<std::uint16_t>(1 + (which * 11) % 45);
            if (which % 2 != 0) options.cellSize = {{which * 1000u, which * 2000u}};
            (void)terminal.resize(gPageBlocks, options);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    vessa::TerminalOptions options;
    options.cols = static_cast<std::uint16_t>(1 + data[0] % 120);
    options.rows = static_cast<std::uint16_t>(1 + data[1] % 40);
    options.maxScrollbackBytes = 64 * 1024;
    options.pageCapacity = vessa::PageCapacity::small();
    auto terminal = vessa::TerminalState::init(gPageBlocks, options);
    if (!terminal) return 0;
    std::size_t replied = 0;
    vessa::TerminalStreamHandler handler(**terminal, [&](std::string_view bytes) { replied += bytes.size(); });
    handler.callbacks.size = [] { return std::optional<vessa::SizeInfo>{vessa::SizeInfo{8, 16, 24, 80}}; };
    vessa::Stream<vessa::TerminalStreamHandler> stream(std::move(handler));
    std::size_t at = 2;
    while (at < size) {
        const std::uint8_t action = data[at++];
        const std::size_t asked = at < size ? data[at++] : 0;
        const std::size_t length = std::min(asked, size - at);
        act(**terminal, stream.handler(), action);
        fuzzing::requireSoundTerminal(**terminal, vessa::PageScan::UsedRows);
        stream.nextSlice(std::span(data + at, length));
        at += length;
        fuzzing::requireSoundTerminal(**terminal, vessa::PageScan::UsedRows);
    }
    fuzzing::requireSoundTerminal(**terminal);
    return 0;
}
