// Pointer movements over a 200-column terminal: one that stays in its cell and looks for no link, and one that
// enters a new cell with super held, so that the default link pattern is searched over the whole row.
#include <fontconfig/fontconfig.h>

#include <string>

#include <benchmark/benchmark.h>

#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "surface/app.h"
#include "surface/recording_host.h"
#include "surface/surface.h"
#include "terminal/terminal_state.h"

namespace {

using namespace vessa;

class QuietRenderer final : public SurfaceRenderer {
  public:
    std::expected<void, Error> wake() override { return {}; }
    void changeFontGrid(font::SharedGridSet&, const font::SharedGridKey*, font::AcquiredGrid) override {}
    std::expected<void, Error> changeConfig(const Config&) override { return {}; }
    void setDisplayId(std::uint32_t) override {}
    std::expected<void, Error> draw() override { return {}; }
};

// A surface of 200 × 50 cells of 10 × 20 pixels whose rows hold words, paths and URLs.
struct BenchSurface {
    BenchSurface() {
        surface.config = SurfaceDerivedConfig::init(Config::initDefault().value()).value();
        TerminalOptions options;
        options.cols = 200;
        options.rows = 50;
        surface.terminal = TerminalState::init(PageMemory::system(), options).value();
        surface.ioMailbox = IoMailbox::init().value();
        surface.renderer = &renderer;
        surface.size = SurfaceSize{2000, 1000, 10, 20, 0, 0, 0, 0};
        app.addSurface(&surface);
        std::string row;
        while (row.size() < 199) row += "see https://example.com/a/b?c=d and ./src/main.cpp then plain words ";
        row.resize(199);
        LogOnceSet logOnce;
        Stream<TerminalStreamHandler> stream(TerminalStreamHandler(*surface.terminal), logOnce);
        for (int i = 0; i < 50; ++i) stream.nextSlice(row + (i + 1 < 50 ? "\r\n" : ""));
    }
    ~BenchSurface() {
        app.deleteSurface(&surface);
        FcConfigDestroy(fonts);
    }

    FcConfig* fonts = FcConfigCreate();
    RecordingHost host;
    App app{host, fonts};
    QuietRenderer renderer;
    Surface surface{app, host};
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
