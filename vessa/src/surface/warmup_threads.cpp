/*
 * Runs two warm-up bodies on their own joinable threads, each with a large stack, a guard region
 * and an alternate signal stack, and lets the owner stop and join them. The tasks, the shared stop
 * flag and the thread handles live in one heap block, so moving the owner leaves unchanged the
 * addresses the threads were given. When a body returns, its task's finished flag is raised.
 * joinFinished uses that flag to join only threads that are about to exit, and stopAndJoin raises
 * the stop flag and waits for the rest.
 */
#include "surface/warmup_threads.h"

#include <pthread.h>

#include <cerrno>
#include <expected>
#include <utility>

#include "font/deferred_face.h"
#include "font/font_discovery.h"
#include "os/alternate_signal_stack.h"
#include "os/errors.h"
#include "os/log.h"
#include "renderer/renderer_warmup.h"

namespace vessa {

// What one thread runs, at an address that stays put while the owner moves.
struct WarmupTask {
    WarmupThreads::Body body;
    const std::atomic<bool>* stop = nullptr;
    // Set once the body has returned: joining then waits only for the thread's exit.
    std::atomic<bool> finished{false};
};

namespace {

constexpr LogScope kWarmupThreadsLog{"app"};
// 16 << 20 bytes is 16 MiB of stack, and 16 << 10 bytes is a 16 KiB guard.
constexpr std::size_t kWarmupStackSize = 16u << 20;
constexpr std::size_t kWarmupGuardSize = 16u << 10;

void* runWarmupTask(void* argument) {
    auto* task = static_cast<WarmupTask*>(argument);
    {
        // The alternate stack lives only while the body runs, so it is already gone when finished
        // is set.
        const AlternateSignalStack alternateStack;
        task->body(*task->stop);
    }
    // This release store pairs with the acquire load in joinFinished, so a thread seen as finished
    // has only its exit left to do.
    task->finished.store(true, std::memory_order_release);
    return nullptr;
}

std::expected<pthread_t, Error> spawnWarmupThread(WarmupTask& task) {
    pthread_attr_t attributes;
    // Attribute setup failing counts as missing system resources. Once init succeeds, the
    // attributes are destroyed on every path below.
    if (::pthread_attr_init(&attributes) != 0) return std::unexpected(Error::SystemResources);
    Error error = Error::None;
    pthread_t thread{};
    if (::pthread_attr_setstacksize(&attributes, kWarmupStackSize) != 0 ||
        ::pthread_attr_setguardsize(&attributes, kWarmupGuardSize) != 0) {
        error = Error::SystemResources;
    } else {
        const int result = ::pthread_create(&thread, &attributes, runWarmupTask, &task);
        // EAGAIN means the system lacks resources for another thread; any other nonzero code
        // becomes Unexpected.
        if (result == EAGAIN) error = Error::SystemResources;
        else if (result != 0) error = Error::Unexpected;
    }
    ::pthread_attr_destroy(&attributes);
    if (error != Error::None) return std::unexpected(error);
    return thread;
}

}  // namespace

struct WarmupThreads::Running {
    std::atomic<bool> stop{false};
    WarmupTask tasks[2];
    pthread_t threads[2]{};
    // started marks a thread that exists and has not been joined yet. Every join checks it, so no
    // thread is joined twice and a thread that never started is never joined.
    bool started[2] = {false, false};
};

WarmupThreads WarmupThreads::start(Body font, Body renderer) {
    WarmupThreads owner;
    owner.running_ = std::make_unique<Running>();
    Running& running = *owner.running_;
    const Body* bodies[2] = {&font, &renderer};
    for (int index = 0; index < 2; ++index) {
        // The body is moved into its task before the spawn, because the thread runs it from the
        // task and the start arguments go away when start returns.
        running.tasks[index].body = std::move(*bodies[index]);
        running.tasks[index].stop = &running.stop;
        if (auto thread = spawnWarmupThread(running.tasks[index])) {
            running.threads[index] = *thread;
            running.started[index] = true;
        } else {
            // A failed spawn leaves started false, and the loop still tries the other thread.
            if (index == 0) kWarmupThreadsLog.warning("font warmup thread spawn failed err={}", thread.error());
            else kWarmupThreadsLog.warning("renderer warmup thread spawn failed err={}", thread.error());
        }
    }
    return owner;
}

WarmupThreads::WarmupThreads() = default;

WarmupThreads::WarmupThreads(WarmupThreads&& other) noexcept = default;

WarmupThreads& WarmupThreads::operator=(WarmupThreads&& other) noexcept {
    if (this != &other) {
        // The threads this owner already runs are stopped and joined before it takes the other
        // owner's. The self check keeps self-assignment from joining the very threads it would
        // keep.
        stopAndJoin();
        running_ = std::move(other.running_);
    }
    return *this;
}

WarmupThreads::~WarmupThreads() { stopAndJoin(); }

void WarmupThreads::requestStop() {
    if (running_) running_->stop.store(true, std::memory_order_release);
}

void WarmupThreads::stopAndJoin() {
    if (!running_) return;
    requestStop();
    for (int index = 0; index < 2; ++index) {
        if (running_->started[index]) ::pthread_join(running_->threads[index], nullptr);
    }
    // Dropping Running makes every later call return at once.
    running_.reset();
}

void WarmupThreads::joinFinished() {
    if (!running_) return;
    for (int index = 0; index < 2; ++index) {
        if (running_->started[index] && running_->tasks[index].finished.load(std::memory_order_acquire)) {
            ::pthread_join(running_->threads[index], nullptr);
            // Cleared so that stopAndJoin and unjoined skip this thread from now on.
            running_->started[index] = false;
        }
    }
}

std::size_t WarmupThreads::unjoined() const {
    if (!running_) return 0;
    return static_cast<std::size_t>(running_->started[0]) + static_cast<std::size_t>(running_->started[1]);
}

void WarmupThreads::warmUpFonts(const std::atomic<bool>& stop) {
    // The flag is checked once, before discovery, since discovery and the load form the only step
    // here.
    if (stop.load(std::memory_order_acquire)) return;
    FontDescriptor descriptor;
    descriptor.family = "Noto Color Emoji";
    descriptor.size = 12;
    const font::FontDiscovery discovery;
    auto found = discovery.discover(descriptor);
    if (!found) return;
    // Only the first match is loaded, at size 12, and the result is discarded.
    if (auto candidate = found->next()) (void)candidate->load(font::DesiredSize{12.0f});
}

WarmupThreads::Body WarmupThreads::rendererBody() {
    return [](const std::atomic<bool>& stop) { warmUpRenderer(stop); };
}

}  // namespace vessa
