/*
 * Owns one descriptor, with -1 meaning none; a move leaves the source at -1 so that only one
 * object closes it.
 */
#pragma once

#include <utility>

namespace wendlow::backend::bridge {

// Owns one socket descriptor and closes it when dropped.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        // Without this check, self-assignment would close the descriptor it keeps.
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close();

  private:
    int fd_ = -1;
};

}  // namespace wendlow::backend::bridge
