// Frame drawing and presentation: the GPU half of a frame, the completion thread that waits for the GPU,
// and what reaches the layer.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <shared_mutex>

#include "color/color_space.h"
#include "font/grid/shared_grid.h"
#include "io/surface_mailbox.h"
#include "os/log.h"
#include "renderer/gpu_texture.h"
#include "renderer/images.h"
#include "renderer/render_pass.h"
#include "renderer/renderer.h"

namespace vessa {

namespace {

constexpr LogScope kRendererDrawLog{"metal"};

// How long one wait on a fence lasts before it is looked at again.
constexpr GLuint64 kFenceWaitNs = 1'000'000'000;

// A row's glyph list gets room in whole steps of this many glyphs: typing into a row seldom moves the
// lists after it in the glyph buffers.
constexpr std::uint32_t kGlyphRoomStep = 16;

// A partial frame is drawn in at most this many passes, one per band of changed rows.
constexpr std::size_t kMaxRedrawBands = 6;

// The uniforms without the cursor's: what, when it changes, changes every pixel.
bool sameUniformsBesideCursor(Uniforms a, Uniforms b) {
    for (Uniforms* u : {&a, &b}) {
        u->cursor_pos = {};
        u->cursor_color = {};
        u->cursor_wide = false;
    }
    // Up to the last member: the tail after it is padding.
    return std::memcmp(&a, &b, offsetof(Uniforms, use_linear_correction) + 1) == 0;
}

// Whole pixels of a layer side, capped; nothing for sizes below one pixel (or not numbers).
std::uint32_t pixelExtent(double points, float scale, std::uint32_t cap) {
    const double pixels = points * static_cast<double>(scale);
    if (!(pixels >= 1.0)) return 0;
    if (pixels >= static_cast<double>(cap)) return cap;
    return static_cast<std::uint32_t>(std::floor(pixels));
}

float seconds(std::uint64_t nanoseconds) {
    return static_cast<float>(static_cast<double>(nanoseconds) / 1e9);
}

// The background colour as the full-screen background pass would write it: premultiplied, linear with
// linear blending (the framebuffer encodes it again on store, as it does a clear).
std::array<double, 4> plainBackgroundClearColor(const Uniforms& uniforms) {
    std::array<float, 4> c{};
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<float>(uniforms.bg_color[i]) / 255.0f;
    if (uniforms.use_linear_blending) {
        for (std::size_t i = 0; i < 3; ++i) c[i] = srgbToLinear(c[i]);
    }
    return {c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3]};
}

AtlasPixels atlasPixels(const font::FontAtlas& atlas) {
    return AtlasPixels{atlas.data(), atlas.size(),
                       atlas.format() == font::FontAtlas::Format::bgra ? AtlasFormat::bgra : AtlasFormat::grayscale};
}

// Every exit after a slot was taken and before its frame went to the GPU gives the slot back, once.
class SlotGuard {
public:
    explicit SlotGuard(SwapChain& chain) : chain_(chain) {}
    ~SlotGuard() {
        if (held_) chain_.frame_sema.release();
    }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
    // The frame was committed: its completion gives the slot back.
    void handOver() { held_ = false; }

private:
    SwapChain& chain_;
    bool held_ = true;
};

}  // namespace

std::expected<void, Error> Renderer::createGpu(const Options& options) {
    mainThread_ = std::this_thread::get_id();
    dispatchToMain_ = options.dispatchToMain;
    auto device = selectMetalDevice();
    if (!device) return std::unexpected(device.error());
    auto made = MetalApi::init(*device, *options.metal);
    if (!made) return std::unexpected(made.error());
    api = std::move(*made);
    if (options.gl) api->gl = *options.gl;

    completionThread_ = std::thread([this] { runCompletions(); });

    GlContext::Current current(api->context);
    if (!current.ok()) return std::unexpected(Error::MetalFailed);
    const bool configuredShaders = config.arena && !config.arena->custom_shaders.empty();
    auto chain = SwapChain::init(*api, configuredShaders);
    if (!chain) return std::unexpected(chain.error());
    swapChain = std::move(*chain);

    if (auto made = makeShaders(); !made) return made;

    backgroundImage.load(allocator, config.arena ? config.arena->background_image : std::nullopt);
    bgImageVertex.opacity = config.background_image_opacity;
    bgImageVertex.info = static_cast<std::uint8_t>(config.background_image_position |
                                                   (config.background_image_fit << 4) |
                                                   (config.background_image_repeat ? BG_IMAGE_REPEAT : 0));
    // Frames start at generation 0, so the first one uploads the instance.
    bgImageGeneration = 1;
    return {};
}

