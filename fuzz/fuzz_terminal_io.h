#pragma once
// For fuzz targets: a live surface's terminal I/O without threads. Writes to the
// pseudo-terminal go to `io.ptyWrite`. Notices are taken and dropped whenever the mailbox wakes its
// embedder, as the surface would take them: a buffer with more notices than the mailbox holds (a run
// of BELs) would otherwise wait for room forever.

#include <memory>
#include <mutex>

#include "io/terminal_io.h"
#include "reused_page_blocks.h"

struct FuzzTerminalIo {
    // Null when the terminal or a wake-up cannot be made.
    static std::unique_ptr<FuzzTerminalIo> create(vessa::TerminalOptions options) {
        // Small pages from a shelf: a standard page list's blocks cost more to map and fault in than
        // a short input's whole run.
        static fuzzing::ReusedPageBlocks pageBlocks;
        options.pageCapacity = vessa::PageCapacity::small();
        auto terminal = vessa::TerminalState::init(pageBlocks, options);
        auto ioWakeup = vessa::LoopWakeup::init();
        auto rendererWakeup = vessa::LoopWakeup::init();
        if (!terminal || !ioWakeup || !rendererWakeup) return nullptr;
        return std::unique_ptr<FuzzTerminalIo>(
            new FuzzTerminalIo(std::move(*terminal), std::move(*ioWakeup), std::move(*rendererWakeup)));
    }

    std::unique_ptr<vessa::TerminalState> terminal;
    std::mutex mutex;
    vessa::NullRendererSink renderer;
    vessa::LoopWakeup ioWakeup;
    vessa::LoopWakeup rendererWakeup;
    vessa::TerminalIo io;
    vessa::SurfaceMailbox notices{[this] {
        while (notices.pop()) {
        }
    }};

  private:
    FuzzTerminalIo(std::unique_ptr<vessa::TerminalState> state, vessa::LoopWakeup ioThread, vessa::LoopWakeup render)
        : terminal(std::move(state)),
          ioWakeup(std::move(ioThread)),
          rendererWakeup(std::move(render)),
          io(*terminal, mutex, renderer, ioWakeup, rendererWakeup) {
        io.surfaceMailbox = &notices;
        io.size = vessa::SurfaceSize{300, 160, 10, 20, 0, 0, 0, 0};
    }
};
