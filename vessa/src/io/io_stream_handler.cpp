#include "io/io_stream_handler.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/format.h>

#include "io/io_thread.h"
#include "io/terminal_io.h"
#include "os/log.h"

namespace vessa {

namespace {

// Every numeric reply fits; the inline write form holds as much.
constexpr std::size_t kShortReply = io_message::WriteSmall::kCapacity;

constexpr std::string_view kOperatingStatusOk = "\x1b[0n";
constexpr std::string_view kPrimaryAttributes = "\x1b[?62;22;52c";
constexpr std::string_view kPrimaryAttributesNoClipboard = "\x1b[?62;22c";
constexpr std::string_view kSecondaryAttributes = "\x1b[>1;10;0c";

// Formats into a fixed buffer; NoSpaceLeft when the text does not fit.
template <std::size_t N, typename... Args>
std::expected<std::string_view, Error> formatInto(std::array<char, N>& buffer, fmt::format_string<Args...> format,
                                                  Args&&... args) {
    const auto end = fmt::format_to_n(buffer.data(), buffer.size(), format, std::forward<Args>(args)...);
    if (end.size > buffer.size()) return std::unexpected(Error::NoSpaceLeft);
    return std::string_view(buffer.data(), end.size);
}

bool isMouseEventMode(ModeTag tag) {
    return tag == mode::mouseX10 || tag == mode::mouseNormal || tag == mode::mouseButton || tag == mode::mouseAny;
}

}  // namespace

IoStreamHandler::IoStreamHandler(TerminalIo& io)
    // Replies of the actions still inherited (the APC protocols) take the terminal I/O's own write path.
    : TerminalStreamHandler(io.terminal, [&io](std::string_view bytes) { io.queueMessage(bytes); },
                            TerminalIo::kHandlerLog),
      io_(&io) {}

void IoStreamHandler::queue(IoMessage message) { io_->queueIoMessage(std::move(message)); }

std::expected<void, Error> IoStreamHandler::queueReply(std::string_view bytes) {
    auto message = ioWriteMessage(bytes);
    if (!message) return std::unexpected(message.error());
    queue(std::move(*message));
    return {};
}

void IoStreamHandler::queueFormatted(std::string_view action, std::expected<std::string_view, Error> reply) {
    if (reply) {
        if (auto queued = queueReply(*reply); !queued) reply = std::unexpected(queued.error());
    }
    if (!reply) failed(action, reply.error());
}

void IoStreamHandler::queueConstant(std::string_view bytes) {
    queue(io_message::WriteStable{std::as_bytes(std::span(bytes.data(), bytes.size()))});
}

void IoStreamHandler::pushNotice(const SurfaceNotice& notice) {
    SurfaceMailbox* mailbox = io_->surfaceMailbox;
    if (mailbox == nullptr) return;
    if (mailbox->push(std::visit([](const auto& payload) { return SurfaceMessage{payload}; }, notice),
                      PushTimeout::instant()) != 0) {
        return;
    }
    // The surface thread may need the terminal to drain its mailbox: wait without holding it.
    io_->rendererStateMutex.unlock();
    (void)mailbox->push(std::visit([](const auto& payload) { return SurfaceMessage{payload}; }, notice),
                        PushTimeout::forever());
    io_->rendererStateMutex.lock();
}

void IoStreamHandler::setPointerShape(MouseShape shape) {
    if (terminal->mouseShape == shape) return;
    terminal->mouseShape = shape;
    pushNotice(surface_message::MouseShape{shape.value});
}

void IoStreamHandler::resizeToWindow() {
    // The grid never has fewer than one column or row, also with a zero cell size.
    const SurfaceGrid grid = surfaceGrid(io_->size);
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
    if (auto applied = terminal->setMode(*this, tag, enabled); !applied) return applied;

    if (isMouseEventMode(tag)) {
        setPointerShape(MouseShape{enabled ? MouseShape::default_ : MouseShape::text});
    } else if (tag == mode::reverseVideo) {
        terminal->flags.set(TerminalFlags::kReverseColorsDirty, true);
    } else if (tag == mode::focusEvents) {
        if (enabled) queue(io_message::Focused{terminal->flags.has(TerminalFlags::kFocused)});
    } else if (tag == mode::allowColumnSwitch) {
        resizeToWindow();
    } else if (tag == mode::synchronizedOutput) {
        if (enabled) queue(io_message::StartSynchronizedOutput{});
    } else if (tag == mode::lineFeedNewLine) {
        queue(io_message::LinefeedMode{enabled});
    }
    return {};
}

void IoStreamHandler::requestModeUnknown(std::uint16_t number, bool ansi) {
    fmt::basic_memory_buffer<char, kShortReply> buffer;
    modeReport(number, ansi).encode(std::back_inserter(buffer));
    if (buffer.size() > kShortReply) {
        TerminalIo::kHandlerLog.error("error encoding mode report err={}", Error::NoSpaceLeft);
        return;
    }
    (void)queueReply({buffer.data(), buffer.size()});
}

void IoStreamHandler::deviceStatus(DeviceStatusRequest request) {
    switch (request.value) {
        case DeviceStatusRequest::kOperatingStatus: queueConstant(kOperatingStatusOk); return;
        case DeviceStatusRequest::kCursorPosition: {
            // Relative to the scroll region's top-left corner under origin mode, never before it.
            const ScreenCursor& cursor = terminal->cursor();
            std::size_t row = cursor.y;
            std::size_t col = cursor.x;
            if (terminal->modes.get(mode::origin)) {
                row = row > terminal->scrollRegion.top ? row - terminal->scrollRegion.top : 0;
                col = col > terminal->scrollRegion.left ? col - terminal->scrollRegion.left : 0;
            }
            std::array<char, kShortReply> buffer;
            auto reply = formatInto(buffer, "\x1b[{};{}R", row + 1, col + 1);
            queueFormatted("device_status", reply);
            return;
        }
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
            queueConstant(io_->config.clipboard_write == config::ClipboardAccess::deny ? kPrimaryAttributesNoClipboard
                                                                                      : kPrimaryAttributes);
            return;
        case DeviceAttributesRequest::Secondary: queueConstant(kSecondaryAttributes); return;
        case DeviceAttributesRequest::Tertiary:
            TerminalIo::kHandlerLog.warning("unimplemented device attributes req: .tertiary");
            return;
    }
}

void IoStreamHandler::xtversion() {
    std::array<char, 288> buffer;
    auto reply = formatInto(buffer, "\x1bP>|{} {}\x1b\\", kName, kVersion);
    queueFormatted("xtversion", reply);
}

void IoStreamHandler::kittyKeyboardQuery() {
    std::array<char, kShortReply> buffer;
    auto reply = formatInto(buffer, "\x1b[?{}u", terminal->screen().keyboardFlags.current() & KeyboardFlagStack::kMask);
    queueFormatted("kitty_keyboard_query", reply);
}

void IoStreamHandler::sizeReport(SizeReportKind kind) {
    if (kind == SizeReportKind::Title) {
        pushNotice(surface_message::ReportTitle{});
        return;
    }
    queue(io_message::SizeReport{kind == SizeReportKind::CellPixels      ? SizeReportStyle::CellPixels
                                 : kind == SizeReportKind::TextAreaCells ? SizeReportStyle::TextAreaCells
                                                                         : SizeReportStyle::TextAreaPixels});
}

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

void IoStreamHandler::enquiry() {
    const std::string_view answer = callbacks.enquiry ? callbacks.enquiry() : std::string_view{};
    if (auto queued = queueReply(answer); !queued) failed("enquiry", queued.error());
}

}  // namespace vessa
