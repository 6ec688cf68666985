#include "font/svg_helper/svg_document_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessa::font::svg_cache_test {
namespace {

constexpr std::size_t kKiB = 1024;

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const std::string kDocument =
    "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect id=\"glyph1\" width=\"10\" height=\"10\"/></svg>";

// The heap is the test's own count: each request grows it by what the test says the document left behind.
class SvgDocumentCacheTest : public ::testing::Test {
  protected:
    // One request: the document found, or added when `bytes` are given; then drawn, growing the heap by
    // `grown`. Whether the document was held or added.
    bool request(std::uint64_t key, const std::string& bytes, std::size_t grown) {
        const SvgDocumentCache::Entry* entry = bytes.empty() ? cache.find(key) : &cache.add(key, bytesOf(bytes));
        heap += grown;
        cache.settle();
        return entry != nullptr;
    }

    std::size_t heap = 0;
    SvgDocumentCache cache{100 * kKiB, [this] { return heap; }};
};

TEST_F(SvgDocumentCacheTest, KeepsWhatFitsItsBudgetLettingTheLeastRecentlyUsedGo) {
    ASSERT_TRUE(request(1, kDocument, 40 * kKiB));
    ASSERT_TRUE(request(2, kDocument, 40 * kKiB));
    EXPECT_EQ(cache.keys(), (std::vector<std::uint64_t>{2, 1}));
    ASSERT_TRUE(request(1, "", 0));
    ASSERT_TRUE(request(3, kDocument, 40 * kKiB));
    EXPECT_EQ(cache.keys(), (std::vector<std::uint64_t>{3, 1}));
    // What a draw leaves behind (librsvg keeps decoded images) counts as the document's too.
    ASSERT_TRUE(request(3, "", 50 * kKiB));
    EXPECT_EQ(cache.keys(), (std::vector<std::uint64_t>{3}));
    // A document larger than the budget alone is drawn and let go; what was held stays.
    ASSERT_TRUE(request(4, kDocument, 150 * kKiB));
    EXPECT_EQ(cache.keys(), (std::vector<std::uint64_t>{3}));
    EXPECT_FALSE(request(4, "", 0));
    // Memory the heap gives back during a request is not taken off the document's count.
    heap -= 200 * kKiB;
    ASSERT_TRUE(request(3, "", 0));
    ASSERT_TRUE(request(5, kDocument, 15 * kKiB));
    EXPECT_EQ(cache.keys(), (std::vector<std::uint64_t>{5}));
}

// A refused document is held with its reason, and documents the heap hardly shows still count: the budget
// bounds how many are held.
TEST_F(SvgDocumentCacheTest, HoldsRefusalsAndCountsEveryDocument) {
    ASSERT_TRUE(request(1, "<svg xmlns=\"http://www.w3.org/2000/svg\"><text id=\"glyph1\">A</text></svg>", 0));
    const SvgDocumentCache::Entry* refused = cache.find(1);
    cache.settle();
    ASSERT_NE(refused, nullptr);
    ASSERT_TRUE(std::holds_alternative<std::string>(*refused));
    EXPECT_NE(std::get<std::string>(*refused).find("text element"), std::string::npos);
    for (std::uint64_t key = 2; key < 1000; ++key) ASSERT_TRUE(request(key, kDocument, 0));
    EXPECT_GE(cache.keys().size(), 10u);
    EXPECT_LE(cache.keys().size(), 100u);
    EXPECT_EQ(cache.keys().front(), 999u);
}

// A document sent again under its key replaces the one held, and only the new one's parsing counts.
TEST_F(SvgDocumentCacheTest, ADocumentSentAgainReplacesItself) {
    ASSERT_TRUE(request(1, kDocument, 60 * kKiB));
    ASSERT_TRUE(request(2, kDocument, 30 * kKiB));
    ASSERT_TRUE(request(1, kDocument, 60 * kKiB));
    EXPECT_EQ(cache.keys(), (std::vector<std::uint64_t>{1, 2}));
}

}  // namespace
}  // namespace vessa::font::svg_cache_test
