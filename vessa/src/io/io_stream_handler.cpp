/*
 * Turns parsed terminal actions that reach outside the terminal into io messages and surface
 * notices. Replies for the child go to the io thread through queue, and notices go to the surface
 * through pushBuiltNotice. Replies travel inline, as borrowed constants (WriteStable) or as owned
 * heap copies, chosen by size and lifetime. pushBuiltNotice may release and retake
 * rendererStateMutex while it waits, so every path through it runs with that mutex held. Mode
 * changes, colours, OSC 7 directories, titles, prompts, APC, DCS and SGR handling each update the
 * terminal, often through the TerminalActions base, then queue what the program or surface must
 * hear.
 */
#include "io/io_stream_handler.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <new>
#include <array>
#include <iterator>

#include <unistd.h>

#include <fmt/format.h>

#include "io/io_thread.h"
#include "io/terminal_io.h"
#include "config/color_values.h"
#include "io/uri.h"
#include "os/log.h"
#include "unicode/utf8.h"
#include "protocols/clipboard.h"
#include "protocols/glyph_protocol.h"
#include "stream/decrqss_reply.h"
#include "stream/osc/color_report.h"
#include "stream/xtgettcap.h"
#include "tmux/viewer.h"

namespace vessa {

namespace {

// Every numeric reply fits; the inline write form holds as much.
constexpr std::size_t kShortReply = io_message::WriteSmall::kCapacity;

// Fixed replies queued as WriteStable, which borrows their bytes; string views over literals
// outlive any message.
constexpr std::string_view kOperatingStatusOk = "\x1b[0n";
constexpr std::string_view kPrimaryAttributes = "\x1b[?62;22;52c";
constexpr std::string_view kPrimaryAttributesNoClipboard = "\x1b[?62;22c";
constexpr std::string_view kSecondaryAttributes = "\x1b[>1;10;0c";

// Formats into a fixed buffer; NoSpaceLeft when the text does not fit.
template <std::size_t N, typename... Args>
std::expected<std::string_view, Error> formatInto(std::array<char, N>& buffer, fmt::format_string<Args...> format,
                                                  Args&&... args) {
    // format_to_n reports the full length the text needs. When that exceeds the buffer, the text
    // was cut, so it is refused: a 40-character reply in a 38-byte buffer gives NoSpaceLeft.
    const auto end = fmt::format_to_n(buffer.data(), buffer.size(), format, std::forward<Args>(args)...);
    if (end.size > buffer.size()) return std::unexpected(Error::NoSpaceLeft);
    return std::string_view(buffer.data(), end.size);
}

// EPERM becomes PermissionDenied; every other errno becomes Unexpected.
std::expected<void, Error> systemHostName(std::span<char> buffer) {
    if (gethostname(buffer.data(), buffer.size()) == 0) return {};
    return std::unexpected(errno == EPERM ? Error::PermissionDenied : Error::Unexpected);
}

bool isMouseEventMode(ModeTag tag) {
    return tag == mode::mouseX10 || tag == mode::mouseNormal || tag == mode::mouseButton || tag == mode::mouseAny;
}

}  // namespace

// readHostName starts as the system lookup; reportPwd calls it only through this member.
IoStreamHandler::IoStreamHandler(TerminalIo& io)
    : TerminalActions(io.terminal, TerminalIo::kHandlerLog), io_(&io) {
    readHostName = systemHostName;
}

void IoStreamHandler::queue(IoMessage message) { io_->queueIoMessage(std::move(message)); }

// ioWriteMessage picks the inline or the owned form; its only failure is OutOfMemory from the
// copy.
std::expected<void, Error> IoStreamHandler::queueReply(std::string_view bytes) {
    auto message = ioWriteMessage(bytes);
    if (!message) return std::unexpected(message.error());
    queue(std::move(*message));
    return {};
}

// A formatting error and a queueing error end the same way: failed is called with the action's
// name.
void IoStreamHandler::queueFormatted(std::string_view action, std::expected<std::string_view, Error> reply) {
    if (reply) {
        if (auto queued = queueReply(*reply); !queued) reply = std::unexpected(queued.error());
    }
    if (!reply) failed(action, reply.error());
}

// Borrows the bytes without copying, so only text that outlives the message may come here.
void IoStreamHandler::queueConstant(std::string_view bytes) {
    queue(io_message::WriteStable{std::as_bytes(std::span(bytes.data(), bytes.size()))});
}

// The result of the push is dropped; a notice that cannot be built is lost silently.
void IoStreamHandler::pushNotice(const SurfaceNotice& notice) {
    (void)pushBuiltNotice([&notice]() -> std::expected<SurfaceMessage, Error> {
        return std::visit([](const auto& payload) { return SurfaceMessage{payload}; }, notice);
    });
}

// An unchanged shape sends no notice.
void IoStreamHandler::setPointerShape(MouseShape shape) {
    if (terminal->mouseShape == shape) return;
    terminal->mouseShape = shape;
    pushNotice(surface_message::MouseShape{shape.value});
}

void IoStreamHandler::resizeToWindow() {
    // The grid never has fewer than one column or row, also with a zero cell size.
    const SurfaceGrid grid = surfaceGrid(io_->size);
    // The grid comes from the shared surface size, so the terminal follows the window; a failed
    // resize is logged and the old size stays.
    if (auto resized = terminal->resize(terminal->memory(), {grid.columns, grid.rows, std::nullopt}); !resized) {
        TerminalIo::kHandlerLog.error("error updating terminal size: {}", resized.error());
    }
}

void IoStreamHandler::write(std::string_view bytes) {
    if (auto queued = queueReply(bytes); !queued) failed("write", queued.error());
}

std::optional<SizeInfo> IoStreamHandler::size() {
    const SurfaceGrid grid = surfaceGrid(io_->size);
    return SizeInfo{io_->size.cellWidth, io_->size.cellHeight, grid.rows, grid.columns};
}

void IoStreamHandler::setMode(ModeTag tag) {
    if (auto applied = applyMode(tag, true); !applied) failed("set_mode", applied.error());
}

void IoStreamHandler::resetMode(ModeTag tag) {
    if (auto applied = applyMode(tag, false); !applied) failed("reset_mode", applied.error());
}

void IoStreamHandler::restoreMode(ModeTag tag) {
    if (auto applied = applyMode(tag, terminal->modes.restore(tag)); !applied) failed("restore_mode", applied.error());
}

// Three tags are handled entirely here, before setTerminalMode. With a configured default blink, a
// cursor-blink request leaves the mode bit untouched. Status-report and in-band size modes store
// the bit and, when turned on, ask the io thread for the report.
std::expected<void, Error> IoStreamHandler::applyMode(ModeTag tag, bool enabled) {
    // A configured blink overrides what programs ask for.
    if (tag == mode::cursorBlinking) {
        if (!terminal->defaultCursorBlink) terminal->modes.set(tag, enabled);
        return {};
    }
    // Reports the io thread forms from its own state, in place of the terminal's direct answer.
    if (tag == mode::statusReports) {
        terminal->modes.set(tag, enabled);
        if (enabled) {
            queue(io_message::VisibilityReport{terminal->flags.has(TerminalFlags::kStatusReportState), true});
        }
        return {};
    }

    if (tag == mode::inBandSizeReports) {
        terminal->modes.set(tag, enabled);
        if (enabled) queue(io_message::SizeReport{SizeReportStyle::InBand});
        return {};
    }

    // The rows both handlers share: the bit, mouse fields, screens, cursor saving, margins, columns.
    if (auto applied = setTerminalMode(tag, enabled); !applied) return applied;

    // The follow-up effects run only after setTerminalMode succeeded; on its error the caller logs
    // the failure and nothing below happens.
    if (isMouseEventMode(tag)) {
        // Mouse reporting on shows the default pointer, off shows the text pointer.
        setPointerShape(MouseShape{enabled ? MouseShape::default_ : MouseShape::text});
    } else if (tag == mode::reverseVideo) {
        terminal->flags.set(TerminalFlags::kReverseColorsDirty, true);
    } else if (tag == mode::focusEvents) {
        // Turning focus events on reports the current focus at once, so the program starts from
        // the real state.
        if (enabled) queue(io_message::Focused{terminal->flags.has(TerminalFlags::kFocused)});
    } else if (tag == mode::allowColumnSwitch) {
        // A changed column-switch permission resizes back to the window's grid.
        resizeToWindow();
    } else if (tag == mode::synchronizedOutput) {
        if (enabled) queue(io_message::StartSynchronizedOutput{});
    } else if (tag == mode::lineFeedNewLine) {
        // Sent for both on and off, so the io thread knows whether each CR it writes must become
        // CR LF.
        queue(io_message::LinefeedMode{enabled});
    }
    return {};
}

// The buffer holds kShortReply characters inline; a report longer than that is logged and dropped
// instead of queued.
void IoStreamHandler::requestModeUnknown(std::uint16_t number, bool ansi) {
    fmt::basic_memory_buffer<char, kShortReply> buffer;
    modeReport(number, ansi).encode(std::back_inserter(buffer));
    if (buffer.size() > kShortReply) {
        TerminalIo::kHandlerLog.error("error encoding mode report err={}", Error::NoSpaceLeft);
        return;
    }
    (void)queueReply({buffer.data(), buffer.size()});
}

// Request values not listed fall to default and get no answer.
void IoStreamHandler::deviceStatus(DeviceStatusRequest request) {
    switch (request.value) {
        case DeviceStatusRequest::kOperatingStatus: queueConstant(kOperatingStatusOk); return;
        case DeviceStatusRequest::kCursorPosition: {
            // Relative to the scroll region's top-left corner under origin mode, never before it.
            const TerminalState::ReportedCursor cursor = terminal->reportedCursorPos();
            // The reply is written as row then column; a reply longer than 38 characters would
            // fail in formatInto and be reported through failed.
            std::array<char, kShortReply> buffer;
            auto reply = formatInto(buffer, "\x1b[{};{}R", cursor.row, cursor.col);
            queueFormatted("device_status", reply);
            return;
        }
        // Forced, so the io thread answers even if the scheme has not changed.
        case DeviceStatusRequest::kColorScheme: queue(io_message::ColorSchemeReport{true}); return;
        case DeviceStatusRequest::kStatusReports:
            queue(io_message::VisibilityReport{terminal->flags.has(TerminalFlags::kStatusReportState), true});
            return;
        default: return;
    }
}

void IoStreamHandler::deviceAttributes(DeviceAttributesRequest request) {
    switch (request) {
        case DeviceAttributesRequest::Primary:
            // With clipboard writes denied, the shorter constant is sent.
            queueConstant(io_->config.clipboard_write == config::ClipboardAccess::deny ? kPrimaryAttributesNoClipboard
                                                                                      : kPrimaryAttributes);
            return;
        case DeviceAttributesRequest::Secondary: queueConstant(kSecondaryAttributes); return;
        case DeviceAttributesRequest::Tertiary:
            // Only logged; the program gets no reply.
            TerminalIo::kHandlerLog.warning("unimplemented device attributes req: .tertiary");
            return;
    }
}

void IoStreamHandler::xtversion() {
    std::array<char, 288> buffer;
    // Name and version are formatted into the larger buffer; a text that does not fit ends in
    // failed and no reply.
    auto reply = formatInto(buffer, "\x1bP>|{} {}\x1b\\", kName, kVersion);
    queueFormatted("xtversion", reply);
}

void IoStreamHandler::kittyKeyboardQuery() {
    std::array<char, kShortReply> buffer;
    // Only the bits in kMask are reported from the current keyboard flags.
    auto reply = formatInto(buffer, "\x1b[?{}u", terminal->screen().keyboardFlags.current() & KeyboardFlagStack::kMask);
    queueFormatted("kitty_keyboard_query", reply);
}

// A title request goes to the surface as a notice. Cell-pixel and text-area-cell requests keep
// their style, and any other kind is answered in text-area pixels.
void IoStreamHandler::sizeReport(SizeReportKind kind) {
    if (kind == SizeReportKind::Title) {
        pushNotice(surface_message::ReportTitle{});
        return;
    }
    queue(io_message::SizeReport{kind == SizeReportKind::CellPixels      ? SizeReportStyle::CellPixels
                                 : kind == SizeReportKind::TextAreaCells ? SizeReportStyle::TextAreaCells
                                                                         : SizeReportStyle::TextAreaPixels});
}

// The title is stored in the terminal and sent to the surface inline. titleSet ends false for an
// empty title and true otherwise; reportPwd only writes a title while it is false.
void IoStreamHandler::windowTitle(std::string_view title) {
    surface_message::SetTitle notice;
    // The title travels inline with its zero byte; a longer one is refused whole rather than cut.
    if (title.size() >= notice.title.size()) {
        TerminalIo::kHandlerLog.warning("change title requested larger than our buffer size, ignoring");
        return;
    }
    if (auto stored = terminal->setTitle(title); !stored) {
        TerminalIo::kHandlerLog.warning("error setting title in terminal state: {}", stored.error());
    }
    // An empty title shows the working directory, when it fits.
    std::string_view shown = title;
    // A working directory too long for the buffer leaves the shown title empty.
    if (title.empty() && terminal->pwd.view().size() < notice.title.size()) shown = terminal->pwd.view();
    std::copy(shown.begin(), shown.end(), notice.title.begin());
    notice.title[shown.size()] = '\0';
    if (title.empty()) {
        pushNotice(notice);
        titleSet = false;
    } else {
        titleSet = true;
        pushNotice(notice);
    }
}

// The answerback goes out as it is; an empty one still queues an empty inline write.
void IoStreamHandler::enquiry() {
    if (auto queued = queueReply(io_->answerback); !queued) failed("enquiry", queued.error());
}

}  // namespace vessa

