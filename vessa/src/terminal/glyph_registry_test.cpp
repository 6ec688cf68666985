/*
 * Tests the registry's order and bound. A replacement moves a code point to the newest position, a
 * removal leaves the rest in order, and a new code point added to a full registry drops the
 * oldest.
 */
#include "terminal/glyph_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace vessa {
namespace {

// Collects the code points oldest first, so one expectation checks the whole order.
std::vector<std::uint32_t> order(const GlyphRegistry& registry) {
    std::vector<std::uint32_t> codePoints;
    for (const GlyphRegistry::Entry& entry : registry.entries()) codePoints.push_back(entry.codePoint);
    return codePoints;
}

// The upm value tags each registration, so find can show which glyph is stored.
RegisteredGlyph glyphWithUpm(std::uint32_t upm) {
    RegisteredGlyph glyph;
    glyph.upm = upm;
    return glyph;
}

TEST(GlyphRegistry, ReplacingAndRemovingKeepTheOrderOfTheOthers) {
    GlyphRegistry registry;
    registry.put(0xE000, glyphWithUpm(1));
    registry.put(0xE001, glyphWithUpm(2));
    registry.put(0xE002, glyphWithUpm(3));
    registry.put(0xE000, glyphWithUpm(4));
    EXPECT_EQ(order(registry), (std::vector<std::uint32_t>{0xE001, 0xE002, 0xE000}));
    ASSERT_NE(registry.find(0xE000), nullptr);
    // The replacement kept the newer glyph, not the first one registered.
    EXPECT_EQ(registry.find(0xE000)->upm, 4u);

    EXPECT_TRUE(registry.remove(0xE001));
    // The second remove finds nothing and reports false.
    EXPECT_FALSE(registry.remove(0xE001));
    EXPECT_EQ(order(registry), (std::vector<std::uint32_t>{0xE002, 0xE000}));
    EXPECT_EQ(registry.find(0xE001), nullptr);

    registry.clear();
    EXPECT_TRUE(registry.empty());
    EXPECT_FALSE(registry.contains(0xE002));
}

TEST(GlyphRegistry, ANewCodePointBeyondTheBoundDropsTheOldest) {
    GlyphRegistry registry;
    // Fills the registry to exactly its bound, with 0xE000 as the oldest entry.
    for (std::uint32_t i = 0; i < GlyphRegistry::kMaxEntries; ++i) registry.put(0xE000 + i, {});
    // Re-registering the oldest makes it the newest, so the second-oldest goes next.
    registry.put(0xE000, {});
    // A replacement at the bound drops nothing.
    EXPECT_EQ(registry.size(), GlyphRegistry::kMaxEntries);
    // This new code point briefly makes 1025 entries. 0xE001 is the oldest now and is dropped,
    // which leaves 0xE002 at the front.
    registry.put(0xF0000, {});
    EXPECT_EQ(registry.size(), GlyphRegistry::kMaxEntries);
    EXPECT_TRUE(registry.contains(0xE000));
    EXPECT_FALSE(registry.contains(0xE001));
    EXPECT_EQ(registry.entries().front().codePoint, 0xE002u);
    EXPECT_EQ(registry.entries().back().codePoint, 0xF0000u);
}

}  // namespace
}  // namespace vessa
