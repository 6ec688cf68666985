// Arbitrary APC strings through a stream-driven terminal with a reply sink: graphics and glyph
// commands never crash, every APC reply is one whole glyph or graphics reply, the registry stays
// bounded and the image store stays sound.
// Each input is also fed straight to an APC handler byte by byte and in one run: both give
// the same outcome.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocols/apc_handler.h"
#include "screen/image_invariants.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "reused_page_blocks.h"

namespace {

// Which command a string made, or none: enough to compare two ways of feeding it.
std::string outcome(const std::optional<vessa::ApcCommand>& command) {
    if (!command) return "none";
    if (const auto* glyph = std::get_if<vessa::GlyphProtocolCommand>(&command->command))
        return "glyph " + std::string(glyph->options()) + "|" + std::string(glyph->data());
    const auto& graphics = std::get<vessa::GraphicsCommand>(command->command);
    return "graphics " + std::to_string(static_cast<int>(graphics.action)) + " " + std::to_string(graphics.quiet) +
           " " + std::string(graphics.payload.begin(), graphics.payload.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small limits, so that the fuzzer reaches them.
    vessa::ApcHandler bytewise;
    vessa::ApcHandler runs;
    for (vessa::ApcHandler* handler : {&bytewise, &runs}) {
        handler->graphicsLimit = 256;
        handler->glyphLimit = 512;
    }
    bytewise.start();
    for (std::size_t i = 0; i < size; ++i) bytewise.putByte(data[i]);
    runs.start();
    runs.feed(std::span(data, size));
    if (outcome(bytewise.finish()) != outcome(runs.finish())) std::abort();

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
        if (reply.data()[reply.size()] != '\0') std::abort();
        // Only APC replies are this target's: a C1 byte in the string may start another sequence
        // (a CSI 6n, say), whose reply is not an APC one.
        if (!reply.starts_with("\x1b_")) return;
        const bool framed = reply.starts_with("\x1b_25a1;") || reply.starts_with("\x1b_G");
        if (!framed || !reply.ends_with("\x1b\\")) std::abort();
    });
    vessa::Stream<vessa::TerminalStreamHandler> stream(std::move(handler));
    // The input is one or more APC strings: each 0xFF byte ends one and starts the next.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\xff', start), input.size());
        stream.nextSlice("\x1b_");
        stream.nextSlice(input.substr(start, end - start));
        stream.nextSlice("\x1b\\");
        start = end + 1;
    }
    if ((*terminal)->glyphs.size() > vessa::GlyphRegistry::kMaxEntries) std::abort();
    if (!vessa::imageInvariantViolations((*terminal)->screen()).empty()) std::abort();
    return 0;
}
