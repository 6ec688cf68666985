#include "renderer/renderer_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory_resource>
#include <thread>

#include "config/config.h"
#include "font/grid/shared_grid_set.h"
#include "os/regex.h"
#include "renderer/images.h"
#include "renderer/renderer.h"
#include "renderer/renderer_thread.h"
#include "renderer/renderer_test_support.h"
#include "renderer/renderer_thread_test_support.h"

namespace vessa {
namespace {

using gpu_test::CountingResource;

// The configurations that messages carry are counted in `memory_`.
class RendererMessageTest : public gpu_test::DefaultConfigTest {
  protected:
    RendererMessage changeConfig() {
        auto derived = RendererDerivedConfig::init(&memory_, config_);
        EXPECT_TRUE(derived.has_value());
        return RendererMessage{renderer_message::ChangeConfig{
            false, std::make_unique<RendererDerivedConfig>(std::move(*derived))}};
    }

    CountingResource memory_;
};

// A configuration that its sender does not send is freed by deinit, once, however often deinit runs;
// one that goes through the mailbox is owned by whoever pops it, and one that a closed mailbox refuses
// goes with the refused message.
TEST_F(RendererMessageTest, ConfigurationIsFreedExactlyOnceOnEveryPath) {
    {
        RendererMessage unsent = changeConfig();
        EXPECT_GT(memory_.outstanding, 0u);
        unsent.deinit();
        EXPECT_EQ(memory_.outstanding, 0u);
        unsent.deinit();
        EXPECT_EQ(unsent.kind(), RendererMessageKind::ChangeConfig);
    }
    {
        RendererMailbox mailbox;
        ASSERT_EQ(mailbox.push(changeConfig(), PushTimeout::forever()), 1u);
        std::optional<RendererMessage> popped = mailbox.pop();
        ASSERT_TRUE(popped.has_value());
        auto& change = std::get<renderer_message::ChangeConfig>(popped->payload);
        ASSERT_TRUE(change.config != nullptr);
        EXPECT_GT(memory_.outstanding, 0u);
        std::unique_ptr<RendererDerivedConfig> taken = std::move(change.config);
        popped.reset();
        EXPECT_GT(memory_.outstanding, 0u) << "the receiver's copy went with the message";
        taken.reset();
        EXPECT_EQ(memory_.outstanding, 0u);
    }
    {
        RendererMailbox mailbox;
        mailbox.close();
        EXPECT_EQ(mailbox.push(changeConfig(), PushTimeout::forever()), 0u);
        EXPECT_EQ(memory_.outstanding, 0u);
    }
    {
        // A mailbox that goes away with messages in it frees them.
        RendererMailbox mailbox;
        ASSERT_EQ(mailbox.push(changeConfig(), PushTimeout::instant()), 1u);
    }
    EXPECT_EQ(memory_.outstanding, 0u);
}

// The cursor-blink reset of the output path never waits for the renderer; a new size waits for room
// and is never lost.
TEST_F(RendererMessageTest, MailboxSinkDropsBlinkResetsButWaitsWithSizes) {
    RendererMailbox mailbox;
    RendererMailboxSink sink(mailbox);
    for (std::uint32_t i = 0; i < RendererMailbox::kCapacity; ++i) ASSERT_TRUE(sink.resetCursorBlink());
    EXPECT_FALSE(sink.resetCursorBlink());
    EXPECT_EQ(mailbox.length(), RendererMailbox::kCapacity);

    const SurfaceSize size{800, 600, 10, 20, 1, 2, 3, 4};
    auto resized = std::async(std::launch::async, [&] { sink.resize(size); });
    EXPECT_EQ(resized.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    ASSERT_TRUE(mailbox.pop().has_value());
    resized.get();

    std::optional<RendererMessage> last;
    while (auto message = mailbox.pop()) last = std::move(message);
    ASSERT_TRUE(last.has_value());
    ASSERT_EQ(last->kind(), RendererMessageKind::Resize);
    EXPECT_EQ(std::get<renderer_message::Resize>(last->payload).size, size);
}

// A renderer without a GPU and its thread record, for the handlers that draw nothing.
struct MessageTarget {
    MessageTarget() {
        auto made = Renderer::create({});
        EXPECT_TRUE(made.has_value());
        renderer = std::move(*made);
        auto created = RendererThread::init(*renderer, shared, true, std::ref(clock));
        EXPECT_TRUE(created.has_value());
        thread = std::move(*created);
    }
    std::expected<void, Error> handle(RendererMessage message) { return thread->handleMessage(message); }

    std::unique_ptr<Renderer> renderer;
    RendererSharedState shared;
    renderer_thread_test::SettableClock clock;
    std::unique_ptr<RendererThread> thread;
};

// Padding wider or taller than the drawn size leaves no room for the grid: the leftover is zero, never
// negative. The drawn size is the renderer's own, not the message's.
TEST(RendererMessageHandling, ResizeKeepsThePaddingAndTheDrawnSize) {
    MessageTarget t;
    Renderer& r = *t.renderer;
    r.size = RendererSize{100, 60, 10, 20, 0, 0, 0, 0};
    r.cells.uniforms.grid_size = {10, 3};
    ASSERT_TRUE(t.handle({renderer_message::Resize{SurfaceSize{999, 999, 1, 1, 10, 80, 70, 50}}}).has_value());
    EXPECT_EQ(r.size.padding_top, 10u);
    EXPECT_EQ(r.size.padding_bottom, 80u);
    EXPECT_EQ(r.size.padding_right, 70u);
    EXPECT_EQ(r.size.padding_left, 50u);
    EXPECT_EQ(r.size.screen_width, 100u);
    const Uniforms& u = r.cells.uniforms;
    EXPECT_EQ(u.screen_size, (std::array<float, 2>{100.0f, 60.0f}));
    EXPECT_EQ(u.grid_padding, (std::array<float, 4>{10.0f, 70.0f, 80.0f, 50.0f}));
}

// A font-grid change under the draw mutex: both atlases go to all three frames again, the shaping cache
// is emptied, the cell size follows the new grid, everything is rebuilt; then the surface's reference to
// the old grid is dropped.
TEST(RendererMessageHandling, FontGridChangeStartsAtlasesAndCacheAfresh) {
    font::testing_support::TestGrid grid;
    renderer_thread_test::ThreadHarness h(grid);
    h.startUp();
    Renderer& r = h.renderer();
    font::SharedGridSet& set = grid.set();
    auto old = set.acquire(font::GridFontConfig{}, font::DesiredSize{12.0f, 96, 96});
    ASSERT_TRUE(old.has_value());
    ASSERT_EQ(old->grid, grid.get());
    auto bigger = set.acquire(font::GridFontConfig{}, font::DesiredSize{24.0f, 96, 96});
    ASSERT_TRUE(bigger.has_value());
    const std::uint32_t oldReferences = set.references(*old->key);

    ASSERT_TRUE(r.swapChain->atlases.has_value());
    r.swapChain->atlases->grayscale_modified = 7;
    r.swapChain->atlases->color_modified = 7;
    const font::ShapedCell cell{};
    r.cells.shapingCache.put(42, std::span(&cell, 1));
    RendererMessage change{renderer_message::FontGrid{bigger->grid, &set, old->key}};
    ASSERT_TRUE(h.thread->handleMessage(change).has_value());

    EXPECT_EQ(r.swapChain->atlases->grayscale_modified, 0u);
    EXPECT_EQ(r.swapChain->atlases->color_modified, 0u);
    EXPECT_FALSE(r.cells.shapingCache.get(42).has_value());
    EXPECT_EQ(r.cells.builder.grid, bigger->grid);
    const font::CellMetrics& metrics = bigger->grid->metrics;
    EXPECT_EQ(r.size.cell_width, metrics.cell_width);
    EXPECT_EQ(r.size.cell_height, metrics.cell_height);
    EXPECT_EQ(r.cells.uniforms.cell_size,
              (std::array<float, 2>{static_cast<float>(metrics.cell_width), static_cast<float>(metrics.cell_height)}));
    EXPECT_EQ(r.state.dirty, RenderState::Dirty::Full);
    EXPECT_EQ(set.references(*old->key), oldReferences - 1);
    // The next frame draws with the new grid.
    h.output("x");
    EXPECT_TRUE(h.tickLink());
}

RendererDerivedConfig configWith(bool image, std::size_t shaders, std::uint8_t alphaBlending, float imageOpacity) {
    RendererDerivedConfig config;
    config.arena = std::make_unique<RendererDerivedConfig::Arena>(std::pmr::get_default_resource());
    if (image) {
        config.arena->background_image = RendererDerivedConfig::Path{
            std::pmr::string(VESSA_RENDERER_TEST_DATA "/two_pixels.png", &config.arena->memory), false};
    }
    for (std::size_t i = 0; i < shaders; ++i) {
        config.arena->custom_shaders.push_back(
            RendererDerivedConfig::Path{std::pmr::string("shader.glsl", &config.arena->memory), false});
    }
    config.alpha_blending = alphaBlending;
    config.background_image_opacity = imageOpacity;
    return config;
}

// What a configuration change redoes, by what the old and the new configuration hold.
TEST(RendererMessageHandling, ConfigurationChangeRedoesWhatItMust) {
    enum class Image { untouched, reloaded, unloaded };
    struct Case {
        const char* name;
        bool oldImage, newImage;
        std::size_t oldShaders, newShaders;
        std::uint8_t oldAlpha, newAlpha;
        float oldOpacity, newOpacity;
        Image image;
        bool reinitialize;
        std::uint64_t targetGenerations;
        std::uint64_t vertexGenerations;
    };
    const Case cases[] = {
        {"nothing configured", false, false, 0, 0, 0, 0, 1.0f, 1.0f, Image::untouched, false, 0, 0},
        {"same image path again", true, true, 0, 0, 0, 0, 1.0f, 1.0f, Image::reloaded, false, 0, 0},
        {"image added", false, true, 0, 0, 0, 0, 1.0f, 1.0f, Image::reloaded, false, 0, 0},
        {"image removed", true, false, 0, 0, 0, 0, 1.0f, 1.0f, Image::unloaded, false, 0, 0},
        {"image opacity", true, true, 0, 0, 0, 0, 1.0f, 0.5f, Image::reloaded, false, 0, 1},
        {"same shaders", false, false, 1, 1, 0, 0, 1.0f, 1.0f, Image::untouched, true, 0, 0},
        {"shaders removed", false, false, 2, 0, 0, 0, 1.0f, 1.0f, Image::untouched, true, 0, 0},
        {"alpha blending", false, false, 0, 0, 0, 1, 1.0f, 1.0f, Image::untouched, true, 1, 0},
        {"same alpha blending", false, false, 0, 0, 2, 2, 1.0f, 1.0f, Image::untouched, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageTarget t;
        Renderer& r = *t.renderer;
        r.config = configWith(c.oldImage, c.oldShaders, c.oldAlpha, c.oldOpacity);
        // A one-pixel image stands for whatever the renderer showed before.
        const std::uint8_t pixel[4] = {1, 2, 3, 4};
        auto sentinel = PendingPixels::copyOf(std::pmr::get_default_resource(), pixel, 1, 1, ImagePixelFormat::rgba);
        ASSERT_TRUE(sentinel.has_value());
        r.backgroundImage.image = vessa::Image::makePending(std::move(*sentinel));
        const std::uint64_t targetGeneration = r.targetGeneration;
        const std::uint64_t vertexGeneration = r.bgImageGeneration;

        auto next = std::make_unique<RendererDerivedConfig>(configWith(c.newImage, c.newShaders, c.newAlpha, c.newOpacity));
        ASSERT_TRUE(t.handle({renderer_message::ChangeConfig{true, std::move(next)}}).has_value());

        ASSERT_TRUE(r.backgroundImage.image.has_value());
        switch (c.image) {
            case Image::untouched:
                EXPECT_EQ(r.backgroundImage.image->pending().width, 1u);
                break;
            case Image::reloaded:
                EXPECT_EQ(r.backgroundImage.image->state(), vessa::Image::State::pending);
                EXPECT_EQ(r.backgroundImage.image->pending().width, 2u);
                break;
            case Image::unloaded:
                EXPECT_EQ(r.backgroundImage.image->state(), vessa::Image::State::unload_pending);
                break;
        }
        EXPECT_EQ(r.reinitializeShaders, c.reinitialize);
        EXPECT_EQ(r.targetGeneration - targetGeneration, c.targetGenerations);
        EXPECT_EQ(r.bgImageGeneration - vertexGeneration, c.vertexGenerations);
        if (c.vertexGenerations != 0) EXPECT_EQ(r.bgImageVertex.opacity, c.newOpacity);
        EXPECT_EQ(r.cells.uniforms.use_linear_blending, c.newAlpha != 0);
        EXPECT_EQ(r.cells.uniforms.use_linear_correction, c.newAlpha == 2);
        EXPECT_EQ(r.state.dirty, RenderState::Dirty::Full);
        EXPECT_EQ(r.config.alpha_blending, c.newAlpha);
    }
}

// The renderer owns a configuration from the moment it pops it: the one it replaces is freed then, and
// its own goes with the renderer.
TEST_F(RendererMessageTest, ReplacedConfigurationIsFreedOnce) {
    CountingResource second;
    {
        MessageTarget t;
        ASSERT_TRUE(t.handle(changeConfig()).has_value());
        EXPECT_GT(memory_.outstanding, 0u);
        auto derived = RendererDerivedConfig::init(&second, config_);
        ASSERT_TRUE(derived.has_value());
        ASSERT_TRUE(t.handle({renderer_message::ChangeConfig{
                                  true, std::make_unique<RendererDerivedConfig>(std::move(*derived))}})
                        .has_value());
        EXPECT_EQ(memory_.outstanding, 0u);
        EXPECT_GT(second.outstanding, 0u);
    }
    EXPECT_EQ(second.outstanding, 0u);
}

// Each search message replaces what the renderer held; a selection message without a match clears it.
TEST(RendererMessageHandling, SearchMessagesReplaceTheirResults) {
    MessageTarget t;
    SearchResults& search = t.renderer->search;
    const MatchHighlight match{{{nullptr, 1, 0, 1}}, 2, 5};
    ASSERT_TRUE(t.handle({renderer_message::SearchViewportMatches{{match, match}}}).has_value());
    ASSERT_TRUE(search.viewport.has_value());
    EXPECT_EQ(search.viewport->size(), 2u);
    EXPECT_TRUE(search.changed);
    search.changed = false;
    ASSERT_TRUE(t.handle({renderer_message::SearchViewportMatches{{match}}}).has_value());
    EXPECT_EQ(search.viewport->size(), 1u);
    EXPECT_TRUE(search.changed);

    ASSERT_TRUE(t.handle({renderer_message::SearchSelectedMatch{match}}).has_value());
    EXPECT_EQ(search.selected, match);
    search.changed = false;
    ASSERT_TRUE(t.handle({renderer_message::SearchSelectedMatch{std::nullopt}}).has_value());
    EXPECT_FALSE(search.selected.has_value());
    EXPECT_TRUE(search.changed);

    ASSERT_TRUE(t.handle({renderer_message::Inspector{true}}).has_value());
    EXPECT_TRUE(t.thread->flags.inspector);
}

// A display id makes the link when allowed (the wake-up is passed) and points it at that display.
TEST(RendererMessageHandling, DisplayIdMakesAndPointsTheLink) {
    MessageTarget t;
    t.renderer->makeDisplayLink = [] { return DisplayLink::create(nullptr, DisplayLink::Ticks::Manual); };
    ASSERT_TRUE(t.handle({renderer_message::DisplayId{7}}).has_value());
    ASSERT_NE(t.renderer->displayLink, nullptr);
    EXPECT_EQ(t.renderer->displayLink->currentDisplay(), 7u);
    EXPECT_TRUE(t.renderer->displayLink->isRunning());
}

}  // namespace
}  // namespace vessa
