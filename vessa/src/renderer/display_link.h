#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "os/errors.h"

namespace vessa {

class LoopWakeup;
class Renderer;

// The refresh rates of the displays the embedder knows, by display id. Any thread reads and writes.
class DisplayRefreshRates {
  public:
    // The rate of a display nobody described.
    static constexpr double kDefaultHz = 60.0;

    // A rate that is not a positive number forgets the display.
    void set(std::uint32_t displayId, double hz);
    double hz(std::uint32_t displayId) const;

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint32_t, double> rates_;
};

// Calls its output callback once per refresh of its display while started, from a ticker thread of its
// own: what paces drawing to the screen. The link owns the thread and joins it when it goes.
class DisplayLink {
  public:
    using OutputCallback = void (*)(void* context);

    // Thread: the ticker thread keeps the time. Manual: nothing ticks but tick() (tests drive a link by hand).
    enum class Ticks : std::uint8_t { Thread, Manual };

    // `rates` (optional, 60 Hz everywhere when null) must outlive the link.
    static std::expected<std::unique_ptr<DisplayLink>, Error> create(const DisplayRefreshRates* rates,
                                                                     Ticks ticks = Ticks::Thread);
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    // InvalidArgument for a null callback.
    std::expected<void, Error> setOutputCallback(OutputCallback callback, void* context);
    // The display whose refresh rate paces the ticks; the rate is looked up afresh at every tick.
    void setCurrentDisplay(std::uint32_t displayId);
    std::uint32_t currentDisplay() const;
    // One refresh period of the current display.
    std::int64_t periodNanoseconds() const;

    // SystemResources when the ticker thread cannot be started.
    std::expected<void, Error> start();
    // Once this returns no output callback runs until the next start.
    void stop();
    bool isRunning() const;

    // A manual link: one output now, when running. Returns whether the callback ran.
    bool tick();

    // The renderer's link policy: makes the link when window-vsync allows and a draw-now wake-up is
    // given (logging the fallback when it cannot be made), points it at `displayId` when `setDisplay`,
    // then runs it exactly while the surface is visible and focused.
    static void update(Renderer& renderer, std::uint32_t displayId, bool setDisplay, const LoopWakeup* drawNow);
    // The output callback of a renderer's link: notifies the draw-now wake-up (`context`).
    static void outputCallback(void* context);

  private:
    DisplayLink(const DisplayRefreshRates* rates, Ticks ticks) : rates_(rates), ticks_(ticks) {}
    void run();
    std::int64_t periodLocked() const;

    const DisplayRefreshRates* rates_;
    const Ticks ticks_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    OutputCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::uint32_t displayId_ = 0;
    bool running_ = false;
    bool quit_ = false;
    std::thread thread_;
};

// Makes a renderer's display link; replaced by tests.
using DisplayLinkFactory = std::function<std::expected<std::unique_ptr<DisplayLink>, Error>()>;

}  // namespace vessa
