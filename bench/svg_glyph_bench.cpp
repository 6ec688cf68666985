// The first draw of an SVG colour glyph: in process with librsvg (how glyphs were drawn before the helper), and
// through the helper program, with its document new to the helper (sent and parsed), already held by it
// (another glyph of a document many glyphs share), and with the helper started for it.
//
//   svg_glyph_bench [DOCUMENT.svg [GLYPH]] [benchmark flags]
// draws glyph GLYPH (default 1, its element "glyph<GLYPH>") of the document; without one, a small emoji-like
// glyph of a gradient, a few shapes and a stroke.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "font/grid/svg_glyph.h"
#include "font/grid/svg_glyph_client.h"

namespace {

using namespace vessa::font;

std::string document = R"svg(<svg xmlns="http://www.w3.org/2000/svg">
<defs><radialGradient id="face" cx="0.4" cy="0.35" r="0.7">
<stop offset="0" stop-color="#ffe680"/><stop offset="1" stop-color="#f4a300"/></radialGradient></defs>
<g id="glyph1"><circle cx="500" cy="-400" r="450" fill="url(#face)" stroke="#b36b00" stroke-width="20"/>
<ellipse cx="350" cy="-520" rx="55" ry="80" fill="#5a3200"/><ellipse cx="650" cy="-520" rx="55" ry="80" fill="#5a3200"/>
<path d="M250 -300 Q500 -50 750 -300" fill="none" stroke="#5a3200" stroke-width="45" stroke-linecap="round"/></g>
</svg>)svg";
std::uint16_t glyph = 1;

// Two cells of a 13 pt grid at 96 dpi: the em square onto a 34 × 34 canvas.
constexpr std::uint32_t kSide = 34;
constexpr SvgCanvasTransform kTransform{.xx = 0.034, .yx = 0, .xy = 0, .yy = 0.034, .x0 = 0, .y0 = 27};

std::span<const std::uint8_t> bytes() { return {reinterpret_cast<const std::uint8_t*>(document.data()), document.size()}; }

SvgGlyphClient::Options helperOptions() {
    SvgGlyphClient::Options options;
    options.helper_path = VESSA_SVG_GLYPH_HELPER;
    return options;
}

void BM_FirstDrawInProcess(benchmark::State& state) {
    std::vector<std::uint8_t> pixels(kSide * kSide * 4);
    for (auto _ : state) {
        auto parsed = SvgGlyphDocument::parse(bytes(), glyph, 1000);
        if (!parsed) {
            state.SkipWithError(parsed.error().c_str());
            break;
        }
        std::fill(pixels.begin(), pixels.end(), 0);
        benchmark::DoNotOptimize(parsed->draw(pixels.data(), kSide, kSide, kTransform));
    }
}
BENCHMARK(BM_FirstDrawInProcess)->Unit(benchmark::kMicrosecond);

// A new document key each time: the helper is sent the document and parses it.
void BM_FirstDrawThroughHelper(benchmark::State& state) {
    SvgGlyphClient client(helperOptions());
    std::uint64_t key = 0;
    if (client.draw({++key, bytes()}, glyph, 1000, kTransform, kSide, kSide).kind != SvgGlyphOutcome::Kind::drawn) {
        state.SkipWithError("the helper does not draw the glyph");
        return;
    }
    for (auto _ : state) {
        auto drawn = client.draw({++key, bytes()}, glyph, 1000, kTransform, kSide, kSide);
        benchmark::DoNotOptimize(drawn);
    }
}
BENCHMARK(BM_FirstDrawThroughHelper)->Unit(benchmark::kMicrosecond);

// The same key each time: the helper holds the parsed document, as for the second glyph of a shared one.
void BM_FirstDrawThroughHelperOfAHeldDocument(benchmark::State& state) {
    SvgGlyphClient client(helperOptions());
    if (client.draw({1, bytes()}, glyph, 1000, kTransform, kSide, kSide).kind != SvgGlyphOutcome::Kind::drawn) {
        state.SkipWithError("the helper does not draw the glyph");
        return;
    }
    for (auto _ : state) {
        auto drawn = client.draw({1, bytes()}, glyph, 1000, kTransform, kSide, kSide);
        benchmark::DoNotOptimize(drawn);
    }
}
BENCHMARK(BM_FirstDrawThroughHelperOfAHeldDocument)->Unit(benchmark::kMicrosecond);

// The program's first SVG glyph: the helper is started for it (and killed with the client afterwards).
void BM_FirstDrawStartingTheHelper(benchmark::State& state) {
    for (auto _ : state) {
        SvgGlyphClient client(helperOptions());
        auto drawn = client.draw({1, bytes()}, glyph, 1000, kTransform, kSide, kSide);
        benchmark::DoNotOptimize(drawn);
    }
}
BENCHMARK(BM_FirstDrawStartingTheHelper)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && argv[1][0] != '-') {
        std::ifstream file(argv[1], std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "svg_glyph_bench: cannot read %s\n", argv[1]);
            return 1;
        }
        document.assign(std::istreambuf_iterator<char>(file), {});
        int used = 1;
        if (argc > 2 && argv[2][0] != '-') glyph = static_cast<std::uint16_t>(std::atoi(argv[2])), used = 2;
        for (int i = 1; i + used < argc; ++i) argv[i] = argv[i + used];
        argc -= used;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
