#include "io/renderer_mailbox.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

constexpr RendererMessage kReset{RendererMessageKind::ResetCursorBlink};

// Fills and drains the ring across its end: each message comes out once, and a
// full mailbox refuses instead of overwriting or waiting.
TEST(RendererMailbox, WrapsAroundItsEndAndDropsWhenFull) {
    RendererMailbox mailbox;
    EXPECT_EQ(mailbox.pop(), std::nullopt);

    // Move the indices off zero so that the ring wraps below.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(mailbox.pushInstant(kReset));
    for (int i = 0; i < 10; ++i) ASSERT_EQ(mailbox.pop(), kReset);
    EXPECT_EQ(mailbox.count(), 0u);

    for (std::size_t i = 0; i < RendererMailbox::kCapacity; ++i)
        ASSERT_TRUE(mailbox.pushInstant(kReset)) << i;
    EXPECT_EQ(mailbox.count(), RendererMailbox::kCapacity);
    EXPECT_FALSE(mailbox.pushInstant(kReset));
    EXPECT_EQ(mailbox.count(), RendererMailbox::kCapacity);

    // One slot freed takes exactly one more message.
    ASSERT_EQ(mailbox.pop(), kReset);
    EXPECT_TRUE(mailbox.pushInstant(kReset));
    EXPECT_FALSE(mailbox.pushInstant(kReset));

    std::size_t popped = 0;
    while (mailbox.pop()) ++popped;
    EXPECT_EQ(popped, RendererMailbox::kCapacity);
    EXPECT_EQ(mailbox.count(), 0u);
}

}  // namespace
}  // namespace vessa
