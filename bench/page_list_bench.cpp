// Page list throughput and memory: newline scrolling at the scrollback limit, idle-page
// compression and restore, bytes per row before and after compression, and the memory a full
// default scrollback holds once compressed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "default_scrollback.h"
#include "screen/page_list.h"
#include "support/allocation_counter.h"

namespace vessa {
namespace {

// Every list here is 80 columns by 24 rows.
constexpr std::uint16_t kCols = 80;
constexpr std::uint16_t kRows = 24;

std::unique_ptr<PageList> makeList(std::uint64_t maxBytes) {
    auto list = PageList::create(PageMemory::system(), {kCols, kRows, maxBytes, std::nullopt});
    if (!list) std::abort();
    return std::move(*list);
}

// Writes one line of text into the last row, the way printing would.
void writeLine(PageList& list, std::uint64_t line, bool styled) {
    // Writes into the last row of the last page; callers call grow() first, so that row is the one
    // just added.
    Page& page = list.last()->page();
    const std::uint16_t y = static_cast<std::uint16_t>(page.size.rows - 1);
    Row& row = page.row(y);
    Cell* cells = page.cells(row);
    std::uint16_t styleId = 0;
    if (styled) {
        Style style;
        // Picks one of 16 palette colours by line number, so styled lines cycle through 16 styles.
        style.fg = StyleColor::palette(static_cast<std::uint8_t>(line % 16));
        StyleSetContext context;
        // The x > 0 test below counts this add as the first cell's use, and each further cell adds
        // one, giving 80 uses for 80 cells.
        auto id = page.styles.add(page.memory, style, context);
        if (!id) std::abort();
        styleId = *id;
        row.set(Row::kStyled, true);
    }
    for (std::uint16_t x = 0; x < kCols; ++x) {
        cells[x].setCodepoint('a' + (x + line) % 26);
        if (styled) {
            if (x > 0) page.styles.use(page.memory, styleId);
            cells[x].setStyleId(styleId);
        }
    }
}

void newlineScrolling(benchmark::State& state, bool styled) {
    const std::uint64_t limit = 10'000'000;
    auto list = makeList(limit);
    // Fill up to the limit first so that every further line recycles.
    std::uint64_t line = 0;
    // Fills until one more standard page would exceed the 10,000,000-byte limit, then writes 2,000
    // more lines before timing starts.
    while (list->totalPageBytes() + kStandardPageBytes <= list->maxBytes()) {
        if (!list->grow()) std::abort();
        writeLine(*list, line++, styled);
    }
    for (int i = 0; i < 2'000; ++i) {
        if (!list->grow()) std::abort();
        writeLine(*list, line++, styled);
    }
    // Allocations are counted only in the timed loop and divided by the lines written there.
    wendlow::test_support::start_counting_allocations();
    std::uint64_t lines = 0;
    for (auto _ : state) {
        if (!list->grow()) std::abort();
        writeLine(*list, line++, styled);
        ++lines;
    }
    state.counters["allocations_per_line"] =
        static_cast<double>(wendlow::test_support::stop_counting_allocations()) / static_cast<double>(std::max<std::uint64_t>(lines, 1));
    state.SetItemsProcessed(static_cast<std::int64_t>(lines));
}

void BM_NewlinePlain(benchmark::State& state) { newlineScrolling(state, false); }
void BM_NewlineStyled(benchmark::State& state) { newlineScrolling(state, true); }
BENCHMARK(BM_NewlinePlain);
BENCHMARK(BM_NewlineStyled);

std::unique_ptr<PageList> plainScrollback(std::uint64_t pages) {
    // With no byte limit nothing is recycled, so every written line is kept.
    auto list = makeList(UINT64_MAX);
    std::uint64_t line = 0;
    // Grows to pages × 591 + 24 rows, e.g. 1,797 rows for 3.
    while (list->totalRows() < pages * 591 + kRows) {
        if (!list->grow()) std::abort();
        writeLine(*list, line++, false);
    }
    return list;
}

void BM_CompressAndRestorePage(benchmark::State& state) {
    auto list = plainScrollback(3);
    PageNode* node = list->first();
    std::size_t compressed = 0;
    for (auto _ : state) {
        // Compresses the first node and then asks for its page, so both steps are timed; each
        // iteration counts kStandardPageBytes processed.
        if (!list->compressNode(node)) std::abort();
        compressed = node->compressedLength();
        benchmark::DoNotOptimize(node->page());
    }
    state.counters["compressed_bytes"] = static_cast<double>(compressed);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kStandardPageBytes));
}
BENCHMARK(BM_CompressAndRestorePage);

void BM_RestorePage(benchmark::State& state) {
    auto list = plainScrollback(3);
    PageNode* node = list->first();
    for (auto _ : state) {
        // Compression runs with timing paused, so only page() is measured.
        state.PauseTiming();
        if (!list->compressNode(node)) std::abort();
        state.ResumeTiming();
        benchmark::DoNotOptimize(node->page());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kStandardPageBytes));
}
BENCHMARK(BM_RestorePage);