std::expected<void, Error> Renderer::makeShaders() {
    bool custom = false;
    const std::span<const RendererDerivedConfig::Path> paths =
        config.arena ? std::span<const RendererDerivedConfig::Path>(config.arena->custom_shaders)
                     : std::span<const RendererDerivedConfig::Path>();
    if (paths.empty() && !api->context.owned()) {
        auto set = sharedShaders(api->gl, api->pixelFormat());
        if (!set) return std::unexpected(set.error());
        shaders = std::move(*set);
    } else {
        auto set = initShaders(*api, paths, custom);
        if (!set) return std::unexpected(set.error());
        shaders = std::make_shared<Shaders>(std::move(*set));
    }
    hasCustomShaders.store(custom, std::memory_order_release);
    return {};
}

std::optional<AnimationDelay> Renderer::nextAnimationDelay() const {
    return vessa::nextAnimationDelay(
        AnimationTiming{
            .hasCustomShaders = hasCustomShaders.load(std::memory_order_acquire),
            .customShaderAnimation = config.custom_shader_animation,
            .focused = focused.load(std::memory_order_acquire),
            .epochNanoseconds = animationEpoch(),
            .imageDeadline = nextAnimationDeadline(),
        },
        uptimeNanoseconds());
}

std::expected<void, Error> Renderer::drawFrame(bool sync) {
    std::lock_guard draw(drawMutex);
    auto result = drawLocked(sync);
    if (scrollbarChanged && surfaceMailbox != nullptr) {
        const surface_message::Scrollbar message{lastScrollbar.total, lastScrollbar.offset, lastScrollbar.visible};
        // Never waits: a full mailbox gets the scrollbar with a later frame.
        if (surfaceMailbox->push(message, PushTimeout::instant()) != 0) scrollbarChanged = false;
    }
    return result;
}

