#include "io/terminal_io.h"

#include "io/io_message.h"
#include "io/io_writer.h"
#include "os/log.h"

namespace vessa {

namespace {
constexpr LogScope kWriterLog{"io_writer"};
}  // namespace

TerminalDefaults terminalDefaultsOf(const IoDerivedConfig& config) {
    TerminalDefaults defaults;
    defaults.colors.palette = config.palette;
    defaults.colors.defaultPalette = config.palette;
    defaults.colors.background.defaultValue = config.background;
    defaults.colors.foreground.defaultValue = config.foreground;
    if (config.cursor_color && config.cursor_color->kind == ColorOrCell::Kind::Color) {
        defaults.colors.cursor.defaultValue = config.cursor_color->color;
    }
    switch (config.cursor_style) {
        case config::CursorStyle::bar: defaults.cursorStyle = CursorStyle::Bar; break;
        case config::CursorStyle::underline: defaults.cursorStyle = CursorStyle::Underline; break;
        case config::CursorStyle::block:
        case config::CursorStyle::block_hollow: defaults.cursorStyle = CursorStyle::Block; break;
    }
    defaults.cursorBlink = config.cursor_blink;
    return defaults;
}

TerminalIo::TerminalIo(TerminalState& terminal, std::mutex& rendererStateMutex,
                       RendererSink& renderer, LoopWakeup& ioThreadWakeup,
                       LoopWakeup& rendererWakeup, MonotonicClock clock, LogOnceSet& logOnce)
    : terminal(terminal),
      rendererStateMutex(rendererStateMutex),
      renderer(renderer),
      ioThreadWakeup(ioThreadWakeup),
      rendererWakeup(rendererWakeup),
      stream(IoStreamHandler(*this), logOnce),
      clock_(std::move(clock)) {
    stream.setOscAllocator(terminal.memory());
}

void TerminalIo::deinit() {
    backend.deinit();
    if (writer != nullptr && writer->mailbox != nullptr) writer->mailbox->deinit();
}

void TerminalIo::queueMessage(std::string_view bytes) {
    if (writer) {
        // The caller holds the terminal-state mutex (see processOutput): a full mailbox releases it while
        // the io thread drains. A reply that cannot be copied is not sent.
        if (auto message = ioWriteMessage(bytes)) writer->queueMessage(std::move(*message), &rendererStateMutex);
    } else if (ptyWrite) {
        ptyWrite(bytes);
    }
    messageQueued = true;
}

void TerminalIo::queueIoMessage(IoMessage message) {
    if (writer) {
        writer->queueMessage(std::move(message), &rendererStateMutex);
    } else if (ptyWrite) {
        std::span<const std::byte> bytes;
        if (const auto* small = std::get_if<io_message::WriteSmall>(&message)) {
            bytes = small->bytes();
        } else if (const auto* stable = std::get_if<io_message::WriteStable>(&message)) {
            bytes = stable->data;
        } else if (const auto* owned = std::get_if<io_message::WriteAlloc>(&message)) {
            bytes = owned->data.bytes();
        } else {
            return;
        }
        ptyWrite({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    }
    messageQueued = true;
}

// A failure is logged and otherwise ignored: the queued messages then wait for the next
// wake-up, or are lost with the thread.
void TerminalIo::notifyWriter() {
    const LoopWakeup& ioThread = writer ? writer->mailbox->wakeup() : ioThreadWakeup;
    if (auto woken = ioThread.notify(); !woken) {
        kWriterLog.warning("failed to notify writer, data will be dropped err={}", woken.error());
    }
}

void TerminalIo::flushQueuedMessages() {
    if (!messageQueued) return;
    messageQueued = false;
    notifyWriter();
}

void TerminalIo::processOutput(std::span<const std::uint8_t> bytes) {
    // 1. Draw again. A renderer that cannot be woken draws on its next own wake-up.
    (void)rendererWakeup.notify();

    // 2. Keep the cursor visible while output arrives.
    resetCursorBlink();

    // 3. The bytes themselves. An inspector sees each byte before the terminal applies it, so its
    // events show the cursor as it was when their action arrived.
    if (inspector) {
        const InspectorVtHandler::Context context{inspector->allocator, &terminal, inspector->events};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            inspectOutput(*inspector->stream, context, bytes.subspan(i, 1));
            stream.nextSlice(bytes.subspan(i, 1));
        }
    } else {
        stream.nextSlice(bytes);
    }

    // 4. One wake-up of the I/O thread for everything the handler queued.
    flushQueuedMessages();
}

void TerminalIo::resetCursorBlink() {
    // A clock that cannot be read counts as time 0: the first output still resets the blink, and
    // a later failure only delays the next reset.
    const std::int64_t now = (clock_ ? clock_() : std::nullopt).value_or(0);
    if (lastCursorReset) {
        const std::int64_t last = *lastCursorReset;
        // A clock that went backwards counts as no time passed. The unsigned difference of two
        // signed values is exact when now >= last, whatever their signs.
        if (now < last) return;
        const std::uint64_t elapsed = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(last);
        if (elapsed / 1'000'000 <= static_cast<std::uint64_t>(kCursorResetIntervalMs)) return;
    }
    lastCursorReset = now;
    // A full mailbox drops the message: the renderer is behind and will see the next one.
    (void)renderer.resetCursorBlink();
}

}  // namespace vessa