void BM_BytesPerRow(benchmark::State& state) {
    auto list = plainScrollback(20);
    for (auto _ : state) {
        // Calls compressStep until it returns something other than 1; Iterations(1) makes this a
        // single pass.
        while (list->compressStep() == 1) {
        }
    }
    std::uint64_t resident = 0;
    for (PageNode* node = list->first(); node != nullptr; node = node->next) {
        // Compressed nodes count their compressed length and all others a full standard page.
        resident += node->compressed() ? node->compressedLength() : kStandardPageBytes;
    }
    const double rows = static_cast<double>(list->totalRows());
    // Before uses totalPageBytes and after uses the resident estimate, both divided by the same
    // row count.
    state.counters["bytes_per_row_before"] = static_cast<double>(list->totalPageBytes()) / rows;
    state.counters["bytes_per_row_after"] = static_cast<double>(resident) / rows;
}
BENCHMARK(BM_BytesPerRow)->Iterations(1);

// The process's resident memory now.
std::uint64_t residentBytes() {
    // /proc/self/statm gives total and resident size in pages, so the resident count is multiplied
    // by the system page size; if the file cannot be read, both stay 0.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Writes one line of words of random lowercase letters, 20 to 79 columns long, into the last row.
void writeWords(PageList& list, std::uint32_t& random) {
    auto next = [&random] {
        // A linear congruential step modulo 2^32 through unsigned wrap-around; the low 8 bits are
        // dropped, since they repeat with short periods in such generators.
        random = random * 1664525u + 1013904223u;
        return random >> 8;
    };
    Page& page = list.last()->page();
    Cell* cells = page.cells(page.row(static_cast<std::uint16_t>(page.size.rows - 1)));
    // Line length of 20 to 79 cells.
    const std::uint32_t length = 20 + next() % 60;
    for (std::uint32_t x = 0; x < length;) {
        // Words of 2 to 9 letters, cut short at the line length; the ++x below leaves a blank cell
        // between words.
        const std::uint32_t word = 2 + next() % 8;
        for (std::uint32_t i = 0; i < word && x < length; ++i, ++x) cells[x].setCodepoint('a' + next() % 26);
        ++x;
    }
}

constexpr double kMiB = 1024.0 * 1024.0;

// A pane's default scrollback after a million lines of text, compressed while idle: what the
// process holds for it should come down to the compressed bytes plus the pages left as they are.
// Measured once at once and again a minute later, time for the system to refill released memory
// into huge pages if it would. One iteration only: a second list would reuse the first one's heap.
void BM_ResidentAfterCompression(benchmark::State& state) {
    for (auto _ : state) {
        // Taken before the list is created, so every resident figure below is growth over this
        // baseline.
        const std::uint64_t baseline = residentBytes();
        const auto limits = wendlow::bench::default_scrollback_limits();
        auto created = PageList::create(PageMemory::system(), {kCols, kRows, limits.bytes, limits.lines});
        if (!created) std::abort();
        PageList& list = **created;
        // A fixed seed, so each run writes the same text.
        std::uint32_t random = 1;
        for (int line = 0; line < 1'000'000; ++line) {
            if (!list.grow()) std::abort();
            writeWords(list, random);
        }
        // Measured before any compression, as the point of comparison.
        const std::uint64_t filled = residentBytes() - baseline;
        while (list.compressStep() == 1) {
        }
        const std::uint64_t compressedResident = residentBytes() - baseline;
        std::this_thread::sleep_for(std::chrono::minutes(1));
        const std::uint64_t settledResident = residentBytes() - baseline;

        std::uint64_t compressedBytes = 0;
        std::uint64_t livePageBytes = 0;
        for (PageNode* node = list.first(); node != nullptr; node = node->next) {
            if (node->compressed()) {
                compressedBytes += node->compressedLength();
            } else {
                // Uncompressed pages count their header's memoryLength rather than the standard
                // page size.
                livePageBytes += node->header().memoryLength;
            }
        }
        // The bytes the list still needs: compressed data plus live pages; a ratio of 1.0 would
        // mean resident growth equals exactly that.
        const double kept = static_cast<double>(compressedBytes + livePageBytes);
        state.counters["page_bytes_MiB"] = static_cast<double>(list.totalPageBytes()) / kMiB;
        state.counters["compressed_MiB"] = static_cast<double>(compressedBytes) / kMiB;
        state.counters["live_pages_MiB"] = static_cast<double>(livePageBytes) / kMiB;
        state.counters["resident_filled_MiB"] = static_cast<double>(filled) / kMiB;
        state.counters["resident_compressed_MiB"] = static_cast<double>(compressedResident) / kMiB;
        state.counters["resident_after_1min_MiB"] = static_cast<double>(settledResident) / kMiB;
        state.counters["ratio"] = static_cast<double>(compressedResident) / kept;
        state.counters["ratio_after_1min"] = static_cast<double>(settledResident) / kept;
    }
}
BENCHMARK(BM_ResidentAfterCompression)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vessa

BENCHMARK_MAIN();
