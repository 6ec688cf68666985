#pragma once
// A renderer thread over a headless renderer, run by the test on a clock it sets, with a display link
// ticked by hand and the frames that reach the layer counted.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "font/grid/grid_test_support.h"
#include "os/event_loop.h"
#include "renderer/display_link.h"
#include "renderer/headless_renderer.h"
#include "renderer/renderer_thread.h"

namespace vessa::renderer_thread_test {

// The test's clock, given to the thread as std::ref(clock); the test moves it while the thread reads.
struct SettableClock {
    std::atomic<std::int64_t> time{1'000'000'000};
    std::optional<std::int64_t> operator()() const { return time.load(); }
};

// Frames the completion thread hands over for showing: one each presented frame.
class PresentedFrames {
  public:
    std::function<void(std::function<void()>)> dispatcher() {
        return [this](std::function<void()> task) {
            std::lock_guard lock(mutex_);
            ++count_;
            tasks_.push_back(std::move(task));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::size_t count_ = 0;
    std::vector<std::function<void()>> tasks_;
};

struct ThreadHarnessOptions {
    bool vsync = true;
    bool compression = false;
    bool linkFails = false;
    std::uint16_t rows = 5;
};

class ThreadHarness {
  public:
    explicit ThreadHarness(font::testing_support::TestGrid& grid, ThreadHarnessOptions options = {}) {
        HeadlessRendererOptions headlessOptions;
        headlessOptions.grid = grid.get();
        headlessOptions.rows = options.rows;
        headlessOptions.configure = [vsync = options.vsync](Config& config) { config.window_vsync = vsync; };
        headlessOptions.dispatchToMain = presented.dispatcher();
        auto made = HeadlessRenderer::create(std::move(headlessOptions));
        if (!made) {
            ADD_FAILURE() << "no headless renderer: error." << errorName(made.error());
            return;
        }
        headless = std::move(*made);
        renderer().makeDisplayLink = [this, fails = options.linkFails]()
            -> std::expected<std::unique_ptr<DisplayLink>, Error> {
            if (fails) return std::unexpected(Error::SystemResources);
            ++linksMade;
            return DisplayLink::create(nullptr, DisplayLink::Ticks::Manual);
        };
        auto created = RendererThread::init(renderer(), headless->shared(), options.compression, std::ref(clock));
        if (!created) {
            ADD_FAILURE() << "no renderer thread: error." << errorName(created.error());
            return;
        }
        thread = std::move(*created);
    }

    Renderer& renderer() { return headless->renderer(); }
    void startUp() {
        ASSERT_TRUE(thread->startUp().has_value());
        pump();
    }
    // A few passes without waiting: everything ready runs.
    void pump() {
        for (int pass = 0; pass < 4; ++pass) ASSERT_TRUE(thread->loop->run(RunMode::NoWait).has_value());
    }
    void send(RendererMessage message) {
        thread->send(std::move(message));
        pump();
    }
    // Output as the reader thread gives it: the terminal changes, then the renderer is woken.
    void output(std::string_view bytes) {
        headless->feed(bytes);
        (void)thread->wakeup.notify();
        pump();
    }
    // A microsecond more each time: a timer fires once its deadline has passed.
    void advanceMs(std::int64_t milliseconds) {
        clock.time += milliseconds * 1'000'000 + 1'000;
        pump();
    }
    std::uint64_t renders() { return renderer().updateCount; }
    // Frames presented so far, once every frame on the GPU came back.
    std::size_t draws() {
        SwapChain& chain = *renderer().swapChain;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            int free = 0;
            while (free < 3 && chain.frame_sema.try_acquire()) ++free;
            for (int i = 0; i < free; ++i) chain.frame_sema.release();
            if (free == 3 || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return presented.count();
    }
    bool tickLink() { return renderer().displayLink && renderer().displayLink->tick() && (pump(), true); }

    SettableClock clock;
    PresentedFrames presented;
    int linksMade = 0;
    std::unique_ptr<HeadlessRenderer> headless;
    // Goes before the renderer it drives.
    std::unique_ptr<RendererThread> thread;
};

}  // namespace vessa::renderer_thread_test
