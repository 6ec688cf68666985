#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "io/io_message.h"
#include "os/blocking_queue.h"
#include "color/rgb.h"

namespace vessa {

struct Config;

// A text for the surface: inline when it fits, borrowed when the sender guarantees it outlives the message
// (constant texts), otherwise an owned copy that the receiver's handling frees.
template <std::size_t Capacity>
struct InlineText {
    std::array<char, Capacity> bytes{};
    std::uint8_t length = 0;
    std::string_view text() const { return {bytes.data(), length}; }
};
using SurfaceText = std::variant<InlineText<255>, std::string_view, OwnedBytes>;

// The payloads of the notices that the terminal's threads send to their surface.
namespace surface_message {
struct SetTitle {
    std::array<char, 256> title{};  // zero-terminated
};
struct ReportTitle {};
struct MouseShape {
    std::uint32_t shape = 0;
};
struct ClipboardRead {
    std::uint8_t location = 0;  // 0 standard, 1 selection, 2 primary
};
struct ClipboardWrite {
    SurfaceText data;
    std::uint8_t location = 0;
};
struct ChildExited {
    std::uint32_t exitCode = 0;  // the exit status, or 128 + the signal that ended the child
    std::uint64_t runtimeMs = 0;
};
struct DesktopNotification {
    std::array<char, 64> title{};  // zero-terminated
    std::array<char, 256> body{};  // zero-terminated
};
struct PasswordInput {
    bool active = false;
};
struct ColorChange {
    Rgb color;
    std::uint8_t targetTag = 0;
    std::uint16_t targetValue = 0;
};
struct SelectionScrollTick {
    bool scrolling = false;
};
struct WorkingDirectory {
    SurfaceText path;
};
struct RingBell {};
struct ProgressReport {
    std::array<std::uint8_t, 3> bytes{};
};
struct CommandStarted {};
struct CommandFinished {
    std::uint8_t exitCode = 0;
    bool present = false;
};
// The renderer's GPU work started or stopped failing.
struct RendererHealth {
    std::uint32_t unhealthy = 0;  // 0 healthy, 1 unhealthy
};
// Where the viewport sits in the scrollback, in rows.
struct Scrollbar {
    std::uint64_t total = 0;
    std::uint64_t offset = 0;  // of the viewport's top row
    std::uint64_t len = 0;     // rows visible
};
// A configuration for the surface to run on; the sender keeps it alive until the surface handled it.
struct ChangeConfig {
    const Config* config = nullptr;
};
struct Close {};
struct Reserved10 {};
struct SearchTotal {
    std::optional<std::uint64_t> count;
};
struct SearchSelected {
    std::optional<std::uint64_t> index;
};
}  // namespace surface_message

using SurfaceMessage = std::variant<
    surface_message::SetTitle, surface_message::ReportTitle, surface_message::MouseShape,
    surface_message::ClipboardRead, surface_message::ClipboardWrite, surface_message::ChildExited,
    surface_message::DesktopNotification, surface_message::PasswordInput, surface_message::ColorChange,
    surface_message::SelectionScrollTick, surface_message::WorkingDirectory, surface_message::RingBell,
    surface_message::ProgressReport, surface_message::CommandStarted, surface_message::CommandFinished,
    surface_message::RendererHealth, surface_message::Scrollbar, surface_message::ChangeConfig,
    surface_message::Close, surface_message::Reserved10, surface_message::SearchTotal,
    surface_message::SearchSelected>;

// The kind number of each notice, as the surface's handling and the embedder know it.
inline constexpr std::array<std::uint8_t, std::variant_size_v<SurfaceMessage>> kSurfaceMessageKinds{
    0, 1, 2, 3, 4, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18, 9, 19, 5, 6, 10, 20, 21};
inline std::uint8_t surfaceMessageKind(const SurfaceMessage& message) {
    return kSurfaceMessageKinds[message.index()];
}

// Where a surface's notices go when the surface lives in an app: the app's mailbox, which the host drains
// on its own thread. `refused` is the sending handle's closed flag.
class SurfaceMessageSink {
  public:
    // As SurfaceMailbox::push, and the host is woken after every attempt, also one that gave up.
    virtual std::uint32_t pushSurfaceMessage(const void* surface, SurfaceMessage message, PushTimeout timeout,
                                             const std::atomic<bool>& refused) = 0;
    // Lets every sender waiting for room look at its handle's closed flag again.
    virtual void wakeWaitingSenders() = 0;

  protected:
    ~SurfaceMessageSink() = default;
};

// The surface's mailbox: a ring of 64 notices that the surface drains on the embedder's thread, which is
// woken through the embedder's callback after each push (and before a push waits for room, so the embedder
// drains).
class SurfaceMailbox {
  public:
    using Wakeup = std::function<void()>;

    explicit SurfaceMailbox(Wakeup wakeup) : wakeup_(std::move(wakeup)) {}
    // A handle of `surface` whose notices go into an app's mailbox (pop then has nothing).
    SurfaceMailbox(SurfaceMessageSink& sink, const void* surface) : sink_(&sink), surface_(surface) {}
    SurfaceMailbox(const SurfaceMailbox&) = delete;
    SurfaceMailbox& operator=(const SurfaceMailbox&) = delete;

    // The queue length after the push, or 0 when the notice was not stored (full for the whole time-out, or
    // the mailbox is closed); an unstored notice is freed with what it owns.
    std::uint32_t push(SurfaceMessage message, PushTimeout timeout);
    std::optional<SurfaceMessage> pop() { return queue_.pop(); }

    // The surface is going away (before it joins its threads): waiting senders are let go and later notices
    // are dropped, so no thread of the surface stays blocked on a mailbox that is no longer drained.
    void close();

  private:
    void wake() const {
        if (wakeup_) wakeup_();
    }

    BlockingQueue<SurfaceMessage> queue_;
    Wakeup wakeup_;
    SurfaceMessageSink* sink_ = nullptr;
    const void* surface_ = nullptr;
    // Only this surface's senders are refused once it closes; the app's other surfaces go on.
    std::atomic<bool> closed_{false};
};

}  // namespace vessa
