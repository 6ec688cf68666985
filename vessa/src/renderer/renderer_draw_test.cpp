#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "font/grid/grid_test_support.h"
#include "io/surface_mailbox.h"
#include "os/log_capture.h"
#include "renderer/headless_renderer.h"
#include "renderer/program_cache.h"
#include "renderer/renderer_test_support.h"

namespace vessa {
namespace {

using gpu_test::GlProbe;
using gpu_test::logText;
using gpu_test::testDevice;

// Free frame slots, counted by taking every one that is free and giving them back.
int freeFrameSlots(SwapChain& chain) {
    int taken = 0;
    while (taken < 4 && chain.frame_sema.try_acquire()) ++taken;
    for (int i = 0; i < taken; ++i) chain.frame_sema.release();
    return taken;
}

// Waits until every frame handed to the GPU came back (a few seconds at most).
bool waitForFrames(SwapChain& chain) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (freeFrameSlots(chain) != static_cast<int>(SwapChain::kFrameCount)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Tasks posted to the main thread, run when the test says so.
class MainQueue {
public:
    std::function<void(std::function<void()>)> dispatcher() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            posted_.notify_all();
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, std::chrono::seconds(10), [&] { return tasks_.size() >= count; });
    }
    void runAll() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<std::function<void()>> tasks_;
};

// A headless renderer over a real grid, drawing through a probed GL table.
class RendererDrawTest : public ::testing::Test {
public:
    void make(HeadlessRendererOptions options = {}) {
        if (options.grid == nullptr) options.grid = grid.get();
        options.gl = probe.api();
        options.surfaceMailbox = &mailbox;
        auto made = HeadlessRenderer::create(std::move(options));
        ASSERT_TRUE(made.has_value()) << errorName(made.error());
        headless = std::move(*made);
    }
    Renderer& renderer() { return headless->renderer(); }
    SwapChain& chain() { return *renderer().swapChain; }
    void setLayerSize(double width, double height) { headless->layer().setBounds({width, height}); }

    std::vector<std::uint32_t> healthMessages() {
        std::vector<std::uint32_t> values;
        while (auto message = mailbox.pop()) {
            if (auto* health = std::get_if<surface_message::RendererHealth>(&*message)) values.push_back(health->unhealthy);
        }
        return values;
    }

    font::testing_support::TestGrid grid;
    GlProbe probe{testDevice().gl};
    SurfaceMailbox mailbox{SurfaceMailbox::Wakeup{}};
    std::unique_ptr<HeadlessRenderer> headless;
};

// Separate suites keep each test program run short.
class RendererDrawFailureTest : public RendererDrawTest {};
class RendererPresentTest : public RendererDrawTest {};
class RendererHealthTest : public RendererDrawTest {};
class RendererReuseTest : public RendererDrawTest {};

TEST_F(RendererDrawTest, LayerWithoutPixelsDrawsNothing) {
    make();
    struct Case {
        const char* name;
        double width;
        double height;
    };
    const Case cases[] = {
        {"no width", 0, 100},
        {"no height", 100, 0},
        {"under one pixel", 0.5, 100},
        {"negative", -10, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setLayerSize(c.width, c.height);
        ASSERT_TRUE(headless->update().has_value());
        EXPECT_TRUE(headless->draw(true).has_value());
        EXPECT_EQ(chain().frame_index, 0u);
        EXPECT_FALSE(headless->shown().has_value());
        EXPECT_EQ(freeFrameSlots(chain()), 3);
    }
}

TEST_F(RendererDrawTest, FirstFrameTakesSlotOneAndIdleFramesAreSkippedUnlessSync) {
    make();
    headless->feed("hello");
    ASSERT_TRUE(headless->frame().has_value());
    EXPECT_EQ(chain().frame_index, 1u);
    const auto shown = headless->shown();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->width, headless->width());
    EXPECT_EQ(shown->height, headless->height());

    struct Step {
        const char* name;
        std::string output;  // fed and updated before the draw when not empty
        bool sync;
        std::size_t slot;
    };
    const Step steps[] = {
        {"nothing changed, async: skipped", "", false, 1},
        {"nothing changed, sync: drawn", "", true, 2},
        {"a change, async: drawn", "!", false, 0},
        {"nothing changed again: skipped", "", false, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.output.empty()) {
            headless->feed(step.output);
            ASSERT_TRUE(headless->update().has_value());
        }
        EXPECT_TRUE(headless->draw(step.sync).has_value());
        EXPECT_EQ(chain().frame_index, step.slot);
        EXPECT_TRUE(waitForFrames(chain()));
    }
}

TEST_F(RendererDrawTest, OversizedLayerDrawsAtTheTextureLimitAndIsShown) {
    make();
    // Room for the glyph atlas, not for the layer's width.
    renderer().api->max_texture_size = 1024;
    for (bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "sync" : "async");
        headless->layer().setContents(nullptr);
        setLayerSize(1100, 64);
        headless->feed("x");
        ASSERT_TRUE(headless->update().has_value());
        ASSERT_TRUE(headless->draw(sync).has_value());
        ASSERT_TRUE(waitForFrames(chain()));
        const auto shown = headless->shown();
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->width, 1024u);
        EXPECT_EQ(shown->height, 64u);
        EXPECT_EQ(shown->bgra.size(), 1024u * 64u * 4u);
    }
}

