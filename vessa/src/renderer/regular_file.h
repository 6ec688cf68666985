#pragma once
// Files the renderer is handed by path (the background image, custom shaders): opened without ever
// blocking, and refused unless they are regular files, so that a FIFO or a device cannot stall the
// renderer thread.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "os/errors.h"

namespace vessa {

// An open descriptor of a regular file (relative paths against the working directory), closed with the
// object. Errors: the open's (FileNotFound, AccessDenied, ...), BadPathName, NotAFile.
class RegularFile {
  public:
    static std::expected<RegularFile, Error> open(std::string_view path);

    RegularFile(RegularFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RegularFile& operator=(RegularFile&&) = delete;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    // The whole file. FileTooBig when it holds more than `limit` bytes; the read's error otherwise.
    std::expected<std::vector<std::uint8_t>, Error> readAll(std::uint64_t limit);

  private:
    explicit RegularFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace vessa
