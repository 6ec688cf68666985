/*
 * Opens files and creates and checks directories so that only the effective user can reach them.
 * Results come back through std::expected: errno values, or a DirectoryProblem for the directory
 * check.
 */
#include "files/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace wendlow::files {

// Mask 077 covers every group and other bit: 0640 & 077 is 040, so not private; 0400 & 077 is 0,
// so private.
bool is_private(const struct stat& status) { return status.st_uid == ::geteuid() && (status.st_mode & 077) == 0; }

std::expected<OpenedFile, int> open_no_follow(const std::filesystem::path& path, int flags, mode_t mode) {
    // O_NONBLOCK stays set on the returned descriptor, so later reads on it do not block either.
    OpenedFile opened{Descriptor(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode)), {}};
    if (!opened.file.is_open()) return std::unexpected(errno);
    // Returning here destroys `opened`, which closes the file that was opened.
    if (::fstat(opened.file.fd(), &opened.status) != 0) return std::unexpected(errno);
    return opened;
}

std::expected<void, int> make_private_directories(const std::filesystem::path& path) {
    std::filesystem::path partial;
    // Components are joined one at a time: "a/b/c" tries "a", then "a/b", then "a/b/c". For an
    // absolute path, the leading "/" fails with EEXIST and is passed over.
    for (const auto& part : path) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    }
    return {};
}

std::expected<void, DirectoryCheck> check_private_directory(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::unexpected(DirectoryCheck{DirectoryProblem::Unreadable, errno});
    // Privacy is tested before type, so a symbolic link (its own mode is open to all) reports
    // NotPrivate rather than NotDirectory.
    if (!is_private(status)) return std::unexpected(DirectoryCheck{DirectoryProblem::NotPrivate});
    if (!S_ISDIR(status.st_mode)) return std::unexpected(DirectoryCheck{DirectoryProblem::NotDirectory});
    return {};
}

}  // namespace wendlow::files