TEST_F(RendererDrawFailureTest, EveryFailureGivesItsSlotBackOnceAndTheNextFrameDraws) {
    make();
    ASSERT_TRUE(headless->frame().has_value());
    struct Case {
        const char* name;
        std::function<void()> inject;
        std::string log;
    };
    double width = headless->width();
    const Case cases[] = {
        {"buffer contents unreachable", [&] { probe.failBufferMapping(true); }, "metal: buffer contents ptr is null\n"},
        {"render target for a new size",
         [&] {
             setLayerSize(width += 10, headless->height());
             probe.failTextureCreation(1);
         },
         ""},
        {"shader set made again",
         [&] {
             renderer().reinitializeShaders = true;
             ProgramCache::process().clear();
             probe.breakShaderSource(1);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.inject();
        LogCapture capture;
        const auto drawn = headless->draw(true);
        probe.failBufferMapping(false);
        ASSERT_FALSE(drawn.has_value());
        EXPECT_EQ(drawn.error(), Error::MetalFailed);
        EXPECT_EQ(freeFrameSlots(chain()), 3);
        if (!c.log.empty()) {
            EXPECT_EQ(logText(capture), c.log);
        }
        ASSERT_TRUE(headless->draw(true).has_value());
        EXPECT_EQ(freeFrameSlots(chain()), 3);
    }
    // The failed shader set was made again by the next frame, and the flag consumed.
    EXPECT_FALSE(renderer().reinitializeShaders);
    EXPECT_NE(renderer().shaders, nullptr);
}

TEST_F(RendererDrawFailureTest, TornDownSwapChainRefusesFrames) {
    make();
    ASSERT_TRUE(headless->frame().has_value());
    chain().deinit();
    const auto drawn = headless->draw(true);
    ASSERT_FALSE(drawn.has_value());
    EXPECT_EQ(drawn.error(), Error::Defunct);
}

TEST_F(RendererHealthTest, HealthFlipsOnceEachWay) {
    make();
    struct Frame {
        bool gpuFails;
        bool sync;
    };
    const Frame frames[] = {{false, true}, {true, true}, {true, false}, {false, false}, {false, true}};
    for (const Frame& frame : frames) {
        probe.failFenceWaits(frame.gpuFails);
        ASSERT_TRUE(headless->draw(frame.sync).has_value());
        ASSERT_TRUE(waitForFrames(chain()));
    }
    probe.failFenceWaits(false);
    EXPECT_EQ(healthMessages(), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(renderer().health.load(), 0u);
}

TEST_F(RendererHealthTest, HealthNoticeThatFindsTheMailboxFullIsSentWithTheNextFrame) {
    make();
    while (mailbox.push(surface_message::RingBell{}, PushTimeout::instant()) != 0) {
    }
    probe.failFenceWaits(true);
    ASSERT_TRUE(headless->draw(true).has_value());
    // Not queued: the stored health stays, nothing blocked.
    EXPECT_EQ(renderer().health.load(), 0u);
    EXPECT_TRUE(healthMessages().empty());
    ASSERT_TRUE(headless->draw(true).has_value());
    probe.failFenceWaits(false);
    EXPECT_EQ(renderer().health.load(), 1u);
    EXPECT_EQ(healthMessages(), (std::vector<std::uint32_t>{1}));
}

// A renderer made while another lives loads the programs the first one compiled (any compile would fail
// here) and draws the same frame of the same output; the first one draws on.
TEST_F(RendererReuseTest, SecondRendererLoadsTheFirstOnesProgramsAndDrawsTheSameFrame) {
    ProgramCache::process().clear();
    make();
    const std::string_view output = "\x1b[31mred\x1b[0m plain\r\n\x1b[44;97mon blue\x1b[0m \xe2\x94\x80\xe2\x94\x80";
    headless->feed(output);
    ASSERT_TRUE(headless->frame().has_value());
    const auto first = headless->shown();
    ASSERT_TRUE(first.has_value());

    HeadlessRendererOptions options;
    options.grid = grid.get();
    options.gl = probe.api();
    probe.breakShaderSource(1);
    auto second = HeadlessRenderer::create(std::move(options));
    probe.breakShaderSource(0);
    ASSERT_TRUE(second.has_value()) << errorName(second.error());
    (*second)->feed(output);
    ASSERT_TRUE((*second)->frame().has_value());
    const auto shown = (*second)->shown();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->width, first->width);
    EXPECT_EQ(shown->height, first->height);
    EXPECT_TRUE(shown->bgra == first->bgra);

    headless->feed("!");
    ASSERT_TRUE(headless->frame().has_value());
    const auto later = headless->shown();
    ASSERT_TRUE(later.has_value());
    EXPECT_FALSE(later->bgra == first->bgra);
}

TEST_F(RendererPresentTest, AsyncFrameForAnOldLayerSizeIsDropped) {
    MainQueue main;
    HeadlessRendererOptions options;
    options.dispatchToMain = main.dispatcher();
    make(std::move(options));
    headless->feed("a");
    ASSERT_TRUE(headless->update().has_value());
    ASSERT_TRUE(headless->draw(false).has_value());
    ASSERT_TRUE(main.waitFor(1));
    setLayerSize(headless->width() + 8, headless->height());
    main.runAll();
    EXPECT_FALSE(headless->shown().has_value());

    ASSERT_TRUE(headless->draw(false).has_value());
    ASSERT_TRUE(main.waitFor(1));
    main.runAll();
    const auto shown = headless->shown();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->width, headless->width() + 8);
    ASSERT_TRUE(waitForFrames(chain()));
}

// Every slot reads its frames back into the surface's one memory copy, which always describes the frame in
// it: a slot's target made for a new size changes nothing there until its own frame is read back.
TEST_F(RendererPresentTest, SlotsShareOneReadBackCopyThatKeepsDescribingItsFrame) {
    make();
    headless->feed("abc");
    for (std::size_t i = 0; i < SwapChain::kFrameCount; ++i) ASSERT_TRUE(headless->draw(true).has_value());
    const std::shared_ptr<FrameSurface> copy = headless->layer().contents();
    ASSERT_NE(copy, nullptr);
    for (const auto& frame : chain().frames) EXPECT_EQ(frame->target.surface(), copy);

    const auto consistent = [&](std::uint32_t width) {
        const auto shown = headless->shown();
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->width, width);
        EXPECT_EQ(shown->bgra.size(), std::size_t{shown->width} * shown->height * 4);
    };
    consistent(headless->width());
    // The next slot makes its target for the wider layer, then fails before drawing.
    setLayerSize(headless->width() + 12, headless->height());
    probe.failBufferMapping(true);
    EXPECT_FALSE(headless->draw(true).has_value());
    probe.failBufferMapping(false);
    consistent(headless->width());
    ASSERT_TRUE(headless->draw(true).has_value());
    consistent(headless->width() + 12);
    EXPECT_EQ(headless->layer().contents(), copy);
}

