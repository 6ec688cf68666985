#pragma once

#include "io/io_message.h"

namespace vessa {

// The two renderer messages that the terminal's I/O sends. The renderer sits above the I/O, so its mailbox
// is reached through this: the surface connects it to the renderer's mailbox. The wake-up that follows
// each message is the renderer's LoopWakeup, passed to the I/O on its own.
class RendererSink {
  public:
    virtual ~RendererSink() = default;

    // Restart the cursor blink so that the cursor stays visible while output arrives. Never waits: when the
    // renderer is behind the message is dropped (false), as the next output sends another.
    virtual bool resetCursorBlink() = 0;
    // The surface has a new size. Waits for room: a size is never lost.
    virtual void resize(const SurfaceSize& size) = 0;
};

// Drops both: for tools that run the terminal's I/O without a renderer (benchmarks, fuzzers).
class NullRendererSink final : public RendererSink {
  public:
    bool resetCursorBlink() override { return false; }
    void resize(const SurfaceSize&) override {}
};

}  // namespace vessa
