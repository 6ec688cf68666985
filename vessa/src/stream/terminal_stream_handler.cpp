/*
 * Turns parsed terminal operations into effects on a TerminalState and into replies for the host.
 * Queries format their answer into a small stack array or an fmt memory buffer, then append a NUL
 * that the reported length leaves out, and pass the bytes to reply. Events the terminal cannot
 * settle alone, such as bells, titles, clipboard and drag-and-drop traffic, go to the optional
 * callbacks and are skipped when a callback is empty. Colour replies and decoded clipboard data
 * draw their memory from the terminal's page memory. Failures are logged under the handler's scope
 * instead of being raised.
 */
#include "stream/terminal_stream_handler.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "os/log.h"
#include "unicode/utf8.h"
#include "stream/decrqss_reply.h"
#include "stream/xtgettcap.h"
#include "protocols/clipboard_protocol.h"
#include "protocols/dnd_protocol.h"
#include "protocols/glyph_protocol.h"
#include "protocols/reply_buffer.h"
#include "vessa/simd.h"
#include "stream/clipboard_reply.h"
#include "stream/osc/color_report.h"
#include "stream/reply_allocator.h"

namespace vessa {

// Every reply goes out in one piece, followed by a NUL the length does not count.
void TerminalStreamHandler::reply(std::string_view bytes) {
    // Without a sink every reply is discarded here, so callers may build replies unconditionally;
    // several still test reply_ first to skip the work.
    if (reply_) reply_(bytes);
}

namespace {

// Formats a reply into an inline buffer that grows on the heap only for long replies; false
// when memory ran out (the reply is then dropped).
template <std::size_t N, typename Format>
bool buildReply(fmt::basic_memory_buffer<char, N>& buffer, Format&& format) {
    // Out of memory can only come from the buffer growing past its inline N bytes; the caller
    // decides whether the dropped reply is logged.
    try {
        format(std::back_inserter(buffer));
        // The NUL goes into the buffer itself so the sink can read one byte past the view;
        // replyBytes takes it back off the length.
        buffer.push_back('\0');
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

template <std::size_t N>
std::string_view replyBytes(const fmt::basic_memory_buffer<char, N>& buffer) {
    // Only valid after buildReply returned true, so size is at least 1: a 9-byte buffer, NUL
    // included, yields an 8-byte view.
    return {buffer.data(), buffer.size() - 1};
}

}  // namespace

void TerminalStreamHandler::bell() {
    if (callbacks.bell) callbacks.bell();
}

void TerminalStreamHandler::enquiry() {
    if (!callbacks.enquiry) return;
    // Answerbacks outside 1-255 bytes are refused whole rather than cut.
    const std::string_view answer = callbacks.enquiry();
    // The 256-byte array below holds the longest accepted answer, 255 bytes, with its NUL at index
    // 255.
    if (answer.empty() || answer.size() > 255) return;
    std::array<char, 256> buffer;
    std::copy(answer.begin(), answer.end(), buffer.begin());
    buffer[answer.size()] = '\0';
    reply({buffer.data(), answer.size()});
}

void TerminalStreamHandler::applyMode(std::string_view action, ModeTag tag, bool value) {
    // failed receives the action name, so the log tells whether a set, reset or restore went
    // wrong.
    if (auto result = terminal->setMode(*this, tag, value); !result) failed(action, result.error());
}

void TerminalStreamHandler::requestModeUnknown(std::uint16_t number, bool ansi) {
    // A mode with no known tag still gets a report, built by modeReport from the raw number and
    // the ANSI/DEC flag.
    writeModeReport(modeReport(number, ansi));
}

void TerminalStreamHandler::writeModeReport(const ModeReport& report) {
    // 13 bytes hold the longest report and its NUL.
    fmt::basic_memory_buffer<char, 13> buffer;
    if (!buildReply(buffer, [&](auto out) { report.encode(out); })) {
        log_.warning("error encoding mode report err={}", Error::OutOfMemory);
        return;
    }
    reply(replyBytes(buffer));
}

void TerminalStreamHandler::kittyKeyboardQuery() {
    std::array<char, 32> buffer;
    // One byte is held back so the NUL can follow the text; only the flag bits inside kMask are
    // reported.
    const auto end = fmt::format_to_n(buffer.data(), buffer.size() - 1, "\x1b[?{}u",
                                      terminal->screen().keyboardFlags.current() & KeyboardFlagStack::kMask);
    buffer[end.size] = '\0';
    reply({buffer.data(), end.size});
}

void TerminalStreamHandler::deviceAttributes(DeviceAttributesRequest request) {
    if (!callbacks.deviceAttributes) return;
    const DeviceAttributes attributes = callbacks.deviceAttributes();
    // 128 inline bytes cover the usual answers; a long primary feature list spills to the heap,
    // and a failed allocation drops the reply without a log.
    fmt::basic_memory_buffer<char, 128> buffer;
    const bool built = buildReply(buffer, [&](auto out) {
        switch (request) {
            case DeviceAttributesRequest::Primary:
                // Conformance level first, then each feature after a semicolon: level 62 with
                // features 22 and 52 gives ESC [ ? 62;22;52 c.
                out = fmt::format_to(out, "\x1b[?{}", attributes.primary.conformanceLevel);
                for (const std::uint16_t feature : attributes.primary.features) out = fmt::format_to(out, ";{}", feature);
                *out++ = 'c';
                break;
            case DeviceAttributesRequest::Secondary:
                // Secondary and tertiary write in one call, so the iterator returned by format_to
                // is not kept.
                fmt::format_to(out, "\x1b[>{};{};{}c", attributes.secondary.deviceType,
                               attributes.secondary.firmwareVersion, attributes.secondary.romCartridge);
                break;
            case DeviceAttributesRequest::Tertiary:
                // The unit id is eight upper-case hex digits, zero-padded: 0xAB12 becomes
                // 0000AB12.
                fmt::format_to(out, "\x1bP!|{:08X}\x1b\\", attributes.tertiary.unitId);
                break;
        }
    });
    if (built) reply(replyBytes(buffer));
}

void TerminalStreamHandler::deviceStatus(DeviceStatusRequest request) {
    std::array<char, 64> buffer;
    // Starts empty; every case that replies overwrites it, and the default case returns before it
    // is used.
    fmt::format_to_n_result<char*> end{buffer.data(), 0};
    switch (request.value) {
        case DeviceStatusRequest::kOperatingStatus:
            end = fmt::format_to_n(buffer.data(), buffer.size() - 1, "\x1b[0n");
            break;
        case DeviceStatusRequest::kCursorPosition: {
            const TerminalState::ReportedCursor cursor = terminal->reportedCursorPos();
            // The position comes from reportedCursorPos, not the raw cursor, so the terminal
            // decides how coordinates are reported.
            end = fmt::format_to_n(buffer.data(), buffer.size() - 1, "\x1b[{};{}R", cursor.row, cursor.col);
            break;
        }
        case DeviceStatusRequest::kColorScheme: {
            // No callback or no known scheme means no answer at all; Dark answers 1 and every
            // other scheme 2.
            if (!callbacks.colorScheme) return;
            const std::optional<ColorScheme> scheme = callbacks.colorScheme();
            if (!scheme) return;
            end = fmt::format_to_n(buffer.data(), buffer.size() - 1, "\x1b[?997;{}n",
                                   *scheme == ColorScheme::Dark ? 1 : 2);
            break;
        }
        case DeviceStatusRequest::kStatusReports:
            // 1 while the status-report flag is set, 2 while it is clear.
            end = fmt::format_to_n(buffer.data(), buffer.size() - 1, "\x1b[?999;{}n",
                                   terminal->flags.has(TerminalFlags::kStatusReportState) ? 1 : 2);
            break;
        default: return;
    }
    buffer[end.size] = '\0';
    reply({buffer.data(), end.size});
}

void TerminalStreamHandler::sizeReport(SizeReportKind kind) {
    fmt::basic_memory_buffer<char, 256> buffer;
    // The title report depends on titleReport, not on the size callback; every other kind needs a
    // size from callbacks.size.
    if (kind == SizeReportKind::Title) {
        if (!titleReport) return;
        if (buildReply(buffer, [&](auto out) { encodeTitleReport(out, terminal->title.view()); })) reply(replyBytes(buffer));
        return;
    }
    if (!callbacks.size) return;
    const std::optional<SizeInfo> size = callbacks.size();
    if (!size) return;
    // TextAreaPixels and CellPixels map to their own styles; any remaining kind falls to
    // TextAreaCells.
    const SizeReportStyle style = kind == SizeReportKind::TextAreaPixels ? SizeReportStyle::TextAreaPixels
                                  : kind == SizeReportKind::CellPixels   ? SizeReportStyle::CellPixels
                                                                         : SizeReportStyle::TextAreaCells;
    if (!buildReply(buffer, [&](auto out) { SizeReport::encode(out, style, *size); })) {
        log_.warning("error encoding size report err={}", Error::OutOfMemory);
        return;
    }
    reply(replyBytes(buffer));
}

void TerminalStreamHandler::xtversion() {
    std::string_view name;
    if (callbacks.xtversion) name = callbacks.xtversion();
    // A missing callback and an empty name both fall back to the built-in name.
    if (name.empty()) name = "dozudara";
    std::array<char, 288> buffer;
    // Unlike the other queries this may fill all 288 bytes, because the check below drops any
    // reply that leaves no room for the NUL; 287 bytes still pass.
    const auto end = fmt::format_to_n(buffer.data(), buffer.size(), "\x1bP>|{}\x1b\\", name);
    // The reply and its NUL must fit; a longer name is not answered.
    if (end.size >= buffer.size()) return;
    buffer[end.size] = '\0';
    reply({buffer.data(), end.size});
}


void TerminalStreamHandler::windowTitle(std::string_view title) {
    // The title is cut through cutUtf8, while the working-directory URL below is cut with a plain
    // byte substr.
    if (title.size() > kMaxTitleBytes) {
        log_.warning("title length {} exceeds max length {}, truncating", title.size(), kMaxTitleBytes);
        title = cutUtf8(title, kMaxTitleBytes);
    }
    if (auto stored = terminal->setTitle(title); !stored) {
        failed("window_title", stored.error());
        return;
    }
    // Observers are told only after setTitle succeeded, so titleChanged reads the stored value.
    if (callbacks.titleChanged) callbacks.titleChanged();
}

void TerminalStreamHandler::reportPwd(std::string_view url) {
    if (url.size() > kMaxPwdBytes) {
        log_.warning("pwd url length {} exceeds max length {}, truncating", url.size(), kMaxPwdBytes);
        url = url.substr(0, kMaxPwdBytes);
    }
    if (auto stored = terminal->setPwd(url); !stored) {
        failed("report_pwd", stored.error());
        return;
    }
    if (callbacks.pwdChanged) callbacks.pwdChanged();
}

void TerminalStreamHandler::apcEnd(bool) {
    // finish yields nothing for APC strings that did not form a command; those end here.
    std::optional<ApcCommand> command = apc.finish();
    if (!command) return;
    if (const auto* graphics = std::get_if<GraphicsCommand>(&command->command)) {
        const std::optional<GraphicsResponse> response = graphics->execute(*terminal);
        // Without a sink the command has still run in execute; only the encoding is skipped.
        if (!response || !reply_) return;
        // A graphics reply under 3 bytes names no image and is not sent; one that does not fit is dropped.
        ReplyBuffer buffer;
        if (!response->encode(buffer) || !buffer.terminate() || buffer.text().size() < 3) return;
        reply(buffer.text());
        return;
    }
    // Commands of any other kind are consumed without effect.
    const auto* glyph = std::get_if<GlyphProtocolCommand>(&command->command);
    if (!glyph) return;
    const std::optional<GlyphReply> answer = GlyphProtocol::execute(*terminal, *glyph);
    if (!answer || !reply_) return;
    // A glyph reply goes out however short it is, but never cut: one that does not fit is dropped.
    ReplyBuffer buffer;
    if (!answer->encode(buffer) || !buffer.terminate()) return;
    reply(buffer.text());
}

Error TerminalStreamHandler::dcsReply(DcsRequest& request) {
    if (const auto* setting = std::get_if<DecrqssSetting>(&request)) {
        DecrqssReply::Buffer buffer;
        // A DECRQSS reply that does not fit DecrqssReply::Buffer returns its error to the caller
        // instead of being logged here.
        const auto encoded = DecrqssReply::encode(*setting, *terminal, buffer);
        if (!encoded) return encoded.error();
        reply(*encoded);
    } else if (auto* names = std::get_if<XtgettcapRequest>(&request); names && reply_) {
        // Each requested name is answered in its own reply; names with no lookup result get none.
        while (const std::optional<std::string_view> name = names->next()) {
            if (*name == "544E") {
                // This name is answered from terminalName instead of the shared table, and gets
                // nothing while xtgettcapTerminalName gives no answer.
                if (const auto answer = xtgettcapTerminalName(terminalName)) reply(*answer);
            } else if (const auto answer = xtgettcapLookup(*name)) {
                reply(*answer);
            }
        }
    }
    return Error::None;
}

void TerminalStreamHandler::fullReset() {
    terminal->fullReset();
    // Read grants of the clipboard protocol do not survive a reset, and the host is sent a default
    // report: state Remove, no value.
    protocols.clipboardReadGrants.clear();
    if (callbacks.progressReport) callbacks.progressReport(ProgressReport{});
}

}  // namespace vessa

namespace vessa {
namespace {

using ColorReply = fmt::basic_memory_buffer<char, 1024, ReplyAllocator>;

// The finished reply with the NUL that follows it; OutOfMemory when there is no room for the NUL.
std::expected<std::string_view, Error> takeColorReply(ColorReply& out) {
    try {
        // ReplyAllocator may refuse growth from page memory, so even the final NUL can fail.
        out.push_back('\0');
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return std::string_view(out.data(), out.size() - 1);
}

}  // namespace

void TerminalStreamHandler::colorOperation(const osc::ColorOperation& command) {
    using Kind = osc::color::ColorTarget::Kind;
    // A missing or empty request list returns before any buffer is made.
    if (command.requests == nullptr || command.requests->empty()) return;
    // Up to 1024 bytes stay inline; longer replies grow through ReplyAllocator from the terminal's
    // page memory.
    ColorReply out{ReplyAllocator(terminal->memory())};
    const std::string_view end = oscTerminatorBytes(command.terminator);
    const auto query = [&](osc::color::ColorTarget target) {
        // Queries cost nothing without a sink, while sets and resets in the same command still
        // apply.
        if (!reply_) return;
        const std::optional<Rgb> value = queriedColor(terminal->colors, target);
        if (!value) return;
        // Palette entries carry their index after 4;, so index 1 starts ESC ] 4;1; while other
        // targets use their own number, e.g. value 10 starts ESC ] 10;.
        if (target.kind == Kind::palette) {
            fmt::format_to(fmt::appender(out), "\x1b]4;{};", target.value);
        } else {
            fmt::format_to(fmt::appender(out), "\x1b]{};", target.value);
        }
        writeColorReportValue(fmt::appender(out), *value);
        // Each answer ends with the command's own terminator, so one reply may hold several
        // complete OSC sequences.
        out.append(end);
    };
    try {
        for (std::size_t i = 0; i < command.requests->size(); ++i) {
            std::visit(
                [&](const auto& request) {
                    using T = std::decay_t<decltype(request)>;
                    // Results of setColor and resetColor are discarded: a failed set or reset
                    // neither stops the loop nor logs.
                    if constexpr (std::is_same_v<T, osc::color::Set>) {
                        (void)setColor(*terminal, request.target, request.color);
                    } else if constexpr (std::is_same_v<T, osc::color::Reset>) {
                        (void)resetColor(*terminal, request.target);
                    } else if constexpr (std::is_same_v<T, osc::color::ResetPalette>) {
                        resetChangedPalette(*terminal);
                    } else {
                        query(request.target);
                    }
                },
                (*command.requests)[i]);
        }
    } catch (const std::bad_alloc&) {
        log_.warning("error reporting OSC color err={}", Error::WriteFailed);
        return;
    }
    // A command of only sets and resets leaves the buffer empty and sends nothing.
    if (out.size() == 0) return;
    if (const auto bytes = takeColorReply(out)) {
        reply(*bytes);
    } else {
        log_.warning("error reporting OSC color err={}", bytes.error());
    }
}

void TerminalStreamHandler::kittyColorReport(const osc::KittyColorProtocol& command) {
    ColorReply out{ReplyAllocator(terminal->memory())};
    KittyColorAnswer answer;
    // Tells applyKittyColorRequests whether query answers would reach anyone.
    answer.queries = static_cast<bool>(reply_);
    try {
        // A false return means there is nothing to send, so the terminator is not added either.
        if (!applyKittyColorRequests(*terminal, command.list, fmt::appender(out), answer)) return;
        out.append(oscTerminatorBytes(command.terminator));
    } catch (const std::bad_alloc&) {
        log_.warning("error reporting Kitty colors err={}", Error::WriteFailed);
        return;
    }
    if (const auto bytes = takeColorReply(out)) {
        reply(*bytes);
    } else {
        log_.warning("error reporting Kitty colors err={}", bytes.error());
    }
}

}  // namespace vessa

namespace vessa {

void TerminalStreamHandler::clipboardContents(std::uint8_t kind, std::string_view data, OscTerminator terminator) {
    const ClipboardLocation location = clipboardLocationFromKind(kind);
    // A lone ? asks for a read; anything else is base64 for a write, and an empty payload is a
    // write with no items.
    if (data == "?") {
        if (!callbacks.clipboardRead) return;
        static constexpr std::array<std::string_view, 1> kPlainText{"text/plain"};
        // The context is shared with the completion, so it outlives this call if the host keeps
        // complete and calls it later.
        auto context = std::make_shared<ClipboardReadContext>(
            ClipboardReadContext{&reply_, &terminal->memory(), log_, location, terminator, false});
        ClipboardReadRequest request;
        request.mimeTypes = kPlainText;
        request.complete = [context](const ClipboardReadResult& result) { completeClipboardRead(*context, result); };
        request.location = location;
        callbacks.clipboardRead(request);
        // A host that did not complete during the call gets an empty reply sent in its place, so
        // the read is answered once either way.
        if (!context->replied) {
            if (auto written = writeClipboardReply(*context, {}); !written) {
                log_.warning("error replying to clipboard read err={}", written.error());
            }
        }
        // The read is over: a later completion is a second answer, and must not reach this handler.
        context->replied = true;
        context->sink = nullptr;
        context->memory = nullptr;
        return;
    }
    if (!callbacks.clipboardWrite) return;
    if (data.empty()) {
        // No items: the request carries only the location.
        callbacks.clipboardWrite(ClipboardWriteRequest{{}, location});
        return;
    }
    // The decode bound sizes the page-memory buffer; a zero bound passes a null target to the
    // decoder.
    const std::size_t bound = vessa_simd_base64_max_length(data.data(), data.size());
    PageMemory& memory = terminal->memory();
    char* decoded = bound == 0 ? nullptr : static_cast<char*>(memory.allocate(bound));
    if (bound != 0 && decoded == nullptr) {
        log_.warning("error handling clipboard operation err={}", Error::OutOfMemory);
        return;
    }
    const ptrdiff_t length = vessa_simd_base64_decode(data.data(), data.size(), decoded);
    // A negative length marks invalid base64; the buffer goes back to page memory before logging.
    if (length < 0) {
        if (decoded != nullptr) memory.deallocate(decoded, bound);
        log_.warning("error handling clipboard operation err={}", Error::Base64Invalid);
        return;
    }
    const ClipboardItem item{"text/plain", std::string_view(decoded, static_cast<std::size_t>(length))};
    callbacks.clipboardWrite(ClipboardWriteRequest{std::span(&item, 1), location});
    // decoded is freed as soon as the callback returns, which is why a write request is valid only
    // during the call.
    if (decoded != nullptr) memory.deallocate(decoded, bound);
}

}  // namespace vessa

namespace vessa {

ProtocolCallbacks TerminalStreamHandler::protocolCallbacks() const {
    // The pointers refer to this handler's own members, so the result must not be used after the
    // handler is moved or destroyed.
    return ProtocolCallbacks{&reply_, &callbacks.dragAndDrop, &callbacks.clipboardRead, &callbacks.clipboardWrite};
}

void TerminalStreamHandler::kittyDndProtocol(const osc::KittyDndProtocol& command) {
    // An absent payload becomes an empty view, and whether the command ended in BEL is passed on
    // with it.
    DndProtocol::handleCommand(*terminal, protocols, protocolCallbacks(),
                               TransferCommand{command.metadata, command.payload.value_or(std::string_view()),
                                               command.terminator == OscTerminator::bel});
}

void TerminalStreamHandler::kittyClipboardProtocol(const osc::KittyClipboardProtocol& command) {
    ClipboardProtocol::handleCommand(protocols, protocolCallbacks(),
                                     TransferCommand{command.metadata, command.payload.value_or(std::string_view()),
                                                     command.terminator == OscTerminator::bel});
}

}  // namespace vessa