TEST_F(RendererPresentTest, PlacementOfAMissingImageIsSkipped) {
    make();
    headless->feed("text");
    ASSERT_TRUE(headless->update().has_value());
    ImagePlacement placement;
    placement.image_id = 77;
    placement.width = 10;
    placement.height = 10;
    placement.source_width = 10;
    placement.source_height = 10;
    renderer().images.kitty_placements.push_back(placement);
    renderer().images.bg_end = 0;
    renderer().images.text_end = 0;
    LogCapture capture;
    EXPECT_TRUE(headless->draw(true).has_value());
    EXPECT_EQ(logText(capture), "renderer_image: image not found for placement image_id=.{ .kitty = 77 }\n");
    EXPECT_TRUE(headless->shown().has_value());
}

TEST_F(RendererPresentTest, ScrollbarIsReportedUntilTheMailboxTakesIt) {
    HeadlessRendererOptions options;
    options.rows = 3;
    make(std::move(options));
    headless->feed("1\r\n2\r\n3\r\n4\r\n5");
    ASSERT_TRUE(headless->update().has_value());
    ASSERT_TRUE(renderer().scrollbarChanged);

    while (mailbox.push(surface_message::RingBell{}, PushTimeout::instant()) != 0) {
    }
    ASSERT_TRUE(headless->draw(true).has_value());
    EXPECT_TRUE(renderer().scrollbarChanged);
    while (mailbox.pop()) {
    }

    ASSERT_TRUE(headless->draw(true).has_value());
    EXPECT_FALSE(renderer().scrollbarChanged);
    const auto message = mailbox.pop();
    ASSERT_TRUE(message.has_value());
    const auto* scrollbar = std::get_if<surface_message::Scrollbar>(&*message);
    ASSERT_NE(scrollbar, nullptr);
    EXPECT_EQ(scrollbar->total, 5u);
    EXPECT_EQ(scrollbar->offset, 2u);
    EXPECT_EQ(scrollbar->len, 3u);
}

