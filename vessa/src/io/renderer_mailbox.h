#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace vessa {

// Stand-in for the renderer's mailbox until the renderer lands: only the message kinds that the
// output path sends exist here.
enum class RendererMessageKind : std::uint8_t {
    // Restart the cursor blink so that the cursor stays visible while output arrives. No payload.
    ResetCursorBlink = 3,
};

struct RendererMessage {
    RendererMessageKind kind;

    bool operator==(const RendererMessage&) const = default;
};

// A fixed ring of 64 messages under one lock. Producers never wait for room: a push into a full
// mailbox drops the message, which is right for the messages sent here (a later one repeats it).
class RendererMailbox {
  public:
    static constexpr std::size_t kCapacity = 64;

    // False when the message was dropped because every slot is taken.
    bool pushInstant(const RendererMessage& message);
    // The oldest message, if any.
    std::optional<RendererMessage> pop();
    std::size_t count() const;

  private:
    mutable std::mutex mutex_;
    std::array<RendererMessage, kCapacity> slots_{};
    // The slot the next push writes; the oldest message is `count_` slots before it.
    std::size_t writeIndex_ = 0;
    std::size_t count_ = 0;
};

}  // namespace vessa
