#include "io/io_stream_handler.h"

#include "os/log.h"
#include "terminal/modes.h"

namespace vessa {

namespace {

constexpr LogScope kLog{"io_handler"};

}  // namespace

IoStreamHandler::IoStreamHandler(TerminalState& terminal, LoopWakeup& rendererWakeup)
    : TerminalStreamHandler(terminal), rendererWakeup(&rendererWakeup) {
    // The handler is moved into its stream, so the callback finds it through its argument rather
    // than a captured pointer.
    callbacks.write = [](TerminalStreamHandler& handler, std::string_view bytes) {
        static_cast<IoStreamHandler&>(handler).queueMessage(bytes);
    };
}

void IoStreamHandler::failed(std::string_view action, Error error) {
    actionFailed = true;
    kLog.warning("error handling VT action action=.{} err={}", action, error);
}

void IoStreamHandler::print(std::uint32_t codePoint) {
    if (auto printed = terminal->print(codePoint); !printed) failed("print", printed.error());
}

void IoStreamHandler::printSlice(std::span<const std::uint32_t> codePoints) {
    if (auto printed = terminal->printSlice(codePoints); !printed) failed("print_slice", printed.error());
}

void IoStreamHandler::enquiry() {
    if (!answerback.empty()) queueMessage(answerback);
}

void IoStreamHandler::bell() {
    if (ringBell) ringBell();
}

void IoStreamHandler::linefeed() {
    if (auto indexed = terminal->index(); !indexed) {
        failed("linefeed", indexed.error());
        return;
    }
    if (terminal->modes.get(mode::lineFeedNewLine)) terminal->carriageReturn();
}

void IoStreamHandler::queueMessage(std::string_view bytes) {
    if (ptyWrite) ptyWrite(bytes);
    messageQueued = true;
}

}  // namespace vessa
