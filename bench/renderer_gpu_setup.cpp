// The GPU half of a new renderer on the caller's thread, step by step, on the process's EGL device
// (llvmpipe without a GPU): the device choice, the context (the process's one: made by the first iteration,
// only looked up by later ones), and the shader set for its colour format. "DuringWarmup" starts the app's renderer warm-up on another thread just before and measures the
// same steps while it runs. Run each benchmark in a fresh process with an empty XDG_CACHE_HOME to see the
// cold driver cache (--benchmark_filter=NAME); later iterations show a warm one.
#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "renderer/metal_device.h"
#include "renderer/renderer_warmup.h"
#include "renderer/shaders.h"

namespace {

using namespace vessa;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One renderer's set-up and release; false when a step failed. The step times go to the counters.
bool setUpOnce(benchmark::State& state, double& total) {
    const auto start = Clock::now();
    auto device = selectMetalDevice();
    if (!device) return false;
    const double device_s = secondsSince(start);
    auto api = MetalApi::init(*device, {});
    if (!api) return false;
    const double context_s = secondsSince(start) - device_s;
    {
        const GlContext::Current current((*api)->context);
        auto shaders = Shaders::init((*api)->gl, {}, (*api)->pixelFormat());
        if (!shaders) return false;
        total = secondsSince(start);
        shaders->deinit();
    }
    (*api)->deinit();
    state.counters["device_ms"] += device_s * 1000;
    state.counters["context_ms"] += context_s * 1000;
    state.counters["shaders_ms"] += (total - device_s - context_s) * 1000;
    return true;
}

void averageCounters(benchmark::State& state) {
    for (const char* name : {"device_ms", "context_ms", "shaders_ms"}) {
        state.counters[name] = benchmark::Counter(state.counters[name], benchmark::Counter::kAvgIterations);
    }
}

void BM_GpuSetup(benchmark::State& state) {
    for (auto _ : state) {
        double total = 0;
        if (!setUpOnce(state, total)) state.SkipWithError("no usable EGL device");
        state.SetIterationTime(total);
    }
    averageCounters(state);
}
BENCHMARK(BM_GpuSetup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_GpuSetupDuringWarmup(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread warmup([&stop] { warmUpRenderer(stop); });
        double total = 0;
        const bool ok = setUpOnce(state, total);
        stop.store(true);
        warmup.join();
        if (!ok) state.SkipWithError("no usable EGL device");
        state.SetIterationTime(total);
    }
    averageCounters(state);
}
BENCHMARK(BM_GpuSetupDuringWarmup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The device choice and a new context while another thread builds shader sets without pause in a context of
// its own, as the warm-up does: shows whether the driver holds the display while it compiles.
void BM_ContextBesideCompiles(benchmark::State& state) {
    auto device = selectMetalDevice();
    if (!device) {
        state.SkipWithError("no usable EGL device");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread compiler([&stop, &device] {
        auto context = GlContext::create(device->display);
        if (!context) return;
        const GlContext::Current current(*context);
        while (!stop.load()) {
            auto shaders = Shaders::init(device->gl, {}, PixelFormat::bgra8Unorm);
            if (shaders) shaders->deinit();
        }
    });
    for (auto _ : state) {
        const auto start = Clock::now();
        auto again = selectMetalDevice();
        auto api = MetalApi::init(*again, {});
        state.SetIterationTime(secondsSince(start));
        if (api) (*api)->deinit();
    }
    stop.store(true);
    compiler.join();
}
BENCHMARK(BM_ContextBesideCompiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
