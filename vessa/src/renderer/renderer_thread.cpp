/*
 * Runs the renderer on its own pthread around an event loop. Other threads push messages into a
 * mailbox and notify a wake-up; each wake-up pass drains the mailbox, updates the frame from the
 * shared terminal and draws it. A stop wake-up ends the loop, and a drawNow wake-up, passed to the
 * display link, draws without an update and lets an idle link rest. Timers on the same loop blink
 * the cursor, advance animations, retry provisional glyphs and compress scrollback while the
 * terminal is quiet. Several handlers change renderer fields under its draw mutex. stopAndJoin
 * must come before deinit, as the destructor orders it.
 */
#include "renderer/renderer_thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string_view>

#include "font/grid/shared_grid.h"
#include "font/grid/shared_grid_set.h"
#include "font/grid/svg_glyph_client.h"
#include "os/alternate_signal_stack.h"
#include "os/log.h"
#include "renderer/display_link.h"
#include "renderer/renderer.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

constexpr LogScope kRendererThreadLog{"renderer_thread"};
constexpr LogScope kRendererThreadMetalLog{"metal"};

// The layer asks for a frame now (the host's display request): drawn on the asking thread.
void displayCallback(void* context) {
    if (auto drawn = static_cast<Renderer*>(context)->drawFrame(true); !drawn) {
        kRendererThreadMetalLog.warning("Error drawing frame in display callback, err={}", drawn.error());
    }
}

// A broken invariant or an asked-for crash: the message goes to the log and to standard error, then
// the process stops.
[[noreturn]] void fatal(std::string_view message) {
    kRendererThreadLog.error("{}", message);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::abort();
}

}  // namespace

std::expected<std::unique_ptr<RendererThread>, Error> RendererThread::init(Renderer& renderer,
                                                                           RendererSharedState& shared,
                                                                           bool scrollbackCompression,
                                                                           MonotonicClock clock) {
    // Each resource is created in order, and the first failure is returned as it is.
    auto loop = EventLoop::init(std::move(clock));
    if (!loop) return std::unexpected(loop.error());
    auto wakeup = LoopWakeup::init();
    if (!wakeup) return std::unexpected(wakeup.error());
    auto stop = LoopWakeup::init();
    if (!stop) return std::unexpected(stop.error());
    auto drawNow = LoopWakeup::init();
    if (!drawNow) return std::unexpected(drawNow.error());
    // nothrow new turns an allocation failure into OutOfMemory instead of an exception.
    std::unique_ptr<RendererMailbox> mailbox(new (std::nothrow) RendererMailbox());
    if (!mailbox) return std::unexpected(Error::OutOfMemory);

    std::unique_ptr<RendererThread> thread(
        new (std::nothrow) RendererThread(std::move(*wakeup), std::move(*stop), std::move(*drawNow)));
    if (!thread) return std::unexpected(Error::OutOfMemory);
    thread->loop = std::move(*loop);
    thread->mailbox = std::move(mailbox);
    // renderer and shared are held as plain pointers and are used by the thread, so both must
    // outlive it.
    thread->renderer = &renderer;
    thread->shared = &shared;
    thread->compressionEnabled = scrollbackCompression;
    return thread;
}

RendererThread::RendererThread(LoopWakeup wakeup, LoopWakeup stop, LoopWakeup drawNow)
    : wakeup(std::move(wakeup)), stop(std::move(stop)), drawNow(std::move(drawNow)),
      renderCancel(std::make_unique<font::RenderCancel>()) {}

RendererThread::~RendererThread() {
    // Joining first means the thread no longer runs on the loop, mailbox and wake-ups when deinit
    // destroys them.
    stopAndJoin();
    deinit();
}

std::expected<void, Error> RendererThread::spawn() {
    // A second spawn while a thread runs does nothing. After stopAndJoin, spawn can start a new
    // thread.
    if (threadStarted_) return {};
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return std::unexpected(Error::SystemResources);
    // A deep parse or shaping path must not overflow the default stack; the guard catches what does.
    ::pthread_attr_setstacksize(&attributes, kStackBytes);
    ::pthread_attr_setguardsize(&attributes, kGuardBytes);
    // Clears a cancel left by an earlier stopAndJoin, so a restarted thread's glyph rendering is
    // not cancelled from the start.
    renderCancel->reset();
    const int created = ::pthread_create(&thread_, &attributes, &RendererThread::threadEntry, this);
    ::pthread_attr_destroy(&attributes);
    if (created != 0) return std::unexpected(Error::SystemResources);
    threadStarted_ = true;
    return {};
}

