#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "os/errors.h"

namespace vessa {

// What the caller believes an entry is; only decides which removal is tried first.
enum class FileKindHint : std::uint8_t { File, Directory };

// Removes the entry `name` of the directory `parentFd`: a file, or a directory with everything below it.
// Symbolic links are removed, never followed. An entry that is already gone is not an error; permission,
// busy, read-only and similar errors stop the walk and are returned.
std::expected<void, Error> deleteTree(int parentFd, const std::string& name, FileKindHint hint);

// A random name of `randomBytes` bytes in URL-safe base64 without padding (12 bytes: 16 characters; 16: 22).
std::string randomDirectoryName(std::size_t randomBytes);

// A fresh private directory (mode 0700, a random name) under a parent directory, removed with everything
// in it when the TempDir ends (unless deinit was told to keep it).
class TempDir {
  public:
    // Under `tmpDir()`, or under `parentPath`.
    static std::expected<TempDir, Error> init();
    static std::expected<TempDir, Error> init(const std::string& parentPath);

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    ~TempDir() { deinit(false); }

    // Closes the directory and, unless `keep`, deletes its tree; a failure to delete is logged.
    void deinit(bool keep);

    int fd() const { return fd_; }
    int parentFd() const { return parentFd_; }
    const std::string& name() const { return name_; }
    // The full path (parent path, "/", name).
    std::string path() const { return parentPath_ + "/" + name_; }

  private:
    TempDir(int fd, int parentFd, std::string parentPath, std::string name)
        : fd_(fd), parentFd_(parentFd), parentPath_(std::move(parentPath)), name_(std::move(name)) {}

    int fd_ = -1;
    int parentFd_ = -1;
    std::string parentPath_;
    std::string name_;
};

}  // namespace vessa
