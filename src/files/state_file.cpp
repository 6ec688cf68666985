/*
 * Writes whole buffers, and replaces a state file all at once through a temporary beside it. The
 * bytes go to the temporary, which is optionally flushed and then closed with its error checked,
 * and renamed over the target. Any failure before the rename removes the temporary and leaves the
 * target as it was. After the rename, only the directory flush remains, and its failure is
 * reported inside a success.
 */
#include "files/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/descriptor.h"

namespace wendlow::files {

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::unexpected(errno);
        // A write that moves zero bytes would repeat forever, so it ends the loop as
        // kNothingWritten.
        if (written == 0) return std::unexpected(kNothingWritten);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::string write_error_text(int error) {
    // 0 is not an errno value, so it is caught before strerror.
    if (error == kNothingWritten) return "nothing was written";
    return std::strerror(error);
}

std::expected<StateFileSaved, int> save_state_file(const StateFileWrite& write, std::string_view bytes) {
    const char* temporary = write.temporary.c_str();
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (write.replace_stale_temporary) {
        // Unlinking removes whatever is at the name, a symbolic link included. O_EXCL then makes
        // the open fail if anything appears there before creation.
        if (::unlink(temporary) != 0 && errno != ENOENT) return std::unexpected(errno);
        flags |= O_EXCL;
    } else {
        // With O_NOFOLLOW, truncating in place fails with ELOOP when the name is a symbolic link.
        flags |= O_TRUNC;
    }
    Descriptor file(::open(temporary, flags, 0600));
    if (!file.is_open()) return std::unexpected(errno);
    auto written = write_all(file.fd(), bytes);
    // The file is flushed before the rename, so the name never points at bytes not yet on disk.
    if (written && write.sync && write.sync(file.fd()) != 0) written = std::unexpected(errno);
    // A deferred write error may surface only at close, so it fails the save before the rename.
    if (written && file.close() != 0) written = std::unexpected(errno);
    // rename replaces the target in one step; readers see the old file or the new one, never a
    // mix.
    if (written && ::rename(temporary, write.target.c_str()) != 0) written = std::unexpected(errno);
    if (!written) {
        ::unlink(temporary);
        return std::unexpected(written.error());
    }
    // From here the new file is the one in place, whatever the directory flush says.
    if (!write.sync) return StateFileSaved{};
    // A bare file name has an empty parent path, which falls back to ".".
    const auto parent = write.directory.empty() ? write.target.parent_path() : write.directory;
    const Descriptor directory(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The target is already replaced, so flush problems come back as `unflushed`, not as an error.
    if (!directory.is_open()) return StateFileSaved{errno};
    if (write.sync(directory.fd()) != 0) return StateFileSaved{errno};
    return StateFileSaved{};
}

}  // namespace wendlow::files
