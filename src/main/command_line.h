#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "backend/backend_config.h"

namespace wendlow::cli {

// The usage text of --help, built in from usage.txt, which scripts/run.sh prints as it is.
extern const std::string_view kUsage;

// What main() needs to know of its process besides the arguments. Tests fill it by hand.
struct LaunchEnvironment {
    std::function<std::optional<std::string>(std::string_view)> variable;
    std::optional<std::string> home;                   // the user's home directory, if one is known
    std::optional<std::filesystem::path> executable;   // the running executable, if it can be found
    std::optional<std::filesystem::path> build_resources;  // the build tree's resources, fixed at build time
    std::function<bool(const std::filesystem::path&)> is_directory;
};

enum class HeadlessMode { Start, StartDirect, Stop, Daemon, DirectDaemon };

struct ShowUsage {
    bool operator==(const ShowUsage&) const = default;
};

// A refused command line: the complete text for standard error and the exit status.
struct Failure {
    std::string message;
    int status;
    bool operator==(const Failure&) const = default;
};

struct TerminalBridgeRequest {
    std::string api_socket_path;
    std::string terminal_id;
    bool takeover = false;
    bool operator==(const TerminalBridgeRequest&) const = default;
};

struct HeadlessRequest {
    HeadlessMode mode;
    std::string api_socket_path;
    bool operator==(const HeadlessRequest&) const = default;
};

struct GuiRequest {
    backend::WorkspaceGroupBackendConfig config;
    // Written to VESSA_RESOURCES_DIR before anything else starts; absent leaves the variable alone.
    std::optional<std::filesystem::path> resources_dir;
    bool operator==(const GuiRequest&) const = default;
};

using Decision = std::variant<ShowUsage, Failure, TerminalBridgeRequest, HeadlessRequest, GuiRequest>;

// Decides what the process does from its arguments (without the program name) alone.
Decision decide(std::span<const std::string> arguments, const LaunchEnvironment& environment);

// The local server's API socket when none is given on the command line.
std::string default_api_socket_path(const LaunchEnvironment& environment);

// The first resource-directory candidate that holds a "shell-integration" directory and has the compiled
// terminfo ("terminfo/x") beside it: the bundle's, the installed tree's (<prefix>/share/wendlow/vessa
// for <prefix>/bin/wendlow), then the build tree's.
std::optional<std::filesystem::path> find_resources_dir(const LaunchEnvironment& environment);

}  // namespace wendlow::cli