std::expected<void, Error> Renderer::drawLocked(bool sync) {
    if (!api || !swapChain) return std::unexpected(Error::Defunct);

    const IOSurfaceLayer::Bounds bounds = api->layer->bounds();
    const float scale = api->layer->contentsScale();
    const std::uint32_t width = pixelExtent(bounds.width, scale, api->max_texture_size);
    const std::uint32_t height = pixelExtent(bounds.height, scale, api->max_texture_size);
    if (width == 0 || height == 0) return {};

    const bool sameSize = width == size.screen_width && height == size.screen_height;
    if (sameSize && !cells.cellsChanged && !sync && !nextAnimationDelay()) return {};
    cells.cellsChanged = false;
    // A frame that would show what the last one showed (output that changed nothing visible) is not drawn.
    const PixelBands change = frameChange(sameSize);
    if (change.empty() && !sync && !nextAnimationDelay()) return {};

    SwapChain& chain = *swapChain;
    if (chain.defunct) return std::unexpected(Error::Defunct);
    // The slot first: its completion may need the context, which another renderer may hold meanwhile.
    chain.frame_sema.acquire();
    SlotGuard slot(chain);
    GlContext::Current current(api->context);
    if (!current.ok()) return std::unexpected(Error::MetalFailed);
    chain.frame_index = (chain.frame_index + 1) % SwapChain::kFrameCount;
    FrameState& frame = *chain.frames[chain.frame_index];

    if (reinitializeShaders) {
        // A failure keeps the flag: no frame draws with the released set, and the next one tries again.
        shaders.reset();
        if (auto made = makeShaders(); !made) return made;
        reinitializeShaders = false;
    }
    if (!shaders) return std::unexpected(Error::Defunct);

    const bool custom = hasCustomShaders.load(std::memory_order_acquire);
    if (custom && !frame.custom_shader_state) {
        auto state = CustomShaderState::init(*api);
        if (!state) return std::unexpected(state.error());
        if (auto resized = state->resize(*api, width, height); !resized) {
            state->deinit();
            return std::unexpected(resized.error());
        }
        frame.custom_shader_state.emplace(std::move(*state));
    } else if (!custom && frame.custom_shader_state) {
        frame.custom_shader_state->deinit();
        frame.custom_shader_state.reset();
    }

    const CellLists& lists = cells.builder.lists;
    const std::array<std::uint16_t, 2> grid{lists.cols, lists.rows};
    // The grid size counts too: the right and bottom padding take what whole cells leave over.
    if (!sameSize || grid != uniformGrid_) {
        size.screen_width = width;
        size.screen_height = height;
        uniformGrid_ = grid;
        updateScreenUniforms(cells.uniforms, size, lists.cols, lists.rows);
    }

    if (frame.target.width() != width || frame.target.height() != height ||
        frame.target_generation != targetGeneration) {
        if (frame.custom_shader_state) {
            if (auto resized = frame.custom_shader_state->resize(*api, width, height); !resized) {
                return std::unexpected(resized.error());
            }
        }
        auto target = RenderTarget::init(*api, width, height, chain.surface);
        if (!target) return std::unexpected(target.error());
        frame.target.deinit();
        frame.target = std::move(*target);
        frame.target_generation = targetGeneration;
        frame.stale.setWhole();
    }

    lastUpload = UploadedBytes{};
    const auto pendingBytes = [](const Image& image) -> std::uint64_t {
        const bool uploads = image.state() == Image::State::pending || image.state() == Image::State::replace;
        return uploads ? std::uint64_t{image.pending().width} * image.pending().height * 4 : 0;
    };
    for (const auto& [key, image] : images.images) lastUpload.images += pendingBytes(image);
    if (backgroundImage.image) lastUpload.images += pendingBytes(*backgroundImage.image);
    syncImageTextures(images, allocator, *api);
    if (auto synced = backgroundImage.sync(allocator, *api); !synced) return std::unexpected(synced.error());

    if (custom) updateShaderClock(width, height);

    layOutGlyphs();
    if (auto uploaded = uploadFrame(frame); !uploaded) return uploaded;

    if (font::SharedGrid* fontGrid = cells.builder.grid) {
        FontAtlasTextures& textures = *chain.atlases;
        const std::pair<font::FontAtlas*, std::pair<GpuTexture*, std::uint64_t*>> atlases[] = {
            {&fontGrid->atlas_grayscale, {&textures.grayscale, &textures.grayscale_modified}},
            {&fontGrid->atlas_color, {&textures.color, &textures.color_modified}},
        };
        for (const auto& [atlas, slotAtlas] : atlases) {
            if (*slotAtlas.second >= atlas->modified()) continue;
            std::shared_lock gridLock(fontGrid->lock);
            // No glyph can sample an atlas with nothing in it: the surface keeps its 1 x 1 placeholder, which
            // spares it a copy of an unused (often colour) atlas.
            if (atlas->empty()) continue;
            AtlasPixels pixels = atlasPixels(*atlas);
            // Only the glyphs added since the texture was last brought up to date.
            const font::AtlasRegion changed = atlas->changedSince(*slotAtlas.second);
            pixels.changed = std::array<std::uint32_t, 4>{changed.x, changed.y, changed.width, changed.height};
            *slotAtlas.second = atlas->modified();
            auto synced = syncAtlasTexture(*api, pixels, *slotAtlas.first);
            if (!synced) {
                gridLock.unlock();
                return std::unexpected(synced.error());
            }
            lastUpload.atlases += *synced;
        }
    }

    clearGlErrors(api->gl);
    // The slot's target still shows the frame it drew last. What the frames drawn since then changed is
    // copied from the latest frame's target, which on a software rasterizer costs far less than drawing it
    // again; only this frame's change is drawn.
    PixelBands redraw = change;
    if (!change.whole() && !frame.stale.empty()) {
        const FrameState* latest =
            latestSlot_ && *latestSlot_ != chain.frame_index ? &*chain.frames[*latestSlot_] : nullptr;
        if (latest != nullptr && latest->stale.empty() && latest->target.width() == width &&
            latest->target.height() == height) {
            copyRows(latest->target, frame.target, frame.stale);
        } else {
            redraw.add(frame.stale);
        }
    }
    if (auto encoded = encodeMainPass(frame, redraw); !encoded) return encoded;
    std::expected<void, Error> result;
    if (frame.custom_shader_state) {
        result = drawPostPasses(*api, *shaders, *frame.custom_shader_state, frame.target, globals);
        if (!result) kRendererDrawLog.warning("buffer contents ptr is null");
    }
    const bool encodeFailed = api->gl.GetError() != GL_NO_ERROR;
    // The main pass is encoded even when the post passes failed: it goes to the GPU and its completion
    // gives the slot back.
    slot.handOver();
    std::optional<RenderTarget::Rows> changedRows;
    if (!change.whole()) {
        const auto clampRow = [height](std::int64_t row) {
            return static_cast<std::uint32_t>(std::clamp<std::int64_t>(row, 0, height));
        };
        const PixelBands::Band span = change.span();
        changedRows = RenderTarget::Rows{clampRow(span.top), clampRow(span.bottom)};
    }
    commitFrame(frame, sync, encodeFailed, changedRows);
    rememberShown();
    for (std::optional<FrameState>& slot : chain.frames) {
        if (!slot) continue;
        if (&*slot == &frame) {
            slot->stale.clear();
        } else {
            slot->stale.add(change);
        }
    }
    latestSlot_ = chain.frame_index;
    framesDrawn.fetch_add(1, std::memory_order_relaxed);
    return result;
}

