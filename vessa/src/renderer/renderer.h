#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <thread>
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
#include "renderer/pixel_bands.h"
#include "renderer/regex_links.h"
#include "renderer/render_state.h"
#include "renderer/renderer_derived_config.h"
#include "renderer/metal_device.h"
#include "renderer/shader_records.h"
#include "renderer/shaders.h"
#include "renderer/swap_chain.h"

namespace vessa {

class Screen;
class SurfaceMailbox;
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
        // The GPU side: absent makes a renderer that only updates frames (drawFrame then fails Defunct).
        std::optional<MetalApiOptions> metal;
        // Replaces the device's GL table before any GPU object exists (a test counts or fails calls).
        std::optional<GlApi> gl;
        // Where the health and scrollbar notices go; none: they are not sent.
        SurfaceMailbox* surfaceMailbox = nullptr;
        // Runs a task on the main thread (the thread that creates the renderer); none: tasks run where they
        // are posted.
        std::function<void(std::function<void()>)> dispatchToMain;
    };
    // Errors: those of the text shaper's set-up (its font features come from the configuration); with
    // `metal`: NoMetalDevice, MetalFailed, UnsupportedPlatform and those of the shader set.
    static std::expected<std::unique_ptr<Renderer>, Error> create(Options options);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The CPU half of a frame, on the renderer thread: copies the terminal under its mutex, then derives
    // links, search highlights, the overlay, the cursor, the cell lists, the image lists and the shader
    // globals. Errors (the mutex released first): OutOfMemory copying the preedit, and those of the
    // render state's update. Every other failure is logged and the frame goes on.
    std::expected<void, Error> updateFrame(RendererSharedState& shared, bool cursorBlinkVisible);

    // Draws what the last update prepared into one of three frame slots and hands the frame to the layer:
    // from a completion thread once the GPU is done, or before returning when `sync`. An unchanged frame
    // is skipped unless `sync`. Errors: Defunct (no GPU, or torn down), MetalFailed, OutOfMemory,
    // UploadFailed and those of re-making the shader set.
    std::expected<void, Error> drawFrame(bool sync);

    // For a surface that stopped being visible: lets go of the frames, the atlas copies and the pixels of
    // the frame shown (after the frames in flight are done); the next frame is drawn fresh, changed or not.
    void releaseFrames();

    // How the GPU finished a frame's commands.
    enum class CommandStatus : std::uint8_t { completed, error };
    struct FrameCompletion {
        Renderer* renderer = nullptr;
        const RenderTarget* target = nullptr;
        bool sync = false;
    };
    // The end of a frame on the GPU: shows it, reports a change of health, gives the slot back.
    void present(const FrameCompletion& completion, CommandStatus status);
    // Shows `frame` unless the layer's size changed since it was drawn; on the main thread.
    // Sizes over `maxTextureSize` compare as that size, as frames are drawn.
    static void presentSurface(IOSurfaceLayer& layer, std::shared_ptr<FrameSurface> frame,
                               std::uint32_t maxTextureSize);

    // When the animation timer should fire next; none while nothing animates.
    std::optional<AnimationDelay> nextAnimationDelay() const;

    // What a frame update may spend waiting on the SVG glyph helper; glyphs it could not ask for are shown
    // by their outlines until a later update draws them.
    static constexpr std::chrono::milliseconds kFrameHelperWait{100};
    // After the last update showed such outlines: how long until an update should ask for them again.
    std::optional<std::chrono::nanoseconds> provisionalGlyphsRetry;

    // Releases everything the renderer owns; safe to call twice.
    void deinit();

    // The next image animation deadline in milliseconds since the animation epoch, and that epoch.
    std::optional<std::uint64_t> nextAnimationDeadline() const;
    std::optional<std::uint64_t> animationEpoch() const;
    // Records both for the animation timer and the frame drawing (none: no image animates).
    void publishAnimation(std::optional<std::uint64_t> epoch, std::optional<std::uint64_t> deadline);

    // Read by other threads while a frame draws.
    std::atomic<bool> focused{true};
    std::atomic<bool> hasCustomShaders{false};
    // Written by the renderer thread's focus and visibility messages.
    std::atomic<bool> visible{true};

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

    // The GPU side (absent without one). Used under the draw mutex.
    std::unique_ptr<MetalApi> api;
    std::unique_ptr<SwapChain> swapChain;
    // The process's set for the attachment format when the renderer draws in the process's context without
    // custom shaders; else a set of its own. Released with the context current.
    std::shared_ptr<Shaders> shaders;
    // Set by configuration changes: the next frame makes the shader set again (and retries until it works).
    bool reinitializeShaders = false;
    std::atomic<bool> focusChanged{false};
    // Bumped when the attachment format changes: every slot's target is made again.
    std::uint64_t targetGeneration = 0;
    // The background image's instance and the generation of its last change.
    BgImageVertexIn bgImageVertex;
    std::uint64_t bgImageGeneration = 0;
    // 1 while the last finished frame failed on the GPU.
    std::atomic<std::uint32_t> health{0};
    // The custom-shader clock, uptime nanoseconds.
    std::optional<std::uint64_t> shaderFirstFrameNs;
    std::optional<std::uint64_t> shaderLastFrameNs;
    SurfaceMailbox* surfaceMailbox = nullptr;
    // What the last drawn frame sent to the GPU, in bytes.
    struct UploadedBytes {
        std::uint64_t uniforms = 0;  // the uniforms and the background image's instance
        std::uint64_t colors = 0;    // per-cell backgrounds
        std::uint64_t glyphs = 0;
        std::uint64_t atlases = 0;
        std::uint64_t images = 0;  // terminal images and the background image
    };
    UploadedBytes lastUpload;
    // Frames drawn (not skipped for want of a change), counted as each is encoded.
    std::atomic<std::uint64_t> framesDrawn{0};
    // How often the shaper's end of frame ran: once per update, whatever its exit.
    std::uint64_t frameEnds = 0;

