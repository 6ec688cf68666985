/*
 * Tests PixelBands through its public interface. Table cases check merging and ordering on add;
 * further tests cover span, union with another set and the whole-frame state, and coarsening with
 * several gaps and counts. bandsOf copies the bands into a vector so that whole lists compare at
 * once.
 */
#include "renderer/pixel_bands.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace vessa {
namespace {

using Band = PixelBands::Band;

std::vector<Band> bandsOf(const PixelBands& bands) { return {bands.bands().begin(), bands.bands().end()}; }

PixelBands of(std::initializer_list<std::pair<std::int64_t, std::int64_t>> added) {
    PixelBands bands;
    // Bands are added in the listed order, so the cases also check that order does not matter.
    for (const auto& [top, bottom] : added) bands.add(top, bottom);
    return bands;
}

TEST(PixelBands, AddedBandsMergeWhereTheyOverlapOrTouchAndStaySorted) {
    struct Case {
        const char* name;
        std::initializer_list<std::pair<std::int64_t, std::int64_t>> added;
        std::vector<Band> expected;
    };
    const Case cases[] = {
        {"apart, added out of order", {{40, 50}, {0, 10}, {20, 30}}, {{0, 10}, {20, 30}, {40, 50}}},
        {"touching", {{0, 10}, {10, 20}}, {{0, 20}}},
        {"one bridging three", {{0, 10}, {20, 30}, {40, 50}, {5, 45}}, {{0, 50}}},
        {"inside another", {{0, 100}, {20, 30}}, {{0, 100}}},
        {"reaching into the next only", {{0, 10}, {30, 40}, {35, 60}}, {{0, 10}, {30, 60}}},
        {"empty and inverted bands", {{10, 10}, {20, 5}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PixelBands bands = of(c.added);
        EXPECT_EQ(bandsOf(bands), c.expected);
        EXPECT_EQ(bands.empty(), c.expected.empty());
    }
}

TEST(PixelBands, SpanWholeAndUnion) {
    // The bands are added out of order; the span runs from the first top to the last bottom, {5,
    // 40}.
    PixelBands bands = of({{30, 40}, {5, 10}});
    EXPECT_EQ(bands.span(), (Band{5, 40}));

    PixelBands other = of({{8, 32}});
    // {8, 32} overlaps both held bands and bridges them into {5, 40}.
    bands.add(other);
    EXPECT_EQ(bandsOf(bands), (std::vector<Band>{{5, 40}}));

    bands.add(PixelBands::wholeFrame());
    EXPECT_TRUE(bands.whole());
    EXPECT_FALSE(bands.empty());
    // This add must do nothing because the set is whole.
    bands.add(0, 10);  // whole stays whole
    EXPECT_TRUE(bands.bands().empty());
    EXPECT_EQ(bands.span(), (Band{}));

    bands.clear();
    EXPECT_TRUE(bands.empty());
}

TEST(PixelBands, CoarsenedJoinsNearNeighboursThenTheClosestUntilFewEnough) {
    const PixelBands bands = of({{0, 10}, {12, 20}, {50, 60}, {65, 70}, {100, 110}});
    // Gap 3 joins only {0,10} and {12,20}, which are 2 rows apart; the other gaps are 30, 5 and
    // 30.
    EXPECT_EQ(bandsOf(bands.coarsened(3, 8)), (std::vector<Band>{{0, 20}, {50, 60}, {65, 70}, {100, 110}}));
    // Gap 0 joins nothing. The count then joins the closest pairs: the 2-row gap first, then the
    // 5-row gap.
    EXPECT_EQ(bandsOf(bands.coarsened(0, 3)), (std::vector<Band>{{0, 20}, {50, 70}, {100, 110}}));
    EXPECT_EQ(bandsOf(bands.coarsened(0, 1)), (std::vector<Band>{{0, 110}}));
    // A count of 0 behaves as a count of 1.
    EXPECT_EQ(bandsOf(bands.coarsened(0, 0)), (std::vector<Band>{{0, 110}}));
    EXPECT_TRUE(PixelBands::wholeFrame().coarsened(5, 2).whole());
}

}  // namespace
}  // namespace vessa