void* RendererThread::threadEntry(void* record) {
    static_cast<RendererThread*>(record)->main();
    return nullptr;
}

void RendererThread::stopAndJoin() {
    if (!threadStarted_) return;
    // Cancelling first lets long glyph rendering end early, so the thread can reach the stop
    // wake-up. If the notify fails, the join that follows may wait indefinitely, as the log line
    // warns.
    renderCancel->cancel();
    if (auto notified = stop.notify(); !notified) {
        LogScope{"surface"}.error("error notifying renderer thread to stop, may stall err={}", notified.error());
    }
    ::pthread_join(thread_, nullptr);
    threadStarted_ = false;
}

void RendererThread::deinit() {
    // Repeat calls do nothing, so the destructor can call deinit after an explicit call.
    if (deinitDone_) return;
    deinitDone_ = true;
    stop.destroy();
    wakeup.destroy();
    drawNow.destroy();
    loop.reset();
    mailbox.reset();
}

// Waits as long as needed for the mailbox to accept the message, then wakes the loop. Both results
// are discarded.
void RendererThread::send(RendererMessage message) {
    (void)mailbox->push(std::move(message), PushTimeout::forever());
    (void)wakeup.notify();
}

void RendererThread::main() {
    AlternateSignalStack alternateStack;
    ::pthread_setname_np(::pthread_self(), "renderer");
    font::RenderCancelScope cancelScope(*renderCancel);
    // Thread priorities by importance (focused, visible, hidden) have no counterpart here: nothing to set.
    auto failed = [this](Error error) {
        if (renderer->displayLink) renderer->displayLink->stop();
        kRendererThreadLog.warning("error in renderer err={}", error);
    };
    if (auto started = startUp(); !started) return failed(started.error());
    // Until the stop wake-up stops the loop (or nothing is left to wait for).
    if (auto ran = loop->run(RunMode::UntilDone); !ran) return failed(ran.error());
    if (renderer->displayLink) renderer->displayLink->stop();
}

std::expected<void, Error> RendererThread::startUp() {
    // The layer's display requests draw with drawFrame(true) on the calling thread.
    if (renderer->api && renderer->api->layer) renderer->api->layer->setDisplay(displayCallback, renderer);
    // Hands drawNow to the display link, which is how refresh ticks reach drawNowCallback.
    DisplayLink::update(*renderer, 0, false, &drawNow);

    // The operations are members, so they stay valid while registered with the loop. Each one
    // passes this as its userdata.
    wakeupOperation.args = loop_op::Wakeup{wakeup.fd()};
    wakeupOperation.userdata = this;
    wakeupOperation.callback = wakeupCallback;
    loop->add(wakeupOperation);
    stopOperation.args = loop_op::Wakeup{stop.fd()};
    stopOperation.userdata = this;
    stopOperation.callback = stopCallback;
    loop->add(stopOperation);
    drawNowOperation.args = loop_op::Wakeup{drawNow.fd()};
    drawNowOperation.userdata = this;
    drawNowOperation.callback = drawNowCallback;
    loop->add(drawNowOperation);

    // The first pass takes whatever was sent before the thread ran and renders the first frame.
    if (auto notified = wakeup.notify(); !notified) return std::unexpected(notified.error());

    // The blink timer runs from the start. handleFocus cancels it when focus leaves.
    loop->timer(cursorTimer, kCursorBlinkMs, this, cursorBlinkCallback);
    startAnimationTimer();
    return {};
}