class RendererTeardownLeakTest : public RendererDrawTest {};
class RendererFrameLeakTest : public RendererDrawTest {};

TEST_F(RendererTeardownLeakTest, TeardownReleasesEveryGlObject) {
    const auto start = probe.live();
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        make();
        headless->feed("\x1b[31mred\x1b[0m \xe6\xbc\xa2 \x1b_Ga=T,f=24,s=2,v=2,c=2,r=1;/wAAAP8AAAD/////\x1b\\");
        ASSERT_TRUE(headless->frame().has_value());
        // A frame still in flight when the renderer goes.
        headless->feed("x");
        ASSERT_TRUE(headless->update().has_value());
        ASSERT_TRUE(headless->draw(false).has_value());
        EXPECT_NE(probe.live(), start);
        headless.reset();
        EXPECT_EQ(probe.live(), start);
    }
}

TEST_F(RendererFrameLeakTest, ChangingFramesKeepTheGpuObjectsAndUploadsFlat) {
    HeadlessRendererOptions options;
    options.cols = 4;
    options.rows = 1;
    make(std::move(options));
    const auto frameWith = [&](char digit, bool sync) {
        headless->feed(std::string("\r") + digit);
        ASSERT_TRUE(headless->update().has_value());
        ASSERT_TRUE(headless->draw(sync).has_value());
    };
    // Every glyph is in the atlas, and every slot has its copy of it.
    for (int i = 0; i < 20; ++i) frameWith(static_cast<char>('0' + i % 10), true);
    ASSERT_TRUE(waitForFrames(chain()));
    const auto settled = probe.live();
    const Renderer::UploadedBytes first = renderer().lastUpload;
    EXPECT_EQ(first.atlases, 0u);
    EXPECT_EQ(first.images, 0u);
    for (int i = 0; i < 1000; ++i) frameWith(static_cast<char>('0' + i % 10), i % 2 == 0);
    ASSERT_TRUE(waitForFrames(chain()));
    EXPECT_EQ(probe.live(), settled);
    const Renderer::UploadedBytes last = renderer().lastUpload;
    EXPECT_EQ(last.atlases, 0u);
    EXPECT_EQ(last.images, 0u);
    EXPECT_EQ(last.glyphs, first.glyphs);
    EXPECT_EQ(last.colors, first.colors);
}

class RendererChangeTest : public RendererDrawTest {
public:
    // Every pixel of a slot's target, as stored (BGRA, row 0 on top).
    std::vector<std::uint8_t> targetPixels(const FrameState& frame) {
        const RenderTarget& target = frame.target;
        std::vector<std::uint8_t> pixels(std::size_t{target.width()} * target.height() * 4);
        GlContext::Current current(renderer().api->context);
        const GlApi& gl = renderer().api->gl;
        gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
        gl.GetTextureSubImage(target.texture().texture(), 0, 0, 0, 0, static_cast<GLsizei>(target.width()),
                              static_cast<GLsizei>(target.height()), 1, GL_BGRA, GL_UNSIGNED_BYTE,
                              static_cast<GLsizei>(pixels.size()), pixels.data());
        return pixels;
    }

    // Any number of rows of pixels shown anew.
    static constexpr std::uint32_t kAnyRows = std::numeric_limits<std::uint32_t>::max();
    struct Grid {
        std::uint16_t cols = 0;
        std::uint16_t rows = 0;
    };
    struct Step {
        const char* name;
        std::string output;
        bool cursorVisible;
        std::uint32_t shownRows;  // at most this many rows of pixels shown anew
        // The window resized to this grid before the output, as the terminal and then the layer see it.
        std::optional<Grid> resize = std::nullopt;
    };

