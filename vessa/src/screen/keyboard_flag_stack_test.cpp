#include "screen/keyboard_flag_stack.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(KeyboardFlagStack, PushesMaskedPopsBackAndWrapsAfterEight) {
    KeyboardFlagStack stack;
    EXPECT_EQ(stack.current(), 0);
    stack.push(0xFF);  // only the five flag bits are kept
    EXPECT_EQ(stack.current(), 0x1F);
    stack.push(3);
    stack.pop(1);
    EXPECT_EQ(stack.current(), 0x1F);
    stack.pop(1);
    EXPECT_EQ(stack.current(), 0);

    // Nine pushes: the ninth lands on the first one's slot, so that entry is gone.
    for (std::uint8_t value = 1; value <= 9; ++value) stack.push(value);
    EXPECT_EQ(stack.current(), 9);
    stack.pop(7);
    EXPECT_EQ(stack.current(), 2);
    stack.pop(1);
    EXPECT_EQ(stack.current(), 0) << "the oldest entry was overwritten";

    stack.push(5);
    stack.pop(8);  // popping the whole depth empties every slot
    EXPECT_EQ(stack.index, 0);
    EXPECT_EQ(stack.flags, (std::array<std::uint8_t, 8>{}));
}

}  // namespace
}  // namespace vessa