LoopAction RendererThread::wakeupCallback(void* userdata, EventLoop&, LoopOperation&, LoopResult result) {
    auto* self = static_cast<RendererThread*>(userdata);
    // After a failed wait, the operation is rearmed so later notifications still get through.
    if (!result) {
        kRendererThreadLog.error("error in wakeup err={}", result.error());
        return LoopAction::Rearm;
    }
    // Draining before reading the mailbox means a send that lands during the pass notifies again
    // and triggers another pass rather than being lost.
    self->wakeup.drain();
    // Every queued message first, then one frame for all of them. A failing handler ends the drain; what
    // is still queued waits for the next wake-up.
    while (std::optional<RendererMessage> message = self->mailbox->pop()) {
        if (auto handled = self->handleMessage(*message); !handled) {
            kRendererThreadLog.error("error draining mailbox err={}", handled.error());
            break;
        }
    }
    // Rendering happens even when a handler failed, covering the messages already applied.
    self->render();
    if (self->compressionEnabled) self->compressAfterWakeup();
    return LoopAction::Rearm;
}

// If the terminal is busy, arms the compression timer unless it is already armed. Otherwise it
// compares the page list's modification count with the last one seen. When the count moved, it
// records the new count and restarts the idle timer, so compression starts only after a full
// kCompressionIdleMs without changes.
void RendererThread::compressAfterWakeup() {
    std::unique_lock lock(*shared->mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (compressionTimer.state() == LoopOperationState::Dead) {
            loop->timer(compressionTimer, kCompressionIdleMs, this, compressionCallback);
        }
        return;
    }
    const std::uint64_t counter = shared->terminal->screen().pages().modificationCount();
    if (lastCompressionCounter == counter) return;
    lastCompressionCounter = counter;
    // The lock is released before the timer is touched.
    lock.unlock();
    startCompressionTimer(kCompressionIdleMs);
}

LoopAction RendererThread::stopCallback(void* userdata, EventLoop& loop, LoopOperation&, LoopResult) {
    static_cast<RendererThread*>(userdata)->stop.drain();
    // Stopping the loop ends run(RunMode::UntilDone) in main.
    loop.stop();
    return LoopAction::Disarm;
}

LoopAction RendererThread::drawNowCallback(void* userdata, EventLoop&, LoopOperation&, LoopResult result) {
    auto* self = static_cast<RendererThread*>(userdata);
    if (!result) {
        kRendererThreadLog.error("error in draw now err={}", result.error());
        return LoopAction::Rearm;
    }
    self->drawNow.drain();
    // Comparing framesDrawn before and after tells whether the draw actually produced a frame.
    const std::uint64_t framesBefore = self->renderer->framesDrawn.load(std::memory_order_relaxed);
    self->draw(true);
    // Refreshes that find nothing to draw cost a wake-up each, 60 a second: after a few the link rests
    // until the next render wants frames paced again.
    if (self->renderer->framesDrawn.load(std::memory_order_relaxed) != framesBefore) {
        self->idleTicks_ = 0;
    } else if (++self->idleTicks_ >= kIdleTicksBeforeRest && self->renderer->displayLink) {
        self->renderer->displayLink->stop();
        self->linkResting_ = true;
    }
    return LoopAction::Rearm;
}

void RendererThread::render() {
    // A hidden surface neither updates nor draws. handleVisible renders as soon as the surface
    // shows again.
    if (!flags.visible) return;
    // The blink phase from flags decides whether a blinking cursor appears in this frame.
    if (auto updated = renderer->updateFrame(*shared, flags.cursorVisible); !updated) {
        kRendererThreadLog.warning("error rendering err={}", updated.error());
    }
    const std::uint64_t framesBefore = renderer->framesDrawn.load(std::memory_order_relaxed);
    draw(false);
    // A resting link wakes only for a render that drew: a blink tick of a cursor that does not blink, or
    // output that changed nothing shown, leaves it resting.
    if (linkResting_ && renderer->framesDrawn.load(std::memory_order_relaxed) != framesBefore) {
        linkResting_ = false;
        idleTicks_ = 0;
        DisplayLink::update(*renderer, 0, false, nullptr);
    }
    // Each render rearms the animation timer from the new frame's delay.
    startAnimationTimer();
    if (const auto retry = renderer->provisionalGlyphsRetry) {
        // The retry time is rounded up to whole milliseconds and never set below
        // kProvisionalRedrawMs. For example, 1.2 ms becomes 2 ms before the max is applied.
        // timerReset replaces any retry still pending.
        const auto milliseconds =
            static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(*retry).count());
        loop->timerReset(provisionalTimer, provisionalCancel, std::max(milliseconds, kProvisionalRedrawMs), this,
                         provisionalCallback);
    }
}

