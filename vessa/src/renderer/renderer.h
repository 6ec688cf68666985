#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <vector>

#include "font/shaper/shaper.h"
#include "io/shared_terminal_state.h"
#include "os/errors.h"
#include "renderer/animation_delay.h"
#include "renderer/background_image.h"
#include "renderer/cell_rebuild.h"
#include "renderer/custom_shaders.h"
#include "renderer/display_link.h"
#include "renderer/frame_update.h"
#include "renderer/images.h"
#include "renderer/overlay.h"
#include "renderer/regex_links.h"
#include "renderer/render_state.h"
#include "renderer/renderer_derived_config.h"
#include "renderer/shader_records.h"

namespace vessa {

class Screen;
namespace font {
class SharedGrid;
}

// What a surface shares with its renderer: the terminal behind its mutex (with the renderer's waiter and
// unlock counters), and what the embedder and the inspector change under that mutex.
struct RendererSharedState : SharedTerminalState {
    // The inspector's overlay features, one byte each; none while no inspector is attached.
    std::optional<std::vector<std::uint8_t>> inspectorFeatures;
    std::optional<std::vector<FrameInput::PreeditCodepoint>> preedit;
    // The mouse cell (viewport) and the held modifiers (1 shift, 2 ctrl, 4 alt, 8 super), when known.
    std::optional<FrameInput::Mouse> mouse;
};

// One surface's renderer: its copy of the terminal and everything a frame is derived into. Lives at one
// address (the cell rebuild points into it); made by create, freed by deinit or its destructor.
class Renderer {
public:
    // Update counts after which the render state starts afresh, so that its lists do not keep the
    // capacity of the largest screen they ever held.
    static constexpr std::uint64_t kStateRecreateUpdates = 100'000;

    struct Options {
        std::pmr::memory_resource* allocator = std::pmr::get_default_resource();
        raster::Allocator* rasterAllocator = nullptr;  // null: the heap
        font::SharedGrid* grid = nullptr;
        RendererDerivedConfig config;
        RendererSize size;
    };
    // Errors: those of the text shaper's set-up (its font features come from the configuration).
    static std::expected<std::unique_ptr<Renderer>, Error> create(Options options);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The CPU half of a frame, on the renderer thread: copies the terminal under its mutex, then derives
    // links, search highlights, the overlay, the cursor, the cell lists, the image lists and the shader
    // globals. Errors (the mutex released first): OutOfMemory copying the preedit, and those of the
    // render state's update. Every other failure is logged and the frame goes on.
    std::expected<void, Error> updateFrame(RendererSharedState& shared, bool cursorBlinkVisible);

    // Releases everything the renderer owns; safe to call twice.
    void deinit();

    // The next image animation deadline in milliseconds since the animation epoch, and that epoch.
    std::optional<std::uint64_t> nextAnimationDeadline() const;
    std::optional<std::uint64_t> animationEpoch() const;
    // Records both for the animation timer and the frame drawing (none: no image animates).
    void publishAnimation(std::optional<std::uint64_t> epoch, std::optional<std::uint64_t> deadline);
    // When the animation timer should fire next, for custom shaders and image animations, at `now` on the
    // uptime clock; nothing when nothing animates.
    std::optional<AnimationDelay> nextAnimationDelay(std::uint64_t now = uptimeNanoseconds()) const;

    // Read by other threads while a frame draws.
    std::atomic<bool> focused{true};
    std::atomic<bool> hasCustomShaders{false};
    // Written by the renderer thread's focus and visibility messages.
    std::atomic<bool> visible{true};
    // Set by a change of focus; the frame drawing restarts the custom-shader clock from it and clears it.
    std::atomic<bool> focusChanged{false};

    // Paces drawing while the surface is visible and focused; absent without window-vsync or when none
    // could be made. Made by `makeDisplayLink` (when set; tests) or at the rates of `refreshRates`.
    std::unique_ptr<DisplayLink> displayLink;
    DisplayLinkFactory makeDisplayLink;
    const DisplayRefreshRates* refreshRates = nullptr;

    // Guards the cell lists, the image state, the uniforms and the globals against frame drawing.
    std::mutex drawMutex;

    Globals globals = Globals::initial();
    std::optional<Overlay> overlay;
    Scrollbar lastScrollbar;
    std::uint64_t updateCount = 0;
    RenderState state;
    SearchResults search;
    CellRebuild cells;
    RendererSize size;
    std::pmr::memory_resource* allocator = nullptr;
    raster::Allocator* rasterAllocator = nullptr;
    RendererDerivedConfig config;
    std::optional<font::Shaper> shaper;
    ImageState images;
    BackgroundImage backgroundImage;
    // Set when the scrollbar moved; the frame drawing reports it and clears it.
    bool scrollbarChanged = false;
    // How often the shaper's end of frame ran: once per update, whatever its exit.
    std::uint64_t frameEnds = 0;

private:
    Renderer() = default;
    void scrollToBottomOnOutput(Screen& screen);
    void updateOverlayImage();
    void updateGlobals();
    void endFrame();

    // Where the active screen ended at the previous update.
    struct Bottom {
        const PageNode* node = nullptr;
        std::uint16_t lastRow = 0;
    };
    std::optional<Bottom> bottom_;
    // The link cells of the previous frame (hovered and pattern links).
    LinkCellSet lastLinks_;
    // Absent is kNone; other threads read both.
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::atomic<std::uint64_t> animationEpoch_{kNone};
    std::atomic<std::uint64_t> animationDeadline_{kNone};
    bool deinitDone_ = false;
};

}  // namespace vessa
