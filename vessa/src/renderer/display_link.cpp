/*
 * A display link runs an output callback once per refresh of its current display, either from its
 * own ticker thread or by hand through tick(). One mutex guards the callback, its context, the
 * display id and the running and quit flags. The ticker holds that mutex while it calls the
 * output, which is why stop waits out a tick already in progress. start launches the thread only
 * once; later starts and stops flip running_ and wake the thread through changed_. update applies
 * the renderer's policy of making the link once, pointing it at a display and running it only
 * while the surface is visible and focused.
 */
#include "renderer/display_link.h"

#include <chrono>
#include <cmath>
#include <system_error>

#include "os/log.h"
#include "os/loop_wakeup.h"
#include "renderer/renderer.h"

namespace vessa {

namespace {

constexpr LogScope kDisplayLinkLog{"generic_renderer"};

}  // namespace

void DisplayRefreshRates::set(std::uint32_t displayId, double hz) {
    std::lock_guard lock(mutex_);
    // Any comparison with NaN is false, so !(hz > 0.0) catches NaN as well as 0 and negative
    // rates; isfinite drops infinity. Such a rate erases the entry, so the display reads as 60 Hz
    // again.
    if (!(hz > 0.0) || !std::isfinite(hz)) {
        rates_.erase(displayId);
        return;
    }
    rates_[displayId] = hz;
}

double DisplayRefreshRates::hz(std::uint32_t displayId) const {
    std::lock_guard lock(mutex_);
    const auto found = rates_.find(displayId);
    return found == rates_.end() ? kDefaultHz : found->second;
}

// The constructor is private, so the link is made with new; the nothrow form turns an allocation
// failure into OutOfMemory instead of an exception.
std::expected<std::unique_ptr<DisplayLink>, Error> DisplayLink::create(const DisplayRefreshRates* rates,
                                                                       Ticks ticks) {
    std::unique_ptr<DisplayLink> link(new (std::nothrow) DisplayLink(rates, ticks));
    if (!link) return std::unexpected(Error::OutOfMemory);
    return link;
}

// The flags are set under the lock so the ticker's wait predicates see them. The join happens
// after the lock is released, because the ticker must reacquire the mutex to leave its wait and
// exit.
DisplayLink::~DisplayLink() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        running_ = false;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::expected<void, Error> DisplayLink::setOutputCallback(OutputCallback callback, void* context) {
    if (callback == nullptr) return std::unexpected(Error::InvalidArgument);
    std::lock_guard lock(mutex_);
    callback_ = callback;
    context_ = context;
    return {};
}

void DisplayLink::setCurrentDisplay(std::uint32_t displayId) {
    std::lock_guard lock(mutex_);
    displayId_ = displayId;
}

std::uint32_t DisplayLink::currentDisplay() const {
    std::lock_guard lock(mutex_);
    return displayId_;
}

std::int64_t DisplayLink::periodNanoseconds() const {
    std::lock_guard lock(mutex_);
    return periodLocked();
}

// The caller holds mutex_. For example, 120 Hz gives 1e9/120 = 8333333.3, which rounds to 8333333
// ns, and 60 Hz gives 16666667 ns. set never stores a rate that is not positive, so the division
// never uses 0.
std::int64_t DisplayLink::periodLocked() const {
    const double hz = rates_ != nullptr ? rates_->hz(displayId_) : DisplayRefreshRates::kDefaultHz;
    return static_cast<std::int64_t>(std::llround(1e9 / hz));
}

std::expected<void, Error> DisplayLink::start() {
    {
        std::lock_guard lock(mutex_);
        // Starting a running link does nothing. A manual link only sets the flag. An existing
        // ticker thread is woken from its idle wait. Only the first start of a Thread link creates
        // the thread, and if creation throws, running_ is reset.
        if (running_) return {};
        running_ = true;
        if (ticks_ == Ticks::Manual || thread_.joinable()) {
            changed_.notify_all();
            return {};
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            running_ = false;
            return std::unexpected(Error::SystemResources);
        }
    }
    return {};
}

void DisplayLink::stop() {
    // The ticker calls the output with the mutex held, so taking it waits out a tick in progress.
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    changed_.notify_all();
}

bool DisplayLink::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool DisplayLink::tick() {
    std::lock_guard lock(mutex_);
    // tick works in either mode and, like the ticker, calls the output with the mutex held. It
    // returns false when stopped or when no callback is set.
    if (!running_ || callback_ == nullptr) return false;
    callback_(context_);
    return true;
}

void DisplayLink::run() {
    using Clock = std::chrono::steady_clock;
    // The loop holds the mutex except while it waits.
    std::unique_lock lock(mutex_);
    Clock::time_point next = Clock::now() + std::chrono::nanoseconds(periodLocked());
    while (!quit_) {
        if (!running_) {
            // While stopped, the ticker sleeps until it is started or told to quit. The first tick
            // after a start is then scheduled one full period ahead.
            changed_.wait(lock, [this] { return quit_ || running_; });
            next = Clock::now() + std::chrono::nanoseconds(periodLocked());
            continue;
        }
        // wait_until returns true when quit_ or a stop woke it, so the loop re-checks its state;
        // it returns false on timeout, which is a tick.
        if (changed_.wait_until(lock, next, [this] { return quit_ || !running_; })) continue;
        if (callback_ != nullptr) callback_(context_);
        // After a stall the ticks restart from now rather than catching up in a burst.
        const Clock::time_point now = Clock::now();
        next += std::chrono::nanoseconds(periodLocked());
        // At 60 Hz, next advances by about 16.7 ms. If a callback stalled 50 ms, next would
        // already be past, so it is moved to now plus one period instead of firing three ticks at
        // once.
        if (next <= now) next = now + std::chrono::nanoseconds(periodLocked());
    }
}

void DisplayLink::outputCallback(void* context) {
    // The context is the draw-now wake-up; a null context is ignored. A failed notify is only
    // logged, because the ticker has no caller to hand the error to.
    if (context == nullptr) return;
    if (auto notified = static_cast<const LoopWakeup*>(context)->notify(); !notified) {
        kDisplayLinkLog.error("error notifying draw_now err={}", notified.error());
    }
}

void DisplayLink::update(Renderer& renderer, std::uint32_t displayId, bool setDisplay, const LoopWakeup* drawNow) {
    if (!renderer.displayLink) {
        if (!renderer.config.vsync || drawNow == nullptr) return;
        // A test factory, when set, takes precedence; otherwise the link ticks from its own
        // thread, paced by the renderer's rates. Any factory error is logged as CreationFailed,
        // and renderer.displayLink stays null, so a later call can try again.
        auto made = renderer.makeDisplayLink ? renderer.makeDisplayLink() : create(renderer.refreshRates);
        if (!made || !*made) {
            kDisplayLinkLog.warning("error creating display link; using fallback rendering err={}",
                                    Error::CreationFailed);
            return;
        }
        // The callback context is void*; outputCallback only reads it back as a const LoopWakeup.
        if (auto set = (*made)->setOutputCallback(outputCallback, const_cast<LoopWakeup*>(drawNow)); !set) {
            kDisplayLinkLog.warning("error configuring display link err={}", Error::InvalidOperation);
            return;
        }
        renderer.displayLink = std::move(*made);
        kDisplayLinkLog.info("created display link");
    }
    DisplayLink& link = *renderer.displayLink;
    if (setDisplay) {
        kDisplayLinkLog.info("updating display link display id={}", displayId);
        link.setCurrentDisplay(displayId);
    }
    // A failed start is logged and the link is kept, so a later update can try again.
    if (renderer.visible.load() && renderer.focused.load()) {
        if (auto started = link.start(); !started) {
            kDisplayLinkLog.warning("error starting display link err={}", started.error());
        }
    } else {
        link.stop();
    }
}

}  // namespace vessa
