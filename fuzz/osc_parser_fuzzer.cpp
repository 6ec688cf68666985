// OSC strings through the OSC parser, with the limit, the allocator and its failures chosen by
// the input, then the same strings framed as output through a terminal's stream. No crash; every
// text of a command sits NUL-terminated inside the payload; no block outlives its string; every
// reply written is whole.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "tracked_page_memory.h"
#include "stream/osc/notification.h"
#include "stream/osc/osc_parser.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "reused_page_blocks.h"

namespace {

using TrackedMemory = fuzzing::TrackedPageMemory;

void check(bool condition) {
    if (!condition) std::abort();
}

// A text of a command must end before the payload's end, with a NUL right after it.
void checkText(const vessa::OscParser& parser, std::string_view text) {
    if (text.empty()) return;
    const std::span<const char> payload = parser.payload();
    check(text.data() >= payload.data() && text.data() + text.size() < payload.data() + parser.capacity());
    check(text.data()[text.size()] == '\0');
}

void checkCommand(const vessa::OscParser& parser, const vessa::OscCommand& command) {
    using namespace vessa::osc;
    const auto& p = command.payload;
    if (const auto* c = std::get_if<ChangeWindowTitle>(&p)) checkText(parser, c->text);
    if (const auto* c = std::get_if<ChangeWindowIcon>(&p)) checkText(parser, c->text);
    if (const auto* c = std::get_if<ReportPwd>(&p)) checkText(parser, c->value);
    if (const auto* c = std::get_if<MouseShapeName>(&p)) checkText(parser, c->value);
    if (const auto* c = std::get_if<ClipboardContents>(&p)) checkText(parser, c->data);
    if (const auto* c = std::get_if<HyperlinkStart>(&p)) {
        checkText(parser, c->uri);
        if (c->id) checkText(parser, *c->id);
    }
    if (const auto* c = std::get_if<ColorOperation>(&p)) {
        // Every request comes from at least one payload byte (or is the lone bare reset).
        check(c->requests != nullptr && c->requests->size() <= parser.payload().size() + 1);
        std::size_t seen = 0;
        c->requests->forEach([&](const color::Request& request) { seen += request.index() < 4 ? 1 : 0; });
        check(seen == c->requests->size());
    }
    if (const auto* c = std::get_if<KittyColorProtocol>(&p)) check(c->list.size() <= kitty_color::RequestList::kMaxRequests);
    if (const auto* c = std::get_if<ShowDesktopNotification>(&p)) {
        checkText(parser, c->title);
        checkText(parser, c->body);
    }
    if (const auto* c = std::get_if<ConemuShowMessageBox>(&p)) checkText(parser, c->text);
    if (const auto* c = std::get_if<ConemuChangeTabTitle>(&p); c != nullptr && c->value) {
        check(!c->value->empty());
        checkText(parser, *c->value);
    }
    if (const auto* c = std::get_if<ConemuGuimacro>(&p)) checkText(parser, c->text);
    if (const auto* c = std::get_if<ConemuRunProcess>(&p)) checkText(parser, c->text);
    if (const auto* c = std::get_if<ConemuOutputEnvironmentVariable>(&p)) checkText(parser, c->text);
    if (const auto* c = std::get_if<ConemuComment>(&p)) checkText(parser, c->text);
    if (const auto* c = std::get_if<ConemuSleep>(&p)) check(c->duration_ms <= 10'000);
    if (const auto* c = std::get_if<ConemuProgressReport>(&p)) check(!c->progress || *c->progress <= 100);
    if (const auto* c = std::get_if<KittyTextSizing>(&p)) {
        checkText(parser, c->text);
        check(c->text.size() <= 4096 && isEscapeCodeSafeUtf8(c->text));
        check(c->scale >= 1 && c->scale <= 7 && c->width <= 7 && c->numerator <= 15 && c->denominator <= 15 &&
              c->valign <= 2 && c->halign <= 2);
    }
    if (const auto* c = std::get_if<KittyDesktopNotification>(&p)) {
        check(c->payload.size() <= 4096 && isEscapeCodeSafeUtf8(c->payload));
        check(c->metadata.size() + c->payload.size() < parser.payload().size());
    }
    if (const auto* c = std::get_if<ContextSignal>(&p)) {
        check(!c->id.empty() && c->id.size() <= 64);
        for (const char b : c->id) check(b >= 0x20 && b <= 0x7E);
    }
    check(command.kind() != vessa::OscCommand::Kind::invalid);
}

// A notification's texts reach the callback NUL-terminated.
void checkTerminated(std::string_view text) { check(text.data() != nullptr && text.data()[text.size()] == '\0'); }

// Each write is followed by a NUL; an OSC reply is whole, ended by BEL or ST. (An ESC in the
// input can end a string early and make a query of another kind.)
void checkReply(std::string_view bytes) {
    check(!bytes.empty() && bytes.data()[bytes.size()] == '\0');
    if (bytes.substr(0, 2) != "\x1b]") return;
    check(bytes.back() == '\x07' || bytes.substr(bytes.size() - 2) == "\x1b\\");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    TrackedMemory memory;
    const bool withAllocator = (data[0] & 1) != 0;
    const std::size_t maxBytes = (data[0] & 2) != 0 ? std::size_t{data[1]} * 97 : vessa::OscParser::kTerminalMaxBytes;
    if (data[2] != 0) memory.inner.arm(data[2] % 16);
    const std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);

    {
        vessa::OscParser parser;
        parser.alloc = withAllocator ? &memory : nullptr;
        parser.max_bytes = maxBytes;
        // Strings are separated by 0xFF; the byte after each separator picks the terminator.
        std::size_t start = 0;
        while (start <= input.size()) {
            std::size_t end = input.find('\xff', start);
            if (end == std::string_view::npos) end = input.size();
            parser.reset();
            for (const char c : input.substr(start, end - start)) {
                parser.next(static_cast<std::uint8_t>(c));
                check(parser.payload().size() <= parser.limit() || !parser.capturing());
            }
            const std::optional<std::uint8_t> terminator =
                end + 1 < input.size() ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(input[end + 1]))
                                       : std::nullopt;
            if (const vessa::OscCommand* command = parser.end(terminator)) checkCommand(parser, *command);
            start = end + 1;
        }
        parser.reset();
        check(memory.live == 0);
    }

