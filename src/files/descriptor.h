#pragma once

#include <utility>

// The application's one owner of a file descriptor (files, sockets, memory files).
namespace wendlow::files {

// An open descriptor, closed when dropped; -1 owns nothing.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int fd() const { return fd_; }
    // The name the standard owners (unique_ptr) give it.
    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes now: 0, or -1 with errno set, since a deferred write error may surface only here. Closing
    // nothing succeeds. The descriptor is gone either way (close is not retried on EINTR on Linux).
    int close();

private:
    int fd_ = -1;
};

}  // namespace wendlow::files
