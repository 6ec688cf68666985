#include "renderer/renderer_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "os/log_capture.h"
#include "renderer/animation_delay.h"
#include "screen/page_list.h"
#include "screen/screen.h"
#include "terminal/terminal_state.h"
#include "renderer/renderer_test_support.h"
#include "renderer/renderer_thread_test_support.h"
#include "font/grid/grid_test_support.h"
#include "font/grid/svg_glyph_client.h"

namespace vessa {
namespace {

using renderer_thread_test::ThreadHarness;
using renderer_thread_test::ThreadHarnessOptions;
using namespace renderer_message;
using SvgGlyphClientOptions = font::SvgGlyphClient::Options;

class RendererThreadTest : public ::testing::Test {
  protected:
    font::testing_support::TestGrid grid;
};

// The first pass after start-up renders and draws the first frame; a terminal left alone then renders and
// draws nothing until the cursor blinks, and output gives one render and one draw per wake-up however
// many notifications came before it.
TEST_F(RendererThreadTest, FirstFrameThenOneDrawPerWakeupAndNoneWhileIdle) {
    ThreadHarness h(grid, {.vsync = false});
    h.startUp();
    EXPECT_EQ(h.renders(), 1u);
    EXPECT_EQ(h.draws(), 1u);

    h.advanceMs(RendererThread::kCursorBlinkMs - 100);
    EXPECT_EQ(h.renders(), 1u);
    EXPECT_EQ(h.draws(), 1u);

    h.headless->feed("typed");
    (void)h.thread->wakeup.notify();
    (void)h.thread->wakeup.notify();
    h.pump();
    EXPECT_EQ(h.renders(), 2u) << "two notifications, one pass";
    EXPECT_EQ(h.draws(), 2u);

    // The blink is a wake-up of its own: the cursor's new phase is rendered and drawn.
    h.advanceMs(100);
    EXPECT_TRUE(h.thread->flags.cursorVisible);
    EXPECT_EQ(h.renders(), 3u);
    EXPECT_EQ(h.draws(), 3u);
}

// How a frame reaches the screen after output, by vsync, focus and visibility: with a running display link
// draws come only when the link asks; without one each render draws at once; hidden, nothing happens.
TEST_F(RendererThreadTest, PacingFollowsVsyncFocusAndVisibility) {
    struct Case {
        const char* name;
        bool vsync;
        bool linkFails;
        bool focused;
        bool visible;
        bool linked;
        bool running;
        std::uint64_t rendersAfterOutput;
        std::size_t drawsAfterOutput;
        std::size_t drawsAfterTick;
        bool fallbackLogged;
    };
    const Case cases[] = {
        {"visible and focused", true, false, true, true, true, true, 1, 0, 1, false},
        {"visible, unfocused", true, false, false, true, true, false, 1, 1, 0, false},
        {"hidden", true, false, true, false, true, false, 0, 0, 0, false},
        {"vsync off", false, false, true, true, false, false, 1, 1, 0, false},
        {"no link could be made", true, true, true, true, false, false, 1, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        ThreadHarness h(grid, {.vsync = c.vsync, .linkFails = c.linkFails});
        h.startUp();
        if (!c.focused) h.send({Focus{false}});
        if (!c.visible) h.send({Visible{false}});
        EXPECT_EQ(h.renderer().displayLink != nullptr, c.linked);
        EXPECT_EQ(h.renderer().displayLink && h.renderer().displayLink->isRunning(), c.running);

        const std::uint64_t renders = h.renders();
        const std::size_t draws = h.draws();
        h.output("x");
        EXPECT_EQ(h.renders() - renders, c.rendersAfterOutput);
        EXPECT_EQ(h.draws() - draws, c.drawsAfterOutput);
        h.tickLink();
        h.tickLink();  // a second refresh finds nothing new to draw
        EXPECT_EQ(h.draws() - draws, c.drawsAfterOutput + c.drawsAfterTick);

        bool fallback = false;
        for (const LogEntry& entry : capture.entries()) {
            if (entry.message.starts_with("error creating display link; using fallback rendering")) fallback = true;
        }
        EXPECT_EQ(fallback, c.fallbackLogged);
    }
}

// With the display link pacing a focused surface, output after a quiet spell (a typed key's echo) is drawn
// at once, not at the next refresh, which then finds nothing new; output within a refresh of the last
// frame waits for the link.
TEST_F(RendererThreadTest, FirstFrameAfterAQuietSpellIsDrawnAtOnceThenTheLinkPaces) {
    ThreadHarness h(grid, {.vsync = true});
    h.startUp();
    ASSERT_TRUE(h.renderer().displayLink && h.renderer().displayLink->isRunning());
    const std::int64_t periodMs = h.renderer().displayLink->periodNanoseconds() / 1'000'000;
    h.advanceMs(5 * periodMs);

    std::size_t draws = h.draws();
    h.output("k");
    EXPECT_EQ(h.draws(), draws + 1) << "the echo after a quiet spell";
    h.tickLink();
    EXPECT_EQ(h.draws(), draws + 1) << "the next refresh has nothing new";

    draws = h.draws();
    h.output("e");
    EXPECT_EQ(h.draws(), draws) << "within a refresh of the last frame: paced";
    h.tickLink();
    EXPECT_EQ(h.draws(), draws + 1);

    // Refreshes with nothing to draw let the link rest; the next output runs it again.
    h.tickLink();
    h.tickLink();
    EXPECT_FALSE(h.renderer().displayLink->isRunning());
    // A render that draws nothing (a title, a blink tick of a steady cursor) leaves it resting.
    const std::uint64_t renders = h.renders();
    draws = h.draws();
    h.output("\x1b]2;title\x07");
    EXPECT_GT(h.renders(), renders);
    EXPECT_EQ(h.draws(), draws);
    EXPECT_FALSE(h.renderer().displayLink->isRunning());
    h.advanceMs(5 * periodMs);
    draws = h.draws();
    h.output("c");
    EXPECT_EQ(h.draws(), draws + 1);
    EXPECT_TRUE(h.renderer().displayLink->isRunning());
}

// A focus or visibility message equal to the present state changes nothing: no link change, no render of
// its own. Becoming visible renders at once, before the rest of the mailbox, and the pass renders again.
TEST_F(RendererThreadTest, FocusAndVisibilityMessagesActOnlyOnAChange) {
    ThreadHarness h(grid);
    h.startUp();
    ASSERT_TRUE(h.renderer().displayLink && h.renderer().displayLink->isRunning());
    std::uint64_t renders = h.renders();
    h.send({Focus{true}});
    h.send({Visible{true}});
    EXPECT_EQ(h.renders() - renders, 2u) << "one render per pass only";
    EXPECT_TRUE(h.renderer().displayLink->isRunning());
    EXPECT_EQ(h.linksMade, 1);

    h.send({Visible{false}});
    EXPECT_FALSE(h.renderer().displayLink->isRunning());
    EXPECT_FALSE(h.renderer().visible);
    for (const auto& frame : h.renderer().swapChain->frames) EXPECT_EQ(frame->target.width(), 1u) << "hidden, no frame is held";
    const std::size_t draws = h.draws();
    renders = h.renders();
    h.headless->feed("a");
    h.thread->mailbox->push({Visible{true}}, PushTimeout::forever());
    h.thread->mailbox->push({Focus{false}}, PushTimeout::forever());
    (void)h.thread->wakeup.notify();
    h.pump();
    EXPECT_EQ(h.renders() - renders, 2u);
    EXPECT_TRUE(h.renderer().visible);
    EXPECT_FALSE(h.renderer().focused);
    EXPECT_TRUE(h.renderer().focusChanged);
    EXPECT_FALSE(h.renderer().displayLink->isRunning());
    EXPECT_GT(h.draws(), draws);
    const SwapChain& chain = *h.renderer().swapChain;
    EXPECT_EQ(chain.frames[chain.frame_index]->target.width(), h.headless->width());
}

// The blink runs only while focused: resets keep the cursor visible and push the next blink 600 ms away;
// losing focus cancels the timer silently, and a reset then only shows the cursor.
TEST_F(RendererThreadTest, CursorBlinkFollowsResetsAndFocus) {
    ThreadHarness h(grid);
    h.startUp();
    EXPECT_FALSE(h.thread->flags.cursorVisible);
    h.advanceMs(RendererThread::kCursorBlinkMs);
    EXPECT_TRUE(h.thread->flags.cursorVisible);
    h.advanceMs(RendererThread::kCursorBlinkMs);
    EXPECT_FALSE(h.thread->flags.cursorVisible);

    h.advanceMs(400);
    h.send({ResetCursorBlink{}});
    EXPECT_TRUE(h.thread->flags.cursorVisible);
    h.advanceMs(300);  // past the blink that was due
    EXPECT_TRUE(h.thread->flags.cursorVisible);
    h.advanceMs(300);
    EXPECT_FALSE(h.thread->flags.cursorVisible);

    LogCapture capture;
    h.send({Focus{false}});
    EXPECT_EQ(h.thread->cursorTimer.state(), LoopOperationState::Dead);
    h.send({ResetCursorBlink{}});
    EXPECT_TRUE(h.thread->flags.cursorVisible);
    h.advanceMs(2 * RendererThread::kCursorBlinkMs);
    EXPECT_TRUE(h.thread->flags.cursorVisible);
    EXPECT_EQ(h.thread->cursorTimer.state(), LoopOperationState::Dead);
    for (const LogEntry& entry : capture.entries()) EXPECT_NE(entry.scope, "renderer_thread") << entry.message;

    // Focus again: the cursor shows and blinks from now.
    h.send({Focus{true}});
    EXPECT_TRUE(h.thread->flags.cursorVisible);
    h.advanceMs(RendererThread::kCursorBlinkMs);
    EXPECT_FALSE(h.thread->flags.cursorVisible);
}

// The animation timer, without drawing: custom shaders tick every 8 ms by their setting and focus; an image
// frame closer than 8 ms waits 8 ms, a farther one lets the shader ticks come first.
TEST(RendererThreadAnimation, TimerFollowsShadersSettingFocusAndImages) {
    struct Case {
        const char* name;
        bool shaders;
        std::uint32_t setting;  // 0 false, 1 true, 2 always
        bool focused;
        std::optional<std::uint64_t> imageDeadlineMs;
        std::optional<std::uint64_t> delayMs;
        bool fromImages;
    };
    const Case cases[] = {
        {"false, focused", true, 0, true, std::nullopt, std::nullopt, false},
        {"true, focused", true, 1, true, std::nullopt, 8, false},
        {"true, unfocused", true, 1, false, std::nullopt, std::nullopt, false},
        {"always, unfocused", true, 2, false, std::nullopt, 8, false},
        {"no shaders, always", false, 2, true, std::nullopt, std::nullopt, false},
        {"image 3 ms away", false, 0, true, 3, 8, true},
        {"image 10 s away, no shaders", false, 0, true, 10'000, 10'000, true},
        {"image 10 s away, shaders", true, 2, true, 10'000, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto renderer = Renderer::create({});
        ASSERT_TRUE(renderer.has_value());
        Renderer& r = **renderer;
        r.hasCustomShaders = c.shaders;
        r.config.custom_shader_animation = c.setting;
        r.focused = c.focused;
        const std::uint64_t epoch = uptimeNanoseconds();
        if (c.imageDeadlineMs) r.publishAnimation(epoch, *c.imageDeadlineMs);
        renderer_thread_test::SettableClock clock;
        RendererSharedState shared;
        auto thread = RendererThread::init(r, shared, false, std::ref(clock));
        ASSERT_TRUE(thread.has_value());
        (*thread)->startAnimationTimer();
        const auto elapsed = static_cast<std::int64_t>(uptimeNanoseconds() - epoch);
        const LoopOperation& timer = (*thread)->animationTimer;
        ASSERT_EQ(timer.state() != LoopOperationState::Dead, c.delayMs.has_value());
        if (!c.delayMs) continue;
        const std::int64_t delay = std::get<loop_op::Timer>(timer.args).deadline - clock.time;
        // An image deadline counts from its epoch, so the time this case took (long on a loaded machine) is
        // gone from it, give or take the millisecond the timer rounds to.
        EXPECT_LE(delay, static_cast<std::int64_t>(*c.delayMs) * 1'000'000);
        const std::int64_t spent = c.fromImages && *c.delayMs > 8 ? elapsed : 0;
        EXPECT_GE(delay, static_cast<std::int64_t>(*c.delayMs) * 1'000'000 - spent - 1'000'000);
        EXPECT_EQ((*thread)->animationFromImages, c.fromImages);
    }
}

// An image animation due in 3 ms renders at 8 ms, not before, and keeps ticking while it is due.
TEST_F(RendererThreadTest, ImageAnimationTickRendersAfterEightMilliseconds) {
    ThreadHarness h(grid, {.vsync = false});
    h.renderer().publishAnimation(uptimeNanoseconds(), 3);
    h.startUp();
    const std::uint64_t renders = h.renders();
    h.advanceMs(6);
    EXPECT_EQ(h.renders(), renders);
    h.advanceMs(2);
    EXPECT_EQ(h.renders(), renders + 1);
    h.advanceMs(8);
    EXPECT_EQ(h.renders(), renders + 2);
    // Hidden, the tick does nothing and is not renewed.
    h.send({Visible{false}});
    const std::uint64_t hidden = h.renders();
    h.advanceMs(20);
    EXPECT_EQ(h.renders(), hidden);
}

std::size_t compressedPages(PageList& pages) {
    std::size_t count = 0;
    for (PageNode* node = pages.first(); node != nullptr; node = node->next) count += node->compressed() ? 1 : 0;
    return count;
}

// Scrollback is compressed only after the terminal stayed unchanged for 250 ms, one step per millisecond
// until done; output pushes the start back, a busy terminal never blocks the thread, and compression
// switched off and on again starts afresh.
TEST_F(RendererThreadTest, CompressionWaitsForQuietThenStepsUntilDone) {
    ThreadHarness h(grid, {.vsync = false, .compression = true});
    std::string lines;
    for (int i = 0; i < 4000; ++i) lines += "scrollback line " + std::to_string(i) + "\r\n";
    h.headless->feed(lines);
    h.startUp();
    PageList& pages = h.headless->terminal().screen().pages();
    ASSERT_TRUE(h.thread->lastCompressionCounter.has_value());

    h.advanceMs(200);
    h.output("more\r\n");
    h.advanceMs(200);
    EXPECT_EQ(compressedPages(pages), 0u) << "output pushed the start back";
    h.advanceMs(RendererThread::kCompressionIdleMs - 200);
    const std::size_t first = compressedPages(pages);
    EXPECT_GT(first, 0u) << "250 ms after the last output";
    int steps = 0;
    while (h.thread->compressionTimer.state() != LoopOperationState::Dead && steps < 10'000) {
        h.advanceMs(RendererThread::kCompressionStepMs);
        ++steps;
    }
    EXPECT_EQ(h.thread->compressionTimer.state(), LoopOperationState::Dead) << "stops when done";
    const std::size_t done = compressedPages(pages);
    EXPECT_GE(done, first);

    // A terminal held by another thread (hidden meanwhile, so no frame waits for it either): the wake-up
    // and the timer only look again later.
    h.send({Visible{false}});
    std::mutex& terminalMutex = *h.headless->shared().mutex;
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        std::lock_guard lock(terminalMutex);
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    (void)h.thread->wakeup.notify();
    h.advanceMs(RendererThread::kCompressionIdleMs);
    h.advanceMs(RendererThread::kCompressionIdleMs);
    EXPECT_NE(h.thread->compressionTimer.state(), LoopOperationState::Dead);
    release.set_value();
    holder.join();

    // Off: the armed timer lapses at its next expiry; on again: the counter is forgotten.
    h.send({ChangeConfig{false, nullptr}});
    h.advanceMs(RendererThread::kCompressionIdleMs);
    EXPECT_EQ(h.thread->compressionTimer.state(), LoopOperationState::Dead);
    EXPECT_TRUE(h.thread->lastCompressionCounter.has_value());
    RendererMessage enable{ChangeConfig{true, nullptr}};
    ASSERT_TRUE(h.thread->handleMessage(enable).has_value());
    EXPECT_FALSE(h.thread->lastCompressionCounter.has_value());
}

TEST(RendererThreadDeathTest, CrashMessageStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto renderer = Renderer::create({});
    ASSERT_TRUE(renderer.has_value());
    RendererSharedState shared;
    auto thread = RendererThread::init(**renderer, shared, false);
    ASSERT_TRUE(thread.has_value());
    RendererMessage crash{Crash{}};
    EXPECT_DEATH((void)(*thread)->handleMessage(crash), "crash request, crashing intentionally");
}

// The real thread: named, rendering output sent from another thread while the host draws through the
// layer, and joined on stop with its display link stopped.
TEST_F(RendererThreadTest, SpawnedThreadRendersAndStops) {
    ThreadHarness h(grid, {.vsync = false});
    ASSERT_TRUE(h.thread->spawn().has_value());
    // Frames the renderer thread presents: counted under a lock, so this thread may poll them.
    const auto waitForDraws = [&](std::size_t draws) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (h.presented.count() < draws && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return h.presented.count() >= draws;
    };
    ASSERT_TRUE(waitForDraws(1));
    for (int i = 0; i < 5; ++i) {
        h.headless->feed("output ");
        h.thread->send({ResetCursorBlink{}});
        h.headless->layer().display();
    }
    h.thread->send({Focus{false}});
    EXPECT_TRUE(waitForDraws(2));
    h.thread->stopAndJoin();
    EXPECT_GE(h.renders(), 2u);
    EXPECT_FALSE(h.renderer().focused);
    h.thread->stopAndJoin();
}

// A grid over JetBrains Mono and the SVG fixture font, whose SVG glyphs the stand-in helper draws.
struct StandInSvgGrid {
    explicit StandInSvgGrid(SvgGlyphClientOptions options)
        : client(std::make_shared<font::SvgGlyphClient>(withStandIn(std::move(options)))),
          grid(VESSA_FONT_TEST_DATA "/make_svg_font.py", client, config()) {}
    static SvgGlyphClientOptions withStandIn(SvgGlyphClientOptions options) {
        options.helper_path = VESSA_MISBEHAVING_SVG_HELPER;
        return options;
    }
    static font::GridFontConfig config() {
        font::GridFontConfig config;
        config.families[0].items = {"JetBrains Mono", "SVG Fixture"};
        return config;
    }
    std::shared_ptr<font::SvgGlyphClient> client;
    font::testing_support::TestGrid grid;
};

// A pane whose renderer waits for the SVG helper on a glyph it never finishes (the stand-in spins on glyph 4 of
// the fixture font, U+E002) is stopped at once: the pending glyph is abandoned and its helper killed.
TEST(RendererThreadSvgGlyph, StoppingAbandonsAGlyphPendingInTheHelper) {
    SvgGlyphClientOptions options;
    options.deadline = std::chrono::seconds(60);
    StandInSvgGrid svg(options);
    auto& [client, grid] = svg;
    ASSERT_NE(grid.get(), nullptr);
    ThreadHarness h(grid, {.vsync = false});
    ASSERT_TRUE(h.thread->spawn().has_value());
    h.headless->feed("\xee\x80\x82");
    (void)h.thread->wakeup.notify();
    const auto waited = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (client->helperProcesses().empty() && std::chrono::steady_clock::now() < waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(client->helperProcesses().empty()) << "the glyph never reached the helper";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    LogCapture log;
    h.thread->stopAndJoin();
    EXPECT_TRUE(client->helperProcesses().empty());
    // A stop that waited for the glyph would see the stand-in end itself (its alarm) and the glyph fall back
    // to its outline, which the face logs; an abandoned glyph logs nothing and counts against nothing.
    std::vector<std::string> lines;
    for (const LogEntry& entry : log.entries()) lines.push_back(entry.message);
    EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("SVG glyph"); }), 0)
        << ::testing::PrintToString(lines);
}

// A frame waits on the helper only so long: each request takes 30 ms on the client's clock and a frame may
// wait 100 ms, so the first frame of eight glyphs (U+E010 to U+E017, which the stand-in draws green) draws
// four and shows the others by their outlines for now. With no output and no key, the running thread draws
// again soon, before the cursor's first blink would, and the colour fills in. The frames are drawn on the
// thread, as in a pane (the GL driver's thread-local storage then goes with the thread: left on the test's
// own, the leak checker's scan of it at exit can crash).
TEST(RendererThreadSvgGlyph, GlyphsAFrameCouldNotWaitForAreDrawnByTheFrameAfterIt) {
    std::atomic<std::int64_t> now{0};
    SvgGlyphClientOptions options;
    options.deadline = std::chrono::seconds(30);
    // Read as a request starts and ends, and by the grid around the glyph.
    options.clock = [&]() -> std::optional<std::int64_t> { return now += 10'000'000; };
    StandInSvgGrid svg(options);
    font::testing_support::TestGrid& grid = svg.grid;
    ASSERT_NE(grid.get(), nullptr);
    ThreadHarness h(grid, {.vsync = false});
    ASSERT_TRUE(h.thread->spawn().has_value());
    const std::size_t before = h.presented.count();
    std::string printed;
    for (char last = '\x90'; last <= '\x97'; ++last) printed += std::string("\xee\x80") + last;
    h.headless->feed(printed);
    (void)h.thread->wakeup.notify();
    // Two frames at least since the output (the one that showed outlines and the one that replaced them), and
    // no outline left. The output's wake-up draws the first; after it only the thread's timers draw, and they
    // run on the harness's clock, which moves only as the test moves it: in the outlines' redraw steps, once
    // the first frame is out, and never as far as the cursor's blink, whose frame would fill the colour in too.
    constexpr std::int64_t kStep = (RendererThread::kProvisionalRedrawMs + 1) * 1'000'000;
    constexpr std::int64_t kBlink = RendererThread::kCursorBlinkMs * 1'000'000;
    std::int64_t moved = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool filled = false;
    while (!filled && std::chrono::steady_clock::now() < deadline) {
        if (h.presented.count() >= before + 2) {
            std::shared_lock lock(grid->lock);
            filled = grid->provisional.empty();
        }
        if (filled) break;
        if (h.presented.count() >= before + 1 && moved + kStep < kBlink) {
            h.clock.time += kStep;
            moved += kStep;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    h.thread->stopAndJoin();
    EXPECT_TRUE(filled) << "outlines left: " << grid->provisional.size();
    EXPECT_FALSE(h.renderer().provisionalGlyphsRetry.has_value());
    // The first row's list: eight colour glyphs, each the stand-in's green.
    int green = 0;
    const font::FontAtlas& atlas = grid->atlas_color;
    for (const CellTextVertexIn& vertex : h.renderer().cells.builder.lists.text[1]) {
        if (vertex.atlas != ATLAS_COLOR) continue;
        const std::size_t x = vertex.glyph_pos[0] + vertex.glyph_size[0] / 2;
        const std::size_t y = vertex.glyph_pos[1] + vertex.glyph_size[1] / 2;
        const std::uint8_t* pixel = &atlas.data()[(y * atlas.size() + x) * 4];
        green += pixel[0] == 0 && pixel[1] == 255 && pixel[2] == 0 && pixel[3] == 255;
    }
    EXPECT_EQ(green, 8);
}

}  // namespace
}  // namespace vessa