    // The same strings as terminal output, each framed as ESC ] ... BEL.
    vessa::TerminalOptions options;
    options.cols = 20;
    options.rows = 5;
    memory.inner.disarm();
    // Small pages from a shelf: a standard page list's blocks cost more to map and fault in than a
    // short input's whole run.
    static fuzzing::ReusedPageBlocks pageBlocks;
    options.pageCapacity = vessa::PageCapacity::small();
    auto terminal = vessa::TerminalState::init(pageBlocks, options);
    if (!terminal) return 0;
    std::string framed = "\x1b]";
    for (const char c : input) framed += c == '\xff' ? std::string("\x07\x1b]") : std::string(1, c);
    {
        vessa::LogOnceSet logOnce;
        vessa::TerminalStreamHandler handler(**terminal, checkReply);
        // Reads are answered as the input's first byte says: not at all, once, or twice, with
        // a text item, another type or no data.
        const std::uint8_t answer = data[0] >> 2;
        // OSC 52 hands over one item; OSC 5522 at most 64 types and 64 aliases.
        handler.callbacks.clipboardWrite = [](const vessa::ClipboardWriteRequest& request) {
            check(request.items.size() <= 128);
            return vessa::ClipboardWriteResult::done;
        };
        handler.callbacks.clipboardRead = [answer](const vessa::ClipboardReadRequest& request) {
            static const vessa::ClipboardItem items[] = {{"text/html", "<p>"}, {"text/plain", "text"}};
            const vessa::ClipboardReadResult result{static_cast<vessa::ClipboardReadResult::Outcome>(answer % 5),
                                                    std::span(items).subspan((answer >> 3) & 1)};
            for (int i = 0; i < ((answer >> 4) & 3); ++i) request.complete(result);
        };
        handler.callbacks.desktopNotification = [](const vessa::DesktopNotification& notification) {
            checkTerminated(notification.title);
            checkTerminated(notification.body);
        };
        handler.callbacks.progressReport = [](const vessa::ProgressReport& report) {
            check(!report.progress || *report.progress <= 100);
        };
        vessa::Stream<vessa::TerminalStreamHandler> stream(std::move(handler), logOnce);
        if (withAllocator) stream.setOscAllocator(memory, maxBytes);
        stream.nextSlice(framed);
        stream.nextSlice(std::string_view("\x07"));
    }
    check(memory.live == 0);
    const vessa::StoredText& title = (*terminal)->title;
    check(title.empty() || title.view().data()[title.view().size()] == '\0');
    return 0;
}
