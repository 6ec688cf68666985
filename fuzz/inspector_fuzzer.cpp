// Arbitrary terminal output through the inspector's capture, as the output processing feeds it,
// with the settings and allocation failures chosen by the first bytes of the input. No crash; the
// ring never holds more than 100 events, each with a NUL-terminated text and metadata; every
// event is freed and no block outlives the run.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "inspector/inspector_vt_handler.h"
#include "tracked_page_memory.h"
#include "reused_page_blocks.h"

namespace {

using TrackedMemory = fuzzing::TrackedPageMemory;

void check(bool condition) {
    if (!condition) std::abort();
}

bool terminated(std::string_view text) { return text.data() != nullptr && text.data()[text.size()] == '\0'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    vessa::TerminalOptions options;
    options.cols = 20;
    options.rows = 5;
    // Small pages from a shelf: a standard page list's blocks cost more to map and fault in than a
    // short input's whole run.
    static fuzzing::ReusedPageBlocks pageBlocks;
    options.pageCapacity = vessa::PageCapacity::small();
    auto terminal = vessa::TerminalState::init(pageBlocks, options);
    if (!terminal) return 0;
    TrackedMemory memory;
    if (data[0] != 0) memory.inner.arm(data[0] % 64, (data[1] & 0x80) != 0);
    {
        vessa::LogOnceSet logOnce;
        vessa::Stream<vessa::InspectorVtHandler> stream(vessa::InspectorVtHandler{}, logOnce);
        if ((data[1] & 1) != 0) stream.setOscAllocator(vessa::PageMemory::system());
        vessa::InspectorVtHandler& handler = stream.handler();
        handler.excluded = static_cast<std::uint16_t>(data[2] & 0x7F) << 2;
        handler.paused = (data[1] & 2) != 0;
        constexpr std::string_view kFilters[] = {"", "uri", "-J", "title,H", "\x1b", "zzz"};
        handler.setFilter(kFilters[data[3] % std::size(kFilters)]);
        vessa::InspectorEventRing events;
        // The ring's storage comes from the same allocator; a refused one starts without room.
        (void)events.init(memory, 1 + data[2] % 8);
        const vessa::InspectorVtHandler::Context context{&memory, terminal->get(), &events};
        vessa::inspectOutput(stream, context, std::span(data + 4, size - 4));
        check(!handler.context.has_value());
        check(events.size() <= vessa::InspectorVtHandler::kMaxEvents);
        auto it = events.iterator();
        while (vessa::InspectorVtEvent* event = it.next()) {
            check(terminated(event->text) && event->seq < handler.seq);
            for (const auto& entry : event->metadata.entries()) check(terminated(entry.value));
            event->deinit(memory);
        }
        events.deinit(memory);
    }
    check(memory.live == 0);
    return 0;
}