LoopAction RendererThread::provisionalCallback(void* userdata, EventLoop&, LoopOperation&, LoopResult result) {
    // A cancelled or failed timer does nothing.
    if (!result) return LoopAction::Disarm;
    auto* self = static_cast<RendererThread*>(userdata);
    // The frame asks the helper again for the glyphs it shows by their outlines, and arms this anew while
    // some remain.
    if (self != nullptr) self->render();
    return LoopAction::Disarm;
}

void RendererThread::draw(bool force) {
    if (!flags.visible) return;
    // A running display link asks for the frame itself at the next refresh, except for the first frame
    // after a quiet spell (a typed key's echo): waiting for the tick would only delay it, and the tick
    // then finds nothing new to draw.
    if (!force && renderer->displayLink && renderer->displayLink->isRunning()) {
        // While the link runs, a draw that is not forced happens only once a full period has
        // passed since the last frame. With a 16.7 ms period, a render 5 ms after the last frame
        // leaves drawing to the next tick. A render after a quieter spell draws at once.
        if (lastFrameAt_ && loop->now() - *lastFrameAt_ < renderer->displayLink->periodNanoseconds()) return;
    }
    const std::uint64_t framesBefore = renderer->framesDrawn.load(std::memory_order_relaxed);
    if (auto drawn = renderer->drawFrame(false); !drawn) kRendererThreadLog.warning("error drawing err={}", drawn.error());
    // lastFrameAt_ moves only when a frame was actually drawn, so failed or empty draws do not
    // delay the next one.
    if (renderer->framesDrawn.load(std::memory_order_relaxed) != framesBefore) lastFrameAt_ = loop->now();
}

LoopAction RendererThread::cursorBlinkCallback(void* userdata, EventLoop& loop, LoopOperation& operation,
                                               LoopResult result) {
    if (!result) {
        // Canceled comes from the cancel in handleFocus or the reset in handleResetCursorBlink.
        // Any other error is fatal.
        if (result.error() == Error::Canceled) return LoopAction::Disarm;
        kRendererThreadLog.warning("error in cursor timer callback err={}", result.error());
        fatal("unexpected cursor timer error");
    }
    auto* self = static_cast<RendererThread*>(userdata);
    if (self == nullptr) {
        kRendererThreadLog.warning("render callback fired without data set");
        return LoopAction::Disarm;
    }
    // The phase flips once every kCursorBlinkMs.
    self->flags.cursorVisible = !self->flags.cursorVisible;
    // The new phase reaches the screen through an ordinary wake-up pass.
    (void)self->wakeup.notify();
    // The timer is rearmed by hand with loop.timer and the callback returns Disarm, so the same
    // operation is reused for the next tick.
    loop.timer(operation, kCursorBlinkMs, self, cursorBlinkCallback);
    return LoopAction::Disarm;
}

LoopAction RendererThread::cursorCancelCallback(void*, EventLoop&, LoopOperation&, LoopResult result) {
    // Success, a cancelled cancel, or a timer already gone all end quietly. Any other result is
    // fatal.
    if (result || result.error() == Error::Canceled || result.error() == Error::EventNotFound) {
        return LoopAction::Disarm;
    }
    kRendererThreadLog.warning("error in cursor cancel callback err={}", result.error());
    fatal("unexpected cursor cancel error");
}

void RendererThread::startAnimationTimer() {
    const std::optional<AnimationDelay> delay = renderer->nextAnimationDelay();
    // Without a delay an armed timer fires once more and is not renewed.
    if (!delay) return;
    // Remembered so the callback knows whether a frame update is needed or only a draw.
    animationFromImages = delay->fromImages;
    loop->timerReset(animationTimer, animationCancel, delay->milliseconds, this, animationCallback);
}

LoopAction RendererThread::animationCallback(void* userdata, EventLoop&, LoopOperation&, LoopResult result) {
    if (!result) return LoopAction::Disarm;
    auto* self = static_cast<RendererThread*>(userdata);
    if (self == nullptr) {
        kRendererThreadLog.warning("animation callback fired without data set");
        return LoopAction::Disarm;
    }
    // A hidden surface lets the timer lapse. The render on becoming visible arms it again.
    if (!self->flags.visible) return LoopAction::Disarm;
    if (self->animationFromImages) {
        // Images advance with a frame update.
        self->render();
    } else {
        // The shader's clock advances without one.
        self->draw(false);
        // draw does not rearm the timer, unlike render, so it is restarted here.
        self->startAnimationTimer();
    }
    return LoopAction::Disarm;
}

