// Random pointer movements, button events and wheel steps (any numbers, buttons outside the eleven included)
// on a surface whose terminal got random output and modes: nothing may crash, the screen must stay sound,
// and once the selection and the click series are dropped every pin the surface tracked is untracked again.

#include <fontconfig/fontconfig.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_byte_reader.h"

#include "screen/screen_invariants.h"
#include "surface/bare_surface.h"
#include "surface/click_series.h"
#include "surface/mouse_buttons.h"
#include "surface/quiet_renderer.h"

namespace {

using namespace vessa;

// The fuzzer's input, with the numbers the mouse calls take.
struct MouseInput : FuzzByteReader {
    int integer() { return static_cast<int>(static_cast<std::uint32_t>(number())); }
    // Mostly positions on or near the grid, sometimes any bit pattern (NaN, infinities, huge values).
    double position() {
        const std::uint8_t kind = byte();
        if (kind < 200) return static_cast<double>(static_cast<std::int16_t>(byte() << 8 | byte())) / 4.0;
        return std::bit_cast<double>(number());
    }
};

// Sequences that switch on what the mouse code reads, so the fuzzer reaches them without guessing them.
constexpr std::string_view kModes[] = {
    "\x1b[?1000h", "\x1b[?1002h", "\x1b[?1003h", "\x1b[?9h",     "\x1b[?1006h",   "\x1b[?1005h", "\x1b[?1015h",
    "\x1b[?1016h", "\x1b[?1000l", "\x1b[?1049h", "\x1b[?1049l",  "\x1b[?1h",      "\x1b[?1007h", "\x1b]22;pointer\x07",
    "\x1b]133;A;cl=line\x07$ \x1b]133;B\x07", "\x1b]133;A;click_events=2\x07> \x1b]133;B\x07", "\x1b]133;C\x07\r\n",
    "\x1b]8;;https://example.com/\x1b\\link\x1b]8;;\x1b\\", " http://a.example/b ", "\x1b" "c", "\r\n", "\x1b[2J"};

void check(bool sound, const char* what) {
    if (sound) return;
    std::fprintf(stderr, "unsound: %s\n", what);
    std::abort();
}

void checkSound(Surface& surface) {
    std::lock_guard lock(surface.terminalMutex);
    Screen& screen = surface.terminal->screen();
    check(screenInvariantViolations(screen, PageScan::UsedRows).empty(), "screen invariants");
    const auto& pins = screen.pages().trackedPins();
    auto tracked = [&](const Pin* pin) { return std::find(pins.begin(), pins.end(), pin) != pins.end(); };
    if (screen.selection && screen.selection->isTracked()) {
        check(tracked(&screen.selection->start()) && tracked(&screen.selection->end()), "selection pins tracked");
    }
    check(surface.mouse.leftClickCount <= 3, "click count");
}

std::size_t trackedPinCount(TerminalState& terminal) {
    std::size_t count = 0;
    for (ScreenKey key : kScreenKeys) {
        if (TerminalScreen* screen = terminal.screenFor(key)) count += screen->screen->pages().trackedPins().size();
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MouseInput in{{std::span(data, size)}};
    const bool hostAnswers = (in.byte() & 1) != 0;
    const bool selectionClipboard = (in.byte() & 1) != 0;
    const auto cols = static_cast<std::uint16_t>(1 + in.byte() % 40);
    const auto rows = static_cast<std::uint16_t>(1 + in.byte() % 10);
    QuietRenderer renderer;
    BareSurface bare(cols, rows);
    Surface& surface = bare.surface;
    RecordingHost& host = bare.host;
    host.answer = hostAnswers;
    host.selectionClipboard = selectionClipboard;
    surface.renderer = &renderer;
    surface.config.copy_on_select = static_cast<config::CopyOnSelect>(in.byte() % 3);
    surface.config.right_click_action = static_cast<config::RightClickAction>(in.byte() % 5);
    surface.config.middle_click_action = static_cast<config::MiddleClickAction>(in.byte() % 2);
    surface.config.mouse_shift_capture = static_cast<config::MouseShiftCapture>(in.byte() % 4);
    surface.config.link_previews = static_cast<config::LinkPreviews>(in.byte() % 3);
    surface.config.cursor_click_to_move = (in.byte() & 1) != 0;
    surface.config.click_repeat_interval_ns = in.byte() * 10'000'000ull;
    const std::uint32_t cellWidth = in.byte() % 20;  // 0 included
    const std::uint32_t cellHeight = 1 + in.byte() % 40;
    const std::uint32_t padding = in.byte() % 8;
    surface.size = SurfaceSize{cols * cellWidth + 2 * padding, rows * cellHeight + 2 * padding, cellWidth, cellHeight,
                               padding, padding, padding, padding};
    std::int64_t now = 0;
    bool clockFails = false;
    surface.clock = [&]() -> std::optional<std::int64_t> {
        if (clockFails) return std::nullopt;
        return now;
    };
    LogOnceSet logOnce;
    Stream<TerminalStreamHandler> stream(TerminalStreamHandler(*surface.terminal), logOnce);
    const std::size_t pinsAtStart = trackedPinCount(*surface.terminal);

    while (!in.bytes.empty()) {
        now += static_cast<std::int64_t>(in.byte()) * 5'000'000 - 100'000'000;
        switch (in.byte() % 9) {
            case 0: (void)surface.mousePos(in.position(), in.position(), static_cast<std::uint16_t>(in.integer() & 15)); break;
            case 1: {
                const int state = in.byte() < 240 ? in.byte() % 2 : in.integer();
                const int button = in.byte() < 240 ? in.byte() % 11 : in.integer();
                if (validMouseButtonEvent(state, button)) {
                    (void)surface.mouseButtonCallback(static_cast<MouseButtonState>(state),
                                                      static_cast<MouseButton>(button),
                                                      static_cast<std::uint16_t>(in.integer() & 15));
                }
                break;
            }
            case 2: {
                // A few rows at a time: every row of a wheel step may queue a message, and nothing drains the
                // mailbox during the call here.
                const double dx = static_cast<double>(static_cast<std::int8_t>(in.byte())) / 16;
                const double dy = static_cast<double>(static_cast<std::int8_t>(in.byte())) / 16;
                (void)surface.mouseScroll(dx, dy, in.byte() & 1);
                break;
            }
            case 3: {
                std::lock_guard lock(surface.terminalMutex);
                stream.nextSlice(kModes[in.byte() % std::size(kModes)]);
                break;
            }
            case 4: {
                std::lock_guard lock(surface.terminalMutex);
                stream.nextSlice(in.text(64));
                break;
            }
            case 5: (void)surface.selectionScrollTick((in.byte() & 1) != 0); break;
            case 6: surface.modsChanged(static_cast<std::uint16_t>(in.integer())); break;
            case 7: surface.readOnly = (in.byte() & 1) != 0; break;
            default: clockFails = (in.byte() & 3) == 0; break;
        }
        checkSound(surface);
        // The I/O thread's side: take what was queued so the mailbox never fills.
        bare.dropWrites();
        host.sent.clear();
    }

    {
        std::lock_guard lock(surface.terminalMutex);
        // Each screen keeps its own selection.
        for (ScreenKey key : kScreenKeys) {
            if (TerminalScreen* screen = surface.terminal->screenFor(key); screen && screen->screen->selection) {
                screen->screen->selection->untrack(screen->screen->pages());
                screen->screen->selection.reset();
            }
        }
        resetClickSeries(surface.mouse, *surface.terminal);
        // A screen made during the run tracks its own cursor and viewport, like the first one.
        std::size_t expected = pinsAtStart;
        if (surface.terminal->screenFor(ScreenKey::Alternate) != nullptr) expected += pinsAtStart;
        if (trackedPinCount(*surface.terminal) != expected) {
            std::fprintf(stderr, "%zu pins tracked, %zu expected\n", trackedPinCount(*surface.terminal), expected);
        }
        check(trackedPinCount(*surface.terminal) == expected, "tracked pins balanced");
        check(screenInvariantViolations(surface.terminal->screen()).empty(), "screen invariants at the end");
    }
    bare.dropWrites();
    return 0;
}
