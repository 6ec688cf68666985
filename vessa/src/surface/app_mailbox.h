#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <variant>

#include "io/surface_mailbox.h"
#include "os/blocking_queue.h"

namespace vessa {

class Surface;
class AppHost;

// The entries of the app mailbox; the variant's index is the entry's kind.
namespace app_message {
struct OpenConfig {
    bool flag = false;
};
struct NewWindow {
    Surface* parent = nullptr;
};
struct CloseSurface {
    Surface* surface = nullptr;
};
struct Quit {};
struct ForSurface {
    Surface* surface = nullptr;
    SurfaceMessage message;
};
struct RedrawSurface {
    Surface* surface = nullptr;
};
}  // namespace app_message

using AppMessage = std::variant<app_message::OpenConfig, app_message::NewWindow, app_message::CloseSurface,
                                app_message::Quit, app_message::ForSurface, app_message::RedrawSurface>;

// Everything the library's threads have for the host: 64 entries, drained by the host's thread alone. The
// host is woken after every push attempt, also one that gave up, so a full mailbox always gets drained.
class AppMailbox final : public SurfaceMessageSink {
  public:
    explicit AppMailbox(AppHost& host) : host_(host) {}

    // The length after the push, or 0 when the entry was not stored (and was freed with what it owns).
    std::uint32_t push(AppMessage message, PushTimeout timeout);

    // A surface's notice through its sending handle: refused, and freed, once the handle is closed, while
    // the app's other surfaces go on.
    std::uint32_t pushSurfaceMessage(const void* surface, SurfaceMessage message, PushTimeout timeout,
                                     const std::atomic<bool>& refused) override;
    void wakeWaitingSenders() override { queue_.wakeWaiters(); }

    std::optional<AppMessage> pop() { return queue_.pop(); }
    std::uint32_t length() const { return queue_.length(); }

  private:
    BlockingQueue<AppMessage> queue_;
    AppHost& host_;
};

}  // namespace vessa
