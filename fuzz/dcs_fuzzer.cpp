// Arbitrary DCS strings through a stream-driven terminal with a reply sink: no crash, and every
// reply is one whole DCS reply. Each 0xFF byte of the input ends one string and starts the next;
// a string's first byte picks its introducer (DECRQSS, XTGETTCAP, tmux control mode, or the
// fuzzer's own bytes), so the requests are reached often. Bytes that would end a string early are
// dropped, so that every reply comes from a DCS string.
#include <cstdlib>
#include <string>
#include <string_view>

#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "reused_page_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vessa::TerminalOptions options;
    options.cols = 20;
    options.rows = 5;
    // Small pages from a shelf: a standard page list's blocks cost more to map and fault in than a
    // short input's whole run.
    static fuzzing::ReusedPageBlocks pageBlocks;
    options.pageCapacity = vessa::PageCapacity::small();
    auto terminal = vessa::TerminalState::init(pageBlocks, options);
    if (!terminal) return 0;
    vessa::TerminalStreamHandler handler(**terminal, [&](std::string_view reply) {
        if (!reply.starts_with("\x1bP") || !reply.ends_with("\x1b\\") || reply.data()[reply.size()] != '\0')
            std::abort();
    });
    handler.terminalName = "xterm-vessa";
    // A small limit, so that the fuzzer reaches it.
    handler.dcsHandler.maxBytes = 64;
    vessa::Stream<vessa::TerminalStreamHandler> stream(std::move(handler));
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view kIntroducers[] = {"$q", "+q", "1000p"};
    std::size_t start = 0;
    while (start < input.size()) {
        const std::size_t end = std::min(input.find('\xff', start), input.size());
        std::string_view body = input.substr(start, end - start);
        stream.nextSlice("\x1bP");
        if (!body.empty() && static_cast<unsigned char>(body[0]) < std::size(kIntroducers)) {
            stream.nextSlice(kIntroducers[static_cast<unsigned char>(body[0])]);
            body.remove_prefix(1);
        }
        std::string kept;
        for (const char c : body) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte != 0x18 && byte != 0x1A && byte != 0x1B && (byte < 0x80 || byte > 0x9F)) kept += c;
        }
        stream.nextSlice(kept);
        stream.nextSlice("\x1b\\");
        start = end + 1;
    }
    return 0;
}
