#pragma once

#include <unistd.h>

#include <utility>

namespace vessa {

// A file descriptor closed when its owner goes, unless released first.
struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    explicit OwnedFd(int value) : fd(value) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }
    int release() { return std::exchange(fd, -1); }
    // Closes now, before the owner goes.
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace vessa
