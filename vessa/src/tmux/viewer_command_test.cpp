// Command texts byte for byte, and the queue's growth: rotation of wrapped entries, a full
// queue, growth by exactly what is asked, and a failed growth.
#include "tmux/viewer_command.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vessa::tmux {
namespace {

using Kind = ViewerCommand::Kind;

// Formats into a fresh string on the default resource and copies it out, so each case compares
// plain text; a failed format is reported but still returns whatever was appended.
std::string text(const ViewerCommand& command) {
    std::pmr::string out;
    EXPECT_TRUE(formatCommand(command, out));
    return std::string(out);
}

TEST(ViewerCommand, Texts) {
    // The largest pane id shows that the id is written in full as unsigned decimal, all twenty
    // digits, after the "%".
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        ViewerCommand command;
        std::string text;
    };
    // History captures carry "-S - -E -1" and visible ones carry no range; "-a" comes right after
    // "-q" in both. Every case leaves into_alternate false.
    const Case cases[] = {
        {{Kind::list_windows},
         "list-windows -F '#{session_id} #{window_id} #{window_width} #{window_height} #{window_layout}'\n"},
        {{Kind::tmux_version}, "display-message -p '#{version}'\n"},
        {{Kind::pane_history, 0, false}, "capture-pane -p -e -q -S - -E -1 -t %0\n"},
        {{Kind::pane_history, kLargest, true}, "capture-pane -p -e -q -a -S - -E -1 -t %18446744073709551615\n"},
        {{Kind::pane_visible, 0, false}, "capture-pane -p -e -q -t %0\n"},
        {{Kind::pane_visible, 42, true}, "capture-pane -p -e -q -a -t %42\n"},
        {{Kind::pane_state},
         "list-panes -s -F '#{pane_id};#{cursor_x};#{cursor_y};#{cursor_flag};#{cursor_shape};#{cursor_colour};"
         "#{cursor_blinking};#{alternate_on};#{alternate_saved_x};#{alternate_saved_y};#{insert_flag};#{wrap_flag};"
         "#{keypad_flag};#{keypad_cursor_flag};#{origin_flag};#{mouse_all_flag};#{mouse_any_flag};"
         "#{mouse_button_flag};#{mouse_standard_flag};#{mouse_utf8_flag};#{mouse_sgr_flag};#{focus_flag};"
         "#{bracketed_paste};#{scroll_region_upper};#{scroll_region_lower};#{pane_tabs};#{history_size}'\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.command), c.text);
    // The lengths count the closing line feed. For the version: "display-message" is 15
    // characters, then " -p " and "'#{version}'" (12) make 31, and the line feed makes 32.
    EXPECT_EQ(text({Kind::list_windows}).size(), 95u);
    EXPECT_EQ(text({Kind::pane_state}).size(), 484u);
    EXPECT_EQ(text({Kind::tmux_version}).size(), 32u);
}

TEST(ViewerCommand, TextsAppendToWhatIsThere) {
    // The string starts non-empty to show that formatCommand appends after what is already there.
    std::pmr::string out = "x";
    ASSERT_TRUE(formatCommand({Kind::pane_visible, 7, false}, out));
    EXPECT_EQ(out, "xcapture-pane -p -e -q -t %7\n");
}

// Entries told apart by their pane id.
ViewerCommand entry(std::uint64_t id) { return {Kind::pane_visible, id, false}; }

// Reads the live entries in queue order straight from the raw slots: count() entries starting at
// readIndex(), wrapping modulo capacity().
std::vector<std::uint64_t> live(const ViewerCommandQueue& queue) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < queue.count(); ++i)
        ids.push_back(queue.slots()[(queue.readIndex() + i) % queue.capacity()].pane_id);
    return ids;
}

