// A surface from vessa_surface_new to its first frame in the host's view, for the first surface of an app
// (fonts loaded cold) and for later ones, and the time vessa_surface_free takes (threads joined, child's
// group ended). Frames are drawn on the process's EGL device (llvmpipe on a machine without a GPU).
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <benchmark/benchmark.h>

#include "vessa.h"

namespace {

using Clock = std::chrono::steady_clock;

// A view without a window that notes when the first frame arrives.
struct FirstFrameView {
    static void setContents(void* userdata, vessa_frame_t frame) {
        auto& view = *static_cast<FirstFrameView*>(userdata);
        vessa_frame_release(frame);
        std::lock_guard lock(view.mutex);
        view.shown = true;
        view.changed.notify_all();
    }
    static void dispatch(void*, void (*fn)(void*), void* arg) { fn(arg); }

    bool waitForFrame(std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return shown; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool shown = false;
};

bool countAction(vessa_app_t, vessa_target_s, vessa_action_s) { return true; }

struct Host {
    Host() {
        config = vessa_config_new();
        vessa_runtime_config_s runtime{};
        runtime.action_cb = countAction;
        app = vessa_app_new(&runtime, config);
    }
    ~Host() {
        vessa_app_free(app);
        vessa_config_free(config);
    }

    // One surface to its first frame; the seconds it took, and the seconds freeing it took.
    std::pair<double, double> surfaceToFirstFrame() {
        FirstFrameView view;
        vessa_platform_view_s record{&view, &FirstFrameView::setContents, &FirstFrameView::dispatch};
        vessa_surface_config_s surface = vessa_surface_config_new();
        surface.platform_tag = VESSA_PLATFORM_MACOS;
        surface.platform = &record;
        surface.command = "/bin/cat";
        const auto start = Clock::now();
        vessa_surface_t made = vessa_surface_new(app, &surface);
        if (made == nullptr || !view.waitForFrame(std::chrono::seconds(10))) return {-1, -1};
        const auto shown = Clock::now();
        vessa_surface_free(made);
        const auto freed = Clock::now();
        return {std::chrono::duration<double>(shown - start).count(), std::chrono::duration<double>(freed - shown).count()};
    }

    vessa_config_t config = nullptr;
    vessa_app_t app = nullptr;
};

void BM_FirstSurfaceFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        Host host;
        const auto [frame, free] = host.surfaceToFirstFrame();
        if (frame < 0) state.SkipWithError("no frame reached the view");
        state.SetIterationTime(frame);
        state.counters["free_ms"] = free * 1000;
    }
}
BENCHMARK(BM_FirstSurfaceFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LaterSurfaceFirstFrame(benchmark::State& state) {
    Host host;
    (void)host.surfaceToFirstFrame();
    double freeTotal = 0;
    for (auto _ : state) {
        const auto [frame, free] = host.surfaceToFirstFrame();
        if (frame < 0) state.SkipWithError("no frame reached the view");
        state.SetIterationTime(frame);
        freeTotal += free;
    }
    state.counters["free_ms"] = benchmark::Counter(freeTotal * 1000, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LaterSurfaceFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
