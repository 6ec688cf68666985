#include "os/alternate_signal_stack.h"

#include <signal.h>

#include <new>

namespace vessa {

AlternateSignalStack::AlternateSignalStack() : memory_(new (std::nothrow) char[kBytes]) {
    if (!memory_) return;
    stack_t stack{};
    stack.ss_sp = memory_.get();
    stack.ss_size = kBytes;
    installed_ = ::sigaltstack(&stack, nullptr) == 0;
}

AlternateSignalStack::~AlternateSignalStack() {
    if (!installed_) return;
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    ::sigaltstack(&disable, nullptr);
}

}  // namespace vessa
