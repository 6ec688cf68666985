#include "surface/warmup_threads.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "font/deferred_face.h"
#include "font/font_discovery.h"
#include "os/log.h"

namespace vessa {

namespace {

constexpr LogScope kWarmupThreadsLog{"app"};
constexpr std::size_t kStackSize = 16u << 20;
constexpr std::size_t kGuardSize = 16u << 10;
constexpr std::size_t kAlternateStackSize = 256u << 10;

void* runWarmup(void* argument) {
    auto body = reinterpret_cast<void (*)()>(argument);
    void* alternate = std::malloc(kAlternateStackSize);
    if (alternate != nullptr) {
        stack_t stack{};
        stack.ss_sp = alternate;
        stack.ss_size = kAlternateStackSize;
        ::sigaltstack(&stack, nullptr);
    }
    body();
    if (alternate != nullptr) {
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
        std::free(alternate);
    }
    return nullptr;
}

// The first colour-emoji face load is slow (fontconfig's cache, the font's large tables): done once here,
// off the host's thread, and thrown away. Any failure is ignored.
void warmFonts() {
    FontDescriptor descriptor;
    descriptor.family = "Noto Color Emoji";
    descriptor.size = 12;
    const font::FontDiscovery discovery;
    auto found = discovery.discover(descriptor);
    if (!found) return;
    if (auto candidate = found->next()) (void)candidate->load(font::DesiredSize{12.0f});
}

// The first shader compilation is slow; the renderer's shader set is not in the library yet.
void warmRenderer() {}

}  // namespace

std::expected<void, Error> spawnWarmupThread(void (*body)()) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return std::unexpected(Error::SystemResources);
    Error error = Error::None;
    if (::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0 ||
        ::pthread_attr_setstacksize(&attributes, kStackSize) != 0 ||
        ::pthread_attr_setguardsize(&attributes, kGuardSize) != 0) {
        error = Error::SystemResources;
    } else {
        pthread_t thread;
        const int result = ::pthread_create(&thread, &attributes, runWarmup, reinterpret_cast<void*>(body));
        if (result == EAGAIN) error = Error::SystemResources;
        else if (result != 0) error = Error::Unexpected;
    }
    ::pthread_attr_destroy(&attributes);
    if (error != Error::None) return std::unexpected(error);
    return {};
}

void startWarmupThreads() {
    if (auto started = spawnWarmupThread(warmFonts); !started) {
        kWarmupThreadsLog.warning("font warmup thread spawn failed err={}", started.error());
    }
    if (auto started = spawnWarmupThread(warmRenderer); !started) {
        kWarmupThreadsLog.warning("renderer warmup thread spawn failed err={}", started.error());
    }
}

}  // namespace vessa
