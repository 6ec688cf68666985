// Glyph atlas packing and face loading and measuring. The atlas benchmarks pack glyph-sized rectangles of a
// terminal font (cell sizes from 8 x 16 to 20 x 42) until the atlas is full, growing it like its owner does;
// the face benchmarks load and measure the embedded JetBrains Mono, or the font file named by VESSA_BENCH_FONT.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory_resource>
#include <random>
#include <vector>

#include "font/embedded_fonts.h"
#include "font/face.h"
#include "font/font_atlas.h"

namespace {

using namespace vessa::font;

// Glyph boxes of one cell size, the way a text run produces them: mostly a little smaller than the cell.
std::vector<AtlasRegion> glyphBoxes(std::uint32_t cellWidth, std::uint32_t cellHeight, std::size_t count) {
    std::mt19937 random(7);
    std::vector<AtlasRegion> boxes(count);
    for (auto& box : boxes) {
        box.width = cellWidth - random() % (cellWidth / 2);
        box.height = cellHeight - random() % (cellHeight / 2);
    }
    return boxes;
}

void BM_AtlasReserveUntilGrown(benchmark::State& state) {
    const auto cellWidth = static_cast<std::uint32_t>(state.range(0));
    const auto cellHeight = static_cast<std::uint32_t>(state.range(1));
    const auto boxes = glyphBoxes(cellWidth, cellHeight, 4096);
    std::size_t reserved = 0;
    for (auto _ : state) {
        auto atlas = FontAtlas::init(*std::pmr::new_delete_resource(), 512, FontAtlas::Format::grayscale);
        for (const AtlasRegion& box : boxes) {
            auto region = atlas->reserve(box.width, box.height);
            if (!region) {
                if (!atlas->grow(atlas->size() * 2)) break;
                region = atlas->reserve(box.width, box.height);
            }
            benchmark::DoNotOptimize(region);
            ++reserved;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(reserved));
}
BENCHMARK(BM_AtlasReserveUntilGrown)->Args({8, 16})->Args({10, 21})->Args({20, 42});

std::expected<Face, vessa::Error> loadFace(DesiredSize size) {
    if (const char* path = std::getenv("VESSA_BENCH_FONT")) return Face::initFromFile(path, size);
    return Face::initFromMemory(embeddedFontData(EmbeddedFont::regular), size);
}

void BM_FaceLoad(benchmark::State& state) {
    for (auto _ : state) {
        auto face = loadFace({12.0f, 96, 96});
        if (!face) state.SkipWithError("the font does not load");
        benchmark::DoNotOptimize(face);
    }
}
BENCHMARK(BM_FaceLoad);

void BM_FaceMetrics(benchmark::State& state) {
    auto face = loadFace({12.0f, 96, 96});
    if (!face) {
        state.SkipWithError("the font does not load");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(face->metrics());
}
BENCHMARK(BM_FaceMetrics);

}  // namespace

BENCHMARK_MAIN();
