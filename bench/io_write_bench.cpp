// The io thread's two hot paths: a message through the IO mailbox (queueMessage + pop, uncontended), and a
// paste through the write queue into a child that reads its raw terminal (`cat >/dev/null`), measured from
// the first queued byte until the last request is written. Run with a size to paste other amounts:
//   io_write_bench --benchmark_filter=Paste   (default 1 MiB)
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "io/io_writer.h"
#include "support/exec_child.h"

namespace {

void BM_IoMailboxPushPop(benchmark::State& state) {
    auto mailbox = vessa::IoMailbox::init().value();
    vessa::IoWriter writer{mailbox.get()};
    for (auto _ : state) {
        writer.queueMessage(vessa::io_message::Focused{true}, nullptr);
        auto popped = mailbox->queue().pop();
        benchmark::DoNotOptimize(popped);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IoMailboxPushPop);

void BM_IoMailboxWriteSmallPushPop(benchmark::State& state) {
    auto mailbox = vessa::IoMailbox::init().value();
    vessa::IoWriter writer{mailbox.get()};
    const std::string reply = "\x1b[?997;1n";
    for (auto _ : state) {
        writer.queueMessage(vessa::ioWriteMessage(reply).value(), nullptr);
        auto popped = mailbox->queue().pop();
        benchmark::DoNotOptimize(popped);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IoMailboxWriteSmallPushPop);

void BM_PasteIntoRawCat(benchmark::State& state) {
    const std::string paste(static_cast<std::size_t>(state.range(0)), 'p');
    wendlow::test_support::ExecChild child;
    if (!child.startShell("stty raw -echo; echo ready; exec cat >/dev/null") ||
        !child.waitForOutput("ready")) {
        state.SkipWithError("child did not start");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        (void)child.data.queueWrite(paste, false);
        child.runUntil([&] { return child.data.queueHead == nullptr; });
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PasteIntoRawCat)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