namespace vessa {

// Without a mailbox nothing is built and the call succeeds. The builder may run twice: the first
// notice was moved into the instant push that failed, so a fresh one is built for the waiting
// push. A nonzero result from the instant push means it went in.
std::expected<void, Error> IoStreamHandler::pushBuiltNotice(const NoticeBuilder& build) {
    SurfaceMailbox* mailbox = io_->surfaceMailbox;
    if (mailbox == nullptr) return {};
    auto notice = build();
    if (!notice) return std::unexpected(notice.error());
    if (mailbox->push(std::move(*notice), PushTimeout::instant()) != 0) return {};
    // The surface thread may need the terminal to drain its mailbox: wait without holding it.
    notice = build();
    if (!notice) return std::unexpected(notice.error());
    // The surface thread may need the terminal to drain its mailbox, so the lock is released while
    // waiting and retaken before return; the terminal may have changed meanwhile.
    io_->rendererStateMutex.unlock();
    (void)mailbox->push(std::move(*notice), PushTimeout::forever());
    io_->rendererStateMutex.lock();
    return {};
}

// Always a heap copy, even for short text; used where the reply size is not bounded.
std::expected<void, Error> IoStreamHandler::queueOwnedReply(std::string_view bytes) {
    auto copy = OwnedBytes::copy(bytes);
    if (!copy) return std::unexpected(copy.error());
    queue(io_message::WriteAlloc{std::move(*copy)});
    return {};
}

namespace {

// The replies of one colour command, collected before the single write; the first KiB needs no heap.
using ColorReplies = fmt::basic_memory_buffer<char, 1024>;

// The xterm dynamic colours 10 to 19 as logs name them.
std::string_view dynamicColorName(std::uint8_t number) {
    // Numbers 10 to 19 map in order: 12 gives "cursor". 9 and 20 give "unknown".
    static constexpr std::array<std::string_view, 10> kNames = {
        "foreground",           "background",           "cursor",           "pointer_foreground",
        "pointer_background",   "tektronix_foreground", "tektronix_background", "highlight_background",
        "tektronix_cursor",     "highlight_foreground"};
    return number >= 10 && number < 10 + kNames.size() ? kNames[number - 10] : "unknown";
}

void appendColorText(ColorReplies& out, Rgb color, config::OscColorReportFormat format) {
    // The 8-bit form writes two hex digits per channel: r 255, g 0, b 16 gives rgb:ff/00/10.
    if (format == config::OscColorReportFormat::v8_bit) {
        fmt::format_to(fmt::appender(out), "rgb:{:02x}/{:02x}/{:02x}", color.r, color.g, color.b);
    } else {
        writeColorReportValue(fmt::appender(out), color);
    }
}

SurfaceMessage colorChange(Rgb color, osc::color::ColorTarget target) {
    return surface_message::ColorChange{color, static_cast<std::uint8_t>(target.kind), target.value};
}

}  // namespace

// No request list means nothing to do and nothing to report.
void IoStreamHandler::colorOperation(const osc::ColorOperation& command) {
    if (command.requests == nullptr) return;
    if (auto applied = applyColorRequests(*command.requests, command.terminator); !applied) {
        failed("color_operation", applied.error());
    }
}

// Requests run in order. Sets and resets tell the surface at once. Query answers collect in one
// buffer and go to the child as a single write at the end. If the buffer cannot grow past its
// first KiB, the result is WriteFailed and no answer is queued, but notices already pushed stay
// sent.
std::expected<void, Error> IoStreamHandler::applyColorRequests(const osc::color::RequestList& requests,
                                                                OscTerminator terminator) {
    using Kind = osc::color::ColorTarget::Kind;
    if (requests.empty()) return {};
    const LogScope& log = TerminalIo::kHandlerLog;
    TerminalColors& colors = terminal->colors;
    const config::OscColorReportFormat format = io_->config.osc_color_report_format;
    ColorReplies out;
    const auto notify = [&](Rgb color, osc::color::ColorTarget target) {
        (void)pushBuiltNotice([&]() -> std::expected<SurfaceMessage, Error> { return colorChange(color, target); });
    };
    const auto set = [&](const osc::color::Set& request) {
        const osc::color::ColorTarget target = request.target;
        if (!setColor(*terminal, target, request.color)) {
            if (target.kind == Kind::special) {
                log.info("setting special colors not implemented");
            } else {
                log.info("setting dynamic color {} not implemented", dynamicColorName(target.value));
            }
        }
        // The surface hears of every set, also of colours kept nowhere here.
        notify(request.color, target);
    };
    const auto query = [&](osc::color::ColorTarget target) {
        // With reports turned off by configuration, queries are not answered at all.
        if (format == config::OscColorReportFormat::none) return;
        if (target.kind == Kind::special) {
            log.info("reporting special colors not implemented");
            return;
        }
        // A dynamic number the terminal does not keep is logged and gets no answer, unlike a
        // colour that is simply unset.
        if (target.kind == Kind::dynamic && dynamicColorByNumber(colors, target.value) == nullptr) {
            log.info("reporting dynamic color {} not implemented", dynamicColorName(target.value));
            return;
        }
        const std::optional<Rgb> color = queriedColor(colors, target);
        if (!color) return;
        // Palette answers name the index after 4; dynamic answers use their own number as the OSC
        // code.
        if (target.kind == Kind::palette) {
            fmt::format_to(fmt::appender(out), "\x1b]4;{};", target.value);
        } else {
            fmt::format_to(fmt::appender(out), "\x1b]{};", target.value);
        }
        appendColorText(out, *color, format);
        out.append(oscTerminatorBytes(terminator));
    };
    const auto reset = [&](osc::color::ColorTarget target) {
        // After a successful reset, a palette entry reports its restored value; a dynamic colour
        // is reported only when it has a default value.
        if (resetColor(*terminal, target)) {
            if (target.kind == Kind::palette) {
                notify(colors.palette[target.value], target);
            } else if (const DynamicColor* color = dynamicColorByNumber(colors, target.value); color->defaultValue) {
                notify(*color->defaultValue, target);
            }
        } else if (target.kind == Kind::special) {
            log.info("resetting special colors not implemented");
        } else {
            log.warning("resetting dynamic color {} not implemented", dynamicColorName(target.value));
        }
    };
    const auto resetPalette = [&] {
        // The surface hears once for each palette entry the reset changed.
        resetChangedPalette(*terminal, [&](std::uint8_t entry) { notify(colors.palette[entry], {Kind::palette, entry}); });
    };
    try {
        for (std::size_t i = 0; i < requests.size(); ++i) {
            std::visit(
                [&](const auto& request) {
                    using T = std::decay_t<decltype(request)>;
                    if constexpr (std::is_same_v<T, osc::color::Set>) {
                        set(request);
                    } else if constexpr (std::is_same_v<T, osc::color::Query>) {
                        query(request.target);
                    } else if constexpr (std::is_same_v<T, osc::color::Reset>) {
                        reset(request.target);
                    } else {
                        resetPalette();
                    }
                },
                requests[i]);
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::WriteFailed);
    }
    // With no query answered, nothing is written.
    if (out.size() == 0) return {};
    return queueReply({out.data(), out.size()});
}

// The answer is built into one buffer and sent as an owned copy. When applyKittyColorRequests
// returns false, nothing is sent. A bad_alloc while building ends in failed, with nothing queued.
void IoStreamHandler::kittyColorReport(const osc::KittyColorProtocol& command) {
    using Key = osc::kitty_color::KittyColorKey;
    ColorReplies out;
    KittyColorAnswer answer;
    // A lone unsupported key still gets an (empty) answer.
    answer.unsupportedStartsReply = true;
    answer.unsupported = [](Key key) {
        fmt::memory_buffer name;
        Key::format(fmt::appender(name), key);
        TerminalIo::kHandlerLog.warning("ignoring unsupported kitty color protocol key: {}",
                                        std::string_view(name.data(), name.size()));
    };
    try {
        if (!applyKittyColorRequests(*terminal, command.list, fmt::appender(out), answer)) return;
        out.append(oscTerminatorBytes(command.terminator));
    } catch (const std::bad_alloc&) {
        failed("kitty_color_report", Error::WriteFailed);
        return;
    }
    if (auto queued = queueOwnedReply({out.data(), out.size()}); !queued) failed("kitty_color_report", queued.error());
}

}  // namespace vessa