private:
    Renderer() = default;
    std::expected<void, Error> createGpu(const Options& options);
    // The shader set with the configured custom shaders, in the renderer's context.
    std::expected<void, Error> makeShaders();
    std::expected<void, Error> drawLocked(bool sync);
    // Draws the frame into the slot, only the bands of `redraw` unless it is whole.
    std::expected<void, Error> encodeMainPass(FrameState& frame, const PixelBands& redraw);
    // `clip`: the band of pixel rows being drawn, none for the whole frame; the scissor is left on it.
    void encodeCellBackgrounds(RenderPassEncoder& pass, FrameState& frame, const PixelBands::Band* clip);
    // Copies the rows of pixels from one slot's target to another's of the same size.
    void copyRows(const RenderTarget& from, const RenderTarget& to, const PixelBands& rows);
    // The glyph lists that reach into `clip` (all without one), in runs of neighbouring lists, one draw each.
    void encodeCellText(RenderPassEncoder& pass, FrameState& frame, const PixelBands::Band* clip);
    void updateShaderClock(std::uint32_t width, std::uint32_t height);
    std::expected<void, Error> uploadFrame(FrameState& frame);
    // `changedRows`: the only rows of pixels that differ from the frame before; none for all.
    void commitFrame(FrameState& frame, bool sync, bool encodeFailed, std::optional<RenderTarget::Rows> changedRows);
    // Waits for the frame's fence and reads the frame back (the changed rows), with the context current;
    // false when the GPU failed it.
    bool finishFrame(GLsync fence, const RenderTarget& target, bool encodeFailed,
                     std::optional<RenderTarget::Rows> changedRows);
    void runCompletions();
    void stopCompletions();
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

    // Frames waiting for the GPU, finished in order by the completion thread, which makes the renderer's
    // context current for each (between the draws of every renderer that shares it).
    struct PendingFrame {
        GLsync fence = nullptr;
        const RenderTarget* target = nullptr;
        bool encodeFailed = false;
        std::optional<RenderTarget::Rows> changedRows;
    };
    std::thread completionThread_;
    std::mutex completionMutex_;
    std::condition_variable completionReady_;
    std::deque<PendingFrame> completions_;
    bool completionStop_ = false;
    std::thread::id mainThread_;
    std::function<void(std::function<void()>)> dispatchToMain_;
    // What changed since the last frame drawn; also sets listRows_.
    PixelBands frameChange(bool sameSize);
    // The rows of pixels list `index` covers: its glyphs and, for a row's list, the row's cells (the first
    // and last row with the padding beyond them).
    std::pair<std::int64_t, std::int64_t> listPixelRows(std::size_t index) const;
    void rememberShown();
    // Gives every glyph list its room in the glyph buffers (glyphOffsets_).
    void layOutGlyphs();
    std::expected<void, Error> uploadGlyphs(FrameState& frame);
    std::expected<void, Error> uploadBackgrounds(FrameState& frame);

    // What the last frame drawn showed: the lists' versions and the rows of pixels each list covered, and
    // the uniforms; invalid before the first frame and once the frames were released.
    struct Shown {
        bool valid = false;
        std::vector<std::uint64_t> versions;
        std::vector<std::pair<std::int64_t, std::int64_t>> rows;
        Uniforms uniforms;
    };
    Shown shown_;
    // The slot that drew the last frame, whose target holds all of it.
    std::optional<std::size_t> latestSlot_;
    // The rows of pixels each list covers in the frame being drawn.
    std::vector<std::pair<std::int64_t, std::int64_t>> listRows_;
    std::uint64_t shownTargetGeneration_ = 0;
    // Where each glyph list starts in the slots' glyph buffers, and the end of the last: a list has the
    // room up to the next one's start, its unused tail filled with glyphs of no size, so that a list that
    // changes without outgrowing its room leaves every other list where it was.
    std::vector<std::uint32_t> glyphOffsets_;
    // The glyph lists of one upload laid end to end.
    std::vector<CellTextVertexIn> glyphUpload_;
    // The grid size the screen uniforms were last computed for.
    std::array<std::uint16_t, 2> uniformGrid_{0, 0};
};

}  // namespace vessa
