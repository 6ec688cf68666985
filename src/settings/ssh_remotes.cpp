#include "settings/ssh_remotes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "text/error_text.h"
#include "text/lossy_utf8.h"
#include "text/white_space.h"

namespace wendlow::settings {
namespace {

// Closes the descriptor on every way out of the function that opened it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the failure (a deferred write error may surface only here).
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(errno));
        }
        if (written == 0) return std::unexpected(std::string("nothing was written"));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

std::vector<std::string> parse_ssh_remotes(std::string_view text) {
    std::vector<std::string> remotes;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        line = text::trim_white_space(line);
        if (line.empty() || line.front() == '#') continue;
        remotes.emplace_back(line);
    }
    return remotes;
}

std::expected<std::string, std::string> read_ssh_remotes_file(const std::filesystem::path& path) {
    // Not blocking: a FIFO at the path must not hang the window that reads it.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::string();
        return std::unexpected(system_error(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(system_error(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(system_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(errno));
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    if (!text::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

std::expected<AddedRemote, std::string> add_ssh_remote(const std::filesystem::path& path,
                                                       std::string_view destination) {
    auto text = read_ssh_remotes_file(path);
    if (!text) return std::unexpected(text.error());
    AddedRemote added{parse_ssh_remotes(*text), 0, false};
    const auto listed = std::find(added.remotes.begin(), added.remotes.end(), destination);
    if (listed != added.remotes.end()) {
        added.index = static_cast<std::size_t>(listed - added.remotes.begin());
        return added;
    }

    std::error_code error;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(error.message());
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (file.get() < 0) return std::unexpected(system_error(errno));
    // One buffer, so the line lands whole even when another program appends at the same time.
    std::string line;
    if (!text->empty() && text->back() != '\n') line += '\n';
    line.append(destination);
    line += '\n';
    if (auto written = write_all(file.get(), line); !written) return std::unexpected(written.error());
    if (::fsync(file.get()) != 0) return std::unexpected(system_error(errno));
    if (file.close() != 0) return std::unexpected(system_error(errno));

    added.remotes.emplace_back(destination);
    added.index = added.remotes.size() - 1;
    added.written = true;
    return added;
}

}  // namespace wendlow::settings
