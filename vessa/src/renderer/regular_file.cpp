/*
 * Opens a path read-only and keeps it only if fstat says it is a regular file, then reads it whole
 * under a byte limit. O_NONBLOCK lets a FIFO open without waiting for a writer, so it reaches the
 * type check and is rejected.
 */
#include "renderer/regular_file.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vessa {

std::expected<RegularFile, Error> RegularFile::open(std::string_view path) {
    // An embedded NUL would cut the C string passed to open short, so it is rejected first.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(Error::BadPathName);
    const std::string text(path);
    const int fd = ::open(text.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errorFromErrno(errno));
    // Wrapping fd before fstat lets the destructor close it on either failure return below.
    RegularFile file(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(errorFromErrno(errno));
    if (!S_ISREG(status.st_mode)) return std::unexpected(Error::NotAFile);
    return file;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::vector<std::uint8_t>, Error> RegularFile::readAll(std::uint64_t limit) {
    std::vector<std::uint8_t> bytes;
    struct stat status {};
    if (::fstat(fd_, &status) != 0) return std::unexpected(errorFromErrno(errno));
    // Fails early when the size at this moment already exceeds the limit; the reserve below only
    // takes that size as a hint.
    if (static_cast<std::uint64_t>(status.st_size) > limit) return std::unexpected(Error::FileTooBig);
    try {
        bytes.reserve(static_cast<std::size_t>(status.st_size));
        // The size can change under us: read to the end, never past the limit.
        std::uint8_t chunk[65536];
        while (true) {
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got < 0) {
                // An interrupted read is retried.
                if (errno == EINTR) continue;
                return std::unexpected(errorFromErrno(errno));
            }
            if (got == 0) break;
            // Checked per chunk, so a file grown past the limit since fstat still fails before it
            // is read in full.
            if (bytes.size() + static_cast<std::uint64_t>(got) > limit) return std::unexpected(Error::FileTooBig);
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return bytes;
}

}  // namespace vessa
