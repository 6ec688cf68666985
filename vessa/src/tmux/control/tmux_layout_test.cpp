// Window layouts: a table of strings with their trees or errors, random trees through their text
// and back, and allocation failures at every step.
#include "tmux/control/tmux_layout.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tmux/control/tmux_layout_test_support.h"

namespace vessa::tmux {
namespace {

using test_support::bodyOf;
using test_support::withChecksum;

// Known sums, including the worked "abc" case and the two layouts from the header's examples.
TEST(TmuxLayout, Checksum) {
    EXPECT_EQ(TmuxLayout::checksum("abc"), 0x40ac);
    EXPECT_EQ(TmuxLayout::checksum("80x24,0,0,1"), 0xb25e);
    EXPECT_EQ(TmuxLayout::checksum("159x48,0,0{79x48,0,0,79,79x48,80,0,80}"), 0x5311);
    EXPECT_EQ(TmuxLayout::checksum("80x24,0,0{40x24,0,0,0,39x24,41,0,1}"), 0x8205);  // from tmux 3.3a
    // No bytes means no rotations and no additions.
    EXPECT_EQ(TmuxLayout::checksum(""), 0);
}

TEST(TmuxLayout, ParseTable) {
    struct Case {
        std::string layout;
        // bodyOf prints numbers in plain decimal, so the expected text shows the normalised form:
        // "+8_0" is written back as "80".
        std::string body;  // the tree written back; empty when `error` is expected
        Error error = Error::None;
    };
    // 300 nested lists put the inner pane beyond kMaxDepth (256), so this must fail with
    // SyntaxError.
    const std::string deep = "1x1,0,0" + std::string(300, '{') + "1x1,0,0,1" + std::string(300, '}');
    const Case cases[] = {
        {"b25e,80x24,0,0,1", "80x24,0,0,1"},
        {"5311,159x48,0,0{79x48,0,0,79,79x48,80,0,80}", "159x48,0,0{79x48,0,0,79,79x48,80,0,80}"},
        {"8205,80x24,0,0{40x24,0,0,0,39x24,41,0,1}", "80x24,0,0{40x24,0,0,0,39x24,41,0,1}"},
        {withChecksum("9x9,0,0[9x4,0,0{4x4,0,0,1,4x4,5,0,2},9x4,0,5,3]"), "9x9,0,0[9x4,0,0{4x4,0,0,1,4x4,5,0,2},9x4,0,5,3]"},
        {withChecksum("9x9,0,0{4x9,0,0[4x4,0,0,1,4x4,0,5,2],4x9,5,0,3}"), "9x9,0,0{4x9,0,0[4x4,0,0,1,4x4,0,5,2],4x9,5,0,3}"},
        {withChecksum("1x2,3,4{5x6,7,8,9}"), "1x2,3,4{5x6,7,8,9}"},
        // Numbers in the library's integer syntax.
        {withChecksum("+8_0x24,0,-0,1_2"), "80x24,0,0,12"},
        {withChecksum("18446744073709551615x1,0,0,18446744073709551615"),
         "18446744073709551615x1,0,0,18446744073709551615"},
        {"B25E,80x24,0,0,1", "", Error::ChecksumMismatch},
        {"b25e,80x24,0,0,2", "", Error::ChecksumMismatch},
        {"b25e,", "", Error::ChecksumMismatch},
        {"0000,", "", Error::SyntaxError},
        {"b25e80x24,0,0,1", "", Error::SyntaxError},
        {"b25e", "", Error::SyntaxError},
        {"", "", Error::SyntaxError},
        {withChecksum("80x24,0,0,1x"), "", Error::SyntaxError},
        {withChecksum("80x24,0,0,1,80x24,0,0,2"), "", Error::SyntaxError},
        {withChecksum("80x24,0,0{40x24,0,0,1]"), "", Error::SyntaxError},
        {withChecksum("80x24,0,0[40x24,0,0,1}"), "", Error::SyntaxError},
        {withChecksum("80x24,0,0{40x24,0,0,1"), "", Error::SyntaxError},
        {withChecksum("80x24,0,0{40x24,0,0,1,"), "", Error::SyntaxError},
        {withChecksum("80x24,0,0{}"), "", Error::SyntaxError},
        {withChecksum("80x24,0,0,"), "", Error::SyntaxError},
        {withChecksum("80x24,0,0"), "", Error::SyntaxError},
        {withChecksum("80x24,0,"), "", Error::SyntaxError},
        {withChecksum("80x24,0"), "", Error::SyntaxError},
        {withChecksum("80,24x0,0,1"), "", Error::SyntaxError},
        {withChecksum("x24,0,0,1"), "", Error::SyntaxError},
        {withChecksum("80x24,0,0,-1"), "", Error::SyntaxError},
        {withChecksum("80x24,0,0,18446744073709551616"), "", Error::SyntaxError},
        {withChecksum("80x 24,0,0,1"), "", Error::SyntaxError},
        {withChecksum(deep), "", Error::SyntaxError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        // A fresh arena for each case, so one case's allocations never affect the next.
        std::pmr::monotonic_buffer_resource arena;
        const auto layout = TmuxLayout::parse(arena, c.layout);
        if (c.error != Error::None) {
            ASSERT_FALSE(layout);
            EXPECT_EQ(layout.error(), c.error) << errorName(layout.error());
        } else {
            ASSERT_TRUE(layout) << errorName(layout.error());
            // A round trip through bodyOf compares the whole tree at once instead of checking each
            // field.
            EXPECT_EQ(bodyOf(*layout), c.body);
        }
    }
}

TEST(TmuxLayout, FieldsOfASplit) {
    std::pmr::monotonic_buffer_resource arena;
    const auto layout = TmuxLayout::parse(arena, "5311,159x48,0,0{79x48,0,0,79,79x48,80,0,80}");
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->content, TmuxLayout::Content::horizontal);
    ASSERT_EQ(layout->children.size(), 2u);
    const TmuxLayout& right = layout->children[1];
    EXPECT_EQ(right.content, TmuxLayout::Content::pane);
    // The right-hand child of "...{79x48,0,0,79,79x48,80,0,80}": width 79, height 48, x 80, y 0,
    // pane 80.
    EXPECT_EQ((std::array{right.width, right.height, right.x, right.y, right.pane}),
              (std::array<std::uint64_t, 5>{79, 48, 80, 0, 80}));
}

TmuxLayout randomTree(std::mt19937_64& random, std::pmr::memory_resource& memory, int depth) {
    const auto value = [&] {
        // Mostly small numbers, now and then the largest ones.
        return random() % 8 == 0 ? random() : random() % 300;
    };
    // The initializer order follows TmuxLayout's field order: width, height, x, y, content, pane,
    // children.
    TmuxLayout node{value(), value(), value(), value(), TmuxLayout::Content::pane, value(),
                    std::pmr::vector<TmuxLayout>(&memory)};
    // Below depth 4, two draws in three become a list of 1 to 4 children, which keeps trees small
    // but often nested.
    if (depth < 4 && random() % 3 != 0) {
        node.content = random() % 2 ? TmuxLayout::Content::horizontal : TmuxLayout::Content::vertical;
        // parseNode never sets pane on a list, so it stays 0 there; a nonzero value would make the
        // parsed tree compare unequal.
        node.pane = 0;
        const std::size_t count = 1 + random() % 4;
        for (std::size_t i = 0; i < count; ++i) node.children.push_back(randomTree(random, memory, depth + 1));
    }
    return node;
}

TEST(TmuxLayout, RandomTreesSurviveTheirText) {
    // A fixed seed makes each run produce the same 300 trees, so a failure can be reproduced.
    std::mt19937_64 random(69);
    for (int round = 0; round < 300; ++round) {
        std::pmr::monotonic_buffer_resource arena;
        const TmuxLayout tree = randomTree(random, arena, 0);
        const std::string text = withChecksum(bodyOf(tree));
        SCOPED_TRACE(text);
        // The parsed tree allocates from the same arena as the generated one; operator== compares
        // only the contents.
        const auto parsed = TmuxLayout::parse(arena, text);
        ASSERT_TRUE(parsed) << errorName(parsed.error());
        EXPECT_EQ(*parsed, tree);
    }
}

// Fails every allocation from the `limit`-th on.
class FailingMemory final : public std::pmr::memory_resource {
  public:
    explicit FailingMemory(std::size_t limit) : limit_(limit) {}

  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        // count_ rises on every call, so with limit 2 the first two allocations succeed and every
        // later one throws.
        if (count_++ >= limit_) throw std::bad_alloc();
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override {
        std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
    }
    // Equal only to itself, so a vector never treats memory from another resource as
    // interchangeable with this one.
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::size_t limit_;
    std::size_t count_ = 0;
};

TEST(TmuxLayout, AnAllocationFailureAnywhereIsOutOfMemory) {
    const std::string layout = withChecksum("9x9,0,0[9x4,0,0{4x4,0,0,1,4x4,5,0,2,1x1,0,0,7},9x4,0,5,3]");
    // Limit 0 fails the first allocation, limit 1 the second, and so on, until parse makes all the
    // allocations it needs. Every earlier limit has to report OutOfMemory.
    for (std::size_t limit = 0;; ++limit) {
        FailingMemory memory(limit);
        const auto parsed = TmuxLayout::parse(memory, layout);
        if (parsed) break;
        EXPECT_EQ(parsed.error(), Error::OutOfMemory) << limit;
        // Stops the loop if parse keeps failing, instead of looping for ever.
        ASSERT_LT(limit, 100u);
    }
}

}  // namespace
}  // namespace vessa::tmux