std::pair<std::int64_t, std::int64_t> Renderer::listPixelRows(std::size_t index) const {
    const CellLists& lists = cells.builder.lists;
    const double top = cells.uniforms.grid_padding[0];
    const double cellHeight = cells.uniforms.cell_size[1];
    // The span of everything the list draws: glyphs lie around their row.
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
    const auto add = [&span](std::int64_t first, std::int64_t last) {
        if (first >= last) return;
        span = span ? std::pair{std::min(span->first, first), std::max(span->second, last)} : std::pair{first, last};
    };
    // A pixel of margin on each side against rounding.
    for (const CellTextVertexIn& glyph : lists.text[index]) {
        const double glyphTop = top + cellHeight * (glyph.grid_pos[1] + 1) - glyph.bearings[1];
        add(static_cast<std::int64_t>(std::floor(glyphTop)) - 1,
            static_cast<std::int64_t>(std::ceil(glyphTop + glyph.glyph_size[1])) + 1);
    }
    if (index > 0 && index <= lists.rows) {
        const std::size_t y = index - 1;
        // The first and last rows' colours may reach into the padding.
        const std::int64_t rowTop = y == 0 ? 0 : static_cast<std::int64_t>(std::floor(top + cellHeight * y)) - 1;
        const std::int64_t rowBottom = y + 1 == lists.rows
                                           ? std::int64_t{size.screen_height}
                                           : static_cast<std::int64_t>(std::ceil(top + cellHeight * (y + 1))) + 1;
        add(rowTop, rowBottom);
    }
    return span.value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
}

PixelBands Renderer::frameChange(bool sameSize) {
    PixelBands change;
    const CellLists& lists = cells.builder.lists;
    listRows_.resize(lists.versions.size());
    // What the lists do not describe changes the whole frame: a new size or pixel format, images, the
    // overlay, a background image, custom shaders (they may move every pixel every frame), the uniforms.
    if (!shown_.valid || !sameSize || shown_.versions.size() != lists.versions.size() || reinitializeShaders ||
        hasCustomShaders.load(std::memory_order_acquire) || overlay || backgroundImage.image ||
        !images.images.empty() || shownTargetGeneration_ != targetGeneration ||
        !sameUniformsBesideCursor(shown_.uniforms, cells.uniforms)) {
        for (std::size_t i = 0; i < lists.versions.size(); ++i) listRows_[i] = listPixelRows(i);
        change.setWhole();
        return change;
    }
    // An unchanged list covers what it covered, under the same uniforms.
    for (std::size_t i = 0; i < lists.versions.size(); ++i) {
        listRows_[i] = lists.versions[i] == shown_.versions[i] ? shown_.rows[i] : listPixelRows(i);
    }
    const auto addList = [&](std::size_t index) {
        change.add(shown_.rows[index].first, shown_.rows[index].second);
        change.add(listRows_[index].first, listRows_[index].second);
    };
    for (std::size_t i = 0; i < lists.versions.size(); ++i) {
        if (lists.versions[i] != shown_.versions[i]) addList(i);
    }
    // The text under a block cursor takes the cursor's text colour: the rows it was and is on.
    const Uniforms& before = shown_.uniforms;
    const Uniforms& now = cells.uniforms;
    if (before.cursor_pos != now.cursor_pos || before.cursor_color != now.cursor_color ||
        before.cursor_wide != now.cursor_wide) {
        for (const Uniforms* u : {&before, &now}) {
            const std::size_t y = u->cursor_pos[1];
            if (y < lists.rows) addList(y + 1);
        }
    }
    return change;
}

void Renderer::rememberShown() {
    const CellLists& lists = cells.builder.lists;
    shown_.rows = listRows_;
    shown_.versions = lists.versions;
    shown_.uniforms = cells.uniforms;
    shown_.valid = true;
    shownTargetGeneration_ = targetGeneration;
}

void Renderer::releaseFrames() {
    {
        std::lock_guard draw(drawMutex);
        if (!api || !swapChain) return;
        swapChain->releaseFrames(*api);
        // The frame shown is gone: the next one is drawn, whole, even if nothing changed meanwhile.
        cells.cellsChanged = true;
        shown_.valid = false;
        latestSlot_.reset();
    }
    // The blocks let go are frame-sized (the driver's texture storage, the read-back copy). Once glibc has
    // freed one block it mapped on its own, it serves blocks of that size from its heaps and keeps them there
    // when they are freed: hand the free pages back now, once per hiding rather than per frame.
    ::malloc_trim(0);
}