namespace vessa {

namespace {

// A text for the surface: inline up to 255 bytes, else an owned copy (OutOfMemory when it cannot be made).
std::expected<SurfaceText, Error> surfaceText(std::string_view text) {
    // Up to 255 bytes travel inline; 256 need an owned copy.
    InlineText<255> small;
    if (text.size() <= small.bytes.size()) {
        std::copy(text.begin(), text.end(), small.bytes.begin());
        small.length = static_cast<std::uint8_t>(text.size());
        return small;
    }
    auto copy = OwnedBytes::copy(text);
    if (!copy) return std::unexpected(copy.error());
    return SurfaceText{std::move(*copy)};
}

// A finished command's exit code: the options up to the first ';' as a signed 32-bit decimal ('_'
// between digits ignored); 0 when that does not parse, 1 when it lies outside 0-255.
std::uint8_t exitCodeOf(std::string_view options) {
    std::string_view text = options.substr(0, options.find(';'));
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '_' || text.back() == '_') return 0;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c == '_') continue;
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        // Stops past 2^31, so the 64-bit sum never overflows. "2147483648" passes this guard and
        // then fails the 32-bit range check, giving 0. "-2147483648" fits as INT32_MIN and gives
        // 1. "3000000000" gives 0 here.
        if (value > std::int64_t{1} << 31) return 0;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return 0;
    if (value < 0 || value > 255) return 1;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

// "?" asks to read the clipboard; anything else is a write request, forwarded undecoded. Each
// build of the notice makes its own copy of data.
void IoStreamHandler::clipboardContents(std::uint8_t kind, std::string_view data, OscTerminator) {
    const auto location = static_cast<std::uint8_t>(clipboardLocationFromKind(kind));
    if (data == "?") {
        (void)pushBuiltNotice([location]() -> std::expected<SurfaceMessage, Error> {
            return surface_message::ClipboardRead{location};
        });
        return;
    }
    // Still base64: the surface decodes it once its write policy allowed the write.
    auto pushed = pushBuiltNotice([data, location]() -> std::expected<SurfaceMessage, Error> {
        auto text = surfaceText(data);
        if (!text) return std::unexpected(text.error());
        return surface_message::ClipboardWrite{std::move(*text), location};
    });
    if (!pushed) failed("clipboard_contents", pushed.error());
}

void IoStreamHandler::semanticPrompt(const SemanticPromptCommand& command) {
    // The surface hears of the command before the terminal marks its output.
    if (command.action == SemanticPromptAction::end_input_start_output) {
        (void)pushBuiltNotice([]() -> std::expected<SurfaceMessage, Error> { return surface_message::CommandStarted{}; });
    } else if (command.action == SemanticPromptAction::end_command) {
        // Only the end-of-command action carries an exit code; other actions send no notice and go
        // straight to the base.
        const std::uint8_t code = exitCodeOf(command.options_unvalidated);
        (void)pushBuiltNotice([code]() -> std::expected<SurfaceMessage, Error> {
            return surface_message::CommandFinished{code, true};
        });
    }
    TerminalActions::semanticPrompt(command);
}

namespace {

constexpr std::string_view kKittyShellCwdPrefix = "kitty-shell-cwd://";
// The size handed to gethostname.
constexpr std::size_t kHostNameBuffer = 72;
constexpr std::size_t kDecodedHostBytes = 255;

// What a title set by OSC 2 can hold: valid UTF-8 without control bytes (the stream ends or drops
// those). A decoded directory may hold anything, and a title is reported back to the program as input.
bool canBeTitle(std::string_view path) {
    const bool controls = std::any_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    return !controls && isValidUtf8(path);
}

}  // namespace

// An empty URL clears the directory. Otherwise the URL must parse, name a file or kitty-shell-cwd
// scheme, and have a host that is localhost or this machine's name. Then the path is decoded,
// checked for zero bytes, stored and sent to the surface, and it becomes the title while no
// program title is set.
void IoStreamHandler::reportPwd(std::string_view url) {
    const LogScope& log = TerminalIo::kHandlerLog;
    const auto notifyPwd = [this](std::string_view path) {
        return pushBuiltNotice([path]() -> std::expected<SurfaceMessage, Error> {
            // The empty text is a constant: borrowed, never copied.
            if (path.empty()) return surface_message::WorkingDirectory{SurfaceText{std::string_view{}}};
            auto text = surfaceText(path);
            if (!text) return std::unexpected(text.error());
            return surface_message::WorkingDirectory{std::move(*text)};
        });
    };
    if (url.empty()) {
        (void)terminal->setPwd({});
        // Without a program title, the title falls back to the (now empty) directory.
        if (!titleSet) windowTitle({});
        (void)notifyPwd({});
        return;
    }

    const bool kittyShellCwd = url.starts_with(kKittyShellCwdPrefix);
    auto uri = Uri::parse(url);
    if (!uri) {
        log.warning("invalid url in OSC 7: {}", uri.error());
        return;
    }
    std::string_view path = uri->path;
    // The kitty form's path is literal to the end: '?' and '#' belong to it.
    if (kittyShellCwd) path = url.substr(static_cast<std::size_t>(uri->path.data() - url.data()));
    if (uri->scheme != "file" && uri->scheme != "kitty-shell-cwd") {
        log.warning("OSC 7 scheme must be file or kitty-shell-cwd, got: {}", uri->scheme);
        return;
    }
    if (!uri->host) {
        log.warning("OSC 7 uri must contain a hostname: {}", Error::UriMissingHost);
        return;
    }

    std::array<char, kDecodedHostBytes> decodedHost;
    std::string_view host = *uri->host;
    // Only a host with '%' is decoded; into the 255-byte buffer.
    if (host.find('%') != std::string_view::npos) host = percentDecode(host, decodedHost);
    // localhost needs no lookup; any other host must equal this machine's name.
    if (host != "localhost") {
        std::array<char, kHostNameBuffer> name{};
        if (auto read = readHostName(name); !read) {
            log.warning("failed to get hostname for OSC 7 validation: {}", read.error());
            return;
        }
        // The name runs to the first zero byte, or fills the whole buffer when there is none.
        const std::string_view hostName(name.data(), std::find(name.begin(), name.end(), '\0') - name.begin());
        if (host != hostName) {
            log.warning("OSC 7 host ({}) must be local", host);
            return;
        }
    }

    fmt::basic_memory_buffer<char, 1024> decodedPath;
    // The kitty form is taken literally and never percent-decoded.
    if (!kittyShellCwd && path.find('%') != std::string_view::npos) {
        try {
            // Decoding never lengthens the text, so a buffer of the encoded size is enough; past 1
            // KiB it grows on the heap, which can throw.
            decodedPath.resize(path.size());
        } catch (const std::bad_alloc&) {
            failed("report_pwd", Error::OutOfMemory);
            return;
        }
        path = percentDecode(path, {decodedPath.data(), decodedPath.size()});
    }
    // "%00" would end the stored directory early wherever it is read as a C string.
    if (path.find('\0') != std::string_view::npos) {
        log.warning("invalid url in OSC 7: {}", Error::InvalidCharacter);
        return;
    }
    if (auto stored = terminal->setPwd(path); !stored) {
        failed("report_pwd", stored.error());
        return;
    }
    if (auto notified = notifyPwd(path); !notified) {
        log.warning("error notifying surface of pwd change err={}", notified.error());
    }
    // windowTitle marks a non-empty title as set; it is cleared again because a title taken from
    // the directory is not a program's title, so later directories still update it.
    if (!titleSet && canBeTitle(path)) {
        windowTitle(path);
        titleSet = false;
    }
}

namespace {

// The terminal-state mutex the reader holds while it parses output. Replies queued before the
// release go to the io thread at once instead of after the slow step.
class OutputLock final : public HeldTerminalLock {
  public:
    // Holds a reference to io, which must outlive the lock.
    explicit OutputLock(TerminalIo& io) : io_(io) {}
    // Queued replies leave for the io thread before the mutex is released.
    void release() override {
        io_.flushQueuedMessages();
        io_.rendererStateMutex.unlock();
    }
    void reacquire() override { io_.rendererStateMutex.lock(); }

