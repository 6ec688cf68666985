// Random notices of a surface's threads handled by a surface whose host records everything: no notice, in
// any order or with any payload, may crash the handler, leak or leave the terminal unsound.

#include <fontconfig/fontconfig.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_byte_reader.h"
#include "surface/app.h"
#include "surface/recording_host.h"
#include "surface/surface.h"
#include "surface/surface_messages.h"
#include "terminal/terminal_state.h"
#include "reused_page_blocks.h"

namespace {

using namespace vessa;

// Copies at most N-1 bytes and leaves the array's last byte as it was, so a 300-byte text put into
// a 256-char array keeps only its first 255 bytes.
template <std::size_t N>
void fill(std::array<char, N>& target, std::string_view text) {
    std::memcpy(target.data(), text.data(), std::min(text.size(), N - 1));
}

// One byte picks the notice kind and the bytes after it fill that notice's payload. Braced
// initializers read their bytes left to right, so the same input always gives the same notice.
SurfaceMessage nextMessage(FuzzByteReader& in, const Config& config) {
    namespace m = surface_message;
    // The remainder runs from 0 to 21, and only 21 falls to the default case. For example, a byte
    // of 45 gives 45 % 22 = 1, a ReportTitle.
    switch (in.byte() % 22) {
        case 0: {
            m::SetTitle title;
            fill(title.title, in.text(255));
            return title;
        }
        case 1: return m::ReportTitle{};
        case 2: return m::MouseShape{static_cast<std::uint32_t>(in.number())};
        case 3: return m::ClipboardRead{in.byte()};
        case 4: {
            m::ClipboardWrite write;
            std::string data(in.text(255));
            write.location = in.byte() % 3;
            // If the copy fails, the notice still goes out with an empty payload instead of ending
            // the run.
            write.data = OwnedBytes::copy(data).value_or(OwnedBytes{});
            return write;
        }
        // Points at the caller's static config, which outlives every notice built from it.
        case 5: return m::ChangeConfig{&config};
        case 6: return m::Close{};
        case 7: return m::ChildExited{static_cast<std::uint32_t>(in.byte()), in.number() % 1000};
        case 8: {
            m::DesktopNotification notification;
            fill(notification.title, in.text(63));
            fill(notification.body, in.text(255));
            return notification;
        }
        case 9: return m::RendererHealth{in.byte() % 2u};
        case 10: return m::Reserved10{};
        case 11: return m::PasswordInput{(in.byte() & 1) != 0};
        case 12: return m::ColorChange{Rgb{in.byte(), in.byte(), in.byte()}, static_cast<std::uint8_t>(in.byte() % 3), in.byte()};
        case 13: return m::SelectionScrollTick{(in.byte() & 1) != 0};
        case 14: {
            m::WorkingDirectory directory;
            std::string path(in.text(255));
            path += std::string(in.byte(), 'p');  // past the 256-byte copy buffer too
            directory.path = OwnedBytes::copy(path).value_or(OwnedBytes{});
            return directory;
        }
        case 15: return m::RingBell{};
        case 16: return m::ProgressReport{{in.byte(), in.byte(), in.byte()}};
        case 17: return m::CommandStarted{};
        case 18: return m::CommandFinished{in.byte(), (in.byte() & 1) != 0};
        case 19: return m::Scrollbar{in.number(), in.number(), in.number()};
        case 20: return m::SearchTotal{in.byte() & 1 ? std::optional(in.number()) : std::nullopt};
        default: return m::SearchSelected{in.byte() & 1 ? std::optional(in.number()) : std::nullopt};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once per process, because ChangeConfig notices carry this config's address.
    static Config config = Config::initDefault().value();
    static FcConfig* fonts = FcConfigCreate();

    FuzzByteReader in{std::span(data, size)};
    RecordingHost host;
    // The first input byte decides the host's answer for the whole run. The next byte picks one of
    // three clipboard write settings.
    host.answer = (in.byte() & 1) != 0;
    App app(host, fonts);
    Surface surface(app, host);
    surface.config = SurfaceDerivedConfig::init(config).value();
    surface.config.title_report = true;
    surface.config.clipboard_write = static_cast<config::ClipboardAccess>(in.byte() % 3);
    TerminalOptions options;
    options.cols = 20;
    options.rows = 5;
    // Small pages from a shelf: a standard page list's blocks cost more to map and fault in than a
    // short input's whole run.
    static fuzzing::ReusedPageBlocks pageBlocks;
    options.pageCapacity = PageCapacity::small();
    surface.terminal = TerminalState::init(pageBlocks, options).value();
    surface.ioMailbox = IoMailbox::init().value();
    std::int64_t now = 0;
    // The surface reads its time from the local counter, so time moves only as the input says and
    // the clock never fails.
    surface.clock = [&now]() -> std::optional<std::int64_t> { return now; };
    app.addSurface(&surface);

    while (!in.bytes.empty()) {
        // Time never goes backwards: each step adds the byte times 10 ms, for example 3 gives
        // 30,000,000 ns and 255 gives 2.55 s.
        now += static_cast<std::int64_t>(in.byte()) * 10'000'000;
        SurfaceMessage message = nextMessage(in, config);
        (void)handleMessage(surface, message);
        // The I/O thread's side: take what was queued so the mailbox never fills.
        while (surface.ioMailbox->queue().pop()) {
        }
        // Dropping what the host recorded keeps it from growing over a long input.
        host.sent.clear();
    }
    // The surface is declared after the app, so it is destroyed first. Taking it out of the app
    // here keeps the app from holding a pointer to a destroyed surface.
    app.deleteSurface(&surface);
    return 0;
}
