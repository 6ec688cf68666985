#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include <pthread.h>

#include "os/clock.h"
#include "os/errors.h"
#include "os/event_loop.h"
#include "os/loop_operation.h"
#include "os/loop_wakeup.h"
#include "renderer/renderer_message.h"

namespace vessa {

class Renderer;
struct RendererSharedState;
namespace font {
class RenderCancel;
}

// The thread that drives one surface's renderer: it takes the renderer's messages, refreshes the frame
// from the terminal ("render") and draws it, blinks the cursor, paces animations and drawing, and
// compresses idle scrollback. Everything in the record belongs to that thread once it runs; other threads
// touch only the mailbox and the wake-ups.
class RendererThread {
  public:
    static constexpr std::uint64_t kCursorBlinkMs = 600;
    // Scrollback is compressed only after the terminal stayed unchanged this long, a step at a time.
    static constexpr std::uint64_t kCompressionIdleMs = 250;
    static constexpr std::uint64_t kCompressionStepMs = 1;
    // A frame that showed SVG glyphs by their outlines for now (their helper's wait was spent) is followed
    // this soon by another that asks for them.
    static constexpr std::uint64_t kProvisionalRedrawMs = 20;
    static constexpr std::size_t kStackBytes = std::size_t{16} << 20;
    static constexpr std::size_t kGuardBytes = std::size_t{16} << 10;

    struct Flags {
        bool cursorVisible = false;
        bool inspector = false;
        bool visible = true;
        bool focused = true;
    };

    // The surface's order: the loop (on `clock`; tests give their own), the wakeup, stop
    // and draw-now wake-ups, the mailbox; the renderer and the shared state must outlive the record.
    static std::expected<std::unique_ptr<RendererThread>, Error> init(Renderer& renderer,
                                                                      RendererSharedState& shared,
                                                                      bool scrollbackCompression,
                                                                      MonotonicClock clock = monotonicNanoseconds);
    // Stops and joins a thread still running, then deinit.
    ~RendererThread();
    RendererThread(const RendererThread&) = delete;
    RendererThread& operator=(const RendererThread&) = delete;

    // Starts the "renderer" thread (16 MiB of stack behind a 16 KiB guard) running main. SystemResources
    // when it cannot be started.
    std::expected<void, Error> spawn();
    // Tells the thread to stop and joins it, abandoning a glyph it is waiting for (an SVG glyph in its helper),
    // so that closing a pane or quitting never waits for a font. The surface's tear-down; safe without a thread.
    void stopAndJoin();
    // After the thread has ended: the wake-ups (stop, wakeup, draw-now), the loop and the mailbox, with
    // every message still queued. Safe to call twice.
    void deinit();

    // Pushes a message (waiting while the mailbox is full) and wakes the thread.
    void send(RendererMessage message);

    // The thread's body.
    void main();
    // Start-up on the calling thread, after naming: the layer's display callback, the display link, the
    // three waits, the first wake-up, the cursor blink and the animation timer. Tests that run the loop
    // themselves call this instead of spawn.
    std::expected<void, Error> startUp();

    // One frame refresh and its draw; nothing while hidden.
    void render();
    // A draw, unless hidden, or (when not forced) while the display link asks for frames itself.
    void draw(bool force);
    // Arms the animation timer for the renderer's next animation delay; leaves it alone when none.
    void startAnimationTimer();
    // Applies one message. The errors of a configuration change end the drain.
    std::expected<void, Error> handleMessage(RendererMessage& message);

    static LoopAction wakeupCallback(void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult result);
    static LoopAction stopCallback(void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult result);
    static LoopAction drawNowCallback(void* userdata, EventLoop& loop, LoopOperation& operation, LoopResult result);
    static LoopAction cursorBlinkCallback(void* userdata, EventLoop& loop, LoopOperation& operation,
                                          LoopResult result);
    static LoopAction cursorCancelCallback(void* userdata, EventLoop& loop, LoopOperation& operation,
                                           LoopResult result);
    static LoopAction animationCallback(void* userdata, EventLoop& loop, LoopOperation& operation,
                                        LoopResult result);
    static LoopAction compressionCallback(void* userdata, EventLoop& loop, LoopOperation& operation,
                                          LoopResult result);
    static LoopAction provisionalCallback(void* userdata, EventLoop& loop, LoopOperation& operation,
                                          LoopResult result);
    void startCompressionTimer(std::uint64_t milliseconds);

    std::unique_ptr<EventLoop> loop;
    LoopOperation wakeupOperation;
    LoopOperation stopOperation;
    LoopOperation animationTimer;
    LoopOperation animationCancel;
    LoopOperation drawNowOperation;
    LoopOperation cursorTimer;
    LoopOperation cursorCancel;
    LoopOperation compressionTimer;
    LoopOperation compressionCancel;
    LoopOperation provisionalTimer;
    LoopOperation provisionalCancel;
    // The active screen's modification counter seen last; none until the first look.
    std::optional<std::uint64_t> lastCompressionCounter;
    Renderer* renderer = nullptr;
    RendererSharedState* shared = nullptr;
    std::unique_ptr<RendererMailbox> mailbox;
    LoopWakeup wakeup;
    LoopWakeup stop;
    LoopWakeup drawNow;
    // Whether the armed animation timer was set for an image animation (else for the shader interval).
    bool animationFromImages = false;
    bool compressionEnabled = true;
    Flags flags;
    // The thread's renders watch it; stopAndJoin cancels it.
    std::unique_ptr<font::RenderCancel> renderCancel;

  private:
    RendererThread(LoopWakeup wakeup, LoopWakeup stop, LoopWakeup drawNow);
    void compressAfterWakeup();
    void handleFocus(bool focused);
    void handleVisible(bool visible);
    void handleResetCursorBlink();
    void handleFontGrid(renderer_message::FontGrid& change);
    void handleResize(const SurfaceSize& size);
    std::expected<void, Error> handleChangeConfig(renderer_message::ChangeConfig& change);

    static void* threadEntry(void* record);

    // When this thread last had a frame drawn (the loop's clock); none before the first.
    std::optional<std::int64_t> lastFrameAt_;
    // Display-link refreshes in a row that drew nothing; the link rests (stopped) after this many, until
    // the next render.
    static constexpr int kIdleTicksBeforeRest = 2;
    int idleTicks_ = 0;
    bool linkResting_ = false;
    pthread_t thread_{};
    bool threadStarted_ = false;
    bool deinitDone_ = false;
};

}  // namespace vessa