void RendererThread::startCompressionTimer(std::uint64_t milliseconds) {
    loop->timerReset(compressionTimer, compressionCancel, milliseconds, this, compressionCallback);
}

// While the terminal mutex is taken, the check is retried after kCompressionIdleMs. If the
// modification count equals the last one seen, the terminal stayed idle for that period: one
// compressStep runs and, only if it returned 1, the next step follows after kCompressionStepMs. If
// the count moved, it is recorded and the idle wait starts over.
LoopAction RendererThread::compressionCallback(void* userdata, EventLoop& loop, LoopOperation& operation,
                                               LoopResult result) {
    if (!result) {
        if (result.error() != Error::Canceled) kRendererThreadLog.warning("error in compression timer err={}", result.error());
        return LoopAction::Disarm;
    }
    auto* self = static_cast<RendererThread*>(userdata);
    // Once compression is switched off, the timer ends. Switching it back on resets the stored
    // counter.
    if (self == nullptr || !self->compressionEnabled) return LoopAction::Disarm;
    // Never wait for the terminal: output has the right of way.
    std::unique_lock lock(*self->shared->mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        loop.timer(operation, kCompressionIdleMs, self, compressionCallback);
        return LoopAction::Disarm;
    }
    PageList& pages = self->shared->terminal->screen().pages();
    const std::uint64_t counter = pages.modificationCount();
    if (self->lastCompressionCounter == counter) {
        const bool more = pages.compressStep() == 1;
        // The lock is released before the timer is rearmed.
        lock.unlock();
        if (more) loop.timer(operation, kCompressionStepMs, self, compressionCallback);
        return LoopAction::Disarm;
    }
    self->lastCompressionCounter = counter;
    lock.unlock();
    loop.timer(operation, kCompressionIdleMs, self, compressionCallback);
    return LoopAction::Disarm;
}

std::expected<void, Error> RendererThread::handleMessage(RendererMessage& message) {
    using namespace renderer_message;
    switch (message.kind()) {
        case RendererMessageKind::Crash:
            // fatal does not return, so this case cannot fall through.
            fatal("crash request, crashing intentionally");
        case RendererMessageKind::Focus:
            handleFocus(std::get<Focus>(message.payload).focused);
            return {};
        case RendererMessageKind::Visible:
            handleVisible(std::get<Visible>(message.payload).visible);
            return {};
        case RendererMessageKind::ResetCursorBlink:
            handleResetCursorBlink();
            return {};
        case RendererMessageKind::FontGrid:
            handleFontGrid(std::get<FontGrid>(message.payload));
            return {};
        case RendererMessageKind::Resize:
            handleResize(std::get<Resize>(message.payload).size);
            return {};
        case RendererMessageKind::ChangeConfig:
            return handleChangeConfig(std::get<ChangeConfig>(message.payload));
        case RendererMessageKind::SearchViewportMatches: {
            // Drawing reads the search results under the draw mutex. changed tells the next frame
            // to pick them up.
            std::lock_guard lock(renderer->drawMutex);
            renderer->search.viewport = std::move(std::get<SearchViewportMatches>(message.payload).matches);
            renderer->search.changed = true;
            return {};
        }
        case RendererMessageKind::SearchSelectedMatch: {
            std::lock_guard lock(renderer->drawMutex);
            renderer->search.selected = std::move(std::get<SearchSelectedMatch>(message.payload).match);
            renderer->search.changed = true;
            return {};
        }
        case RendererMessageKind::Inspector:
            // Only recorded in the thread's flags.
            flags.inspector = std::get<Inspector>(message.payload).shown;
            return {};
        case RendererMessageKind::DisplayId:
            // A new display id rebuilds the link with drawNow as its wake-up.
            DisplayLink::update(*renderer, std::get<DisplayId>(message.payload).id, true, &drawNow);
            return {};
    }
    return {};
}