    // Draws each step as one frame, the slots taking turns and frames alternately synchronous, and checks
    // that the frame shown and the target of the slot that drew it hold what a renderer that never drew
    // before draws from the same output and resizes, and that no more rows are shown anew than the step
    // allows. The renderer starts at `start` showing `first`, drawn once.
    void expectEveryFrameMatchesAFreshRenderer(font::SharedGrid* fontGrid, Grid start, const std::string& first,
                                               std::span<const Step> steps) {
        HeadlessRendererOptions options;
        options.cols = start.cols;
        options.rows = start.rows;
        options.grid = fontGrid;
        make(std::move(options));
        headless->feed(first);
        ASSERT_TRUE(headless->frame().has_value());
        ASSERT_TRUE(waitForFrames(chain()));
        (void)chain().surface->takeDamage();

        bool sync = false;
        for (std::size_t done = 0; done < steps.size(); ++done) {
            const Step& step = steps[done];
            SCOPED_TRACE(step.name);
            if (step.resize) ASSERT_TRUE(headless->resize(step.resize->cols, step.resize->rows).has_value());
            headless->feed(step.output);
            ASSERT_TRUE(headless->update(step.cursorVisible).has_value());
            sync = !sync;
            ASSERT_TRUE(headless->draw(sync).has_value());
            ASSERT_TRUE(waitForFrames(chain()));
            std::pair<std::uint32_t, std::uint32_t> damage;
            {
                std::lock_guard lock(chain().surface->lock);
                damage = chain().surface->takeDamage();
            }
            EXPECT_LE(damage.second - std::min(damage.first, damage.second), step.shownRows);

            auto made = HeadlessRenderer::create({.cols = start.cols, .rows = start.rows, .grid = fontGrid});
            ASSERT_TRUE(made.has_value());
            HeadlessRenderer& fresh = **made;
            fresh.feed(first);
            for (std::size_t i = 0; i <= done; ++i) {
                if (steps[i].resize) ASSERT_TRUE(fresh.resize(steps[i].resize->cols, steps[i].resize->rows).has_value());
                fresh.feed(steps[i].output);
            }
            ASSERT_TRUE(fresh.update(step.cursorVisible).has_value());
            ASSERT_TRUE(fresh.draw(true).has_value());
            const auto expected = fresh.shown();
            const auto shown = headless->shown();
            ASSERT_TRUE(expected.has_value() && shown.has_value());
            ASSERT_EQ(shown->width, expected->width);
            ASSERT_EQ(shown->height, expected->height);
            EXPECT_TRUE(shown->bgra == expected->bgra) << "the frame shown differs from a fresh renderer's";
            // The slot that drew it holds all of it, not only the rows that changed.
            if (damage.second > damage.first) {
                EXPECT_TRUE(targetPixels(*chain().frames[chain().frame_index]) == expected->bgra)
                    << "the slot's target differs from a fresh renderer's frame";
            }
        }
    }
};

// A frame sends the GPU only the rows that changed, reads back and hands the host only the rows of pixels
// that changed, and still shows, in every slot, what a renderer given everything at once draws.
TEST_F(RendererChangeTest, OnlyChangedRowsAreSentAndShownAndEveryFrameMatchesAFreshRenderer) {
    const std::uint32_t cellHeight = grid.get()->metrics.cell_height;
    const std::uint32_t all = cellHeight * 6;
    const Step steps[] = {
        {"the cursor blinks off", "", false, 2 * cellHeight},
        {"and on again", "", true, 2 * cellHeight},
        {"a typed key", "l", true, 2 * cellHeight},
        // The cursor leaves its row and comes back: the rows between go with the two that changed.
        {"the same count of glyphs in row 2", "\x1b[3;1Hthirf\x1b[6;11H", true, 4 * cellHeight + 2},
        {"row 0 rewritten", "\x1b[1;1H\x1b[2KTOP\x1b[6;11H", true, all},
        {"a background colour in row 4", "\x1b[5;3H\x1b[41m  \x1b[0m\x1b[6;11H", true, 2 * cellHeight + 2},
        {"nothing visible", "\x1b]2;title\x07", true, 0},
        {"everything scrolls", "\r\n\r\n", true, all},
        {"typed after the scroll", "ls", true, 2 * cellHeight},
        {"the cursor moves up a row", "\x1b[A", true, 3 * cellHeight},
        // Rows far apart are drawn as bands of their own; the slots that drew neither catch up on both.
        {"the top and bottom rows", "\x1b[1;1H\x1b[2KA\x1b[6;1H\x1b[2KZ\x1b[6;2H", true, all},
        {"the top row alone", "\x1b[1;1HB\x1b[6;2H", true, 2 * cellHeight},
        {"a row written as it was", "\x1b[1;1HB\x1b[6;2H", true, 0},
        {"the bottom row alone", "Y", true, 2 * cellHeight},
        {"rows written again as they were", "\x1b[1;1HB\x1b[6;1HZY", true, 0},
    };
    expectEveryFrameMatchesAFreshRenderer(grid.get(), {20, 6},
                                          "top line\r\n\x1b[44mblue row\x1b[0m\r\nthird\r\nfourth\r\n\r\nprompt $ ",
                                          steps);
}

