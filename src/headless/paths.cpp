#include "headless/paths.h"
#include "text/error_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wendlow::headless {

std::expected<std::filesystem::path, std::string> prepare_headless_dir(const std::filesystem::path& config_dir) {
    std::error_code error;
    const auto dir = std::filesystem::absolute(config_dir / "headless", error);
    if (error) return std::unexpected(error.message());
    std::filesystem::create_directories(dir.parent_path(), error);
    if (error) return std::unexpected(error.message());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error());
    struct stat status {};
    if (::lstat(dir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 077) != 0) {
        return std::unexpected(dir.string() + ", must be an owner-only directory (mode 0700)");
    }
    return dir;
}

std::expected<FileHandle, std::string> Paths::file(const std::filesystem::path& dir, const std::string& name) {
    FileHandle file(::open((dir / name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (file.get() < 0) return std::unexpected(system_error());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(system_error());
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || (status.st_mode & 077) != 0 ||
        status.st_uid != ::geteuid()) {
        return std::unexpected(std::string("Unsafe headless state file"));
    }
    // Back to blocking reads and writes; the flag only kept a FIFO from stalling the open.
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

std::expected<LockOwner, std::string> owner(int fd) {
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    query.l_start = 0;
    query.l_len = 0;
    if (::fcntl(fd, F_GETLK, &query) != 0) return std::unexpected(system_error());
    if (query.l_type == F_UNLCK) return LockOwner{};
    return LockOwner{query.l_pid, query.l_pid > 1};
}

}  // namespace wendlow::headless
