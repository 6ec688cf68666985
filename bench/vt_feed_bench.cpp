// Throughput of a stream-driven terminal (Stream + TerminalStreamHandler + TerminalState) on
// the four corpora of vt_feed, generated in memory at 4 MiB and fed in 64 KiB reads to a
// 200 x 50 terminal with the default scrollback limit.
#include <benchmark/benchmark.h>

#include <string>

#include "default_scrollback.h"
#include "screen/page_memory.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "terminal/terminal_state.h"
#include "vt_corpus.h"

namespace {

constexpr std::size_t kCorpusSize = 4 << 20;
constexpr std::size_t kReadSize = 64 << 10;

// One terminal for all iterations, as a pane that has been running a while: once its
// scrollback reaches the limit, pages are recycled instead of allocated.
void feed_corpus(benchmark::State& state, const std::string& corpus) {
    const wendlow::bench::ScrollbackLimits scrollback = wendlow::bench::default_scrollback_limits();
    vessa::TerminalOptions options;
    options.cols = 200;
    options.rows = 50;
    options.maxScrollbackBytes = scrollback.bytes;
    options.maxScrollbackLines = scrollback.lines;
    auto terminal = vessa::TerminalState::init(vessa::PageMemory::system(), options);
    if (!terminal) {
        state.SkipWithError("cannot create the terminal");
        return;
    }
    vessa::Stream<vessa::TerminalStreamHandler> stream{vessa::TerminalStreamHandler{**terminal}};
    stream.setOscAllocator((*terminal)->memory());
    for (auto _ : state) {
        for (std::size_t i = 0; i < corpus.size(); i += kReadSize) {
            stream.nextSlice(std::string_view(corpus).substr(i, kReadSize));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}

}  // namespace

int main(int argc, char** argv) {
    static std::vector<std::string> corpora;
    const auto kinds = wendlow::bench::vt_corpus_kinds();
    corpora.reserve(kinds.size());
    for (const auto& kind : kinds) {
        corpora.push_back(wendlow::bench::generate_vt_corpus(kind.corpus, kCorpusSize));
        benchmark::RegisterBenchmark(("vt_feed/" + std::string(kind.name)).c_str(), feed_corpus, corpora.back())
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