// A program's screen of coloured rows, as a process viewer draws it, at 13 points on a window scaled by a
// quarter (the font's own line height is no whole number of pixels; the cell's is it rounded). The bands
// drawn reach into the rows of cells beside the ones that changed, so they start and end inside rows
// whose colours the frame does not change. The window is resized between frames, keeping the row count
// (the slots then hold lists of another width) or not, and the program draws its screen again with the
// coloured cells moved sideways, or does not.
TEST_F(RendererChangeTest, EveryFrameMatchesAFreshRendererThroughResizesAndSidewaysMoves) {
    font::testing_support::TestGrid scaled({}, font::DesiredSize{13.0f, 120, 120});
    const std::uint32_t cellHeight = scaled->metrics.cell_height;
    // The whole screen of a program that draws it at `indent` columns in, with the highlight on `selected`.
    const auto screen = [](int indent, int selected) {
        const std::string pad(static_cast<std::size_t>(indent), ' ');
        std::string text = "\x1b[H\x1b[2J" + pad + "Host: vm\r\n\r\n";
        text += pad + "\x1b[42m Main \x1b[0m \x1b[44m I/O \x1b[0m\r\n";
        text += "\x1b[42m" + pad + " PID USER  CPU%\x1b[K\x1b[0m\r\n";
        const char* rows[] = {" 101 root  99.0", " 202 root  12.5", " 303 user   0.7"};
        for (int i = 0; i < 3; ++i) {
            text += (i == selected ? "\x1b[46m" : "") + pad + rows[i] + "\x1b[K\x1b[0m\r\n";
        }
        return text + "\x1b[7m F1Help F2Setup \x1b[0m";
    };
    // A change of one or two rows keeps the cursor where it is, so that only those rows are drawn.
    const auto kept = [](std::string change) { return "\x1b" "7" + change + "\x1b" "8"; };
    const std::uint32_t oneRow = 2 * cellHeight;
    const std::uint32_t twoRows = 3 * cellHeight;
    const Step steps[] = {
        {"a value changes", kept("\x1b[5;13H98.1"), true, oneRow},
        {"the highlight moves down",
         kept("\x1b[5;1H\x1b[0m 101 root  98.1\x1b[K\x1b[6;1H\x1b[46m 202 root  12.5\x1b[K\x1b[0m"), true, twoRows},
        {"the cursor blinks off", "", false, oneRow},
        {"narrower, drawn again moved sideways", screen(2, 0), true, kAnyRows, Grid{26, 8}},
        {"the tabs move further", kept("\x1b[3;1H\x1b[2K     \x1b[42m Main \x1b[0m \x1b[44m I/O \x1b[0m"), true, oneRow},
        {"a value in the header row", kept("\x1b[4;4H\x1b[42mpid\x1b[0m"), true, oneRow},
        {"the highlight moves", kept("\x1b[5;1H\x1b[0m\x1b[2K  101\x1b[6;1H\x1b[46m\x1b[2K  202\x1b[0m"), true, twoRows},
        {"a row above the tabs", kept("\x1b[2;1Hx"), true, oneRow},
        {"shorter, not drawn again", "", true, kAnyRows, Grid{26, 7}},
        {"drawn again", screen(1, 1), true, kAnyRows},
        {"wider, same rows", screen(4, 2), true, kAnyRows, Grid{33, 7}},
        {"one value", kept("\x1b[7;14H1.0"), true, oneRow},
        {"the tabs back at the edge", kept("\x1b[3;1H\x1b[2K\x1b[42m Main \x1b[0m \x1b[44m I/O \x1b[0m"), true, oneRow},
        {"narrower again, same rows", screen(0, 0), true, kAnyRows, Grid{30, 7}},
        {"a value", kept("\x1b[5;13H50.0"), true, oneRow},
        {"the cursor blinks on", "", true, oneRow},
        {"taller and wider", screen(3, 1), true, kAnyRows, Grid{34, 9}},
        {"one row", kept("\x1b[8;5Hzz"), true, oneRow},
    };
    expectEveryFrameMatchesAFreshRenderer(scaled.get(), {32, 8}, screen(0, 0), steps);
}

