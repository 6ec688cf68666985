/*
 * Builds a surface's renderer and its drawing thread around a terminal state and mutex that the
 * caller owns and must keep alive, then passes the surface's requests on to them. Setup runs in
 * order: the shared pointers, then the renderer, then the thread bound to both, then a sink on
 * that thread's mailbox. Any failing step returns its error and drops the partly built object.
 * Font grids, configuration, display ids and posted messages reach the thread as messages, wake
 * only notifies it, and draw renders on the caller's thread. Every method but stop dereferences
 * the thread or the renderer, so it needs an object that create returned.
 */
#include "surface/surface_renderer.h"

#include <utility>

namespace vessa {

std::expected<std::unique_ptr<ThreadedRenderer>, Error> ThreadedRenderer::create(Renderer::Options options,
                                                                                std::mutex& terminalMutex,
                                                                                TerminalState& terminal,
                                                                                bool scrollbackCompression) {
    // If a later step fails, dropping `made` runs the destructor's stop, which skips whichever of
    // thread and renderer is still empty.
    auto made = std::make_unique<ThreadedRenderer>();
    made->shared.mutex = &terminalMutex;
    made->shared.terminal = &terminal;
    auto renderer = Renderer::create(std::move(options));
    if (!renderer) return std::unexpected(renderer.error());
    made->renderer = std::move(*renderer);
    // The thread is given the renderer and the shared pointers, so it can only be made once both
    // are set.
    auto thread = RendererThread::init(*made->renderer, made->shared, scrollbackCompression);
    if (!thread) return std::unexpected(thread.error());
    made->thread = std::move(*thread);
    made->sink = std::make_unique<RendererMailboxSink>(*made->thread->mailbox);
    return made;
}

ThreadedRenderer::~ThreadedRenderer() { stop(); }

void ThreadedRenderer::stop() {
    // The thread goes before the renderer it draws with.
    if (thread) {
        thread->stopAndJoin();
        thread->deinit();
    }
    if (renderer) renderer->deinit();
}

std::expected<void, Error> ThreadedRenderer::wake() { return thread->wakeup.notify(); }

void ThreadedRenderer::changeFontGrid(font::SharedGridSet& set, const font::SharedGridKey* previous,
                                      font::AcquiredGrid grid) {
    thread->send(RendererMessage{renderer_message::FontGrid{grid.grid, &set, previous}});
}

std::expected<void, Error> ThreadedRenderer::changeConfig(const Config& config) {
    // The derived values are built here on the caller's thread, so a failure returns before
    // anything is sent.
    auto derived = RendererDerivedConfig::init(std::pmr::get_default_resource(), config);
    if (!derived) return std::unexpected(derived.error());
    // Held on the heap so that the message carries ownership of the values over to the thread.
    auto owned = std::make_unique<RendererDerivedConfig>(std::move(*derived));
    thread->send(RendererMessage{renderer_message::ChangeConfig{config.scrollback_compression, std::move(owned)}});
    return {};
}

void ThreadedRenderer::setDisplayId(std::uint32_t display) {
    thread->send(RendererMessage{renderer_message::DisplayId{display}});
}

std::expected<void, Error> ThreadedRenderer::draw() { return renderer->drawFrame(true); }

}  // namespace vessa