void RendererThread::handleFocus(bool focused) {
    // Repeating the current focus state changes nothing. On focus, an idle blink timer restarts
    // with the cursor shown. On blur, a running timer is cancelled through cursorCancel unless a
    // cancel is already in flight, so the cancel operation is never reused while still active.
    if (flags.focused == focused) return;
    flags.focused = focused;
    renderer->focused = focused;
    renderer->focusChanged = true;
    // The link and the animation timer are recalculated for the new focus state.
    DisplayLink::update(*renderer, 0, false, nullptr);
    startAnimationTimer();
    if (focused && cursorTimer.state() == LoopOperationState::Dead) {
        flags.cursorVisible = true;
        loop->timer(cursorTimer, kCursorBlinkMs, this, cursorBlinkCallback);
    } else if (!focused && cursorTimer.state() != LoopOperationState::Dead &&
               cursorCancel.state() == LoopOperationState::Dead) {
        loop->cancel(cursorCancel, cursorTimer, this, cursorCancelCallback);
    }
}

void RendererThread::handleVisible(bool visible) {
    if (flags.visible == visible) return;
    // flags.visible is set before the render below, since render returns early while it is false.
    flags.visible = visible;
    // Becoming visible shows the current state at once, before the rest of the mailbox.
    if (visible) render();
    renderer->visible = visible;
    DisplayLink::update(*renderer, 0, false, nullptr);
    // Nobody sees the surface: it holds no frames until it shows again, when the next one is drawn fresh.
    if (!visible) renderer->releaseFrames();
}

void RendererThread::handleResetCursorBlink() {
    // The cursor shows, and the next flip is a full period away.
    flags.cursorVisible = true;
    // An idle timer means an unfocused surface, whose cursor does not blink.
    if (cursorTimer.state() == LoopOperationState::Dead) return;
    loop->timerReset(cursorTimer, cursorCancel, kCursorBlinkMs, this, cursorBlinkCallback);
}

void RendererThread::handleFontGrid(renderer_message::FontGrid& change) {
    {
        std::lock_guard lock(renderer->drawMutex);
        // The grid, metrics, cell size and uniforms change in one locked block, so no draw sees
        // the new grid with old cell sizes.
        renderer->cells.builder.grid = change.grid;
        // Both atlases are uploaded again, whatever their counters say.
        if (renderer->swapChain && renderer->swapChain->atlases) {
            // Zeroed counters make the next draw upload both atlases from the new grid.
            renderer->swapChain->atlases->grayscale_modified = 0;
            renderer->swapChain->atlases->color_modified = 0;
        }
        const font::CellMetrics& metrics = change.grid->metrics;
        renderer->cells.builder.metrics = metrics;
        // Shaping results made with the old grid are dropped.
        renderer->cells.shapingCache.clear();
        renderer->size.cell_width = metrics.cell_width;
        renderer->size.cell_height = metrics.cell_height;
        renderer->cells.uniforms.cell_size = {static_cast<float>(metrics.cell_width),
                                              static_cast<float>(metrics.cell_height)};
        renderer->state.dirty = RenderState::Dirty::Full;
    }
    // Only now is the old grid unused: drawing reads its atlases under the draw mutex.
    if (change.set != nullptr && change.oldKey != nullptr) change.set->release(*change.oldKey);
}

void RendererThread::handleResize(const SurfaceSize& size) {
    std::lock_guard lock(renderer->drawMutex);
    RendererSize& stored = renderer->size;
    // Only the padding is taken from the message. The grid size already in the uniforms is reused
    // to recompute the screen uniforms.
    stored.padding_top = size.paddingTop;
    stored.padding_bottom = size.paddingBottom;
    stored.padding_right = size.paddingRight;
    stored.padding_left = size.paddingLeft;
    // The drawn size comes from the layer and the cell size from the font grid, not from the message.
    Uniforms& uniforms = renderer->cells.uniforms;
    updateScreenUniforms(uniforms, stored, uniforms.grid_size[0], uniforms.grid_size[1]);
}

