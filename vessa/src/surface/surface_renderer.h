#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "config/config.h"
#include "font/grid/shared_grid_set.h"
#include "os/errors.h"
#include "renderer/renderer.h"
#include "renderer/renderer_message.h"
#include "renderer/renderer_thread.h"

namespace vessa {

// What a surface asks of its renderer thread: everything crosses in messages and wake-ups.
class SurfaceRenderer {
  public:
    // Wakes the renderer thread so that it draws.
    virtual std::expected<void, Error> wake() = 0;
    // The surface changed grids: the renderer switches to `grid` and gives `previous` back to `set`.
    virtual void changeFontGrid(font::SharedGridSet& set, const font::SharedGridKey* previous,
                                font::AcquiredGrid grid) = 0;
    // A reloaded configuration: the renderer builds its own values from it. Errors: the renderer's build.
    virtual std::expected<void, Error> changeConfig(const Config& config) = 0;
    virtual void setDisplayId(std::uint32_t display) = 0;
    // One frame now, on the caller's thread.
    virtual std::expected<void, Error> draw() = 0;
    // Any thread: hands a message to the renderer thread, waiting while its mailbox is full.
    virtual void post(RendererMessage message) { (void)message; }

  protected:
    ~SurfaceRenderer() = default;
};

// A surface's renderer on its own thread, with the terminal state both share and the sink through which the
// terminal's I/O reaches its mailbox.
class ThreadedRenderer final : public SurfaceRenderer {
  public:
    // The renderer only; the thread is started by start. Errors: those of the renderer's and the thread's
    // creation (UnsupportedPlatform for a platform without views).
    static std::expected<std::unique_ptr<ThreadedRenderer>, Error> create(Renderer::Options options,
                                                                         std::mutex& terminalMutex,
                                                                         TerminalState& terminal,
                                                                         bool scrollbackCompression);
    ~ThreadedRenderer();

    std::expected<void, Error> start() { return thread->spawn(); }
    // Stops and joins the thread, then frees the renderer.
    void stop();

    std::expected<void, Error> wake() override;
    void changeFontGrid(font::SharedGridSet& set, const font::SharedGridKey* previous,
                        font::AcquiredGrid grid) override;
    std::expected<void, Error> changeConfig(const Config& config) override;
    void setDisplayId(std::uint32_t display) override;
    std::expected<void, Error> draw() override;
    void post(RendererMessage message) override { thread->send(std::move(message)); }

    IOSurfaceLayer& layer() { return *renderer->api->layer; }

    RendererSharedState shared;
    std::unique_ptr<Renderer> renderer;
    std::unique_ptr<RendererThread> thread;
    std::unique_ptr<RendererMailboxSink> sink;
};

}  // namespace vessa