void Renderer::updateShaderClock(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t now = uptimeNanoseconds();
    if (!shaderFirstFrameNs) shaderFirstFrameNs = now;
    globals.iTime = seconds(now - std::min(now, *shaderFirstFrameNs));
    globals.iTimeDelta = shaderLastFrameNs ? seconds(now - std::min(now, *shaderLastFrameNs)) : 0.0f;
    globals.iFrame += 1;
    const std::array<float, 3> resolution{static_cast<float>(width), static_cast<float>(height), 1.0f};
    globals.iResolution = resolution;
    globals.iChannelResolution[0] = {resolution[0], resolution[1], resolution[2], 0.0f};

    const CellLists& lists = cells.builder.lists;
    const CellTextVertexIn* cursor = nullptr;
    if (lists.rows > 0 && !lists.text.empty()) {
        if (!lists.text.front().empty()) {
            cursor = &lists.text.front().front();
        } else if (!lists.text.back().empty()) {
            cursor = &lists.text.back().front();
        }
    }
    if (cursor != nullptr) {
        const float x = static_cast<float>(size.padding_left) +
                        static_cast<float>(size.cell_width) * cursor->grid_pos[0] + cursor->bearings[0];
        const float y = static_cast<float>(size.padding_top) +
                        static_cast<float>(size.cell_height) * cursor->grid_pos[1] +
                        static_cast<float>(size.cell_height) - cursor->bearings[1] +
                        static_cast<float>(cursor->glyph_size[1]);
        const GlobalsVec4 rect{x, y, static_cast<float>(cursor->glyph_size[0]),
                               static_cast<float>(cursor->glyph_size[1])};
        const GlobalsVec4 color{cursor->color[0] / 255.0f, cursor->color[1] / 255.0f, cursor->color[2] / 255.0f,
                                cursor->color[3] / 255.0f};
        if (rect != globals.iCurrentCursor || color != globals.iCurrentCursorColor) {
            globals.iPreviousCursor = globals.iCurrentCursor;
            globals.iPreviousCursorColor = globals.iCurrentCursorColor;
            globals.iCurrentCursor = rect;
            globals.iCurrentCursorColor = color;
            globals.iTimeCursorChange = globals.iTime;
        }
    }

    const bool isFocused = focused.load(std::memory_order_acquire);
    globals.iFocus = isFocused ? 1 : 0;
    // While unfocused the flag waits for the focus to come back.
    if (isFocused && focusChanged.exchange(false, std::memory_order_acq_rel)) globals.iTimeFocus = globals.iTime;
    shaderLastFrameNs = now;
}

std::expected<void, Error> Renderer::uploadFrame(FrameState& frame) {
    const auto failed = [&frame] {
        // What the buffers hold is unknown now: the next frame of this slot sends everything.
        frame.uploaded_versions.clear();
        kRendererDrawLog.warning("buffer contents ptr is null");
        return std::unexpected(Error::MetalFailed);
    };
    if (!frame.uniforms.sync(&cells.uniforms, 1)) return failed();
    lastUpload.uniforms += sizeof(Uniforms);
    if (!uploadBackgrounds(frame) || !uploadGlyphs(frame)) return failed();
    frame.uploaded_versions = cells.builder.lists.versions;
    frame.uploaded_glyph_offsets = glyphOffsets_;
    if (frame.bg_image_generation != bgImageGeneration) {
        if (!frame.bg_image_buffer.sync(&bgImageVertex, 1)) return failed();
        frame.bg_image_generation = bgImageGeneration;
        lastUpload.uniforms += sizeof(BgImageVertexIn);
    }
    return {};
}

std::expected<void, Error> Renderer::uploadBackgrounds(FrameState& frame) {
    const CellLists& lists = cells.builder.lists;
    auto replaced = frame.cells_bg.reserve(lists.backgrounds.size());
    if (!replaced) return std::unexpected(replaced.error());
    const bool all = *replaced || frame.uploaded_versions.size() != lists.versions.size();
    // Only the rows whose list has a new version: runs of neighbouring rows go in one write.
    const auto stale = [&](std::size_t y) { return all || frame.uploaded_versions[y + 1] != lists.versions[y + 1]; };
    const std::size_t cols = lists.cols;
    for (std::size_t y = 0; y < lists.rows;) {
        if (!stale(y)) {
            ++y;
            continue;
        }
        const std::size_t first = y;
        while (y < lists.rows && stale(y)) ++y;
        const std::size_t count = (y - first) * cols;
        if (auto written = frame.cells_bg.write(first * cols, lists.backgrounds.data() + first * cols, count);
            !written) {
            return written;
        }
        lastUpload.colors += count * sizeof(CellLists::Color);
    }
    return {};
}

void Renderer::layOutGlyphs() {
    const CellLists& lists = cells.builder.lists;
    const std::size_t count = lists.text.size();
    const bool known = glyphOffsets_.size() == count + 1;
    std::vector<std::uint32_t> offsets(count + 1, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const auto size = static_cast<std::uint32_t>(lists.text[i].size());
        // The cursor lists hold one glyph at most; a row grows and shrinks as it is written.
        const std::uint32_t step = i == 0 || i + 1 == count ? 1 : kGlyphRoomStep;
        const std::uint32_t fitted = (std::max<std::uint32_t>(size, 1) + step - 1) / step * step;
        std::uint32_t room = fitted;
        if (known) {
            const std::uint32_t old = glyphOffsets_[i + 1] - glyphOffsets_[i];
            // The old room while the list fits it and leaves no more than a step more unused than needed.
            if (size <= old && old <= fitted + step) room = old;
        }
        offsets[i + 1] = offsets[i] + room;
    }
    glyphOffsets_ = std::move(offsets);
}