// The compression switch applies even when the message carries no configuration. A shaper is built
// first from the new font features; if that fails, the renderer keeps everything it had and the
// new configuration is dropped. Otherwise the comparisons that need both old and new values run
// before the old configuration is replaced.
std::expected<void, Error> RendererThread::handleChangeConfig(renderer_message::ChangeConfig& change) {
    // Re-enabled compression looks at the terminal afresh.
    if (!compressionEnabled && change.scrollbackCompression) lastCompressionCounter.reset();
    compressionEnabled = change.scrollbackCompression;
    if (!change.config) return {};
    RendererDerivedConfig& next = *change.config;
    {
        std::unique_lock lock(renderer->drawMutex);
        // These are views into next's arena, which is still intact while the shaper is built.
        std::vector<std::string_view> features;
        if (next.arena) {
            for (const auto& feature : next.arena->font_features) features.emplace_back(feature);
        }
        auto shaper = font::Shaper::init(features);
        if (!shaper) {
            // The renderer keeps its configuration, shaper and caches; the new configuration goes.
            lock.unlock();
            change.config.reset();
            return std::unexpected(shaper.error());
        }
        renderer->shaper.emplace(std::move(*shaper));
        renderer->cells.shapingCache.clear();

        Uniforms& uniforms = renderer->cells.uniforms;
        uniforms.min_contrast = next.min_contrast;
        uniforms.use_display_p3 = next.display_p3;
        // alpha_blending 0 turns both off. Any nonzero value enables linear blending, and 2 also
        // enables linear correction, so 1 gives blending without correction.
        uniforms.use_linear_blending = next.alpha_blending != 0;
        uniforms.use_linear_correction = next.alpha_blending == 2;

        const RendererDerivedConfig& old = renderer->config;
        const bool backgroundChanged = old.background_image_position != next.background_image_position ||
                                       old.background_image_fit != next.background_image_fit ||
                                       old.background_image_repeat != next.background_image_repeat ||
                                       old.background_image_opacity != next.background_image_opacity;
        const auto namesImage = [](const RendererDerivedConfig& config) {
            return config.arena && config.arena->background_image.has_value();
        };
        // The file may have changed under the same path: any configured image is read again.
        const bool reloadImage = namesImage(old) || namesImage(next);
        const std::uint8_t oldAlphaBlending = old.alpha_blending;
        const auto shaderCount = [](const RendererDerivedConfig& config) {
            return config.arena ? config.arena->custom_shaders.size() : 0;
        };
        // Any custom shader on either side reloads the shaders. The two lists are not compared.
        const bool shadersChanged = shaderCount(old) != 0 || shaderCount(next) != 0;

        // Everything that reads the old configuration, including the reference old, must come
        // before this line.
        renderer->config.deinit();
        renderer->config = std::move(next);
        renderer->cells.builder.thicken = renderer->config.font_thicken;
        renderer->cells.builder.thickenStrength = renderer->config.font_thicken_strength;
        if (reloadImage) {
            const RendererDerivedConfig& config = renderer->config;
            std::optional<RendererDerivedConfig::Path> configured;
            if (config.arena) configured = config.arena->background_image;
            renderer->backgroundImage.load(renderer->allocator, configured);
        }
        if (backgroundChanged) {
            const RendererDerivedConfig& config = renderer->config;
            renderer->bgImageVertex.opacity = config.background_image_opacity;
            // Packs the position into the low bits and the fit shifted left by 4, ORed with the
            // repeat flag. For example, position 2 and fit 1 without repeat give 2 | 16 = 18.
            renderer->bgImageVertex.info = static_cast<std::uint8_t>(
                config.background_image_position | (config.background_image_fit << 4) |
                (config.background_image_repeat ? BG_IMAGE_REPEAT : 0));
            // The generation counter lets readers notice that the background vertex changed.
            ++renderer->bgImageGeneration;
        }
        renderer->state.dirty = RenderState::Dirty::Full;
        if (renderer->config.alpha_blending != oldAlphaBlending) {
            // Another attachment format: the pipelines and every frame's target are made again.
            if (renderer->api) renderer->api->alpha_blending = renderer->config.alpha_blending;
            renderer->reinitializeShaders = true;
            // A new generation marks every frame's target as stale, so each is made again.
            ++renderer->targetGeneration;
        }
        if (shadersChanged) renderer->reinitializeShaders = true;
    }
    // Runs after the lock is released, since the new configuration may change the animation delay.
    startAnimationTimer();
    // The moved-from configuration in the message is cleared, as on the failure path.
    change.config.reset();
    return {};
}

}  // namespace vessa
