/*
 * Prepares the owner-only headless directory inside the configuration directory, opens state files
 * in it, and asks who holds a write lock on an open file. Every failure comes back as an error
 * string in std::expected rather than as an exception. The directory step creates missing parents
 * first and then the last directory itself with mode 0700. The file step refuses anything but a
 * private regular file with one link.
 */
#include "headless/paths.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/private_file.h"
#include "text/error_text.h"

namespace wendlow::headless {

std::expected<std::filesystem::path, std::string> prepare_headless_dir(const std::filesystem::path& config_dir) {
    std::error_code error;
    const auto dir = std::filesystem::absolute(config_dir / "headless", error);
    if (error) return std::unexpected(error.message());
    // Only the parents come from create_directories, so that the headless directory itself is made
    // by mkdir with an explicit 0700 mode.
    std::filesystem::create_directories(dir.parent_path(), error);
    if (error) return std::unexpected(error.message());
    // EEXIST is accepted because an existing entry is then judged by the privacy check below,
    // whatever created it.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error());
    if (!files::check_private_directory(dir)) {
        return std::unexpected(dir.string() + ", must be an owner-only directory (mode 0700)");
    }
    return dir;
}

std::expected<files::Descriptor, std::string> Paths::file(const std::filesystem::path& dir, const std::string& name) {
    auto opened = files::open_no_follow(dir / name, O_RDWR | O_CREAT);
    if (!opened) return std::unexpected(system_error(opened.error()));
    const struct stat& status = opened->status;
    // A link count above one means the same file is also reachable under another name, so it is
    // refused like a non-regular or non-private file.
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || !files::is_private(status)) {
        return std::unexpected(std::string("Unsafe headless state file"));
    }
    // Back to blocking reads and writes; the flag only kept a FIFO from stalling the open.
    const int fd = opened->file.fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::move(opened->file);
}

std::expected<LockOwner, std::string> owner(int fd) {
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;
    // Under POSIX, a lock held by this same process never conflicts with the query, so F_GETLK
    // reports it as unlocked.
    if (::fcntl(fd, F_GETLK, &query) != 0) return std::unexpected(system_error());
    // Nothing would block a whole-file write lock, so the default LockOwner is returned: pid 0,
    // locked false.
    if (query.l_type == F_UNLCK) return LockOwner{};
    return LockOwner{query.l_pid, query.l_pid > 1};
}

}  // namespace wendlow::headless
