#pragma once
// A renderer drawing a live terminal without a window, for tests and benchmarks: bytes go to a real
// terminal, frames are updated and drawn on the process's EGL device, and the layer's frame is read as BGRA.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "os/errors.h"
#include "renderer/renderer.h"
#include "color/rgb.h"

namespace vessa {

class TerminalState;
template <typename Handler>
class Stream;
class TerminalStreamHandler;

struct HeadlessRendererOptions {
    std::uint16_t cols = 20;
    std::uint16_t rows = 5;
    font::SharedGrid* grid = nullptr;  // required; its cell size sets the frame's
    // Changes to the default configuration the renderer derives its own from.
    std::function<void(Config&)> configure;
    std::uint32_t padding = 0;  // on each side, pixels
    std::uint8_t alpha_blending = 0;
    Rgb background{0x10, 0x10, 0x10};
    Rgb foreground{0xE0, 0xE0, 0xE0};
    std::optional<GlApi> gl;  // a counting or failing table in place of the device's
    SurfaceMailbox* surfaceMailbox = nullptr;
    std::function<void(std::function<void()>)> dispatchToMain;
};

// A BGRA frame, row 0 on top.
struct HeadlessFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;
};

class HeadlessRenderer {
public:
    // Errors: those of the terminal's and the renderer's creation.
    static std::expected<std::unique_ptr<HeadlessRenderer>, Error> create(HeadlessRendererOptions options);
    ~HeadlessRenderer();
    HeadlessRenderer(const HeadlessRenderer&) = delete;
    HeadlessRenderer& operator=(const HeadlessRenderer&) = delete;

    // Terminal output, under the terminal mutex as the I/O thread writes it.
    void feed(std::string_view bytes);
    // The terminal to a new grid, as a window resize makes it, and the layer to the frame that grid fills.
    // Errors: those of the terminal's resize.
    std::expected<void, Error> resize(std::uint16_t cols, std::uint16_t rows);
    std::expected<void, Error> update(bool cursorBlinkVisible = true);
    std::expected<void, Error> draw(bool sync = true);
    // An update and a synchronous draw.
    std::expected<void, Error> frame();
    // A copy of what the layer shows; none before the first frame reached it.
    std::optional<HeadlessFrame> shown() const;

    Renderer& renderer() { return *renderer_; }
    RendererSharedState& shared() { return shared_; }
    TerminalState& terminal() { return *terminal_; }
    IOSurfaceLayer& layer() { return *renderer_->api->layer; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    HeadlessRenderer() = default;

    std::mutex mutex_;
    std::unique_ptr<TerminalState> terminal_;
    std::unique_ptr<Stream<TerminalStreamHandler>> stream_;
    RendererSharedState shared_;
    std::unique_ptr<Renderer> renderer_;
    std::uint32_t cellWidth_ = 0;
    std::uint32_t cellHeight_ = 0;
    std::uint32_t padding_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

}  // namespace vessa
