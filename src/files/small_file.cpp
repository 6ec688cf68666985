/*
 * Reads small files with a bound on how much is read, and records which file a name led to.
 * read_up_to does the bounded reading on any descriptor. read_small_file opens a name without
 * blocking and refuses anything but a regular file. It checks the fstat size against the limit,
 * then reads with the same limit, so a file that grew in between is caught by the extra byte.
 */
#include "files/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/descriptor.h"

namespace wendlow::files {

std::expected<std::string, int> read_up_to(int fd, std::optional<std::size_t> limit) {
    std::string bytes;
    char buffer[65536];
    // One byte past the limit is enough to tell the caller the file is larger.
    while (!limit || bytes.size() <= *limit) {
        // Written so that a limit near the largest size cannot overflow.
        const std::size_t left = limit ? *limit - bytes.size() : sizeof buffer;
        // Only when fewer than a buffer's worth remain is left + 1 used. Left is then below 65536,
        // so the +1 cannot wrap. With limit 100000: 65536 bytes first, then 34465, ending at
        // 100001.
        const std::size_t want = left >= sizeof buffer ? sizeof buffer : left + 1;
        const ssize_t n = ::read(fd, buffer, want);
        // An interrupted read moved nothing, so it is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        // End of file: with a limit, the result holds at most limit bytes here.
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Device and inode name the file; size and nanosecond modification time tell a rewritten or
// touched file apart.
FileIdentity identity_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
            static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

std::expected<std::string, SmallFileFailure> read_small_file(const std::filesystem::path& path,
                                                             std::optional<std::size_t> limit,
                                                             std::optional<FileIdentity>* opened) {
    // There is no O_NOFOLLOW here, so a symbolic link at the name is followed.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.is_open()) return std::unexpected(SmallFileFailure{SmallFileProblem::Unreadable, errno});
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) {
        return std::unexpected(SmallFileFailure{SmallFileProblem::Unreadable, errno});
    }
    // Filled before the type and size checks, so a refused file still reports what was opened.
    if (opened != nullptr) *opened = identity_of(status);
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(SmallFileFailure{SmallFileProblem::NotRegular, 0, status.st_mode});
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // Refused from the fstat size before any byte is read.
    if (limit && size > *limit) {
        return std::unexpected(SmallFileFailure{SmallFileProblem::TooLarge, 0, 0, size});
    }
    auto bytes = read_up_to(file.fd(), limit);
    if (!bytes) return std::unexpected(SmallFileFailure{SmallFileProblem::Unreadable, bytes.error()});
    // A size of limit + 1 means the file grew past the limit after fstat.
    if (limit && bytes->size() > *limit) return std::unexpected(SmallFileFailure{SmallFileProblem::Grew});
    return std::move(*bytes);
}

}  // namespace wendlow::files
