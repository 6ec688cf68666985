#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "files/descriptor.h"
#include "relay/direct/identity.h"

// The private direct-pairing storage: one identity file per server socket and port, with its lock.
namespace wendlow::relay::direct {

// Owned by the effective user and no group or other permission bit set.
std::expected<void, std::string> check_private(mode_t mode, uid_t owner);

// Opens a storage file without following a link and without blocking, creating it (0600) when writable;
// refuses it unless it is private and a regular file.
std::expected<files::Descriptor, std::string> open_private(const std::filesystem::path& path, bool writable);

// The file name (without extension) of the identity for a server socket and port.
std::expected<std::string, std::string> identity_name(const std::string& api_socket_path, std::uint16_t port);

struct Saved {
    // The new file is in place, but flushing the directory failed (the cause): a crash may bring back the old one.
    std::optional<std::string> unflushed;
};

// Writes `text` to `target` through "<target>.<pid>.tmp" (a stale one left by a crash is removed first),
// flushed with `sync`, renamed over the target, then the directory flushed with `sync`. An error means the
// target is untouched and the temporary gone.
std::expected<Saved, std::string> save_file(const std::filesystem::path& storage_dir,
                                            const std::filesystem::path& target, const std::string& text,
                                            const std::function<int(int)>& sync = ::fsync);

// Loads the identity for the bound address and port, or makes and saves a new one.
std::expected<Identity, std::string> identity(const std::filesystem::path& storage_dir,
                                              const std::string& api_socket_path, const std::string& address,
                                              std::uint16_t port, bool reset_pairing, std::int64_t now);

}  // namespace wendlow::relay::direct
