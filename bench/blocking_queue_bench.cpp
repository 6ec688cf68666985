// Cost of one push and one pop on an uncontended mailbox ring, for small and larger messages.
#include <array>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "os/blocking_queue.h"

namespace {

template <typename Message>
void pushPop(benchmark::State& state) {
    vessa::BlockingQueue<Message> queue;
    Message message{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(queue.push(message, vessa::PushTimeout::instant()));
        auto popped = queue.pop();
        benchmark::DoNotOptimize(popped);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PushPopWord(benchmark::State& state) {
    pushPop<std::uint64_t>(state);
}
void BM_PushPop64Bytes(benchmark::State& state) {
    pushPop<std::array<std::uint64_t, 8>>(state);
}

BENCHMARK(BM_PushPopWord);
BENCHMARK(BM_PushPop64Bytes);

}  // namespace

BENCHMARK_MAIN();
