// Arbitrary bytes as the data of a tmux control-mode string. The control-mode parser must give
// the same notifications fed byte by byte and in runs, and a stream-driven terminal must take
// the whole string (ESC, CAN, SUB and C1 bytes included) without a crash, leaving its DCS
// handler inactive at the string's end. Seed it with the recorded sessions:
//   tmux_control_fuzzer CORPUS vessa/src/tmux/control/testdata
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "tmux/control/control_parser.h"
#include "reused_page_blocks.h"

namespace {

using Result = std::expected<std::optional<vessa::tmux::Notification>, vessa::Error>;

// A result in its log form; nothing for no notification.
void record(std::vector<std::string>& out, const Result& result) {
    fmt::memory_buffer text;
    if (!result) {
        out.emplace_back("error");
    } else if (*result) {
        (*result)->format(text);
        out.emplace_back(text.data(), text.size());
    }
}

std::vector<std::string> byteByByte(std::span<const std::uint8_t> input) {
    std::vector<std::string> out;
    auto parser = vessa::tmux::ControlParser::create(256);
    if (!parser) std::abort();
    for (const std::uint8_t byte : input) record(out, parser->put(byte));
    return out;
}

std::vector<std::string> inRuns(std::span<const std::uint8_t> input) {
    std::vector<std::string> out;
    auto parser = vessa::tmux::ControlParser::create(256);
    if (!parser) std::abort();
    while (!input.empty()) {
        std::size_t consumed = 0;
        const auto result = parser->putRun(input, consumed);
        if (consumed == 0 || consumed > input.size()) std::abort();
        input = input.subspan(consumed);
        record(out, result);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    if (byteByByte(input) != inRuns(input)) std::abort();

    vessa::TerminalOptions options;
    options.cols = 20;
    options.rows = 5;
    // Small pages from a shelf: a standard page list's blocks cost more to map and fault in than a
    // short input's whole run.
    static fuzzing::ReusedPageBlocks pageBlocks;
    options.pageCapacity = vessa::PageCapacity::small();
    auto terminal = vessa::TerminalState::init(pageBlocks, options);
    if (!terminal) return 0;
    vessa::TerminalStreamHandler handler(**terminal, [](std::string_view) {});
    handler.dcsHandler.maxBytes = 4096;
    vessa::Stream<vessa::TerminalStreamHandler> stream(std::move(handler));
    stream.nextSlice("\x1bP1000p");
    stream.nextSlice(std::string_view(reinterpret_cast<const char*>(data), size));
    // CAN leaves whatever state the input reached; then one more string must start and end.
    stream.nextSlice("\x18\x1bP1000p%exit\n\x1b\\");
    if (stream.handler().dcsHandler.state() != vessa::DcsHandlerState::Inactive) std::abort();
    return 0;
}