  private:
    TerminalIo& io_;
};

}  // namespace

// A finished APC command is either graphics, run with the terminal lock that may be released, or a
// glyph command; any other kind is ignored.
void IoStreamHandler::apcEnd(bool) {
    std::optional<ApcCommand> command = apc.finish();
    if (!command) return;
    if (const auto* graphics = std::get_if<GraphicsCommand>(&command->command)) {
        // Decoding an image can take seconds: the terminal is released meanwhile (the parse waits here,
        // so the reply still comes between the output before and after the command).
        OutputLock held(*io_);
        if (const std::optional<GraphicsResponse> response = graphics->execute(*terminal, &held)) queueGraphicsReply(*response);
        return;
    }
    const auto* glyph = std::get_if<GlyphProtocolCommand>(&command->command);
    if (glyph == nullptr) return;
    const std::optional<GlyphReply> answer = GlyphProtocol::execute(*terminal, *glyph);
    // A changed registry must be drawn before the program hears that it changed.
    if (glyph->verb == GlyphVerb::Register || glyph->verb == GlyphVerb::Clear) {
        // Register and Clear wake the renderer before any reply is queued. If the wake-up fails,
        // the reply is dropped.
        if (auto woken = io_->rendererWakeup.notify(); !woken) {
            failed("apc_end", woken.error());
            return;
        }
    }
    if (!answer) return;
    ReplyBuffer buffer;
    if (auto encoded = answer->encode(buffer); !encoded) {
        failed("apc_end", encoded.error());
        return;
    }
    if (auto queued = queueEncodedReply(buffer, 0); !queued) failed("apc_end", queued.error());
}

void IoStreamHandler::queueGraphicsReply(const GraphicsResponse& response) {
    ReplyBuffer buffer;
    if (auto encoded = response.encode(buffer); !encoded) {
        failed("apc_end", encoded.error());
        return;
    }
    // Under 3 bytes there is no reply at all (a response without an image id or number).
    if (auto queued = queueEncodedReply(buffer, 3); !queued) failed("apc_end", queued.error());
}

// An encoding error in the buffer is returned before the length is looked at; a text shorter than
// minimum is dropped as success.
std::expected<void, Error> IoStreamHandler::queueEncodedReply(const ReplyBuffer& buffer, std::size_t minimum) {
    if (auto status = buffer.status(); !status) return status;
    if (buffer.text().size() < minimum) return {};
    return queueReply(buffer.text());
}

}  // namespace vessa

