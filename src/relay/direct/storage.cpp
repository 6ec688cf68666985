/*
 * Finds, loads or replaces the relay's direct-pairing identity inside a storage directory that
 * must be private to the current user. `identity` first makes and checks that directory, then
 * derives a per-socket-and-port file name with `identity_name`. It takes a non-blocking exclusive
 * lock on that name's `.lock` file, reuses the `.json` identity when it still matches the address
 * and has not expired, and otherwise generates a new one. A new identity is written with
 * `save_file`. `open_private` and `check_private` apply the same ownership, permission and
 * regular-file rules to the lock file and to the identity file.
 */
#include "relay/direct/storage.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/private_file.h"
#include "files/small_file.h"
#include "files/state_file.h"
#include "text/base64url.h"
#include "text/error_text.h"

namespace wendlow::relay::direct {
namespace {

// Largest identity file accepted: a file of exactly 16384 bytes is read, and one of 16385 bytes is
// refused as too large.
constexpr std::size_t kMaxIdentityFile = 16384;

std::unexpected<std::string> not_private() {
    return std::unexpected(std::string(
        "Direct pairing storage must be owned by you and accessible only to you (directory 0700, files 0600)."));
}

}  // namespace

std::expected<Saved, std::string> save_file(const std::filesystem::path& storage_dir,
                                            const std::filesystem::path& target, const std::string& text,
                                            const std::function<int(int)>& sync) {
    // The temporary name carries the process id, so two processes saving the same target never
    // share a temporary file.
    const std::filesystem::path temporary = target.string() + "." + std::to_string(::getpid()) + ".tmp";
    const auto saved = files::save_state_file({target, temporary, true, sync, storage_dir}, text);
    if (!saved) return failure(files::write_error_text(saved.error()));
    // A nonzero `unflushed` code is turned into its message text and reported as success with a
    // warning, because the rename has already put the new file in place.
    if (saved->unflushed != 0) return Saved{system_error(saved->unflushed)};
    return Saved{};
}

std::expected<void, std::string> check_private(mode_t mode, uid_t owner) {
    // Builds a `stat` holding only the mode and owner, so the shared `files::is_private` test can
    // judge values that did not come from a real file.
    struct stat status {};
    status.st_mode = mode;
    status.st_uid = owner;
    if (files::is_private(status)) return {};
    return not_private();
}

std::expected<files::Descriptor, std::string> open_private(const std::filesystem::path& path, bool writable) {
    auto opened = files::open_no_follow(path, writable ? O_RDWR | O_CREAT : O_RDONLY);
    if (!opened) return failure(system_error(opened.error()));
    // Privacy is checked before the file type, so a 0600 FIFO gets the regular-file message and a
    // 0644 file gets the ownership message.
    if (auto ok = check_private(opened->status.st_mode, opened->status.st_uid); !ok) return std::unexpected(ok.error());
    if (!S_ISREG(opened->status.st_mode)) {
        return std::unexpected(std::string("Direct pairing storage must contain regular files."));
    }
    return std::move(opened->file);
}

std::expected<std::string, std::string> identity_name(const std::string& api_socket_path, std::uint16_t port) {
    std::error_code error;
    // `canonical` needs the socket path to exist and resolves links, so different spellings of one
    // socket map to the same identity.
    const auto canonical = std::filesystem::canonical(api_socket_path, error);
    if (error) return std::unexpected(error.message());
    std::string bytes = canonical.string();
    // Appends the port in big-endian order: 10001 is 0x2711, so the bytes 0x27 and 0x11 follow the
    // path. Each socket and port pair therefore hashes to its own name.
    bytes += static_cast<char>(port >> 8);
    bytes += static_cast<char>(port & 0xFF);
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest;
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    // The SHA-256 digest is base64url-encoded, so the name is usable as a file name.
    return text::base64url(digest);
}

std::expected<Identity, std::string> identity(const std::filesystem::path& storage_dir,
                                              const std::string& api_socket_path, const std::string& address,
                                              std::uint16_t port, bool reset_pairing, std::int64_t now) {
    if (auto made = files::make_private_directories(storage_dir); !made) return failure(system_error(made.error()));
    if (auto checked = files::check_private_directory(storage_dir); !checked) {
        switch (checked.error().problem) {
            case files::DirectoryProblem::Unreadable: return failure(system_error(checked.error().error));
            case files::DirectoryProblem::NotPrivate: return not_private();
            case files::DirectoryProblem::NotDirectory:
                return std::unexpected(std::string("Direct pairing storage must be a directory, not a symbolic link."));
        }
    }
    const auto name = identity_name(api_socket_path, port);
    if (!name) return std::unexpected(name.error());

    // Two relays starting for the same socket and port at once: the second is told so instead of waiting.
    auto lock = open_private(storage_dir / (*name + ".lock"), true);
    if (!lock) return std::unexpected(lock.error());
    // The lock is held for as long as the lock descriptor stays open, which covers the
    // read-or-replace below. `LOCK_NB` makes a competing start fail at once instead of waiting.
    if (::flock(lock->fd(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::unexpected(std::string("Direct pairing settings are in use. Try starting the connection again."));
        }
        return failure(system_error());
    }

    const auto file_path = storage_dir / (*name + ".json");
    struct stat existing {};
    // Only ENOENT counts as absent. Any other `lstat` failure falls through to `open_private`,
    // which reports its own error.
    const bool absent = ::lstat(file_path.c_str(), &existing) != 0 && errno == ENOENT;
    // A reset, or a missing file, goes straight to generating a new identity.
    if (!reset_pairing && !absent) {
        auto file = open_private(file_path, false);
        if (!file) return std::unexpected(file.error());
        {
            const auto text = files::read_up_to(file->fd(), kMaxIdentityFile);
            if (!text) return failure(system_error(text.error()));
            if (text->size() > kMaxIdentityFile) return std::unexpected(std::string("Direct pairing file is too large."));
            auto saved = parse_identity(*text);
            if (!saved && saved.error() == ParseFailure::Version) {
                return std::unexpected(std::string("Unsupported direct pairing file version."));
            }
            if (!saved) return std::unexpected(std::string("Direct pairing file is invalid. Use Reset pairing to replace it."));
            // Checked before the cast below; otherwise a negative time would become a huge
            // unsigned value and keep any file alive.
            if (now < 0) return std::unexpected(std::string("The system clock is before 1970"));
            // The saved identity is reused only for the same bound address and while `expires` is
            // still ahead. If `expires` is E, a call at E - 1 reuses it and a call at E replaces
            // it.
            if (saved->address == address && saved->expires > static_cast<std::uint64_t>(now)) {
                // A file that parses but cannot build a TLS acceptor is reported with that error
                // rather than silently replaced.
                if (auto acceptor = saved->acceptor(); !acceptor) return std::unexpected(acceptor.error());
                return *saved;
            }
        }
    }
    auto fresh = Identity::generate(address, now);
    if (!fresh) return fresh;
    auto saved = save_file(storage_dir, file_path, fresh->file_text());
    if (!saved) return std::unexpected(saved.error());
    // A failed directory flush does not stop the run: the new identity is still returned, and the
    // caller is only warned.
    if (saved->unflushed) {
        std::fprintf(stderr, "Direct pairing was replaced, but flushing its directory failed (%s); a crash now may "
                             "bring back the previous pairing.\n", saved->unflushed->c_str());
    }
    return fresh;
}

}  // namespace wendlow::relay::direct
