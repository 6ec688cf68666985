/*
 * Turns the program's arguments and launch environment into a single Decision: show usage, a
 * terminal bridge request, a headless request, a GUI request, or a Failure carrying a message and
 * an exit status. decide applies its checks in a fixed order. First every argument must be valid
 * UTF-8, then the terminal bridge form is tried, then help, then headless flags are taken out.
 * After that, option/value pairs are read and the backend choice is cross-checked. The default
 * Fennet socket path and the resources directory are also derived here from the environment.
 */
#include "main/command_line.h"

#include <array>

#include "backend/ssh/destination.h"
#include "settings/config_dir.h"
#include "text/lossy_utf8.h"

namespace wendlow::cli {
namespace {

constexpr std::string_view kSshBackend = "ssh-remote-fennet-backend";

// Usage errors exit with status 2; the headless backend mismatch in decide uses 1 instead.
Failure usage_error(std::string text) { return Failure{std::move(text) + "\n", 2}; }

std::optional<HeadlessMode> headless_mode(std::string_view argument) {
    static constexpr std::array<std::pair<std::string_view, HeadlessMode>, 5> kModes{{
        {"--headless", HeadlessMode::Start},
        {"--headless-direct", HeadlessMode::StartDirect},
        {"--headless-stop", HeadlessMode::Stop},
        {"--headless-daemon", HeadlessMode::Daemon},
        {"--headless-direct-daemon", HeadlessMode::DirectDaemon},
    }};
    for (const auto& [name, mode] : kModes) {
        if (argument == name) return mode;
    }
    return std::nullopt;
}

std::optional<Decision> terminal_bridge_form(std::span<const std::string> arguments) {
    // The bridge form applies only when it is the first argument; "--terminal-bridge" anywhere
    // else falls through and ends as an unknown option.
    if (arguments.empty() || arguments[0] != "--terminal-bridge") return std::nullopt;
    const bool three = arguments.size() == 3;
    // For example, "--terminal-bridge a b --takeover" sets takeover; any other fourth word, or any
    // other count of words, fails.
    const bool four = arguments.size() == 4 && arguments[3] == "--takeover";
    if (!three && !four) return Failure{"Invalid terminal bridge arguments\n", 2};
    return TerminalBridgeRequest{arguments[1], arguments[2], four};
}

struct Options {
    std::string backend = "fennet";
    std::optional<std::string> socket_path;
    std::optional<std::string> destination;
};

// Pairs options with their values; a value is taken as it stands, whatever it looks like.
std::variant<Options, Failure> read_options(std::span<const std::string> arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool has_value = i + 1 < arguments.size();
        if (argument == "--backend") {
            if (!has_value || (arguments[i + 1] != "fennet" && arguments[i + 1] != "shell" &&
                               arguments[i + 1] != kSshBackend)) {
                return usage_error("--backend expects fennet, shell, or ssh-remote-fennet-backend");
            }
            // When an option is repeated, the later value overwrites the earlier one.
            options.backend = arguments[++i];
        } else if (argument == "--ssh-remote") {
            if (!has_value) return usage_error("--ssh-remote expects an SSH destination");
            options.destination = arguments[++i];
        } else if (argument == "--fennet-socket") {
            if (!has_value) return usage_error("--fennet-socket expects a path");
            options.socket_path = arguments[++i];
        } else {
            // Bare words are refused here too, since every accepted argument is an option or its
            // value.
            return usage_error("Unknown option: " + argument);
        }
    }
    return options;
}

std::variant<backend::WorkspaceGroupBackendConfig, Failure> cross_check(const Options& options,
                                                                        const LaunchEnvironment& environment) {
    // The SSH backend refuses an explicit socket path, requires a destination, and has it
    // validated before building its config.
    if (options.backend == kSshBackend) {
        if (options.socket_path) {
            return usage_error("ssh-remote-fennet-backend discovers its sockets on the server; omit --fennet-socket");
        }
        if (!options.destination) return usage_error("ssh-remote-fennet-backend requires --ssh-remote");
        if (auto valid = backend::ssh::validate_destination(*options.destination); !valid) {
            return usage_error(valid.error());
        }
        return backend::SshRemoteFennetConfig{*options.destination};
    }
    // This check comes after the SSH branch, so a destination is allowed only with that backend.
    if (options.destination) return usage_error("--ssh-remote requires --backend ssh-remote-fennet-backend");
    if (options.backend == "shell") return backend::ShellConfig{};
    // With neither "ssh-remote-fennet-backend" nor "shell" chosen, the backend is Fennet. Its
    // socket is the explicit path, or else the default derived from the environment.
    return backend::FennetConfig{options.socket_path.value_or(default_api_socket_path(environment))};
}

bool is_plain_session_name(const std::string& name) {
    // The name must be usable as one directory under "sessions": "a/b", "..", "default" and the
    // empty name are all refused.
    return text::is_valid_utf8(name) && !name.empty() && name != "default" && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

}  // namespace

std::string default_api_socket_path(const LaunchEnvironment& environment) {
    // A socket path given in the environment is returned as it stands, without any check.
    if (auto path = environment.variable("FENNET_SOCKET_PATH")) return *path;
    const std::filesystem::path server_dir =
        settings::config_home(environment.variable("XDG_CONFIG_HOME"), environment.home, "/") / "fennet";
    // A refused session name falls back to the shared socket. For example, FENNET_SESSION="a/b"
    // gives .../fennet/fennet.sock.
    if (auto session = environment.variable("FENNET_SESSION"); session && is_plain_session_name(*session)) {
        return (server_dir / "sessions" / *session / "fennet.sock").string();
    }
    return (server_dir / "fennet.sock").string();
}

std::optional<std::filesystem::path> find_resources_dir(const LaunchEnvironment& environment) {
    std::vector<std::filesystem::path> candidates;
    // For an executable at /opt/x/bin/wendlow, the candidates are /opt/x/Resources/vessa and
    // /opt/x/share/wendlow/vessa, after normalising the "..".
    if (environment.executable && environment.executable->has_parent_path()) {
        const std::filesystem::path directory = environment.executable->parent_path();
        candidates.push_back((directory / "../Resources/vessa").lexically_normal());
        candidates.push_back((directory / "../share/wendlow/vessa").lexically_normal());
    }
    // The build resources directory is tried last, after both locations relative to the
    // executable.
    if (environment.build_resources) candidates.push_back(*environment.build_resources);
    // The library gives children TERMINFO as the directory beside the resources: a candidate without the
    // compiled entry there would leave a pane's TERM unknown.
    for (const auto& candidate : candidates) {
        if (environment.is_directory(candidate / "shell-integration") &&
            environment.is_directory(candidate.parent_path() / "terminfo" / "x")) {
            return candidate;
        }
    }
    return std::nullopt;
}

Decision decide(std::span<const std::string> arguments, const LaunchEnvironment& environment) {
    // Arguments must be text; one that is not can only be an option we do not know.
    for (const auto& argument : arguments) {
        // The lossy conversion lets the invalid argument be shown in a message that is itself
        // valid text.
        if (!text::is_valid_utf8(argument)) return usage_error("Unknown option: " + text::lossy_utf8(argument));
    }
    // Bridge parsing comes before the help check, so "-h" used as a bridge argument is not taken
    // as a request for help.
    if (auto bridge = terminal_bridge_form(arguments)) return *bridge;
    for (const auto& argument : arguments) {
        // Help is found anywhere, even where a value was expected: "--ssh-remote -h" shows usage.
        if (argument == "-h" || argument == "--help") return ShowUsage{};
    }

    // Headless options come out before values are paired, so one may stand where a value was expected.
    std::optional<HeadlessMode> mode;
    std::vector<std::string> rest;
    for (const auto& argument : arguments) {
        // For example, in "--ssh-remote --headless" the mode is taken out first, leaving
        // --ssh-remote without a value and so failing.
        if (auto found = headless_mode(argument)) {
            // Giving the same mode twice also fails, not only two different modes.
            if (mode) return usage_error("Specify only one headless mode");
            mode = found;
        } else {
            rest.push_back(argument);
        }
    }

    auto options = read_options(rest);
    if (auto* failure = std::get_if<Failure>(&options)) return *failure;
    auto config = cross_check(std::get<Options>(options), environment);
    if (auto* failure = std::get_if<Failure>(&config)) return *failure;
    auto& backend_config = std::get<backend::WorkspaceGroupBackendConfig>(config);

    if (mode) {
        // Headless modes accept only the Fennet config; "shell" or the SSH backend fails here with
        // exit status 1.
        auto* local = std::get_if<backend::FennetConfig>(&backend_config);
        if (local == nullptr) {
            return Failure{
                "Wendlow headless: Headless mode requires the local Fennet backend; omit --backend or use --backend "
                "fennet\n",
                1};
        }
        return HeadlessRequest{*mode, local->api_socket_path};
    }
    // The resources directory may be absent, and the GUI request then carries no resources path.
    return GuiRequest{std::move(backend_config), find_resources_dir(environment)};
}

}  // namespace wendlow::cli