namespace vessa {

IoStreamHandler::IoStreamHandler(IoStreamHandler&&) noexcept = default;
IoStreamHandler::~IoStreamHandler() = default;

// Success maps to Error::None, so callers get a plain error value.
Error IoStreamHandler::dcsReply(DcsRequest& request) {
    const auto handled = handleDcsCommand(request);
    return handled ? Error::None : handled.error();
}

// XTGETTCAP names are answered one constant each; DECRQSS settings are encoded into a buffer and
// queued. Everything else is handled as a tmux notification: Enter makes a new viewer, Exit drops
// it, other events feed the viewer.
std::expected<void, Error> IoStreamHandler::handleDcsCommand(DcsRequest& request) {
    if (auto* names = std::get_if<XtgettcapRequest>(&request)) {
        // Unknown names and malformed parts get no answer.
        while (const std::optional<std::string_view> name = names->next()) {
            if (const auto answer = xtgettcapLookup(*name)) queueConstant(*answer);
        }
        return {};
    }
    if (const auto* setting = std::get_if<DecrqssSetting>(&request)) {
        DecrqssReply::Buffer buffer;
        const auto encoded = DecrqssReply::encode(*setting, *terminal, buffer);
        if (!encoded) return std::unexpected(encoded.error());
        return queueReply(*encoded);
    }
    const auto& notification = std::get<tmux::Notification>(request);
    // Pane output and captured screens print as their sizes: the log is no place for what a
    // terminal shows.
    fmt::memory_buffer text;
    notification.format(text, tmux::Notification::Content::sizes);
    const std::string_view logForm(text.data(), text.size());
    TerminalIo::kHandlerLog.info("tmux control mode event cmd={}", logForm);
    if (std::holds_alternative<tmux::Notification::Enter>(notification.payload)) {
        // A string abandoned at its size limit left its viewer behind: release it first.
        viewer.reset();
        auto created = tmux::Viewer::create(terminal->memory(), *std::pmr::new_delete_resource(), Palette::defaultColors());
        if (!created) return std::unexpected(created.error());
        viewer = std::move(*created);
        return {};
    }
    if (std::holds_alternative<tmux::Notification::Exit>(notification.payload)) {
        viewer.reset();
        return {};
    }
    if (!viewer) {
        TerminalIo::kHandlerLog.info("received tmux control mode command without viewer: {}", logForm);
        return {};
    }
    // Each viewer command goes to the child as a reply; the first one that cannot be queued ends
    // the loop and is returned.
    for (const tmux::Viewer::Action& action : viewer->next(notification)) {
        fmt::memory_buffer actionText;
        action.format(actionText);
        TerminalIo::kHandlerLog.info("tmux viewer action={}", std::string_view(actionText.data(), actionText.size()));
        if (const auto* command = std::get_if<tmux::Viewer::Action::Command>(&action.value)) {
            if (auto queued = queueReply(command->text); !queued) return queued;
        }
    }
    return {};
}

namespace {

// Attribute names as logs write them, in tag order.
std::string_view sgrTagName(SgrAttribute::Tag tag) {
    using Tag = SgrAttribute::Tag;
    // Each tag maps to its log name; a value outside the listed tags returns "unknown".
    switch (tag) {
        case Tag::Unset: return "unset";
        case Tag::Unknown: return "unknown";
        case Tag::Bold: return "bold";
        case Tag::ResetBold: return "reset_bold";
        case Tag::Italic: return "italic";
        case Tag::ResetItalic: return "reset_italic";
        case Tag::Faint: return "faint";
        case Tag::Underline: return "underline";
        case Tag::UnderlineColor: return "underline_color";
        case Tag::Underline256Color: return "256_underline_color";
        case Tag::ResetUnderlineColor: return "reset_underline_color";
        case Tag::Overline: return "overline";
        case Tag::ResetOverline: return "reset_overline";
        case Tag::Blink: return "blink";
        case Tag::ResetBlink: return "reset_blink";
        case Tag::Inverse: return "inverse";
        case Tag::ResetInverse: return "reset_inverse";
        case Tag::Invisible: return "invisible";
        case Tag::ResetInvisible: return "reset_invisible";
        case Tag::Strikethrough: return "strikethrough";
        case Tag::ResetStrikethrough: return "reset_strikethrough";
        case Tag::DirectColorFg: return "direct_color_fg";
        case Tag::DirectColorBg: return "direct_color_bg";
        case Tag::Bg8: return "8_bg";
        case Tag::Fg8: return "8_fg";
        case Tag::ResetFg: return "reset_fg";
        case Tag::ResetBg: return "reset_bg";
        case Tag::BrightBg8: return "8_bright_bg";
        case Tag::BrightFg8: return "8_bright_fg";
        case Tag::Bg256: return "256_bg";
        case Tag::Fg256: return "256_fg";
    }
    return "unknown";
}

using LogText = fmt::basic_memory_buffer<char, 128>;

// Writes {1, 2} as "{ 1, 2 }"; an empty list gives "{  }".
void appendParameterList(LogText& out, std::span<const std::uint16_t> values) {
    out.append(std::string_view("{ "));
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.append(std::string_view(", "));
        fmt::format_to(fmt::appender(out), "{}", values[i]);
    }
    out.append(std::string_view(" }"));
}

// The unknown attribute's payload: ".{ .full = { 1, 2 }, .partial = { 2 } }".
void appendUnknownPayload(LogText& out, const SgrAttribute& attribute) {
    out.append(std::string_view(".{ .full = "));
    appendParameterList(out, attribute.full);
    out.append(std::string_view(", .partial = "));
    appendParameterList(out, attribute.partial);
    out.append(std::string_view(" }"));
}

// An attribute in the record notation of the logs: ".{ .bold = void }", ".{ .8_fg = .red }".
void appendAttribute(LogText& out, const SgrAttribute& attribute) {
    using Tag = SgrAttribute::Tag;
    // Palette 3 prints ".yellow", 11 ".bright_yellow", 20 "@enum(20)". An underline kind past the
    // six names prints as its number.
    static constexpr std::array<std::string_view, 8> kColorNames = {"black", "red",     "green", "yellow",
                                                                    "blue",  "magenta", "cyan",  "white"};
    static constexpr std::array<std::string_view, 6> kUnderlineNames = {"none",   "single", "double",
                                                                        "curly",  "dotted", "dashed"};
    fmt::format_to(fmt::appender(out), ".{{ .{} = ", sgrTagName(attribute.tag));
    switch (attribute.tag) {
        case Tag::Unknown: appendUnknownPayload(out, attribute); break;
        case Tag::Underline: {
            const auto kind = static_cast<std::size_t>(attribute.underline);
            if (kind < kUnderlineNames.size()) {
                fmt::format_to(fmt::appender(out), ".{}", kUnderlineNames[kind]);
            } else {
                fmt::format_to(fmt::appender(out), "{}", kind);
            }
            break;
        }
        case Tag::UnderlineColor:
        case Tag::DirectColorFg:
        case Tag::DirectColorBg:
            fmt::format_to(fmt::appender(out), ".{{ .r = {}, .g = {}, .b = {} }}", attribute.rgb.r, attribute.rgb.g,
                           attribute.rgb.b);
            break;
        case Tag::Fg8:
        case Tag::Bg8:
        case Tag::BrightFg8:
        case Tag::BrightBg8:
            if (attribute.palette < 8) {
                fmt::format_to(fmt::appender(out), ".{}", kColorNames[attribute.palette]);
            } else if (attribute.palette < 16) {
                fmt::format_to(fmt::appender(out), ".bright_{}", kColorNames[attribute.palette - 8]);
            } else {
                fmt::format_to(fmt::appender(out), "@enum({})", attribute.palette);
            }
            break;
        case Tag::Underline256Color:
        case Tag::Fg256:
        case Tag::Bg256: fmt::format_to(fmt::appender(out), "{}", attribute.palette); break;
        default: out.append(std::string_view("void")); break;
    }
    out.append(std::string_view(" }"));
}

// Copies what cutUtf8 keeps of the text for N - 1 bytes and writes a zero byte after it.
template <std::size_t N>
void copyCut(std::array<char, N>& field, std::string_view text) {
    const std::size_t length = cutUtf8(text, N - 1).size();
    std::copy_n(text.begin(), length, field.begin());
    field[length] = '\0';
}

}  // namespace