std::expected<void, Error> Renderer::uploadGlyphs(FrameState& frame) {
    const CellLists& lists = cells.builder.lists;
    const std::size_t count = lists.text.size();
    auto replaced = frame.cells_fg.reserve(glyphOffsets_.back());
    if (!replaced) return std::unexpected(replaced.error());
    const bool all = *replaced || frame.uploaded_versions.size() != count ||
                     frame.uploaded_glyph_offsets.size() != glyphOffsets_.size();
    // A list is sent again when it changed or its room moved or changed size.
    const auto stale = [&](std::size_t i) {
        return all || frame.uploaded_versions[i] != lists.versions[i] ||
               frame.uploaded_glyph_offsets[i] != glyphOffsets_[i] ||
               frame.uploaded_glyph_offsets[i + 1] != glyphOffsets_[i + 1];
    };
    for (std::size_t i = 0; i < count;) {
        if (!stale(i)) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        glyphUpload_.clear();
        for (; i < count && stale(i); ++i) {
            glyphUpload_.insert(glyphUpload_.end(), lists.text[i].begin(), lists.text[i].end());
            // The unused room holds glyphs of no size, which cover no pixel.
            glyphUpload_.resize(glyphOffsets_[i + 1] - glyphOffsets_[first], CellTextVertexIn{});
        }
        if (auto written = frame.cells_fg.write(glyphOffsets_[first], glyphUpload_.data(), glyphUpload_.size());
            !written) {
            return written;
        }
        lastUpload.glyphs += glyphUpload_.size() * sizeof(CellTextVertexIn);
    }
    return {};
}

std::expected<void, Error> Renderer::encodeMainPass(FrameState& frame, const PixelBands& redraw) {
    const GlApi& gl = api->gl;
    const Shaders& set = *shaders;
    CustomShaderState* post = frame.custom_shader_state ? &*frame.custom_shader_state : nullptr;
    // A plain background is the pass's clear colour: on a software rasterizer a full-screen pass of one
    // colour costs as much as all the cell text, a clear next to nothing.
    const std::array<double, 4> clear =
        backgroundImage.image ? std::array<double, 4>{0, 0, 0, 0} : plainBackgroundClearColor(cells.uniforms);
    const std::array<RenderPassAttachment, 1> attachments = {{
        post != nullptr ? RenderPassAttachment{&post->front, clear} : RenderPassAttachment{&frame.target, clear},
    }};
    const auto encodeBand = [&](const PixelBands::Band* clip) -> std::expected<void, Error> {
        // The clear and every draw stay inside the band.
        if (clip != nullptr) {
            gl.Enable(GL_SCISSOR_TEST);
            gl.Scissor(0, static_cast<GLint>(clip->top), static_cast<GLsizei>(size.screen_width),
                       static_cast<GLsizei>(clip->bottom - clip->top));
        }
        auto pass = beginRenderPass(gl, attachments);
        if (!pass) return std::unexpected(pass.error());

        if (backgroundImage.image && backgroundImage.image->state() == Image::State::ready) {
            const std::array<const GpuBuffer*, 1> buffers = {&frame.bg_image_buffer};
            const std::array<const GpuTexture*, 1> textures = {backgroundImage.image->texture()};
            encodeStep(*pass, {&set.bg_image, &frame.uniforms, buffers, textures, {}, PrimitiveType::triangle, 3, 1});
        }
        // Each image layer binds the frame's uniforms itself: no step before it need have bound them (the
        // background may be a clear, the cell backgrounds may have had no rows to draw).
        drawImages(images, *api, set.image, *pass, ImageLayer::below_background, &frame.uniforms);
        encodeCellBackgrounds(*pass, frame, clip);
        drawImages(images, *api, set.image, *pass, ImageLayer::below_text, &frame.uniforms);
        encodeCellText(*pass, frame, clip);
        drawImages(images, *api, set.image, *pass, ImageLayer::above_text, &frame.uniforms);
        if (overlay) drawImages(images, *api, set.image, *pass, ImageLayer::overlay, &frame.uniforms);
        pass->endEncoding();
        return {};
    };
    if (redraw.whole()) return encodeBand(nullptr);
    // On a software rasterizer the cost of a frame is the pixels it covers: only the changed bands, the
    // nearby ones joined so that a few passes do it.
    const auto cellHeight = static_cast<std::int64_t>(std::ceil(cells.uniforms.cell_size[1]));
    const PixelBands bands = redraw.coarsened(2 * cellHeight, kMaxRedrawBands);
    std::expected<void, Error> result;
    for (const PixelBands::Band& band : bands.bands()) {
        const PixelBands::Band clip{std::max<std::int64_t>(band.top, 0),
                                    std::min<std::int64_t>(band.bottom, size.screen_height)};
        if (clip.top >= clip.bottom) continue;
        result = encodeBand(&clip);
        if (!result) break;
    }
    gl.Disable(GL_SCISSOR_TEST);
    return result;
}