TEST(ViewerCommandQueue, AFullQueue) {
    auto queue = ViewerCommandQueue::create(*std::pmr::new_delete_resource());
    ASSERT_TRUE(queue);
    // An empty queue already has 8 free slots, so a request for 8 must not reallocate.
    ASSERT_TRUE(queue->ensureUnusedCapacity(8));
    EXPECT_EQ(queue->capacity(), 8u);  // it fitted: nothing changed
    for (std::uint64_t id = 0; id < 8; ++id) queue->push(entry(id));
    // After 8 pushes the write index has wrapped round to the read index, so only full() tells
    // this queue apart from an empty one.
    EXPECT_TRUE(queue->full());
    EXPECT_EQ(queue->writeIndex(), queue->readIndex());
    EXPECT_EQ(queue->count(), 8u);

    // Eight live entries plus 3 asked make exactly 11, not a doubled 16. The read index was
    // already 0, so the rotation moves nothing and the entries keep slots 0 to 7.
    ASSERT_TRUE(queue->ensureUnusedCapacity(3));
    EXPECT_EQ(queue->capacity(), 11u);
    EXPECT_EQ(queue->writeIndex(), 8u);
    EXPECT_EQ(queue->readIndex(), 0u);
    EXPECT_FALSE(queue->full());
    EXPECT_EQ(live(*queue), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Traced on a capacity of 8: {6,5,5,4} leaves read 5 with ids 5 to 10 in slots 5,6,7,0,1,2 and
// grows to 10; {6,3,5,1} ends with write equal to read, 8 live entries, and grows to 9; {5,2,0,6}
// keeps ids 2 to 4 in slots 2 to 4, and 6 does not fit in the 5 free slots, so it grows to 9.
TEST(ViewerCommandQueue, GrowingRotatesWrappedEntriesToTheFront) {
    struct Case {
        std::size_t pushedFirst, popped, pushedThen, asked;
    };
    // Read index in the middle with the entries wrapping round the end; a full wrapped queue;
    // read index in the middle without wrapping.
    for (const Case c : {Case{6, 5, 5, 4}, Case{6, 3, 5, 1}, Case{5, 2, 0, 6}}) {
        SCOPED_TRACE(::testing::Message() << c.pushedFirst << " " << c.popped << " " << c.pushedThen);
        auto queue = ViewerCommandQueue::create(*std::pmr::new_delete_resource());
        std::vector<std::uint64_t> expected;
        std::uint64_t next = 0;
        // These pushes make no room first; they rely on the 8 initial slots, and no case has more
        // than 8 live entries.
        for (std::size_t i = 0; i < c.pushedFirst; ++i) queue->push(entry(next++));
        for (std::size_t i = 0; i < c.popped; ++i) queue->pop();
        for (std::size_t i = 0; i < c.pushedThen; ++i) queue->push(entry(next++));
        // Pops remove the oldest ids, so the survivors are exactly ids popped to next - 1.
        for (std::uint64_t id = c.popped; id < next; ++id) expected.push_back(id);
        ASSERT_EQ(live(*queue), expected);

        ASSERT_TRUE(queue->ensureUnusedCapacity(c.asked));
        // The new buffer is exactly the live entries plus what was asked, with the live entries
        // rotated to slot 0.
        EXPECT_EQ(queue->capacity(), expected.size() + c.asked);
        EXPECT_EQ(queue->readIndex(), 0u);
        EXPECT_EQ(queue->writeIndex(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(queue->slots()[i].pane_id, expected[i]);
        // The entries keep coming out in order after more pushes.
        for (std::size_t i = 0; i < c.asked; ++i) queue->push(entry(next)), expected.push_back(next++);
        EXPECT_TRUE(queue->full());
        EXPECT_EQ(live(*queue), expected);
    }
}

// The heap until told to refuse.
class SwitchableMemory final : public std::pmr::memory_resource {
  public:
    bool refuse = false;

  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        // The throw comes back from the queue as Error::OutOfMemory, not as an exception, as the
        // test below expects.
        if (refuse) throw std::bad_alloc();
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* pointer, std::size_t bytes, std::size_t alignment) override {
        std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
    }
    // Resources compare equal only to themselves, so memory is always freed through the one that
    // gave it.
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

TEST(ViewerCommandQueue, AFailedGrowthKeepsTheEntries) {
    SwitchableMemory memory;
    memory.refuse = true;
    // With the default capacity of 8, the first allocation already fails, so create reports
    // OutOfMemory.
    EXPECT_EQ(ViewerCommandQueue::create(memory).error(), Error::OutOfMemory);
    memory.refuse = false;
    // A capacity of 0 means no buffer yet; the first growth simply allocates 4.
    auto queue = ViewerCommandQueue::create(memory, 0);
    ASSERT_TRUE(queue->ensureUnusedCapacity(4));  // a queue of no capacity is simply allocated
    EXPECT_EQ(queue->capacity(), 4u);
    // Four pushes fill the buffer. The pop and the next push then leave read and write both at 1,
    // with ids 1 to 4 wrapping from slot 1.
    for (std::uint64_t id = 0; id < 4; ++id) queue->push(entry(id));
    queue->pop();
    queue->push(entry(4));

    memory.refuse = true;
    // Only the rotation happens: the entries are then in order from slot 0.
    EXPECT_EQ(queue->ensureUnusedCapacity(1).error(), Error::OutOfMemory);
    EXPECT_EQ(queue->capacity(), 4u);
    EXPECT_EQ(queue->readIndex(), 0u);
    EXPECT_EQ(live(*queue), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    memory.refuse = false;
    // A request no allocator can meet also ends in OutOfMemory, and the rotated entries stay as
    // they were.
    EXPECT_EQ(queue->ensureUnusedCapacity(std::numeric_limits<std::size_t>::max()).error(), Error::OutOfMemory);
    EXPECT_EQ(live(*queue), (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace vessa::tmux
