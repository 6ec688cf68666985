/*
 * Turns a terminal's state into what a GPU frame draws, and tears it all down again. create sets
 * up the text shaper and points the cell rebuild at the renderer's own shaper and configuration.
 * It also fills the uniforms that depend only on size and configuration, and makes the GPU side
 * only when metal options are given. updateFrame copies the terminal under its lock and lets go of
 * it before the slower derivation. Under drawMutex it then rebuilds the cells, the overlay image
 * and the shader globals, and every way out of it runs endFrame once. The animation epoch and
 * deadline live in atomics where kNone means absent, so other threads can read them.
 */
#include "renderer/renderer.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

#include "font/grid/shared_grid.h"
#include "font/grid/svg_glyph_client.h"
#include "os/log.h"
#include "raster/allocator.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

constexpr LogScope kRendererLog{"generic_renderer"};

// The cursor-style numbers of the custom-shader prelude.
std::int32_t shaderCursorStyle(RenderCursorShape shape) {
    // A value outside the enum falls through to 0, the block style.
    switch (shape) {
    case RenderCursorShape::Bar: return 2;
    case RenderCursorShape::Block: return 0;
    case RenderCursorShape::Underline: return 3;
    case RenderCursorShape::HollowBlock: return 1;
    }
    return 0;
}

GlobalsVec4 shaderColor(Rgb color) {
    // Channels are scaled to 0–1 with opaque alpha: 128 becomes about 0.502.
    return {color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, 1.0f};
}

// Only a configured colour has a value of its own; the cell-colour forms follow each cell.
std::optional<Rgb> configuredColor(const std::optional<ColorOrCell>& setting) {
    if (!setting || setting->kind != ColorOrCell::Kind::Color) return std::nullopt;
    return setting->color;
}

}  // namespace

std::expected<std::unique_ptr<Renderer>, Error> Renderer::create(Options options) {
    // Built with new because the constructor is private and make_unique cannot reach it.
    std::unique_ptr<Renderer> renderer(new Renderer());
    renderer->allocator = options.allocator;
    renderer->rasterAllocator = options.rasterAllocator != nullptr ? options.rasterAllocator : &raster::heapAllocator();
    renderer->config = std::move(options.config);
    renderer->size = options.size;

    // The views point into the configuration the renderer now owns, not into options, so they stay
    // valid while the shaper is set up.
    std::vector<std::string_view> features;
    if (renderer->config.arena) {
        for (const auto& feature : renderer->config.arena->font_features) features.emplace_back(feature);
    }
    auto shaper = font::Shaper::init(features);
    if (!shaper) return std::unexpected(shaper.error());
    renderer->shaper.emplace(std::move(*shaper));

    CellRebuild& cells = renderer->cells;
    // These pointers go into the renderer itself, which is why it must stay at one address.
    cells.shaper = &*renderer->shaper;
    cells.config = &renderer->config;
    cells.builder.grid = options.grid;
    cells.builder.allocator = renderer->rasterAllocator;
    // Without a grid, the builder keeps its default metrics.
    if (options.grid != nullptr) cells.builder.metrics = options.grid->metrics;
    cells.builder.thicken = renderer->config.font_thicken;
    cells.builder.thickenStrength = renderer->config.font_thicken_strength;

    // The uniforms that follow the font grid and the configuration, as they are until those change.
    Uniforms& uniforms = cells.uniforms;
    uniforms.cell_size = {static_cast<float>(renderer->size.cell_width), static_cast<float>(renderer->size.cell_height)};
    uniforms.min_contrast = renderer->config.min_contrast;
    uniforms.use_display_p3 = renderer->config.display_p3;
    // alpha_blending 1 turns on linear blending only; 2 turns on both linear blending and linear
    // correction; 0 turns on neither.
    uniforms.use_linear_blending = renderer->config.alpha_blending != 0;
    uniforms.use_linear_correction = renderer->config.alpha_blending == 2;
    updateScreenUniforms(uniforms, renderer->size, 0, 0);

    renderer->surfaceMailbox = options.surfaceMailbox;
    // Without metal options the renderer only updates frames. If making the GPU side fails, the
    // half-built renderer is destroyed when its unique_ptr goes out of scope, and that runs
    // deinit.
    if (options.metal) {
        if (auto made = renderer->createGpu(options); !made) return std::unexpected(made.error());
    }
    return renderer;
}