// A linefeed is an index; its error goes to failed under "linefeed".
void IoStreamHandler::linefeed() {
    if (auto result = terminal->index(); !result) failed("linefeed", result.error());
}

void IoStreamHandler::eraseDisplay(EraseDisplayMode mode, bool protectedRequest) {
    // Clearing the screen shows the cleared screen, also to someone reading the scrollback.
    if (mode == EraseDisplayMode::Complete) terminal->screen().scrollViewport({ScreenScroll::Tag::ToActive, 0});
    TerminalActions::eraseDisplay(mode, protectedRequest);
}

// Unknown attributes are logged with their raw parameters and do not reach the base.
void IoStreamHandler::setAttribute(const SgrAttribute& attribute) {
    const LogScope& log = TerminalIo::kHandlerLog;
    if (attribute.tag == SgrAttribute::Tag::Unknown) {
        LogText text;
        appendUnknownPayload(text, attribute);
        log.warning("unimplemented or unknown SGR attribute: {}", std::string_view(text.data(), text.size()));
        return;
    }
    TerminalActions::setAttribute(attribute);
}

// Logs the attribute in the same record notation that appendAttribute writes.
void IoStreamHandler::attributeFailed(const SgrAttribute& attribute, Error error) {
    LogText text;
    appendAttribute(text, attribute);
    TerminalIo::kHandlerLog.warning("error setting attribute {}: {}", std::string_view(text.data(), text.size()), error);
}

void IoStreamHandler::bell() { pushNotice(surface_message::RingBell{}); }

// After the terminal's reset, the pointer returns to text. The colour-scheme report goes out
// unforced, and an empty progress report clears any shown progress.
void IoStreamHandler::fullReset() {
    terminal->fullReset();
    setPointerShape(MouseShape{MouseShape::text});
    // Reported only while the program asked for colour-scheme reports, which the reset just turned off
    // unless it is on by default.
    queue(io_message::ColorSchemeReport{false});
    progressReport(osc::ConemuProgressReport{});
}

void IoStreamHandler::showDesktopNotification(std::string_view title, std::string_view body) {
    surface_message::DesktopNotification notice;
    copyCut(notice.title, title);
    copyCut(notice.body, body);
    pushNotice(notice);
}

// Three bytes: the state, the progress or 0, and 1 when a progress value was given, so "0 %" and
// "no progress" stay apart.
void IoStreamHandler::progressReport(const osc::ConemuProgressReport& report) {
    surface_message::ProgressReport notice;
    notice.bytes = {static_cast<std::uint8_t>(report.state), report.progress.value_or(0),
                    static_cast<std::uint8_t>(report.progress.has_value() ? 1 : 0)};
    pushNotice(notice);
}

}  // namespace vessa
