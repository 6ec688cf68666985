#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace vessa {

// The app's two warm-up threads: the font warm-up, then the renderer warm-up, each on a 16 MiB stack with a
// 16 KiB guard and a 256 KiB alternate signal stack. They share nothing with the app. They are not detached:
// a thread still inside the GL driver or fontconfig while the process exits runs into those libraries'
// exit handlers, so this owner raises the stop flag and joins them when it goes (a body looks at the flag
// between its steps, so that waits for one step at most).
class WarmupThreads {
  public:
    using Body = std::function<void(const std::atomic<bool>& stop)>;

    // Starts `font`, then `renderer`; a thread that cannot be started is logged ("font warmup thread spawn
    // failed err=" / "renderer warmup thread spawn failed err=", SystemResources when the system lacks them,
    // else Unexpected) and skipped.
    static WarmupThreads start(Body font = warmUpFonts, Body renderer = rendererBody());

    WarmupThreads();
    WarmupThreads(WarmupThreads&& other) noexcept;
    WarmupThreads& operator=(WarmupThreads&& other) noexcept;
    WarmupThreads(const WarmupThreads&) = delete;
    WarmupThreads& operator=(const WarmupThreads&) = delete;
    ~WarmupThreads();

    // Asks the bodies to stop at their next step; returns at once.
    void requestStop();
    // requestStop, then waits for both threads; later calls do nothing.
    void stopAndJoin();
    // Joins the threads whose body has returned, without waiting for the others: a finished thread's stack
    // (16 MiB reserved, what the driver's shader compile wrote resident) is kept until it is joined, and
    // the app lives as long as its pane. The app's tick calls it.
    void joinFinished();
    // Threads started and not joined yet.
    std::size_t unjoined() const;

    // The first colour-emoji face load (fontconfig's cache, the face's large tables), thrown away.
    static void warmUpFonts(const std::atomic<bool>& stop);

  private:
    static Body rendererBody();
    struct Running;
    std::unique_ptr<Running> running_;
};

}  // namespace vessa