Renderer::~Renderer() { deinit(); }

void Renderer::deinit() {
    // Makes a second call harmless, such as the destructor's after an explicit deinit.
    if (deinitDone_) return;
    deinitDone_ = true;
    overlay.reset();
    state = RenderState{};
    search = SearchResults{};
    // Waits for every frame in flight, so the completion thread has nothing left when it stops. Not with
    // the context current: finishing a frame needs it.
    if (swapChain) swapChain->drain();
    stopCompletions();
    // Stops the link and joins its ticker thread.
    displayLink.reset();
    // GPU objects go with the renderer's context current, whichever thread tears it down.
    std::optional<GlContext::Current> current;
    // The context is made current only if one exists, and it stays current until current.reset,
    // after the swap chain and shaders are released.
    if (api && api->context.valid()) current.emplace(api->context);
    if (swapChain) swapChain->deinit();
    cells.builder.lists = CellLists{};
    cells.shapingCache = ShapingCache{};
    shaper.reset();
    // Cleared with the shaper, so cells keeps no pointer to a shaper that is gone.
    cells.shaper = nullptr;
    config.deinit();
    images.deinit();
    backgroundImage.deinit();
    shaders.reset();
    swapChain.reset();
    current.reset();
    // The API goes last, after the context is no longer current.
    if (api) api->deinit();
    api.reset();
}

std::optional<std::uint64_t> Renderer::nextAnimationDeadline() const {
    const std::uint64_t value = animationDeadline_.load(std::memory_order_acquire);
    // kNone has every bit set and stands for absent, so that one value can never be published as a
    // real time.
    return value == kNone ? std::nullopt : std::optional(value);
}

std::optional<std::uint64_t> Renderer::animationEpoch() const {
    const std::uint64_t value = animationEpoch_.load(std::memory_order_acquire);
    return value == kNone ? std::nullopt : std::optional(value);
}

void Renderer::publishAnimation(std::optional<std::uint64_t> epoch, std::optional<std::uint64_t> deadline) {
    // The two stores are separate, so a reader may pair a new epoch with the previous deadline.
    animationEpoch_.store(epoch.value_or(kNone), std::memory_order_release);
    animationDeadline_.store(deadline.value_or(kNone), std::memory_order_release);
}


void Renderer::endFrame() {
    // The fonts a grid change retired during the frame are freed here, whatever way the update ends.
    if (shaper) shaper->endFrame();
    ++frameEnds;
}

void Renderer::scrollToBottomOnOutput(Screen& screen) {
    PageNode* last = screen.pages().last();
    if (last == nullptr) return;
    const std::uint16_t rows = last->page().size.rows;
    // A page with zero rows counts as row 0 instead of wrapping to 65535.
    const std::uint16_t lastRow = rows == 0 ? 0 : static_cast<std::uint16_t>(rows - 1);
    // Scrolls only when the end of the active screen moved since the previous update, so a
    // viewport scrolled back stays put while nothing new arrives.
    if (bottom_ && bottom_->node == last && bottom_->lastRow == lastRow) return;
    bottom_ = Bottom{last, lastRow};
    screen.scrollViewport(ScreenScroll{ScreenScroll::Tag::ToActive, 0});
}

