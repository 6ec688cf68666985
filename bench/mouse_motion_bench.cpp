// Pointer movements over a 200-column terminal: one that stays in its cell and looks for no link, and one that
// enters a new cell with super held, so that the default link pattern is searched over the whole row.
#include <string>

#include <benchmark/benchmark.h>

#include "surface/bare_surface.h"
#include "surface/quiet_renderer.h"

namespace {

using namespace vessa;

// A surface of 200 × 50 cells of 10 × 20 pixels whose rows hold words, paths and URLs.
struct BenchSurface : BareSurface {
    BenchSurface() : BareSurface(200, 50) {
        surface.renderer = &renderer;
        surface.size = SurfaceSize{2000, 1000, 10, 20, 0, 0, 0, 0};
        std::string row;
        while (row.size() < 199) row += "see https://example.com/a/b?c=d and ./src/main.cpp then plain words ";
        row.resize(199);
        for (int i = 0; i < 50; ++i) feed(row + (i + 1 < 50 ? "\r\n" : ""));
    }

    QuietRenderer renderer;
};

void BM_MoveWithinTheCell(benchmark::State& state) {
    BenchSurface f;
    double x = 1003.0;
    for (auto _ : state) {
        x = x == 1003.0 ? 1006.0 : 1003.0;
        benchmark::DoNotOptimize(f.surface.mousePos(x, 510.0, 0));
        f.host.sent.clear();
    }
}
BENCHMARK(BM_MoveWithinTheCell)->Unit(benchmark::kMicrosecond);

void BM_MoveToANewCellScanningTheRow(benchmark::State& state) {
    BenchSurface f;
    double x = 1003.0;
    for (auto _ : state) {
        x = x == 1003.0 ? 1013.0 : 1003.0;
        benchmark::DoNotOptimize(f.surface.mousePos(x, 510.0, mouse_mods::super));
        f.host.sent.clear();
    }
}
BENCHMARK(BM_MoveToANewCellScanningTheRow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
