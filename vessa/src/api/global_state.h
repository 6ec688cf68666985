#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/errors.h"

namespace vessa::api {

// The command-line actions the library recognises; recorded only, never run.
enum class CliAction : std::uint8_t {
    version = 0,
    help = 1,
    list_fonts = 2,
    list_keybinds = 3,
    list_themes = 4,
    list_colors = 5,
    list_actions = 6,
    ssh = 7,
    ssh_cache = 8,
    edit_config = 9,
    show_config = 10,
    explain_config = 11,
    validate_config = 12,
    show_face = 13,
    crash_report = 14,
    boo = 15,
    new_window = 16,
    new_tab = 17,
    toggle_quick_terminal = 18,
};

// The action the arguments ask for: "+name" names one, "--version" wins, "-h"/"--help" asks for help and
// "-e" ends the scan (what follows belongs to a command). InvalidAction for an unknown name,
// MultipleActions for a second one.
std::expected<std::optional<CliAction>, Error> detectCliAction(std::span<const char* const> arguments);

// The resources directory below the first of the executable's directory and its parents that holds
// "Contents/Resources" or "share" with the compiled terminfo entry: that candidate joined with "vessa".
// Nothing when none qualifies; NoSpaceLeft when a candidate path does not fit in 1,024 bytes.
std::expected<std::optional<std::string>, Error> findResourcesDir(std::string_view executablePath);

// The open-file limit calls, replaceable in tests.
struct ResourceLimits {
    std::function<int(int resource, rlimit* limit)> get = [](int resource, rlimit* limit) {
        return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
    };
    std::function<int(int resource, const rlimit* limit)> set = [](int resource, const rlimit* limit) {
        return ::setrlimit(static_cast<__rlimit_resource_t>(resource), limit);
    };
};

// Reads the open-file limit and raises the soft limit: to the hard limit when that is finite, else to the
// largest value the system accepts below 1,048,576. Nothing when the limit cannot be read (logged).
std::optional<rlimit> raiseOpenFileLimit(const ResourceLimits& limits);

// What the process-wide start-up needs from outside, replaceable in tests.
struct InitDependencies {
    ResourceLimits limits;
    // The executable's resolved path, or nothing.
    std::function<std::optional<std::string>()> executablePath;
    // Locale set-up for the process; may change the environment.
    std::function<void()> setupLocale;
};

// The library's process-wide record, filled once by init on the host's thread before any library thread
// exists and only read afterwards.
struct GlobalState {
    bool initialized = false;
    std::span<const char* const> arguments;
    char** environment = nullptr;
    std::size_t environmentCount = 0;
    std::optional<CliAction> action;
    std::uint8_t logDestinations = 0;
    std::string tmpDir;
    // The open-file limits as found at start, which children get back.
    std::optional<rlimit> initialOpenFiles;
    std::optional<rlimit> initialStack;
    std::optional<std::string> resourcesDir;
    // The worker service: no threads of its own, but its limit and the signal actions it replaced.
    std::uint32_t workerLimit = 0;
    std::size_t workerStackSize = 16u << 20;
    Error cpuCountError = Error::None;
    std::optional<struct sigaction> savedSigio;
    std::optional<struct sigaction> savedSigpipe;

    // Start-up in its fixed order; on failure everything is undone and the error returned.
    std::expected<void, Error> init(std::span<const char* const> arguments, char** environment,
                                    const InitDependencies& dependencies);
    void deinit();
};

// The executable's path, resolved.
std::optional<std::string> processExecutablePath();

// The process's record, written by vessa_init.
GlobalState& processGlobalState();

}  // namespace vessa::api
