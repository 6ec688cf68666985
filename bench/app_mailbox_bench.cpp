// The app mailbox as the library's threads use it: one surface notice pushed through a surface's handle and
// popped by the host, alone and with four producers feeding a host that drains as it is woken.
#include <atomic>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "surface/app_host.h"
#include "surface/app_mailbox.h"

namespace {

// A host whose wake-up only counts; actions are never sent from the mailbox itself.
class CountingHost final : public vessa::AppHost {
  public:
    bool performAction(vessa::InternalTarget, const vessa::InternalAction&) override { return false; }
    bool readClipboard(void*, vessa_clipboard_e, void*) override { return false; }
    void confirmReadClipboard(void*, const char*, void*, int) override {}
    bool writeClipboard(void*, vessa_clipboard_e, std::span<const vessa_clipboard_content_s>, bool) override {
        return false;
    }
    bool closeSurface(void*, bool) override { return false; }
    void wakeup() override { wakeups.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<std::uint64_t> wakeups{0};
};

void BM_UncontendedPushPop(benchmark::State& state) {
    CountingHost host;
    vessa::AppMailbox mailbox(host);
    int surface = 0;
    vessa::SurfaceMailbox handle(mailbox, &surface);
    for (auto _ : state) {
        benchmark::DoNotOptimize(handle.push(vessa::surface_message::MouseShape{3}, vessa::PushTimeout::instant()));
        auto popped = mailbox.pop();
        benchmark::DoNotOptimize(popped);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UncontendedPushPop);

// Four producers push `range(0)` notices each with forever; the host's thread drains until all arrived.
void BM_FourProducersIntoADrainingHost(benchmark::State& state) {
    const auto perProducer = static_cast<std::uint32_t>(state.range(0));
    constexpr int kProducers = 4;
    for (auto _ : state) {
        CountingHost host;
        vessa::AppMailbox mailbox(host);
        std::array<int, kProducers> surfaces{};
        std::vector<std::thread> producers;
        for (int i = 0; i < kProducers; ++i) {
            producers.emplace_back([&, i] {
                vessa::SurfaceMailbox handle(mailbox, &surfaces[i]);
                for (std::uint32_t n = 0; n < perProducer; ++n) {
                    handle.push(vessa::surface_message::MouseShape{n}, vessa::PushTimeout::forever());
                }
            });
        }
        std::uint64_t drained = 0;
        while (drained < perProducer * kProducers) {
            if (mailbox.pop()) ++drained;
        }
        for (auto& producer : producers) producer.join();
    }
    state.SetItemsProcessed(state.iterations() * perProducer * kProducers);
}
BENCHMARK(BM_FourProducersIntoADrainingHost)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
