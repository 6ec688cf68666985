#include "os/alternate_signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

namespace vessa {

// A mapping of its own rather than heap memory: it holds no memory until a signal runs on it, where a heap
// block of this size may be one written before and resident whole. Every library thread has one.
AlternateSignalStack::AlternateSignalStack() {
    void* memory = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    memory_ = memory;
    stack_t stack{};
    stack.ss_sp = memory_;
    stack.ss_size = kBytes;
    installed_ = ::sigaltstack(&stack, nullptr) == 0;
}

AlternateSignalStack::~AlternateSignalStack() {
    if (installed_) {
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
    }
    if (memory_ != nullptr) ::munmap(memory_, kBytes);
}

}  // namespace vessa
