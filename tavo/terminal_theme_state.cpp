#include "tavo/terminal_theme_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace tavo {
namespace {

constexpr std::string_view kThemeStatePrefix = ".wendlow-terminal-";

// The process id in a file name of ours: the digits between the prefix and the next "-".
std::optional<pid_t> owner_of(std::string_view name) {
    if (!name.starts_with(kThemeStatePrefix)) return std::nullopt;
    name.remove_prefix(kThemeStatePrefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') {
        return std::nullopt;
    }
    return pid;
}

// Only a process that does not exist is gone: one of another user answers EPERM and counts as running.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::filesystem::path temporary_directory() {
    const char* directory = std::getenv("TMPDIR");
    if (directory != nullptr && *directory != '\0') return directory;
    return "/tmp";
}

std::expected<TerminalThemeState, std::string> TerminalThemeState::create(std::string_view text,
                                                                        const std::filesystem::path& directory) {
    const auto failure = [&directory](int error) {
        return std::unexpected("Could not write the terminal configuration in " + directory.string() + ": " +
                               std::strerror(error));
    };
    std::string pattern =
        (directory / (std::string(kThemeStatePrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkstemp makes the file 0600 and refuses a name that already exists, so nobody else can plant it.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return failure(errno);
    TerminalThemeState state(std::move(pattern));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return failure(error);
        }
        written += static_cast<std::size_t>(count);
    }
    // A failed close can mean the bytes never reached the disk (a full or remote file system).
    if (::close(fd) != 0) return failure(errno);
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

void remove_abandoned_theme_states(const std::filesystem::path& directory) {
    const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd < 0) return;
    DIR* listing = ::fdopendir(directory_fd);
    if (listing == nullptr) {
        ::close(directory_fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const auto owner = owner_of(entry->d_name);
        if (!owner || !process_gone(*owner)) continue;
        struct stat status {};
        // Not through a symbolic link, and never another user's file in a shared directory.
        if (::fstatat(directory_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) continue;
        ::unlinkat(directory_fd, entry->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace tavo