std::expected<void, Error> Renderer::updateFrame(RendererSharedState& shared, bool cursorBlinkVisible) {
    // After 100,000 updates the state is replaced by an empty one, which the update below fills
    // from the terminal.
    if (updateCount >= kStateRecreateUpdates) {
        state = RenderState{};
        updateCount = 0;
    }
    ++updateCount;

    // What lives only for this call.
    FrameInput input;
    LinkCellSet links;
    const bool focusedNow = focused.load(std::memory_order_acquire);

    // Released on every way out, an exception's included; unlock() releases it early.
    struct TerminalLock {
        RendererSharedState& shared;
        bool locked = true;
        explicit TerminalLock(RendererSharedState& s) : shared(s) { shared.rendererLock(); }
        ~TerminalLock() { unlock(); }
        TerminalLock(const TerminalLock&) = delete;
        TerminalLock& operator=(const TerminalLock&) = delete;
        void unlock() {
            if (!locked) return;
            locked = false;
            shared.rendererUnlock();
        }
    } lock(shared);
    const auto unlock = [&] { lock.unlock(); };
    // Releases the lock before endFrame, as the normal path does, so the shaper's frame never ends
    // while the terminal is held.
    const auto fail = [&](Error error) -> std::expected<void, Error> {
        unlock();
        endFrame();
        return std::unexpected(error);
    };

    TerminalState& terminal = *shared.terminal;
    // While synchronized output is on, nothing is copied and the previous frame stays, but the
    // shaper's frame still ends.
    if (terminal.modes.get(mode::synchronizedOutput)) {
        unlock();
        endFrame();
        return {};
    }

    Screen& screen = terminal.screen();
    if (config.scroll_to_bottom_on_output) scrollToBottomOnOutput(screen);

    if (auto updated = state.update(terminal); !updated) return fail(updated.error());
    // Any change in the render state flags the terminal's search viewport as dirty.
    if (state.dirty != RenderState::Dirty::None) terminal.flags.set(TerminalFlags::kSearchViewportDirty, true);

    input.scrollbar = scrollbarOf(screen.pages());

    if (shared.preedit) {
        // Copying the preedit can throw bad_alloc; that becomes OutOfMemory, with the lock
        // released first.
        try {
            input.preedit = *shared.preedit;
        } catch (const std::bad_alloc&) {
            return fail(Error::OutOfMemory);
        }
    }

    ImageStorage& storage = screen.images;
    if (!storage.images.empty()) {
        std::optional<std::uint64_t> epoch = animationEpoch();
        // The epoch is passed as a variable, and whatever it holds afterwards is published with
        // the new deadline.
        const std::optional<std::uint64_t> deadline = stepImageAnimations(storage, epoch, uptimeNanoseconds());
        publishAnimation(epoch, deadline);
    }
    // Virtual-placement images are prepared on every update even when the storage is clean;
    // drawMutex keeps a drawing frame from seeing them half prepared.
    if (storage.dirty || images.kitty_virtual) {
        std::lock_guard draw(drawMutex);
        prepareImages(images, allocator, terminal, size.cell_width, size.cell_height);
    }

    input.mouse = shared.mouse;
    addHoveredHyperlink(state, input.mouse, links);

    try {
        if (shared.inspectorFeatures) input.overlayFeatures = *shared.inspectorFeatures;
    } catch (const std::bad_alloc&) {
        // Without the list the overlay is left out of this frame.
        input.overlayFeatures.clear();
    }
    // Everything after this works on copies, so the terminal can go on while links, search,
    // overlay and cells are derived.
    unlock();

    state.expandStyleRuns();
    if (config.arena) addRegexLinks(config.arena->links, state, input.mouse, links);
    updateSearchHighlights(state, search);

    if (auto prepared = prepareOverlay(overlay, *rasterAllocator, size, input.overlayFeatures); !prepared) {
        kRendererLog.warning("error rebuilding overlay surface err={}", prepared.error());
    } else if (overlay) {
        updateOverlay(*overlay, *rasterAllocator, state, input.overlayFeatures);
    }

    // Hovering onto or off a link changes rows that may be clean otherwise: rebuild them all.
    if (!std::ranges::equal(links.items(), lastLinks_.items())) {
        state.dirty = RenderState::Dirty::Full;
        lastLinks_ = links;
    }

    {
        std::lock_guard draw(drawMutex);
        const CursorChoice cursor = chooseCursor(state, input.preedit.has_value(), focusedNow, cursorBlinkVisible);
        cells.focused = focusedNow;
        // Bounds how long the rebuild may wait on the SVG glyph helper; retryAfter then says when
        // outlines drawn in place of missing glyphs should be asked for again.
        font::HelperWaitBudget helperWait(kFrameHelperWait);
        {
            font::HelperWaitScope waiting(helperWait);
            // A failed rebuild is only logged, and the update still succeeds.
            if (auto rebuilt = cells.rebuildCells(state, input, cursor.style, cursor.drawn, links); !rebuilt) {
                kRendererLog.warning("error rebuilding GPU cells err={}", rebuilt.error());
            }
        }
        provisionalGlyphsRetry = helperWait.retryAfter();
        if (input.scrollbar != lastScrollbar) {
            lastScrollbar = input.scrollbar;
            // Stays set until frame drawing reports and clears it, so a move seen by an update
            // that no draw followed is not lost.
            scrollbarChanged = true;
        }
        cells.uniforms.bg_color = clearColor(state.background, config.background_opacity, config.background_blur);
        updateOverlayImage();
        // Globals are refreshed only when custom shaders are in use and the state changed.
        if (hasCustomShaders.load(std::memory_order_acquire) && state.dirty != RenderState::Dirty::None) {
            updateGlobals();
        }
    }

    // Cleared only after the cells, overlay and globals were derived from it.
    state.dirty = RenderState::Dirty::None;
    endFrame();
    return {};
}

