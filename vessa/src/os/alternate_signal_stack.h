#pragma once

#include <cstddef>

namespace vessa {

// An alternate signal stack for the calling thread while this object lives, so that a fault on a deep
// or overflowing stack can still be reported. Made and destroyed on the thread it serves; a stack that
// cannot be had or installed is simply absent.
class AlternateSignalStack {
  public:
    static constexpr std::size_t kBytes = 256 * 1024;

    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

    bool installed() const { return installed_; }

  private:
    void* memory_ = nullptr;
    bool installed_ = false;
};

}  // namespace vessa
