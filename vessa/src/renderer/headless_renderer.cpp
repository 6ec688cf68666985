/*
 * Assembles a windowless renderer around a real terminal for tests and benchmarks. create builds a
 * default configuration, a terminal with its own byte stream, and a Renderer that shares the
 * terminal through a mutex-guarded shared state. It then sizes the renderer's layer to the padded
 * grid. feed writes terminal output under that mutex, update and draw drive the renderer's two
 * frame steps, and shown copies the layer's latest BGRA surface. Teardown releases the renderer
 * before the stream and the terminal.
 */
#include "renderer/headless_renderer.h"

#include <utility>

#include "config/color_values.h"
#include "config/config.h"
#include "font/grid/shared_grid.h"
#include "screen/page_memory.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "terminal/terminal_state.h"

namespace vessa {

// The grid is the only required option, because the cell size and therefore every pixel size come
// from its metrics.
std::expected<std::unique_ptr<HeadlessRenderer>, Error> HeadlessRenderer::create(HeadlessRendererOptions options) {
    if (options.grid == nullptr) return std::unexpected(Error::InvalidArgument);
    std::unique_ptr<HeadlessRenderer> headless(new HeadlessRenderer());
    const std::uint32_t cellWidth = options.grid->metrics.cell_width;
    const std::uint32_t cellHeight = options.grid->metrics.cell_height;
    headless->cellWidth_ = cellWidth;
    headless->cellHeight_ = cellHeight;
    headless->padding_ = options.padding;
    // The frame adds padding on both sides: cells of 8 px, 20 columns and padding 4 give 8 x 20 +
    // 8 = 168 pixels.
    headless->width_ = cellWidth * options.cols + 2 * options.padding;
    headless->height_ = cellHeight * options.rows + 2 * options.padding;

    auto config = Config::initDefault();
    if (!config) return std::unexpected(config.error());
    // The caller's changes are applied before the renderer derives its own configuration, so they
    // reach everything derived from it.
    if (options.configure) options.configure(*config);
    auto derived = RendererDerivedConfig::init(std::pmr::get_default_resource(), *config);
    if (!derived) return std::unexpected(derived.error());

    TerminalOptions terminalOptions;
    terminalOptions.cols = options.cols;
    terminalOptions.rows = options.rows;
    terminalOptions.colors.palette = Palette::defaultColors();
    terminalOptions.colors.defaultPalette = terminalOptions.colors.palette;
    auto terminal = TerminalState::init(PageMemory::system(), terminalOptions);
    if (!terminal) return std::unexpected(terminal.error());
    headless->terminal_ = std::move(*terminal);
    TerminalState& state = *headless->terminal_;
    // The terminal's pixel size covers only the cells, without the padding that the frame width
    // includes.
    state.widthPx = cellWidth * options.cols;
    state.heightPx = cellHeight * options.rows;
    state.colors.background.defaultValue = options.background;
    state.colors.foreground.defaultValue = options.foreground;
    // The stream parses bytes straight into this terminal state through its handler.
    headless->stream_ = std::make_unique<Stream<TerminalStreamHandler>>(TerminalStreamHandler(state));
    // The renderer locks the same mutex that feed and resize take, so a frame never reads the
    // terminal mid-write.
    headless->shared_.mutex = &headless->mutex_;
    headless->shared_.terminal = &state;

    Renderer::Options rendererOptions;
    rendererOptions.grid = options.grid;
    rendererOptions.config = std::move(*derived);
    const std::uint32_t pad = options.padding;
    rendererOptions.size =
        RendererSize{headless->width_, headless->height_, cellWidth, cellHeight, pad, pad, pad, pad};
    MetalApiOptions metal;
    metal.alpha_blending = options.alpha_blending;
    rendererOptions.metal = metal;
    rendererOptions.gl = std::move(options.gl);
    rendererOptions.surfaceMailbox = options.surfaceMailbox;
    rendererOptions.dispatchToMain = std::move(options.dispatchToMain);
    auto renderer = Renderer::create(std::move(rendererOptions));
    if (!renderer) return std::unexpected(renderer.error());
    headless->renderer_ = std::move(*renderer);
    // The layer's bounds start at the padded frame size, and resize keeps them in step.
    headless->renderer_->api->layer->setBounds(
        IOSurfaceLayer::Bounds{static_cast<double>(headless->width_), static_cast<double>(headless->height_)});
    return headless;
}

HeadlessRenderer::~HeadlessRenderer() {
    // The renderer's copy points into the terminal's pages: it goes first.
    renderer_.reset();
    // The stream refers to the terminal state, so it is released before the terminal.
    stream_.reset();
    terminal_.reset();
}

void HeadlessRenderer::feed(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    // Bytes may end partway through an escape sequence; the next call continues from there.
    stream_->nextSlice(bytes);
}

std::expected<void, Error> HeadlessRenderer::resize(std::uint16_t cols, std::uint16_t rows) {
    {
        std::lock_guard lock(mutex_);
        TerminalState::ResizeOptions options;
        options.cols = cols;
        options.rows = rows;
        options.cellSize = TerminalState::ResizeOptions::CellSize{cellWidth_, cellHeight_};
        // A failed terminal resize returns before the stored size or the layer change, so both
        // keep the old grid.
        if (auto resized = terminal_->resize(terminal_->memory(), options); !resized) return resized;
    }
    // These are recomputed outside the lock because only this object reads them; for example, 8 px
    // cells, 30 columns and padding 2 give 244.
    width_ = cellWidth_ * cols + 2 * padding_;
    height_ = cellHeight_ * rows + 2 * padding_;
    layer().setBounds(IOSurfaceLayer::Bounds{static_cast<double>(width_), static_cast<double>(height_)});
    return {};
}

std::expected<void, Error> HeadlessRenderer::update(bool cursorBlinkVisible) {
    return renderer_->updateFrame(shared_, cursorBlinkVisible);
}

std::expected<void, Error> HeadlessRenderer::draw(bool sync) {
    return renderer_->drawFrame(sync);
}

std::expected<void, Error> HeadlessRenderer::frame() {
    // A failed update skips the draw and returns that update's error.
    if (auto updated = update(); !updated) return updated;
    return draw(true);
}

std::optional<HeadlessFrame> HeadlessRenderer::shown() const {
    // No contents means no frame has reached the layer yet.
    const std::shared_ptr<FrameSurface> surface = renderer_->api->layer->contents();
    if (!surface) return std::nullopt;
    // The surface lock is held while the pixels are copied, so a frame being written into the
    // surface cannot tear the copy.
    std::lock_guard lock(surface->lock);
    return HeadlessFrame{surface->width, surface->height, surface->bgra};
}

}  // namespace vessa