void Renderer::updateOverlayImage() {
    const ImageKey key{0, kImageKindOverlay};
    // With no overlay, its earlier image is marked for unload, not removed on the spot.
    if (!overlay) {
        if (Image* image = images.lookup(key)) image->markForUnload();
        return;
    }
    // Cleared on each update, so the list holds at most the one placement added below.
    images.overlay_placements.clear();
    const raster::PixelSurface& surface = overlay->surface;
    const auto width = static_cast<std::uint32_t>(surface.width);
    const auto height = static_cast<std::uint32_t>(surface.height);
    const std::span<const std::uint8_t> pixels(surface.bytes(), surface.storageBytes());
    auto prepared = images.prepareImage(allocator, key, nextGraphicsGeneration(), pixels, width, height,
                                        ImagePixelFormat::rgba);
    // On failure the placements stay cleared, and the overlay is not drawn this frame.
    if (!prepared) {
        kRendererLog.warning("error updating overlay images err={}", prepared.error());
        return;
    }
    ImagePlacement placement;
    placement.image_id = key.id;
    placement.image_kind = key.kind;
    // Drawn at its own size: source and destination are both width × height.
    placement.width = width;
    placement.height = height;
    placement.source_width = width;
    placement.source_height = height;
    images.overlay_placements.push_back(placement);
}

void Renderer::updateGlobals() {
    for (std::size_t i = 0; i < state.palette.size(); ++i) globals.iPalette[i] = shaderColor(state.palette[i]);
    globals.iBackgroundColor = shaderColor(state.background);
    globals.iForegroundColor = shaderColor(state.foreground);
    // A colour the state or configuration lacks keeps its last value, or the initial globals'
    // value.
    if (state.cursorColor) globals.iCursorColor = shaderColor(*state.cursorColor);
    if (auto color = configuredColor(config.cursor_text)) globals.iCursorText = shaderColor(*color);
    if (auto color = configuredColor(config.selection_foreground)) {
        globals.iSelectionForegroundColor = shaderColor(*color);
    }
    if (auto color = configuredColor(config.selection_background)) {
        const GlobalsVec4 value = shaderColor(*color);
        // The selection background keeps three components; alpha is dropped.
        globals.iSelectionBackgroundColor = {value[0], value[1], value[2]};
    }
    globals.iCursorVisible = state.cursor.visible ? 1 : 0;
    // The previous style is saved before the current one is overwritten, so shaders can see a
    // change of cursor style between two refreshes.
    globals.iPreviousCursorStyle = globals.iCurrentCursorStyle;
    globals.iCurrentCursorStyle = shaderCursorStyle(state.cursor.shape);
}

}  // namespace vessa
