#include "relay/direct/storage.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/base64url.h"
#include "text/error_text.h"

namespace wendlow::relay::direct {
namespace {

constexpr std::size_t kMaxIdentityFile = 16384;

std::expected<void, std::string> write_all(int fd, const std::string& text) {
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(system_error());
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::expected<Saved, std::string> save_file(const std::filesystem::path& storage_dir,
                                            const std::filesystem::path& target, const std::string& text,
                                            const std::function<int(int)>& sync) {
    const std::filesystem::path temporary = target.string() + "." + std::to_string(::getpid()) + ".tmp";
    // A crash of an earlier process with this pid left it behind.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return failure(system_error());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failure(system_error());
    FileHandle file(fd);
    auto written = write_all(fd, text);
    if (written && sync(fd) != 0) written = failure(system_error());
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = failure(system_error());
    if (!written) {
        ::unlink(temporary.c_str());
        return std::unexpected(written.error());
    }
    // From here the new file is the one in place, whatever the directory flush says.
    FileHandle directory(::open(storage_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || sync(directory.get()) != 0) return Saved{system_error()};
    return Saved{};
}

namespace {

std::expected<void, std::string> make_private_directories(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return failure(system_error());
    }
    return {};
}

}  // namespace

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::expected<void, std::string> check_private(mode_t mode, uid_t owner) {
    if (owner == ::geteuid() && (mode & 077) == 0) return {};
    return std::unexpected(std::string(
        "Direct pairing storage must be owned by you and accessible only to you (directory 0700, files 0600)."));
}

std::expected<FileHandle, std::string> open_private(const std::filesystem::path& path, bool writable) {
    const int flags = (writable ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    FileHandle file(::open(path.c_str(), flags, 0600));
    if (file.get() < 0) return failure(system_error());
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return failure(system_error());
    if (auto ok = check_private(status.st_mode, status.st_uid); !ok) return std::unexpected(ok.error());
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(std::string("Direct pairing storage must contain regular files."));
    }
    return file;
}

std::expected<std::string, std::string> identity_name(const std::string& api_socket_path, std::uint16_t port) {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(api_socket_path, error);
    if (error) return std::unexpected(error.message());
    std::string bytes = canonical.string();
    bytes += static_cast<char>(port >> 8);
    bytes += static_cast<char>(port & 0xFF);
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest;
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return text::base64url(digest);
}

std::expected<Identity, std::string> identity(const std::filesystem::path& storage_dir,
                                              const std::string& api_socket_path, const std::string& address,
                                              std::uint16_t port, bool reset_pairing, std::int64_t now) {
    if (auto made = make_private_directories(storage_dir); !made) return std::unexpected(made.error());
    struct stat status {};
    if (::lstat(storage_dir.c_str(), &status) != 0) return failure(system_error());
    if (auto ok = check_private(status.st_mode, status.st_uid); !ok) return std::unexpected(ok.error());
    if (!S_ISDIR(status.st_mode)) {
        return std::unexpected(std::string("Direct pairing storage must be a directory, not a symbolic link."));
    }
    const auto name = identity_name(api_socket_path, port);
    if (!name) return std::unexpected(name.error());

    // Two relays starting for the same socket and port at once: the second is told so instead of waiting.
    auto lock = open_private(storage_dir / (*name + ".lock"), true);
    if (!lock) return std::unexpected(lock.error());
    if (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::unexpected(std::string("Direct pairing settings are in use. Try starting the connection again."));
        }
        return failure(system_error());
    }

    const auto file_path = storage_dir / (*name + ".json");
    struct stat existing {};
    const bool absent = ::lstat(file_path.c_str(), &existing) != 0 && errno == ENOENT;
    if (!reset_pairing && !absent) {
        auto file = open_private(file_path, false);
        if (!file) return std::unexpected(file.error());
        {
            std::string text(kMaxIdentityFile + 1, '\0');
            std::size_t length = 0;
            while (length < text.size()) {
                const ssize_t n = ::read(file->get(), text.data() + length, text.size() - length);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return failure(system_error());
                if (n == 0) break;
                length += static_cast<std::size_t>(n);
            }
            if (length > kMaxIdentityFile) return std::unexpected(std::string("Direct pairing file is too large."));
            text.resize(length);
            auto saved = parse_identity(text);
            if (!saved && saved.error() == ParseFailure::Version) {
                return std::unexpected(std::string("Unsupported direct pairing file version."));
            }
            if (!saved) return std::unexpected(std::string("Direct pairing file is invalid. Use Reset pairing to replace it."));
            if (now < 0) return std::unexpected(std::string("The system clock is before 1970"));
            if (saved->address == address && saved->expires > static_cast<std::uint64_t>(now)) {
                if (auto acceptor = saved->acceptor(); !acceptor) return std::unexpected(acceptor.error());
                return *saved;
            }
        }
    }
    auto fresh = Identity::generate(address, now);
    if (!fresh) return fresh;
    auto saved = save_file(storage_dir, file_path, fresh->file_text());
    if (!saved) return std::unexpected(saved.error());
    if (saved->unflushed) {
        std::fprintf(stderr, "Direct pairing was replaced, but flushing its directory failed (%s); a crash now may "
                             "bring back the previous pairing.\n", saved->unflushed->c_str());
    }
    return fresh;
}

}  // namespace wendlow::relay::direct
