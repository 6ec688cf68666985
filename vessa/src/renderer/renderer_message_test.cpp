#include "renderer/renderer_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory_resource>
#include <thread>

#include "config/config.h"
#include "os/regex.h"

namespace vessa {
namespace {

// Counts the bytes outstanding in the configurations that messages carry.
class MessageMemory final : public std::pmr::memory_resource {
  public:
    std::size_t outstanding = 0;

  private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        outstanding += bytes;
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
        outstanding -= bytes;
        std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

class RendererMessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(regexInit());
        auto config = Config::initDefault();
        ASSERT_TRUE(config.has_value());
        config_ = std::move(*config);
    }
    void TearDown() override { config_.deinit(); }

    RendererMessage changeConfig() {
        auto derived = RendererDerivedConfig::init(&memory_, config_);
        EXPECT_TRUE(derived.has_value());
        return RendererMessage{renderer_message::ChangeConfig{
            false, std::make_unique<RendererDerivedConfig>(std::move(*derived))}};
    }

    Config config_;
    MessageMemory memory_;
};

// A configuration that its sender does not send is freed by deinit, once, however often deinit runs;
// one that goes through the mailbox is owned by whoever pops it, and one that a closed mailbox refuses
// goes with the refused message.
TEST_F(RendererMessageTest, ConfigurationIsFreedExactlyOnceOnEveryPath) {
    {
        RendererMessage unsent = changeConfig();
        EXPECT_GT(memory_.outstanding, 0u);
        unsent.deinit();
        EXPECT_EQ(memory_.outstanding, 0u);
        unsent.deinit();
        EXPECT_EQ(unsent.kind(), RendererMessageKind::ChangeConfig);
    }
    {
        RendererMailbox mailbox;
        ASSERT_EQ(mailbox.push(changeConfig(), PushTimeout::forever()), 1u);
        std::optional<RendererMessage> popped = mailbox.pop();
        ASSERT_TRUE(popped.has_value());
        auto& change = std::get<renderer_message::ChangeConfig>(popped->payload);
        ASSERT_TRUE(change.config != nullptr);
        EXPECT_GT(memory_.outstanding, 0u);
        std::unique_ptr<RendererDerivedConfig> taken = std::move(change.config);
        popped.reset();
        EXPECT_GT(memory_.outstanding, 0u) << "the receiver's copy went with the message";
        taken.reset();
        EXPECT_EQ(memory_.outstanding, 0u);
    }
    {
        RendererMailbox mailbox;
        mailbox.close();
        EXPECT_EQ(mailbox.push(changeConfig(), PushTimeout::forever()), 0u);
        EXPECT_EQ(memory_.outstanding, 0u);
    }
    {
        // A mailbox that goes away with messages in it frees them.
        RendererMailbox mailbox;
        ASSERT_EQ(mailbox.push(changeConfig(), PushTimeout::instant()), 1u);
    }
    EXPECT_EQ(memory_.outstanding, 0u);
}

// The cursor-blink reset of the output path never waits for the renderer; a new size waits for room
// and is never lost.
TEST_F(RendererMessageTest, MailboxSinkDropsBlinkResetsButWaitsWithSizes) {
    RendererMailbox mailbox;
    RendererMailboxSink sink(mailbox);
    for (std::uint32_t i = 0; i < RendererMailbox::kCapacity; ++i) ASSERT_TRUE(sink.resetCursorBlink());
    EXPECT_FALSE(sink.resetCursorBlink());
    EXPECT_EQ(mailbox.length(), RendererMailbox::kCapacity);

    const SurfaceSize size{800, 600, 10, 20, 1, 2, 3, 4};
    auto resized = std::async(std::launch::async, [&] { sink.resize(size); });
    EXPECT_EQ(resized.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    ASSERT_TRUE(mailbox.pop().has_value());
    resized.get();

    std::optional<RendererMessage> last;
    while (auto message = mailbox.pop()) last = std::move(message);
    ASSERT_TRUE(last.has_value());
    ASSERT_EQ(last->kind(), RendererMessageKind::Resize);
    EXPECT_EQ(std::get<renderer_message::Resize>(last->payload).size, size);
}

}  // namespace
}  // namespace vessa
