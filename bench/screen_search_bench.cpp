// Searching a 100,000-row scrollback: the time until the total is known, and the longest single
// hold of the terminal's state lock while searching.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "search/screen_search.h"
#include "search/search_test_support.h"
#include "search/search_thread.h"
#include "search/terminal_search.h"

namespace vessa {
namespace {

constexpr std::size_t kRows = 100'000;

// Writes 100,000 lines of 20 to 74 letters into an 80 x 24 terminal; " Needle" is appended to
// every 97th row, 1031 rows in all, from row 0 to row 99,910.
std::unique_ptr<TerminalState> scrollback() {
    auto terminal = makeSearchTerminal(80, 24);
    std::string line;
    for (std::size_t row = 0; row < kRows; ++row) {
        line.clear();
        const std::size_t length = 20 + row % 55;
        for (std::size_t x = 0; x < length; ++x) line.push_back(static_cast<char>('a' + (x * 7 + row) % 26));
        if (row % 97 == 0) line += " Needle";
        writeLine(terminal->screen(), line);
    }
    return terminal;
}

// The slices the search thread runs, with each feed (the only work under the lock) timed.
void SearchSlices(benchmark::State& state) {
    auto owner = scrollback();
    TerminalState& terminal = *owner;
    // Longest single feed across every iteration, in microseconds.
    double longestFeed = 0;
    std::uint64_t total = 0;
    for (auto _ : state) {
        // A fresh search in each iteration, so no results carry over.
        TerminalSearch search("needle");
        auto timedFeed = [&] {
            const auto start = std::chrono::steady_clock::now();
            search.feed(terminal);
            const std::chrono::duration<double, std::micro> held = std::chrono::steady_clock::now() - start;
            longestFeed = std::max(longestFeed, held.count());
        };
        // feed runs once before the loop and again each time tick() returns false; the loop ends
        // only when the primary screen's search reports Complete.
        timedFeed();
        ScreenSearch& primary = *search.search(ScreenKey::Primary);
        while (primary.state() != ScreenSearch::State::Complete) {
            if (!primary.tick()) timedFeed();
        }
        // Kept from the final iteration, since every iteration searches the same terminal.
        total = primary.total();
        search.teardown(terminal);
    }
    state.counters["matches"] = static_cast<double>(total);
    state.counters["longest_lock_hold_us"] = longestFeed;
}
BENCHMARK(SearchSlices)->Unit(benchmark::kMillisecond);

// Receives the search thread's events through callback; mutex guards complete and total between
// that thread and the one waiting.
struct CompletionWaiter {
    std::mutex mutex;
    std::condition_variable done;
    bool complete = false;
    std::uint64_t total = 0;
    // userdata must be the CompletionWaiter given to the thread; Total events record the latest
    // count, and a Complete event sets the flag and wakes the waiter.
    static void callback(const SearchEvent& event, void* userdata) {
        auto& self = *static_cast<CompletionWaiter*>(userdata);
        std::lock_guard lock(self.mutex);
        if (auto* total = std::get_if<SearchEvent::Total>(&event.value)) self.total = total->count;
        if (std::holds_alternative<SearchEvent::Complete>(event.value)) {
            self.complete = true;
            self.done.notify_all();
        }
    }
};

// From sending the needle to the thread's completion report.
void SearchThreadTimeToTotal(benchmark::State& state) {
    auto owner = scrollback();
    TerminalState& terminal = *owner;
    // The lock the search thread is given for the terminal.
    std::mutex terminalLock;
    for (auto _ : state) {
        CompletionWaiter waiter;
        // A new thread in each iteration, so its set-up falls inside the timed span.
        auto thread = SearchThread::init(terminalLock, terminal, &CompletionWaiter::callback, &waiter);
        if (!thread) std::abort();
        (*thread)->start();
        (*thread)->send({SearchMessage::ChangeNeedle{SearchNeedle::copyOf("needle")}});
        {
            std::unique_lock lock(waiter.mutex);
            // The predicate covers a Complete that arrived before the wait began, as well as
            // spurious wakeups.
            waiter.done.wait(lock, [&] { return waiter.complete; });
        }
        // Stopping the thread and setting the counter are kept out of the measured time.
        state.PauseTiming();
        (*thread)->stop();
        state.counters["matches"] = static_cast<double>(waiter.total);
        state.ResumeTiming();
    }
}
// The work runs on the search thread, so wall-clock time is measured instead of this thread's CPU
// time.
BENCHMARK(SearchThreadTimeToTotal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vessa

BENCHMARK_MAIN();
