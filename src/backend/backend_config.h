#pragma once

#include <string>
#include <variant>

namespace wendlow::backend {

// Local shells whose layout the window keeps itself.
struct ShellConfig {
    bool operator==(const ShellConfig&) const = default;
};

// The local fennet server at this API socket.
struct FennetConfig {
    std::string api_socket_path;
    bool operator==(const FennetConfig&) const = default;
};

// A fennet server reached through ssh at this (already validated) destination.
struct SshRemoteFennetConfig {
    std::string destination;
    bool operator==(const SshRemoteFennetConfig&) const = default;
};

// The backend a window runs on; the alternatives stand in tag order (Shell 0, Fennet 1, SshRemoteFennet 2).
using WorkspaceGroupBackendConfig = std::variant<ShellConfig, FennetConfig, SshRemoteFennetConfig>;

}  // namespace wendlow::backend
