/*
 * Tests the key-event capture: ring growth and eviction, a refused growth, and the ownership of
 * copied bytes. RefusingMemory forwards to the system allocator but can be set to refuse general
 * allocations, which lets a test make exactly the next allocation fail.
 */
#include "surface/inspector_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessa {
namespace {

// The heap, refusing general allocations once `failAfter` reaches 0.
class RefusingMemory final : public PageMemory {
  public:
    std::byte* mapBlock(std::size_t length) override { return PageMemory::system().mapBlock(length); }
    void unmapBlock(std::byte* block, std::size_t length) override { PageMemory::system().unmapBlock(block, length); }
    void* allocate(std::size_t bytes) override {
        // A failAfter of -1 never refuses, a positive count allows that many more allocations, and
        // 0 refuses all; block mappings are never refused.
        if (failAfter == 0) return nullptr;
        if (failAfter > 0) --failAfter;
        return PageMemory::system().allocate(bytes);
    }
    void deallocate(void* memory, std::size_t bytes) override { PageMemory::system().deallocate(memory, bytes); }
    int failAfter = -1;
};

// The copy owns its text, so the string argument may go away once this returns.
InspectorKeyEvent keyEvent(PageMemory& memory, const std::string& text) {
    KeyEvent event;
    event.text = text;
    auto copy = InspectorKeyEvent::copyOf(memory, event);
    EXPECT_TRUE(copy.has_value());
    return *copy;
}

std::vector<std::string> recordedTexts(const Inspector& inspector) {
    std::vector<std::string> texts;
    auto it = inspector.keyEvents.iterator();
    while (const InspectorKeyEvent* event = it.next()) texts.emplace_back(event->event.text);
    return texts;
}

TEST(InspectorKeyRecording, GrowsByDoublingToTheCapThenEvictsTheOldest) {
    PageMemory& memory = PageMemory::system();
    Inspector inspector;
    ASSERT_TRUE(inspector.keyEvents.init(memory, 2));
    std::vector<std::uint64_t> capacities;
    // Event i lands at index i - 1 of capacities; event 51 meets the full 50-slot ring and evicts
    // event 1, so events 2 through 51 remain.
    for (int i = 1; i <= 51; ++i) {
        ASSERT_EQ(inspector.recordKeyEvent(memory, keyEvent(memory, std::to_string(i))), Error::None);
        capacities.push_back(inspector.keyEvents.capacity);
    }
    // Events 3, 5, 9, 17 and 33 find the ring full and double it; the cap stops the last doubling at 50.
    EXPECT_EQ(capacities[1], 2u);
    EXPECT_EQ(capacities[2], 4u);
    EXPECT_EQ(capacities[4], 8u);
    EXPECT_EQ(capacities[7], 8u);
    EXPECT_EQ(capacities[8], 16u);
    EXPECT_EQ(capacities[32], 50u);
    EXPECT_EQ(capacities[50], 50u);
    const std::vector<std::string> texts = recordedTexts(inspector);
    EXPECT_EQ(texts.front(), "2");
    EXPECT_EQ(texts.back(), "51");
    EXPECT_EQ(texts.size(), 50u);
    inspector.free(memory);
}

TEST(InspectorKeyRecording, AFailedGrowthStoresNothingAndKeepsTheEvents) {
    RefusingMemory memory;
    Inspector inspector;
    ASSERT_TRUE(inspector.keyEvents.init(memory, 1));
    ASSERT_EQ(inspector.recordKeyEvent(memory, keyEvent(memory, "a")), Error::None);
    // The second copy is made before allocation is refused, so only the ring's growth fails.
    InspectorKeyEvent second = keyEvent(memory, "b");
    memory.failAfter = 0;
    EXPECT_EQ(inspector.recordKeyEvent(memory, second), Error::OutOfMemory);
    EXPECT_EQ(recordedTexts(inspector), std::vector<std::string>{"a"});
    // A refused event is still the caller's to free.
    second.deinit(memory);
    inspector.free(memory);
}

TEST(InspectorKeyRecording, CopiesOwnTheirBytesAndEmptyOnesOwnNothing) {
    RefusingMemory memory;
    KeyEvent event;
    std::string text = "é";
    event.text = text;
    auto copy = InspectorKeyEvent::copyOf(memory, event);
    ASSERT_TRUE(copy.has_value());
    // Changing the source after copying shows that the copy holds its own bytes.
    text = "x";
    EXPECT_EQ(copy->event.text, "é");
    EXPECT_TRUE(copy->copyPty(memory, "\x1b[A"));
    const BindingAction actions[] = {BindingAction{BindingAction::Tag::new_tab, {}}};
    // Only the actions copy is refused; the pty bytes already copied stay intact.
    memory.failAfter = 0;
    EXPECT_FALSE(copy->copyActions(memory, actions));
    EXPECT_TRUE(copy->bindingActions().empty());
    EXPECT_EQ(copy->ptyBytes(), "\x1b[A");
    copy->deinit(memory);

    // Nothing to duplicate: no allocation is asked for.
    auto empty = InspectorKeyEvent::copyOf(memory, KeyEvent{});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->event.text.empty());
    EXPECT_FALSE(InspectorKeyEvent::copyOf(memory, event).has_value());
}

}  // namespace
}  // namespace vessa