// What a frame sends for a blink and for typing into one row, whichever slot draws it: the cursor's glyph,
// and that row's colours and glyph room.
TEST_F(RendererChangeTest, ABlinkSendsOneGlyphAndTypingSendsOneRow) {
    HeadlessRendererOptions options;
    options.cols = 20;
    options.rows = 6;
    make(std::move(options));
    headless->feed("one\r\ntwo\r\nthree\r\n$ ");
    for (std::size_t i = 0; i < SwapChain::kFrameCount; ++i) ASSERT_TRUE(headless->frame().has_value());
    ASSERT_TRUE(waitForFrames(chain()));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(headless->update(i % 2 == 1).has_value());
        ASSERT_TRUE(headless->draw(false).has_value());
        ASSERT_TRUE(waitForFrames(chain()));
        EXPECT_EQ(renderer().lastUpload.colors, 0u);
        EXPECT_EQ(renderer().lastUpload.glyphs, sizeof(CellTextVertexIn));
    }
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        headless->feed("x");
        ASSERT_TRUE(headless->update().has_value());
        ASSERT_TRUE(headless->draw(false).has_value());
        ASSERT_TRUE(waitForFrames(chain()));
        EXPECT_EQ(renderer().lastUpload.colors, 20u * 4);
        // The row's room and the cursor.
        EXPECT_LE(renderer().lastUpload.glyphs, (16u + 1) * sizeof(CellTextVertexIn));
    }
}

class RendererReleaseTest : public RendererDrawTest {};

// A surface that stops being visible lets go of its frames, its atlas copies and the pixels shown, once the
// frame in flight is done; the host's reference then maps an empty frame, never freed pixels. The next frame
// is drawn although nothing changed, and shows what a renderer that never let go draws.
TEST_F(RendererReleaseTest, ReleasedFramesHoldNothingAndTheNextFrameIsDrawnWhole) {
    const std::string_view text = "\x1b[31mred\x1b[0m \xe6\xbc\xa2 plain";
    make();
    headless->feed(text);
    ASSERT_TRUE(headless->frame().has_value());
    headless->feed("!");
    ASSERT_TRUE(headless->update().has_value());
    ASSERT_TRUE(headless->draw(false).has_value());
    const std::shared_ptr<FrameSurface> held = chain().surface;

    renderer().releaseFrames();
    EXPECT_EQ(freeFrameSlots(chain()), 3);
    for (const auto& frame : chain().frames) {
        EXPECT_EQ(frame->target.width() * frame->target.height(), 1u);
        EXPECT_EQ(frame->cells_fg.capacity(), 1u);
    }
    EXPECT_EQ(chain().atlases->grayscale.width(), 1u);
    EXPECT_EQ(chain().atlases->grayscale_modified, 0u);
    {
        std::lock_guard lock(held->lock);
        EXPECT_EQ(held->width, 0u);
        EXPECT_EQ(held->bgra.capacity(), 0u);
    }

    const std::size_t index = chain().frame_index;
    ASSERT_TRUE(headless->update().has_value());
    ASSERT_TRUE(headless->draw(false).has_value());
    EXPECT_NE(chain().frame_index, index) << "an unchanged terminal is drawn again";
    ASSERT_TRUE(waitForFrames(chain()));
    const auto shown = headless->shown();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(chain().surface, held) << "the host's reference shows the new frame";

    auto kept = HeadlessRenderer::create({.grid = grid.get()});
    ASSERT_TRUE(kept.has_value());
    (*kept)->feed(text);
    (*kept)->feed("!");
    ASSERT_TRUE((*kept)->frame().has_value());
    const auto expected = (*kept)->shown();
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(shown->width, expected->width);
    EXPECT_TRUE(shown->bgra == expected->bgra);
}

class RendererAtlasSlotTest : public RendererDrawTest {};

// A surface holds the colour atlas only once a colour glyph is in it; plain text leaves it its 1 x 1
// placeholder, and the first emoji reaches it and shows in every slot that draws afterwards.
TEST_F(RendererAtlasSlotTest, SlotsTakeTheColourAtlasOnlyOnceItHoldsAGlyph) {
    HeadlessRendererOptions options;
    options.cols = 6;
    options.rows = 1;
    make(std::move(options));
    const auto drawEverySlot = [&](std::string_view bytes) {
        headless->feed(bytes);
        for (std::size_t i = 0; i < SwapChain::kFrameCount; ++i) {
            headless->feed(" ");
            ASSERT_TRUE(headless->update().has_value());
            ASSERT_TRUE(headless->draw(true).has_value());
        }
        ASSERT_TRUE(waitForFrames(chain()));
    };
    drawEverySlot("ab");
    ASSERT_FALSE(grid->atlas_grayscale.empty());
    if (!grid->atlas_color.empty()) GTEST_SKIP() << "the test grid's colour atlas already holds a glyph";
    const FontAtlasTextures& atlases = *chain().atlases;
    EXPECT_EQ(atlases.color.width(), 1u);
    EXPECT_EQ(atlases.grayscale.width(), grid->atlas_grayscale.size());
    drawEverySlot("\r\xf0\x9f\x98\x80");
    ASSERT_FALSE(grid->atlas_color.empty()) << "the test fonts drew no colour emoji";
    EXPECT_EQ(atlases.color.width(), grid->atlas_color.size());
    // Each slot's frame shows the emoji: the frame drawn last is the frame drawn again.
    const auto last = headless->shown();
    ASSERT_TRUE(last.has_value());
    for (std::size_t i = 0; i < SwapChain::kFrameCount; ++i) {
        ASSERT_TRUE(headless->draw(true).has_value());
        const auto shown = headless->shown();
        ASSERT_TRUE(shown.has_value());
        EXPECT_TRUE(shown->bgra == last->bgra) << i;
    }
}