void Renderer::encodeCellBackgrounds(RenderPassEncoder& pass, FrameState& frame, const PixelBands::Band* clip) {
    // The step shades every pixel it covers to find that pixel's cell, and a cell whose background does
    // not show leaves its pixels alone; most rows of most screens have no other. So the step covers only
    // the bands of rows with a background that shows, each band reaching into the padding (where cell
    // colours may extend) at the grid's top and bottom, and a pixel of margin against rounding.
    const CellLists& lists = cells.builder.lists;
    const auto runs = lists.backgroundRowRuns();
    if (runs.empty()) return;
    const Uniforms& uniforms = cells.uniforms;
    const float top = uniforms.grid_padding[0];
    const float cellHeight = uniforms.cell_size[1];
    const auto width = static_cast<GLsizei>(size.screen_width);
    const auto height = static_cast<GLint>(size.screen_height);
    const GLint clipTop = clip != nullptr ? static_cast<GLint>(clip->top) : 0;
    const GLint clipBottom = clip != nullptr ? static_cast<GLint>(clip->bottom) : height;
    const GlApi& gl = pass.gl();
    const std::array<const GpuBuffer*, 2> cellColors = {nullptr, &frame.cells_bg};
    gl.Enable(GL_SCISSOR_TEST);
    for (const auto& [first, last] : runs) {
        GLint y0 = first == 0 ? 0 : std::max(0, static_cast<GLint>(std::floor(top + cellHeight * first)) - 1);
        GLint y1 = last + 1 == lists.rows
                       ? height
                       : std::min(height, static_cast<GLint>(std::ceil(top + cellHeight * (last + 1))) + 1);
        y0 = std::max(y0, clipTop);
        y1 = std::min(y1, clipBottom);
        if (y1 <= y0) continue;
        gl.Scissor(0, y0, width, y1 - y0);
        encodeStep(pass, {&shaders->cell_bg, &frame.uniforms, cellColors, {}, {}, PrimitiveType::triangle, 3, 1});
    }
    if (clip != nullptr) {
        gl.Scissor(0, clipTop, width, clipBottom - clipTop);
    } else {
        gl.Disable(GL_SCISSOR_TEST);
    }
}

void Renderer::copyRows(const RenderTarget& from, const RenderTarget& to, const PixelBands& rows) {
    const GlApi& gl = api->gl;
    const auto height = static_cast<std::int64_t>(to.height());
    const auto copy = [&](std::int64_t top, std::int64_t bottom) {
        top = std::clamp<std::int64_t>(top, 0, height);
        bottom = std::clamp<std::int64_t>(bottom, 0, height);
        if (top >= bottom) return;
        gl.CopyImageSubData(from.texture().texture(), GL_TEXTURE_2D, 0, 0, static_cast<GLint>(top), 0,
                            to.texture().texture(), GL_TEXTURE_2D, 0, 0, static_cast<GLint>(top), 0,
                            static_cast<GLsizei>(to.width()), static_cast<GLsizei>(bottom - top), 1);
    };
    if (rows.whole()) {
        copy(0, height);
        return;
    }
    for (const PixelBands::Band& band : rows.bands()) copy(band.top, band.bottom);
}

void Renderer::encodeCellText(RenderPassEncoder& pass, FrameState& frame, const PixelBands::Band* clip) {
    const std::array<const GpuBuffer*, 2> buffers = {&frame.cells_fg, &frame.cells_bg};
    const FontAtlasTextures& textures = *swapChain->atlases;
    const std::array<const GpuTexture*, 2> atlases = {&textures.grayscale, &textures.color};
    const auto drawGlyphs = [&](std::uint32_t first, std::uint32_t end, bool plain) {
        RenderStep step{plain ? &shaders->cell_text_plain : &shaders->cell_text, &frame.uniforms, buffers, atlases,
                        {}, PrimitiveType::triangle_strip, 4, end - first};
        step.first_instance = first;
        encodeStep(pass, step);
    };
    // The lists [first, end) in runs of glyphs one program draws, in order. Glyphs of no size (a list's
    // unused room) join whichever run they are in.
    const CellLists& lists = cells.builder.lists;
    const bool corrected = cells.uniforms.use_linear_correction;
    const auto draw = [&](std::size_t first, std::size_t end) {
        std::uint32_t runStart = glyphOffsets_[first];
        std::optional<bool> runPlain;
        for (std::size_t i = first; i < end; ++i) {
            const std::vector<CellTextVertexIn>& glyphs = lists.text[i];
            for (std::size_t j = 0; j < glyphs.size(); ++j) {
                const bool plain = !corrected && glyphs[j].atlas == ATLAS_GRAYSCALE;
                if (runPlain && *runPlain != plain) {
                    const auto at = glyphOffsets_[i] + static_cast<std::uint32_t>(j);
                    drawGlyphs(runStart, at, *runPlain);
                    runStart = at;
                }
                runPlain = plain;
            }
        }
        drawGlyphs(runStart, glyphOffsets_[end], runPlain.value_or(true));
    };
    if (glyphOffsets_.empty()) return;
    const std::size_t count = glyphOffsets_.size() - 1;
    if (clip == nullptr || listRows_.size() != count) {
        draw(0, count);
        return;
    }
    // Lists keep their drawing order: a run of neighbours is one draw.
    const auto reaches = [&](std::size_t i) {
        return listRows_[i].first < clip->bottom && clip->top < listRows_[i].second;
    };
    for (std::size_t i = 0; i < count;) {
        if (!reaches(i)) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        while (i < count && reaches(i)) ++i;
        draw(first, i);
    }
}

