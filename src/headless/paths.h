#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "files/descriptor.h"

// The headless directory and its files: "startup.lock", "daemon.lock", "control.sock", "daemon.log".
namespace wendlow::headless {

// <configuration directory>/headless made absolute, created 0700 if missing and checked to be an
// owner-only directory.
std::expected<std::filesystem::path, std::string> prepare_headless_dir(const std::filesystem::path& config_dir);

struct Paths {
    // Opens a headless file read-write, created 0600, never through a symbolic link; refuses anything
    // but a private regular file with one link.
    static std::expected<files::Descriptor, std::string> file(const std::filesystem::path& dir, const std::string& name);
};

struct LockOwner {
    pid_t pid = 0;
    bool locked = false;  // a lock is reported and its holder's pid is above 1
};

// Who holds a write lock over the whole file (F_GETLK).
std::expected<LockOwner, std::string> owner(int fd);

}  // namespace wendlow::headless