class RendererSharedContextTest : public RendererDrawTest {
public:
    // Another renderer on the same grid and probed table.
    std::unique_ptr<HeadlessRenderer> another(HeadlessRendererOptions options) {
        options.grid = grid.get();
        options.gl = probe.api();
        auto made = HeadlessRenderer::create(std::move(options));
        EXPECT_TRUE(made.has_value()) << errorName(made.error());
        return made ? std::move(*made) : nullptr;
    }
};

// Renderers without a host context draw in the process's one context, taking turns from their own threads:
// what one leaves bound or enabled (another attachment format, other buffers and atlases) never shows in
// another's frames, and a turn is never refused while the other renderer holds the context.
TEST_F(RendererSharedContextTest, RenderersDrawingInTurnsShowWhatEachDrawsAlone) {
    make();
    HeadlessRendererOptions options;
    options.cols = 12;
    options.rows = 3;
    options.alpha_blending = 2;
    options.background = Rgb{0x30, 0x20, 0x60};
    std::unique_ptr<HeadlessRenderer> other = another(std::move(options));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->renderer().api->context.handle(), renderer().api->context.handle());

    headless->feed("\x1b[31mred\x1b[0m plain\r\n\x1b[7mreversed");
    other->feed("\x1b[44;97mon blue\x1b[0m \xe2\x94\x80\xe2\x94\x80");
    ASSERT_TRUE(headless->frame().has_value());
    ASSERT_TRUE(other->frame().has_value());
    const auto alone = headless->shown();
    const auto otherAlone = other->shown();
    ASSERT_TRUE(alone.has_value() && otherAlone.has_value());

    const auto drawInTurns = [](HeadlessRenderer& renderer, const HeadlessFrame& expected, int& mismatches,
                                int& failures) {
        for (int i = 0; i < 12; ++i) {
            if (!renderer.draw(true)) ++failures;
            const auto shown = renderer.shown();
            if (!shown || shown->bgra != expected.bgra) ++mismatches;
        }
    };
    int mismatches[2] = {0, 0};
    int failures[2] = {0, 0};
    std::thread second([&] { drawInTurns(*other, *otherAlone, mismatches[1], failures[1]); });
    drawInTurns(*headless, *alone, mismatches[0], failures[0]);
    second.join();
    EXPECT_EQ(failures[0] + failures[1], 0);
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
    ASSERT_TRUE(waitForFrames(chain()));
    ASSERT_TRUE(waitForFrames(*other->renderer().swapChain));
}

// One set of pipelines serves every renderer of an attachment format; it outlives the renderer that made it
// while another still draws with it, and goes with the last one.
TEST_F(RendererSharedContextTest, PipelinesAreSharedPerFormatAndGoWithTheLastRenderer) {
    const auto start = probe.live();
    make();
    std::unique_ptr<HeadlessRenderer> second = another({});
    HeadlessRendererOptions srgb;
    srgb.alpha_blending = 2;
    std::unique_ptr<HeadlessRenderer> third = another(std::move(srgb));
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->renderer().shaders, renderer().shaders);
    EXPECT_NE(third->renderer().shaders, renderer().shaders);

    second->feed("\x1b[31mred\x1b[0m plain \x1b[44;97mon blue");
    ASSERT_TRUE(second->frame().has_value());
    const auto before = second->shown();
    ASSERT_TRUE(before.has_value());
    headless.reset();
    ASSERT_TRUE(second->draw(true).has_value());
    const auto after = second->shown();
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->bgra == before->bgra);

    second.reset();
    third.reset();
    EXPECT_EQ(probe.live(), start);
}

}  // namespace
}  // namespace vessa
