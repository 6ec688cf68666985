#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wendlow::backend::fennet {

// What the launcher takes from the program's surroundings.
struct LauncherEnvironment {
    std::vector<std::string> variables;  // "NAME=value": the server's environment, PATH for the lookup
    std::optional<std::string> home;
    std::filesystem::path temp_dir;      // where the server's output file is made (and unlinked at once)

    static LauncherEnvironment from_process();
};

// The places a fennet executable is looked for, in order; the first is looked up through PATH.
std::vector<std::string> fennet_candidates(const std::optional<std::string>& home);

// Starts the first candidate that exists as "fennet server" with FENNET_SOCKET_PATH set, in a process
// group of its own, waits for it to end and returns the one report for the window.
std::string run_fennet_server(const std::vector<std::string>& candidates, const std::string& socket_path,
                              const LauncherEnvironment& environment);

// Starts a local fennet server on a detached "fennet-launcher" thread and hands its report back.
class FennetLauncher {
public:
    struct Channel;
    enum class Progress { Running, Reported, Stopped };
    struct Poll {
        Progress progress = Progress::Running;
        std::string report;  // set with Reported
    };

    static std::expected<FennetLauncher, std::string> start(
        std::string socket_path, LauncherEnvironment environment = LauncherEnvironment::from_process());

    // Never waits: the report once it has come, Stopped when the thread ended without one (or after the
    // report was taken and the thread has gone), Running otherwise.
    Poll poll();

private:
    explicit FennetLauncher(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<Channel> channel_;
};

}  // namespace wendlow::backend::fennet
