// Arbitrary OSC 5522 and OSC 72 strings through a stream that has every callback. Reads are
// completed at random: at once, twice, never, or later after the callback returned; writes are
// answered with random results. Every reply of either protocol must be one whole string of the
// protocol that was asked; every reply is followed by a NUL.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "reused_page_blocks.h"

namespace {

// The choices of one run come from the input's first bytes.
struct Choices {
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    }
};

// A reply of either protocol is one whole string of it; other replies come from sequences the input
// formed after closing the string (a CSI 6n, say) and are not this target's.
bool wellFormed(std::string_view reply) {
    if (reply.data()[reply.size()] != '\0') return false;
    const bool ours = reply.starts_with("\x1b]5522") || reply.starts_with("\x1b]72");
    if (!ours) return true;
    const bool known = reply.starts_with("\x1b]5522;type=") || reply.starts_with("\x1b]72;t=");
    const bool ended = reply.ends_with("\x07") || reply.ends_with("\x1b\\");
    return known && ended;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    Choices choices{static_cast<std::uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24)};
    const std::string_view input(reinterpret_cast<const char*>(data + 4), size - 4);

    vessa::TerminalOptions options;
    options.cols = 20;
    options.rows = 5;
    // Small pages from a shelf: a standard page list's blocks cost more to map and fault in than a
    // short input's whole run.
    static fuzzing::ReusedPageBlocks pageBlocks;
    options.pageCapacity = vessa::PageCapacity::small();
    auto terminal = vessa::TerminalState::init(pageBlocks, options);
    if (!terminal) return 0;
    vessa::LogOnceSet logOnce;
    vessa::Stream<vessa::TerminalStreamHandler> stream(
        vessa::TerminalStreamHandler(**terminal, [](std::string_view reply) {
            if (!wellFormed(reply)) std::abort();
        }),
        logOnce);
    // A small payload limit keeps the inputs quick.
    stream.setOscAllocator(vessa::PageMemory::system(), 65536);
    bool warned = true;
    stream.handler().protocols.truncationWarned = &warned;

    std::vector<std::function<void(const vessa::ClipboardReadResult&)>> late;
    const std::string_view types[] = {"text/plain", "image/png", "."};
    const vessa::ClipboardItem items[] = {{"text/plain", "some text"}, {"image/png", std::string_view(input)}};
    auto& callbacks = stream.handler().callbacks;
    callbacks.dragAndDrop = [](vessa::DndNotification) {};
    callbacks.clipboardWrite = [&](const vessa::ClipboardWriteRequest& request) {
        // At most 64 types and 64 aliases reach the host.
        if (request.items.size() > 128) std::abort();
        return static_cast<vessa::ClipboardWriteResult>(choices.next() % 6);
    };
    callbacks.clipboardRead = [&](const vessa::ClipboardReadRequest& request) {
        vessa::ClipboardReadResult result{static_cast<vessa::ClipboardReadResult::Outcome>(choices.next() % 7), items,
                                          types};
        result.remember = (choices.next() & 1) != 0;
        switch (choices.next() % 4) {
            case 0: break;
            case 1: request.complete(result); break;
            case 2:
                request.complete(result);
                request.complete(result);
                break;
            default: late.push_back(request.complete); break;
        }
    };

    // Each line of the input is one string, of either protocol, ended by either terminator.
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::uint32_t pick = choices.next();
        std::string bytes = (pick & 1) ? "\x1b]5522;" : "\x1b]72;";
        bytes.append(input.substr(start, end - start));
        bytes.append((pick & 2) ? "\x07" : "\x1b\\");
        stream.nextSlice(bytes);
        if (!late.empty() && (pick & 4)) {
            late.back()({vessa::ClipboardReadResult::Outcome::items, items, types});
            late.pop_back();
        }
        start = end + 1;
    }
    for (auto& complete : late) complete({vessa::ClipboardReadResult::Outcome::items, items, types});
    return 0;
}