void Renderer::commitFrame(FrameState& frame, bool sync, bool encodeFailed,
                           std::optional<RenderTarget::Rows> changedRows) {
    const GlApi& gl = api->gl;
    GLsync fence = gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.Flush();
    if (sync) {
        const bool failed = !finishFrame(fence, frame.target, encodeFailed, changedRows);
        present(FrameCompletion{this, &frame.target, true}, failed ? CommandStatus::error : CommandStatus::completed);
        return;
    }
    {
        std::lock_guard lock(completionMutex_);
        completions_.push_back(PendingFrame{fence, &frame.target, encodeFailed, changedRows});
    }
    completionReady_.notify_one();
}

bool Renderer::finishFrame(GLsync fence, const RenderTarget& target, bool encodeFailed,
                           std::optional<RenderTarget::Rows> changedRows) {
    const GlApi& gl = api->gl;
    bool failed = encodeFailed || fence == nullptr;
    if (fence != nullptr) {
        GLenum waited = GL_TIMEOUT_EXPIRED;
        while (waited == GL_TIMEOUT_EXPIRED) waited = gl.ClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceWaitNs);
        if (waited == GL_WAIT_FAILED) failed = true;
        gl.DeleteSync(fence);
    }
    if (gl.GetGraphicsResetStatus() != GL_NO_ERROR) failed = true;
    // A host without a context of ours paints the frame from memory.
    // Only the rows that changed: the rest of the copy holds the frame before, which they share.
    if (!failed) const_cast<RenderTarget&>(target).readBack(!api->host_shares_context, changedRows);
    return !failed;
}

void Renderer::present(const FrameCompletion& completion, CommandStatus status) {
    if (status != CommandStatus::error) {
        std::shared_ptr<FrameSurface> frame = completion.target->surface();
        if (completion.sync) {
            api->layer->setContents(std::move(frame));
        } else if (std::this_thread::get_id() == mainThread_ || !dispatchToMain_) {
            presentSurface(*api->layer, std::move(frame), api->max_texture_size);
        } else {
            dispatchToMain_([layer = api->layer, frame = std::move(frame), cap = api->max_texture_size]() mutable {
                presentSurface(*layer, std::move(frame), cap);
            });
        }
    }
    // Never blocks: the thread that drains the mailbox may be waiting for this slot. A notice that is not
    // queued leaves the health as it was, so the next finished frame sends it again.
    const std::uint32_t unhealthy = status == CommandStatus::error ? 1 : 0;
    if (unhealthy != health.load()) {
        if (surfaceMailbox == nullptr ||
            surfaceMailbox->push(surface_message::RendererHealth{unhealthy}, PushTimeout::instant()) != 0) {
            health.store(unhealthy);
        }
    }
    swapChain->frame_sema.release();
}

void Renderer::presentSurface(IOSurfaceLayer& layer, std::shared_ptr<FrameSurface> frame,
                              std::uint32_t maxTextureSize) {
    if (!frame) return;
    const IOSurfaceLayer::Bounds bounds = layer.bounds();
    const float scale = layer.contentsScale();
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    {
        // The slots' next frame may be read back into it meanwhile.
        std::lock_guard lock(frame->lock);
        width = frame->width;
        height = frame->height;
    }
    // Compared with the capped size, the one frames are drawn at: an oversized layer still gets frames.
    if (width == pixelExtent(bounds.width, scale, maxTextureSize) &&
        height == pixelExtent(bounds.height, scale, maxTextureSize)) {
        layer.setContents(std::move(frame));
    }
}

void Renderer::runCompletions() {
    while (true) {
        PendingFrame pending;
        {
            std::unique_lock lock(completionMutex_);
            completionReady_.wait(lock, [this] { return completionStop_ || !completions_.empty(); });
            if (completions_.empty()) return;
            pending = completions_.front();
            completions_.pop_front();
        }
        bool finished = false;
        {
            // Held for one frame only, and let go before the frame reaches the host.
            GlContext::Current current(api->context);
            // Without the context the fence cannot be waited on: the frame counts as failed.
            if (current.ok()) {
                finished = finishFrame(pending.fence, *pending.target, pending.encodeFailed, pending.changedRows);
            }
        }
        present(FrameCompletion{this, pending.target, false}, finished ? CommandStatus::completed : CommandStatus::error);
    }
}

void Renderer::stopCompletions() {
    if (!completionThread_.joinable()) return;
    {
        std::lock_guard lock(completionMutex_);
        completionStop_ = true;
    }
    completionReady_.notify_one();
    completionThread_.join();
}

}  // namespace vessa
