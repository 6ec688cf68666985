#include "stream/terminal_stream_handler.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <new>

#include <fmt/format.h>

#include "os/log.h"
#include "protocols/glyph_protocol.h"
#include "protocols/reply_buffer.h"

namespace vessa {

namespace {

// print_repeat prints from one buffer of this many copies.
constexpr std::size_t kRepeatChunk = 4096;

}  // namespace

void TerminalStreamHandler::failed(std::string_view action, Error error) {
    actionFailed = true;
    log_.warning("error handling VT action action=.{} err={}", action, error);
}

// Every reply goes out in one piece, followed by a NUL the length does not count.
void TerminalStreamHandler::reply(std::string_view bytes) {
    if (reply_) reply_(bytes);
}

namespace {

// Formats a reply into an inline buffer that grows on the heap only for long replies; false
// when memory ran out (the reply is then dropped).
template <std::size_t N, typename Format>
bool buildReply(fmt::basic_memory_buffer<char, N>& buffer, Format&& format) {
    try {
        format(std::back_inserter(buffer));
        buffer.push_back('\0');
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

template <std::size_t N>
std::string_view replyBytes(const fmt::basic_memory_buffer<char, N>& buffer) {
    return {buffer.data(), buffer.size() - 1};
}

}  // namespace

void TerminalStreamHandler::print(std::uint32_t codePoint) {
    if (auto result = terminal->print(codePoint); !result) failed("print", result.error());
}

void TerminalStreamHandler::printSlice(std::span<const std::uint32_t> codePoints) {
    if (auto result = terminal->printSlice(codePoints); !result) failed("print_slice", result.error());
}

void TerminalStreamHandler::printRepeat(std::uint16_t count) {
    if (!terminal->previousChar) return;
    std::size_t remaining = std::max<std::size_t>(count, 1);
    std::array<std::uint32_t, kRepeatChunk> copies;
    const std::size_t filled = std::min(remaining, copies.size());
    std::fill_n(copies.begin(), filled, *terminal->previousChar);
    while (remaining > 0) {
        const std::size_t n = std::min(remaining, filled);
        if (auto result = terminal->printSlice(std::span(copies.data(), n)); !result) {
            failed("print_repeat", result.error());
            return;
        }
        remaining -= n;
    }
}

void TerminalStreamHandler::bell() {
    if (callbacks.bell) callbacks.bell();
}

void TerminalStreamHandler::enquiry() {
    if (!callbacks.enquiry) return;
    // Answerbacks outside 1-255 bytes are refused whole rather than cut.
    const std::string_view answer = callbacks.enquiry();
    if (answer.empty() || answer.size() > 255) return;
    std::array<char, 256> buffer;
    std::copy(answer.begin(), answer.end(), buffer.begin());
    buffer[answer.size()] = '\0';
    reply({buffer.data(), answer.size()});
}

void TerminalStreamHandler::linefeed() {
    if (auto result = terminal->linefeed(); !result) failed("linefeed", result.error());
}

void TerminalStreamHandler::index() {
    if (auto result = terminal->index(); !result) failed("index", result.error());
}

void TerminalStreamHandler::nextLine() {
    if (auto result = terminal->index(); !result) {
        failed("next_line", result.error());
        return;
    }
    terminal->carriageReturn();
}

void TerminalStreamHandler::cursorUp(std::uint16_t count, bool carriageReturn) {
    terminal->cursorUp(count);
    if (carriageReturn) terminal->carriageReturn();
}

void TerminalStreamHandler::cursorDown(std::uint16_t count, bool carriageReturn) {
    terminal->cursorDown(count);
    if (carriageReturn) terminal->carriageReturn();
}

void TerminalStreamHandler::scrollUp(std::uint16_t count) {
    if (auto result = terminal->scrollUp(count); !result) failed("scroll_up", result.error());
}

void TerminalStreamHandler::decaln() {
    if (auto result = terminal->decaln(); !result) failed("decaln", result.error());
}

void TerminalStreamHandler::applyMode(std::string_view action, ModeTag tag, bool value) {
    if (auto result = terminal->setMode(*this, tag, value); !result) failed(action, result.error());
}

ModeReport TerminalStreamHandler::modeReport(std::uint16_t number, bool ansi) const {
    const auto code = static_cast<std::uint16_t>((number & ~ModeTag::kAnsi) | (ansi ? ModeTag::kAnsi : 0));
    std::uint8_t state = 0;
    if (code == 117) {
        state = 4;  // DECECM: never supported, reported as permanently reset
    } else if (const std::optional<ModeTag> tag = ModeTag::fromNumber(code & ~ModeTag::kAnsi, ansi)) {
        state = terminal->modes.get(*tag) ? 1 : 2;
    }
    return ModeReport{code, state};
}

void TerminalStreamHandler::requestModeUnknown(std::uint16_t number, bool ansi) {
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

void TerminalStreamHandler::setAttribute(const SgrAttribute& attribute) {
    if (attribute.tag == SgrAttribute::Tag::Unknown) return;
    if (auto result = terminal->screen().setAttribute(attribute); !result) failed("set_attribute", result.error());
}

void TerminalStreamHandler::modifyKeyFormat(ModifyKeyFormat format) {
    const bool numeric = format.kind == ModifyKeyFormat::Kind::OtherKeys &&
                         format.otherKeys == ModifyKeyFormat::OtherKeys::Numeric;
    terminal->flags.set(TerminalFlags::kModifyOtherKeys2, numeric);
}

void TerminalStreamHandler::kittyKeyboardQuery() {
    std::array<char, 32> buffer;
    const auto end = fmt::format_to_n(buffer.data(), buffer.size() - 1, "\x1b[?{}u",
                                      terminal->screen().keyboardFlags.current() & KeyboardFlagStack::kMask);
    buffer[end.size] = '\0';
    reply({buffer.data(), end.size});
}

void TerminalStreamHandler::deviceAttributes(DeviceAttributesRequest request) {
    if (!callbacks.deviceAttributes) return;
    const DeviceAttributes attributes = callbacks.deviceAttributes();
    fmt::basic_memory_buffer<char, 128> buffer;
    const bool built = buildReply(buffer, [&](auto out) {
        switch (request) {
            case DeviceAttributesRequest::Primary:
                out = fmt::format_to(out, "\x1b[?{}", attributes.primary.conformanceLevel);
                for (const std::uint16_t feature : attributes.primary.features) out = fmt::format_to(out, ";{}", feature);
                *out++ = 'c';
                break;
            case DeviceAttributesRequest::Secondary:
                fmt::format_to(out, "\x1b[>{};{};{}c", attributes.secondary.deviceType,
                               attributes.secondary.firmwareVersion, attributes.secondary.romCartridge);
                break;
            case DeviceAttributesRequest::Tertiary:
                fmt::format_to(out, "\x1bP!|{:08X}\x1b\\", attributes.tertiary.unitId);
                break;
        }
    });
    if (built) reply(replyBytes(buffer));
}

void TerminalStreamHandler::deviceStatus(DeviceStatusRequest request) {
    std::array<char, 64> buffer;
    fmt::format_to_n_result<char*> end{buffer.data(), 0};
    switch (request.value) {
        case DeviceStatusRequest::kOperatingStatus:
            end = fmt::format_to_n(buffer.data(), buffer.size() - 1, "\x1b[0n");
            break;
        case DeviceStatusRequest::kCursorPosition: {
            const TerminalState::ReportedCursor cursor = terminal->reportedCursorPos();
            end = fmt::format_to_n(buffer.data(), buffer.size() - 1, "\x1b[{};{}R", cursor.row, cursor.col);
            break;
        }
        case DeviceStatusRequest::kColorScheme: {
            if (!callbacks.colorScheme) return;
            const std::optional<ColorScheme> scheme = callbacks.colorScheme();
            if (!scheme) return;
            end = fmt::format_to_n(buffer.data(), buffer.size() - 1, "\x1b[?997;{}n",
                                   *scheme == ColorScheme::Dark ? 1 : 2);
            break;
        }
        case DeviceStatusRequest::kStatusReports:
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
    if (kind == SizeReportKind::Title) {
        if (!titleReport) return;
        if (buildReply(buffer, [&](auto out) { encodeTitleReport(out, terminal->title.view()); })) reply(replyBytes(buffer));
        return;
    }
    if (!callbacks.size) return;
    const std::optional<SizeInfo> size = callbacks.size();
    if (!size) return;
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
    if (name.empty()) name = "dozudara";
    std::array<char, 288> buffer;
    const auto end = fmt::format_to_n(buffer.data(), buffer.size(), "\x1bP>|{}\x1b\\", name);
    // The reply and its NUL must fit; a longer name is not answered.
    if (end.size >= buffer.size()) return;
    buffer[end.size] = '\0';
    reply({buffer.data(), end.size});
}

namespace {

// The longest prefix of valid UTF-8 `text` of at most `limit` bytes: a cut inside a character
// would leave an invalid title behind, so the character goes whole.
std::string_view cutAtCodePoint(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

void TerminalStreamHandler::windowTitle(std::string_view title) {
    if (title.size() > kMaxTitleBytes) {
        log_.warning("title length {} exceeds max length {}, truncating", title.size(), kMaxTitleBytes);
        title = cutAtCodePoint(title, kMaxTitleBytes);
    }
    if (auto stored = terminal->setTitle(title); !stored) {
        failed("window_title", stored.error());
        return;
    }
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

void TerminalStreamHandler::startHyperlink(std::string_view uri, std::optional<std::string_view> id) {
    if (auto started = terminal->screen().startHyperlink(uri, id); !started) failed("start_hyperlink", started.error());
}

void TerminalStreamHandler::semanticPrompt(const SemanticPromptCommand& command) {
    if (auto applied = terminal->semanticPrompt(command); !applied) failed("semantic_prompt", applied.error());
}

void TerminalStreamHandler::apcEnd(bool) {
    std::optional<ApcCommand> command = apc.finish();
    if (!command) return;
    // Graphics commands are parsed whole but not run yet; their payload is freed with the command.
    const auto* glyph = std::get_if<GlyphProtocolCommand>(&command->command);
    if (!glyph) return;
    const std::optional<GlyphReply> answer = GlyphProtocol::execute(*terminal, *glyph);
    if (!answer || !reply_) return;
    // A glyph reply goes out however short it is, but never cut: one that does not fit is dropped.
    ReplyBuffer buffer;
    if (!answer->encode(buffer) || !buffer.terminate()) return;
    reply(buffer.text());
}

void TerminalStreamHandler::fullReset() {
    terminal->fullReset();
    if (callbacks.progressReport) callbacks.progressReport(ProgressReport{});
}

}  // namespace vessa
