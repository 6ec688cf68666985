/*
 * Turns each surface message into its effect on the host's thread: handleMessage visits the
 * variant and passes each payload to a small handler, or forwards its fields straight to the host
 * with surface.send. The handlers read the surface's config for policy: fixed title, title
 * reports, clipboard access, notifications and waiting after exit. They keep rate-limit and timing
 * state in lastBell, commandStart and the app's notification state, touch the terminal only while
 * holding terminalMutex, and queue replies for the I/O thread with queueIo. Errors from
 * allocation, I/O message building, renderer wake-ups and config updates are returned, while
 * errors from the child-exit screen are only logged.
 */
#include "surface/surface_messages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fmt/format.h>

#include "os/log.h"
#include "os/wyhash.h"
#include "screen/screen_formatter.h"
#include "stream/reports.h"
#include "surface/app.h"
#include "surface/app_host.h"
#include "surface/surface.h"
#include "terminal/modes.h"
#include "terminal/terminal_state.h"

// As requestClipboardWrite reads it, a negative result means invalid input; otherwise it is the
// number of bytes written to `output`.
extern "C" std::ptrdiff_t vessa_simd_base64_decode(const char* text, std::size_t length, char* output);

namespace vessa {

namespace {

constexpr LogScope kSurfaceMessagesLog{"surface"};

constexpr std::int64_t kNanosecondsPerMs = 1'000'000;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::int64_t kBellIntervalMs = 100;

// Nanoseconds from the surface's clock, or 0 when it gives no value; callers store and subtract
// these, so a missing clock makes every timestamp 0.
std::int64_t now(Surface& surface) { return surface.clock().value_or(0); }

// Text of a fixed char array up to its first zero byte, or the whole array when it holds none, so
// an unterminated array is never read past `capacity`.
std::string_view zeroTerminated(const char* bytes, std::size_t capacity) {
    return {bytes, strnlen(bytes, capacity)};
}

// Views whichever of the three SurfaceText forms the message carries; the view borrows from the
// message and must not outlive it.
std::string_view surfaceText(const SurfaceText& text) {
    if (const auto* inlineText = std::get_if<InlineText<255>>(&text)) return inlineText->text();
    if (const auto* borrowed = std::get_if<std::string_view>(&text)) return *borrowed;
    const auto bytes = std::get<OwnedBytes>(text).bytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A configured title wins: titles the program sets are dropped, so a later title report answers
// with whatever surface.title already holds.
void setTitle(Surface& surface, const surface_message::SetTitle& message) {
    if (surface.config.title) return;
    surface.setTitle(zeroTerminated(message.title.data(), message.title.size()));
}

// Answers a title query by encoding surface.title and queueing the reply for the I/O thread. When
// reports are disabled, the query is logged and answered with nothing, and this is still a
// success.
std::expected<void, Error> reportTitle(Surface& surface) {
    if (!surface.config.title_report) {
        kSurfaceMessagesLog.info("report_title requested, but disabled via config");
        return {};
    }
    std::string reply;
    try {
        // encodeTitleReport appends through a back_inserter, so a failed string growth arrives as
        // bad_alloc and is returned as OutOfMemory.
        encodeTitleReport(std::back_inserter(reply), surface.title);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // Building the I/O message can fail on its own; its error goes back to the caller unchanged.
    auto message = ioWriteMessage(reply);
    if (!message) return std::unexpected(message.error());
    surface.queueIo(std::move(*message), TerminalLock::unlocked);
    return {};
}

std::expected<void, Error> readClipboard(Surface& surface, const surface_message::ClipboardRead& message) {
    // The host always reads the standard clipboard; the request keeps the program's location for the reply.
    auto started = surface.startClipboardRequest(VESSA_CLIPBOARD_STANDARD,
                                                 {ClipboardRequest::Kind::osc_52_read, message.location});
    if (!started) return std::unexpected(started.error());
    return {};
}

// Normal exit: the host may show it; otherwise the terminal says so, and the surface closes unless it
// waits after the command.
void normalExit(Surface& surface, const surface_message::ChildExited& message) {
    // `handled` is the host's answer to child_exited; the terminal gets its own notice only when
    // the host declines.
    const bool handled =
        surface.send(RuntimeActionTag::child_exited, vessa_action_child_exited_s{message.exitCode, message.runtimeMs});
    if (!handled && surface.terminal != nullptr) {
        std::lock_guard guard(surface.terminalMutex);
        TerminalState& terminal = *surface.terminal;
        // Start the notice at column 0 of a new line. The linefeed result is discarded, so the
        // notice is printed even if it fails.
        terminal.carriageReturn();
        (void)terminal.linefeed();
        // Keyboard action mode is turned off, the cursor hidden and the kitty keyboard flags set
        // to 0 only after the notice printed; a failed print leaves the modes as they were.
        if (terminal.printString("Process exited. Press any key to close the terminal.")) {
            terminal.modes.set(mode::keyboardAction, false);
            terminal.modes.set(mode::cursorVisible, false);
            terminal.kittyKeyboardSet(0, KittyKeyboardSetMethod::Set);
        }
    }
    // The surface closes whether or not the host handled the exit; only wait_after_command keeps
    // it open.
    if (surface.config.wait_after_command) return;
    surface.close();
}

// Tells whether the current screen holds anything but whitespace by formatting it as plain text
// with spaces trimmed; the failure screen uses this to decide on a separator.
bool screenHasText(TerminalState& terminal) {
    ScreenFormatter formatter;
    formatter.screen = &terminal.screen();
    formatter.options.format = FormatterFormat::Plain;
    formatter.options.trimSpaces = true;
    std::string text;
    formatter.format(text);
    return text.find_first_not_of(" \n\r\t") != std::string::npos;
}

// Applies one SGR attribute built with ofPalette; attributes that carry no colour get palette 0.
std::expected<void, Error> sgr(TerminalState& terminal, SgrAttribute::Tag tag, std::uint8_t palette = 0) {
    return terminal.screen().setAttribute(SgrAttribute::ofPalette(tag, palette));
}

// Writes the failed-launch explanation at the cursor: an optional separator row, a bold heading in
// palette colour 9, the command, the runtime in palette colour 1 and the closing prompt, with the
// blocks two lines apart. It stops at the first failing terminal call and returns that error,
// which leaves a partly written screen.
std::expected<void, Error> writeFailureScreen(TerminalState& terminal, std::string_view command,
                                              std::string_view runtime) {
    // Two carriage-return and linefeed pairs, which leave one empty line between blocks.
    const auto lineBreaks = [&terminal]() -> std::expected<void, Error> {
        for (int i = 0; i < 2; ++i) {
            terminal.carriageReturn();
            if (auto fed = terminal.linefeed(); !fed) return fed;
        }
        return {};
    };
    using Tag = SgrAttribute::Tag;
    terminal.carriageReturn();
    // Start from plain attributes so that no style left behind by the program carries into the
    // heading.
    if (auto reset = sgr(terminal, Tag::Unset); !reset) return reset;
    // The separator is drawn only below earlier output: one linefeed, one 0x2501 character per
    // column, then back to column 0 and two more linefeeds. On an empty screen the heading starts
    // where the cursor already is.
    if (screenHasText(terminal)) {
        if (auto fed = terminal.linefeed(); !fed) return fed;
        for (std::uint16_t column = 0; column < terminal.cols; ++column) {
            if (auto printed = terminal.print(0x2501); !printed) return printed;
        }
        terminal.carriageReturn();
        for (int i = 0; i < 2; ++i) {
            if (auto fed = terminal.linefeed(); !fed) return fed;
        }
    }
    if (auto set = sgr(terminal, Tag::Fg256, 9); !set) return set;
    if (auto set = sgr(terminal, Tag::Bold); !set) return set;
    if (auto printed = terminal.printString("Vessa failed to launch the requested command:"); !printed) return printed;
    // Each block ends with an attribute reset, so the next block starts unstyled.
    if (auto reset = sgr(terminal, Tag::Unset); !reset) return reset;
    if (auto broke = lineBreaks(); !broke) return broke;
    if (auto printed = terminal.printString(command); !printed) return printed;
    if (auto reset = sgr(terminal, Tag::Unset); !reset) return reset;
    if (auto broke = lineBreaks(); !broke) return broke;
    if (auto printed = terminal.printString("Runtime: "); !printed) return printed;
    if (auto set = sgr(terminal, Tag::Fg256, 1); !set) return set;
    if (auto printed = terminal.printString(runtime); !printed) return printed;
    if (auto reset = sgr(terminal, Tag::Unset); !reset) return reset;
    if (auto broke = lineBreaks(); !broke) return broke;
    if (auto printed = terminal.printString("Press any key to close the window."); !printed) return printed;
    // The cursor is hidden only after everything has printed; an early error return leaves it
    // visible.
    terminal.modes.set(mode::cursorVisible, false);
    return {};
}

// Abnormal exit: unless the host takes it, the terminal explains the failed command; the next key closes.
void abnormalExit(Surface& surface, const surface_message::ChildExited& message) {
    kSurfaceMessagesLog.warning("abnormal process exit detected, showing error message");
    if (surface.send(RuntimeActionTag::child_exited, vessa_action_child_exited_s{message.exitCode, message.runtimeMs})) {
        return;
    }
    // With no terminal there is nowhere to write the explanation, so after the log line the exit
    // is simply dropped.
    if (surface.terminal == nullptr) return;
    std::expected<void, Error> written;
    try {
        // Arguments are joined by single spaces with no quoting: {"/bin/false", "-x"} becomes
        // "/bin/false -x".
        std::string command;
        for (const std::string& argument : surface.commandArguments) {
            if (!command.empty()) command += ' ';
            command += argument;
        }
        const std::string runtime = fmt::format("{} ms", message.runtimeMs);
        // Both strings are built before terminalMutex is taken, so only the screen writes run
        // under the lock; a bad_alloc from either step lands in the same catch.
        std::lock_guard guard(surface.terminalMutex);
        written = writeFailureScreen(*surface.terminal, command, runtime);
    } catch (const std::bad_alloc&) {
        written = std::unexpected(Error::OutOfMemory);
    }
    // Errors are logged, not returned: childExited reports nothing, so handleMessage still
    // succeeds for this message.
    if (!written) kSurfaceMessagesLog.error("error handling abnormal child exit err={}", written.error());
}

void childExited(Surface& surface, const surface_message::ChildExited& message) {
    // Set before either path, so the flag is true even when the host handles the exit.
    surface.childExited = true;
    // Runtimes strictly above abnormal_command_exit_runtime count as normal; runs of equal or
    // shorter length get the failure screen.
    if (message.runtimeMs > surface.config.abnormal_command_exit_runtime) {
        normalExit(surface, message);
    } else {
        abnormalExit(surface, message);
    }
}

void desktopNotification(Surface& surface, const surface_message::DesktopNotification& message) {
    if (!surface.config.desktop_notifications) {
        kSurfaceMessagesLog.info("application attempted to display a desktop notification, but 'desktop-notifications' is disabled");
        return;
    }
    // The rate-limit state lives on the app rather than the surface, and it changes only when a
    // notification is actually sent.
    NotificationState& state = surface.app.notificationState();
    const std::int64_t current = now(surface);
    // Whole seconds since the last sent notification, truncated: 1999 ms counts as 1 s and 999 ms
    // as 0.
    const std::int64_t elapsedSeconds = state.time ? (current - *state.time) / kNanosecondsPerSecond : 0;
    // Any notification within the first second after the last one is dropped, whatever its text.
    if (state.time && elapsedSeconds < 1) {
        kSurfaceMessagesLog.warning("rate limiting desktop notifications");
        return;
    }
    const std::string_view title = zeroTerminated(message.title.data(), message.title.size());
    const std::string_view body = zeroTerminated(message.body.data(), message.body.size());
    // The digest covers the title followed by the body, so two notifications with the same pair
    // hash alike.
    const std::uint64_t digest = wyhash({std::as_bytes(std::span(title)), std::as_bytes(std::span(body))});
    // Identical text is suppressed while the elapsed whole seconds are at most 4. A repeat at 4.9
    // s truncates to 4 and is dropped, while one at 5 s goes through.
    if (state.time && digest == state.digest && elapsedSeconds <= 4) {
        kSurfaceMessagesLog.warning("suppressing identical desktop notification");
        return;
    }
    state.time = current;
    state.digest = digest;
    // Both arrays hold a zero byte after their text.
    surface.send(RuntimeActionTag::desktop_notification,
                 action::DesktopNotification{action::Text::of(title), action::Text::of(body)});
}

// Sets the terminal's password-input flag and tells the host only when the flag changes; with no
// terminal, every request is forwarded. The renderer is woken after the host is told, and a failed
// wake-up is returned.
std::expected<void, Error> passwordInput(Surface& surface, bool active) {
    if (surface.terminal != nullptr) {
        std::lock_guard guard(surface.terminalMutex);
        // An unchanged flag returns before the send and the wake-up, so repeated requests stay
        // silent.
        if (surface.terminal->flags.has(TerminalFlags::kPasswordInput) == active) return {};
        surface.terminal->flags.set(TerminalFlags::kPasswordInput, active);
    }
    surface.send(RuntimeActionTag::secure_input, std::uint32_t{active ? 0u : 1u});
    if (surface.renderer != nullptr) return surface.renderer->wake();
    return {};
}

void colorChange(Surface& surface, const surface_message::ColorChange& message) {
    // Maps the message target to the host's colour kind. Tag 0 passes the value through unchanged,
    // tag 2 maps 10, 11 and 12 to -1, -2 and -3, and any other tag, or any other tag-2 value,
    // sends nothing.
    std::int32_t kind = 0;
    switch (message.targetTag) {
        case 0: kind = message.targetValue; break;
        case 2:
            switch (message.targetValue) {
                case 10: kind = -1; break;
                case 11: kind = -2; break;
                case 12: kind = -3; break;
                default: return;
            }
            break;
        default: return;
    }
    surface.send(RuntimeActionTag::color_change,
                 vessa_action_color_change_s{kind, message.color.r, message.color.g, message.color.b});
}

void selectionScrollTick(Surface& surface, bool scrolling) {
    // The flag is stored before the early return, so a stop is recorded as well as a start.
    surface.selectionScrolling = scrolling;
    if (!scrolling) return;
    // No drag is in progress that could scroll the viewport: the timer stops.
    surface.queueIo(io_message::SelectionScroll{false}, TerminalLock::unlocked);
}

std::expected<void, Error> workingDirectory(Surface& surface, const surface_message::WorkingDirectory& message) {
    const std::string_view path = surfaceText(message.path);
    // The host gets a zero-terminated copy; short paths need no allocation.
    std::array<char, 256> small{};
    std::unique_ptr<char[]> large;
    char* copy = small.data();
    // Up to 255 bytes fit the stack array together with the zero byte; a 300-byte path needs 301
    // bytes and goes to the heap.
    if (path.size() + 1 > small.size()) {
        large.reset(new (std::nothrow) char[path.size() + 1]);
        if (large == nullptr) return std::unexpected(Error::OutOfMemory);
        copy = large.get();
    }
    // An empty owned text has no buffer at all.
    if (!path.empty()) std::memcpy(copy, path.data(), path.size());
    copy[path.size()] = '\0';
    // The Text points into `small` or `large`, and both are freed on return, so the pointer is
    // valid only for the duration of send.
    surface.send(RuntimeActionTag::pwd, action::Text{copy, path.size()});
    return {};
}

void ringBell(Surface& surface) {
    const std::int64_t current = now(surface);
    // A bell less than 100 whole milliseconds after the last forwarded one is dropped without
    // updating lastBell. A steady stream of bells 60 ms apart therefore forwards one every 120 ms.
    if (surface.lastBell && (current - *surface.lastBell) / kNanosecondsPerMs < kBellIntervalMs) return;
    surface.lastBell = current;
    surface.send(RuntimeActionTag::ring_bell);
}

void commandFinished(Surface& surface, const surface_message::CommandFinished& message) {
    // A finish with no recorded start is dropped, and the reset below means only the first finish
    // after a start is reported.
    if (!surface.commandStart) return;
    // Clamped at 0, so a clock that goes backwards, or reads 0 because it gave no value, cannot
    // turn into a huge unsigned duration.
    const std::int64_t duration = std::max<std::int64_t>(0, now(surface) - *surface.commandStart);
    surface.commandStart.reset();
    surface.send(RuntimeActionTag::command_finished,
                 action::CommandFinished{message.exitCode, message.present, static_cast<std::uint64_t>(duration)});
}

// A missing value becomes {-1, false}; a present 4 becomes {4, true}.
action::OptionalCount optionalCount(const std::optional<std::uint64_t>& value) {
    return {value ? static_cast<std::int64_t>(*value) : -1, value.has_value()};
}

}  // namespace

// Applies the clipboard-write policy, then decodes the base64 text and hands it to the host as one
// text/plain item at `location`. Denied writes and malformed base64 are logged and return success;
// only allocation failure is an error.
std::expected<void, Error> requestClipboardWrite(Surface& surface, std::string_view base64, std::uint8_t location) {
    if (surface.config.clipboard_write == config::ClipboardAccess::deny) {
        kSurfaceMessagesLog.info("application attempted to write clipboard, but 'clipboard-write' is set to deny");
        return {};
    }
    constexpr std::string_view kInvalid = "application sent invalid base64 data for OSC 52";
    // A length that is not a multiple of 4 is rejected before decoding, so "YWJjZ" with 5
    // characters stops here.
    if (base64.size() % 4 != 0) {
        kSurfaceMessagesLog.info("{}", kInvalid);
        return {};
    }
    // Three bytes per four characters, minus one per trailing '=': "aGVsbG8=" gives 8/2 + 8/4 = 6,
    // minus 1 = 5 for "hello", and "YQ==" gives 3 - 2 = 1.
    std::size_t decodedLength = base64.size() / 2 + base64.size() / 4;
    if (!base64.empty() && base64.back() == '=') {
        --decodedLength;
        if (base64.size() > 1 && base64[base64.size() - 2] == '=') --decodedLength;
    }
    // One extra byte holds the zero terminator the host receives; empty input still gets a
    // one-byte buffer.
    std::unique_ptr<char[]> decoded(new (std::nothrow) char[decodedLength + 1]);
    if (decoded == nullptr) return std::unexpected(Error::OutOfMemory);
    // The decoder may write up to three bytes per group, more than the padding-adjusted length: decode into a
    // buffer of the unadjusted length.
    std::unique_ptr<char[]> scratch(new (std::nothrow) char[base64.size() / 4 * 3 + 1]);
    if (scratch == nullptr) return std::unexpected(Error::OutOfMemory);
    const std::ptrdiff_t written = vessa_simd_base64_decode(base64.data(), base64.size(), scratch.get());
    if (written < 0) {
        kSurfaceMessagesLog.info("{}", kInvalid);
        return {};
    }
    // The copied length is capped at the padding-adjusted count, whatever the decoder reports.
    const std::size_t length = std::min(static_cast<std::size_t>(written), decodedLength);
    std::memcpy(decoded.get(), scratch.get(), length);
    decoded[length] = '\0';
    const vessa_clipboard_content_s content{"text/plain", decoded.get()};
    // The last argument asks the host for confirmation and is true only under the ask policy;
    // `decoded` is freed on return, so it is read only during this call.
    surface.host.writeClipboard(surface.userdata, static_cast<vessa_clipboard_e>(location), std::span(&content, 1),
                                surface.config.clipboard_write == config::ClipboardAccess::ask);
    return {};
}

// Dispatches on the payload type at compile time. Handlers that can fail return their result
// directly, and everything else falls through to success, including any payload type that has no
// branch.
std::expected<void, Error> handleMessage(Surface& surface, SurfaceMessage& message) {
    namespace m = surface_message;
    return std::visit(
        [&surface](auto& payload) -> std::expected<void, Error> {
            using Payload = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Payload, m::SetTitle>) {
                setTitle(surface, payload);
            } else if constexpr (std::is_same_v<Payload, m::ReportTitle>) {
                return reportTitle(surface);
            } else if constexpr (std::is_same_v<Payload, m::MouseShape>) {
                surface.send(RuntimeActionTag::mouse_shape, payload.shape);
            } else if constexpr (std::is_same_v<Payload, m::ClipboardRead>) {
                return readClipboard(surface, payload);
            } else if constexpr (std::is_same_v<Payload, m::ClipboardWrite>) {
                return requestClipboardWrite(surface, surfaceText(payload.data), payload.location);
            } else if constexpr (std::is_same_v<Payload, m::ChangeConfig>) {
                // A ChangeConfig with a null config is ignored and succeeds.
                if (payload.config != nullptr) return surface.updateConfig(*payload.config);
            } else if constexpr (std::is_same_v<Payload, m::Close>) {
                surface.close();
            } else if constexpr (std::is_same_v<Payload, m::ChildExited>) {
                childExited(surface, payload);
            } else if constexpr (std::is_same_v<Payload, m::DesktopNotification>) {
                desktopNotification(surface, payload);
            } else if constexpr (std::is_same_v<Payload, m::RendererHealth>) {
                // The health value is forwarded unchanged; 0 is logged as healthy and any other
                // value as unhealthy.
                kSurfaceMessagesLog.warning("renderer health status change status={}", payload.unhealthy == 0 ? "healthy" : "unhealthy");
                surface.send(RuntimeActionTag::renderer_health, payload.unhealthy);
            } else if constexpr (std::is_same_v<Payload, m::Reserved10>) {
                surface.send(RuntimeActionTag::reserved_21);
            } else if constexpr (std::is_same_v<Payload, m::PasswordInput>) {
                return passwordInput(surface, payload.active);
            } else if constexpr (std::is_same_v<Payload, m::ColorChange>) {
                colorChange(surface, payload);
            } else if constexpr (std::is_same_v<Payload, m::SelectionScrollTick>) {
                selectionScrollTick(surface, payload.scrolling);
            } else if constexpr (std::is_same_v<Payload, m::WorkingDirectory>) {
                return workingDirectory(surface, payload);
            } else if constexpr (std::is_same_v<Payload, m::RingBell>) {
                ringBell(surface);
            } else if constexpr (std::is_same_v<Payload, m::ProgressReport>) {
                surface.send(RuntimeActionTag::progress_report,
                             action::ProgressReport{payload.bytes[0], payload.bytes[1], payload.bytes[2] != 0});
            } else if constexpr (std::is_same_v<Payload, m::CommandStarted>) {
                // Each start overwrites the previous one, so commandFinished measures from the
                // latest.
                surface.commandStart = now(surface);
            } else if constexpr (std::is_same_v<Payload, m::CommandFinished>) {
                commandFinished(surface, payload);
            } else if constexpr (std::is_same_v<Payload, m::Scrollbar>) {
                surface.send(RuntimeActionTag::scrollbar,
                             vessa_action_scrollbar_s{payload.total, payload.offset, payload.len});
            } else if constexpr (std::is_same_v<Payload, m::SearchTotal>) {
                surface.send(RuntimeActionTag::search_total, optionalCount(payload.count));
            } else if constexpr (std::is_same_v<Payload, m::SearchSelected>) {
                surface.send(RuntimeActionTag::search_selected, optionalCount(payload.index));
            }
            return {};
        },
        message);
}

}  // namespace vessa
