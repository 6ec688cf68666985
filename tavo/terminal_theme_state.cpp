#include "tavo/terminal_theme_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tavo {

std::filesystem::path temporary_directory() {
    const char* directory = std::getenv("TMPDIR");
    if (directory != nullptr && *directory != '\0') return directory;
    return "/tmp";
}

std::expected<TerminalThemeState, std::string> TerminalThemeState::create(std::string_view text,
                                                                        const std::filesystem::path& directory) {
    std::string pattern = (directory / ".tmpXXXXXX").string();
    // mkstemp makes the file 0600 and refuses a name that already exists, so nobody else can plant it.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    TerminalThemeState state(std::move(pattern));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(error)));
        }
        written += static_cast<std::size_t>(count);
    }
    // A failed close can mean the bytes never reached the disk (a full or remote file system).
    if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return state;
}

TerminalThemeState::~TerminalThemeState() { remove(); }

TerminalThemeState::TerminalThemeState(TerminalThemeState&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TerminalThemeState& TerminalThemeState::operator=(TerminalThemeState&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TerminalThemeState::remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace tavo
