#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>

#include "files/descriptor.h"

// Files and directories only their owner may use. Errors are errno values or a problem kind, so that
// each caller words its own message.
namespace wendlow::files {

// Owned by the effective user, with no group or other permission bit.
bool is_private(const struct stat& status);

struct OpenedFile {
    Descriptor file;
    struct stat status;
};

// Opens `path` with `flags` plus close-on-exec, never through a symbolic link and without blocking (a
// FIFO at the name cannot stall the open), creating it with `mode` when the flags ask; with its status.
std::expected<OpenedFile, int> open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// Creates every missing directory of `path` with mode 0700 (existing ones are left as they are).
std::expected<void, int> make_private_directories(const std::filesystem::path& path);

enum class DirectoryProblem {
    Unreadable,    // lstat failed: the errno says why
    NotPrivate,    // someone else's, or open to others (a symbolic link counts as open)
    NotDirectory,  // private, but not a directory
};

struct DirectoryCheck {
    DirectoryProblem problem;
    int error = 0;  // with Unreadable
};

// Checks the directory itself, not what a symbolic link at its name points to.
std::expected<void, DirectoryCheck> check_private_directory(const std::filesystem::path& path);

}  // namespace wendlow::files
