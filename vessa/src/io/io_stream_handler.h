#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "os/errors.h"
#include "os/loop_wakeup.h"
#include "stream/terminal_stream_handler.h"
#include "terminal/terminal_state.h"

namespace vessa {

// The stream handler of a live terminal. This is a stand-in until the terminal I/O layer lands: it
// owns the text path (print, print_slice, enquiry, bell, linefeed) with the I/O layer's failure
// logging, and inherits every other operation from `TerminalStreamHandler`, so each escape and
// control sequence that handler learns also reaches live terminals. `Stream` calls handler
// members by name, so the members below hide the inherited ones of the same name.
//
// Replies that inherited operations write go through `queueMessage`, as the I/O layer's own
// replies will.
class IoStreamHandler : public TerminalStreamHandler {
  public:
    IoStreamHandler(TerminalState& terminal, LoopWakeup& rendererWakeup);

    // Woken for every buffer of output so that the renderer draws the new state.
    LoopWakeup* rendererWakeup;
    // Set by every operation that queued a message for the I/O thread; the output path clears it
    // and wakes that thread once per buffer instead of once per message.
    bool messageQueued = false;
    // Written to the pseudo-terminal on ENQ; empty answers nothing.
    std::string answerback;
    // Stand-in for the I/O thread's write queue: receives each write to the pseudo-terminal.
    std::function<void(std::string_view)> ptyWrite;
    // Stand-in for the surface's mailbox: receives the ring-bell message.
    std::function<void()> ringBell;

    void print(std::uint32_t codePoint);
    void printSlice(std::span<const std::uint32_t> codePoints);
    void enquiry();
    void bell();
    void linefeed();

    // Queues bytes for the pseudo-terminal, to be written by the I/O thread.
    void queueMessage(std::string_view bytes);

  private:
    void failed(std::string_view action, Error error);
};

}  // namespace vessa
