/*
 * Sets up the library's process-wide record. GlobalState::init first resets it, then in a fixed
 * order records the arguments and environment, the worker and signal settings, the command-line
 * action, the log destinations, the resource limits, the shader compiler, the regex engine and the
 * resources directory. detectCliAction, findResourcesDir and raiseOpenFileLimit are the steps init
 * calls, each usable on its own, with system access routed through InitDependencies. A step that
 * fails goes through deinit, which restores the saved SIGIO and SIGPIPE actions and clears the
 * published resources directory. The finished values are pushed to process-wide setters, so other
 * code reads them without holding the record.
 */
#include "api/global_state.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include <array>
#include <string_view>

#include <glslang/Include/glslang_c_interface.h>

#include "os/log.h"
#include "os/regex.h"
#include "os/user_dirs.h"

extern char** environ;

namespace vessa::api {

namespace {

constexpr LogScope kGlobalStateLog{};
constexpr LogScope kOsLog{"os"};

// Position in this array is the CliAction value, because detectCliAction casts the found index:
// "ssh-cache" at index 8 becomes ssh_cache, so the order must match the enum.
constexpr std::array<std::string_view, 19> kCliActionNames{
    "version",     "help",           "list-fonts",      "list-keybinds", "list-themes",
    "list-colors", "list-actions",   "ssh",             "ssh-cache",     "edit-config",
    "show-config", "explain-config", "validate-config", "show-face",     "crash-report",
    "boo",         "new-window",     "new-tab",         "toggle-quick-terminal"};

constexpr std::size_t kPathMax = 1024;
constexpr rlim_t kUnlimitedOpenFilesCeiling = 1'048'576;

void ignoreSignal(int) {}

// Returns the value after the first "name=" entry. The '=' check keeps "VESSA_LOG" from matching
// "VESSA_LOGX=1", "NAME=" yields an empty view rather than nothing, and a null environment yields
// nothing.
std::optional<std::string_view> environmentValue(char** environment, std::string_view name) {
    for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') {
            return text.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

std::size_t countEntries(char** environment) {
    std::size_t count = 0;
    for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) ++count;
    return count;
}

// Returns the action it replaced so deinit can restore it; when sigaction fails it returns
// nothing, and deinit then leaves that signal alone.
std::optional<struct sigaction> installNoOpHandler(int signal) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    if (::sigaction(signal, &action, &previous) != 0) return std::nullopt;
    return previous;
}

}  // namespace

std::expected<std::optional<CliAction>, Error> detectCliAction(std::span<const char* const> arguments) {
    std::optional<CliAction> named;
    bool helpAsked = false;
    for (const char* argument : arguments) {
        if (argument == nullptr) continue;
        const std::string_view text(argument);
        if (text.empty()) continue;
        // Checked before anything else, so it wins even after a named action or "-h".
        if (text == "--version") return CliAction::version;
        if (named) {
            // After a named action only "--version" or a second action matter.
            if (text.starts_with('+')) return std::unexpected(Error::MultipleActions);
            continue;
        }
        // Ends the scan with no action, even when "-h" came earlier; only reached before any named
        // action.
        if (text == "-e") return std::optional<CliAction>{};
        if (text == "--help" || text == "-h") {
            helpAsked = true;
            continue;
        }
        if (text.starts_with('+')) {
            const std::string_view name = text.substr(1);
            std::size_t index = 0;
            while (index < kCliActionNames.size() && kCliActionNames[index] != name) ++index;
            if (index == kCliActionNames.size()) return std::unexpected(Error::InvalidAction);
            named = static_cast<CliAction>(index);
        }
    }
    if (named) return named;
    if (helpAsked) return CliAction::help;
    return std::optional<CliAction>{};
}

std::expected<std::optional<std::string>, Error> findResourcesDir(std::string_view executablePath) {
    // Keeps the part before the last slash, so "/usr/bin/vessa" gives "/usr/bin"; a path without a
    // slash starts from the empty string.
    std::string directory(executablePath.substr(0, executablePath.rfind('/') == std::string_view::npos
                                                       ? 0
                                                       : executablePath.rfind('/')));
    // Each pass probes both candidates, then drops one trailing component: "/usr/bin", "/usr",
    // then "", whose probes are "/Contents/Resources/..." and "/share/..."; after the empty
    // directory is probed, the search ends with nothing.
    while (true) {
        for (std::string_view candidate : {std::string_view("Contents/Resources"), std::string_view("share")}) {
            const std::string base = directory + "/" + std::string(candidate);
            const std::string probe = base + "/terminfo/78/xterm-vessa";
            if (probe.size() >= kPathMax) return std::unexpected(Error::NoSpaceLeft);
            // For example, returns "/usr/share/vessa" when the probe under "/usr/share" exists.
            if (::access(probe.c_str(), F_OK) == 0) return base + "/vessa";
        }
        if (directory.empty()) return std::optional<std::string>{};
        const auto slash = directory.rfind('/');
        directory.resize(slash == std::string::npos ? 0 : slash);
    }
}

std::optional<rlimit> raiseOpenFileLimit(const ResourceLimits& limits) {
    rlimit found{};
    if (limits.get(RLIMIT_NOFILE, &found) != 0) {
        kOsLog.warning("failed to query file handle limit, may limit max windows");
        return std::nullopt;
    }
    // Already at the hard limit, so there is nothing to raise. The limits as found are returned in
    // every success case, so children can be given back the original values.
    if (found.rlim_cur >= found.rlim_max) return found;
    rlimit raised = found;
    if (found.rlim_max != RLIM_INFINITY) {
        raised.rlim_cur = found.rlim_max;
        limits.set(RLIMIT_NOFILE, &raised);
        return found;
    }
    // The system may refuse values below an unlimited hard limit: search for the largest it accepts.
    rlim_t accepted = found.rlim_cur;
    rlim_t low = found.rlim_cur;
    rlim_t high = kUnlimitedOpenFilesCeiling;
    // low always holds an accepted value (or the starting soft limit) and high the largest value
    // not yet refused; the +1 rounds middle up so that low = middle always makes progress. From
    // 1,024 the first try is 524,800.
    while (low < high) {
        const rlim_t middle = low + (high - low + 1) / 2;
        // Only happens on the first try, while high is still the ceiling, so every attempt stays
        // below it.
        if (middle >= kUnlimitedOpenFilesCeiling) {
            high = middle - 1;
            continue;
        }
        raised.rlim_cur = middle;
        if (limits.set(RLIMIT_NOFILE, &raised) == 0) {
            accepted = middle;
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    // Sets the accepted value again because the loop's last attempt may have been refused; if none
    // was accepted, this rewrites the starting soft limit.
    raised.rlim_cur = accepted;
    limits.set(RLIMIT_NOFILE, &raised);
    return found;
}

std::expected<void, Error> GlobalState::init(std::span<const char* const> args, char** env,
                                             const InitDependencies& dependencies) {
    // Every failure after this point undoes the signal actions and the resources directory through
    // deinit.
    const auto fail = [this](Error error) -> std::expected<void, Error> {
        deinit();
        return std::unexpected(error);
    };
    // 1. The record.
    *this = GlobalState{};
    initialized = true;
    arguments = args;
    environment = env;
    environmentCount = countEntries(env);
    logDestinations = kLogToSystemLog;

    // 2. The worker service: its limit and the signal actions it needs.
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus > 0) {
        // Leaves one CPU out: 8 online gives 7, and 1 gives 0.
        workerLimit = static_cast<std::uint32_t>(cpus - 1);
    } else {
        // The failure is recorded, not returned; init continues with workerLimit at 0.
        cpuCountError = errno == ENOMEM ? Error::SystemResources
                        : errno == EPERM || errno == EACCES ? Error::PermissionDenied
                                                             : Error::Unexpected;
    }
    savedSigio = installNoOpHandler(SIGIO);
    savedSigpipe = installNoOpHandler(SIGPIPE);

    // 3. The temporary directory.
    tmpDir = vessa::tmpDir(environment);

    // 4. The command-line action; with one, standard error is left to the action's own output.
    auto detected = detectCliAction(arguments);
    if (!detected) return fail(detected.error());
    action = *detected;
    // Clears only the standard-error bit and leaves the system log.
    if (action) logDestinations &= static_cast<std::uint8_t>(~kLogToStandardError);

    // 5. VESSA_LOG replaces the destinations.
    const auto vessaLog = environmentValue(environment, "VESSA_LOG");
    // VESSA_LOG overrides both the default and the bit cleared above.
    if (vessaLog) logDestinations = parseLogDestinations(vessaLog);
    processLogBackend().setDestinations(logDestinations);

    // 6. A write to a closed pipe returns EPIPE instead of ending the process.
    struct sigaction ignore {};
    // savedSigpipe still holds the action from before init, which deinit restores, even though
    // this replaces the no-op handler with SIG_IGN.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);

    // 7. Build information.
    kGlobalStateLog.info("vessa version=1.3.2-dev");
#ifdef NDEBUG
    kGlobalStateLog.info("vessa build optimize=ReleaseFast");
#else
    kGlobalStateLog.info("vessa build optimize=Debug");
#endif
    kGlobalStateLog.info("runtime=none");
    kGlobalStateLog.info("font_backend=fontconfig_freetype");
    kGlobalStateLog.info("renderer=OpenGL");
    kGlobalStateLog.info("event loop default backend=epoll");

    // 8. The open-file limit (and the stack limit, which children also get back as found).
    rlimit stack{};
    // A failed stack query leaves initialStack empty.
    if (dependencies.limits.get(RLIMIT_STACK, &stack) == 0) initialStack = stack;
    initialOpenFiles = raiseOpenFileLimit(dependencies.limits);

    // 9. The locale, which may change the environment: capture it again afterwards.
    if (dependencies.setupLocale) dependencies.setupLocale();
    // Only an environment that was the process's own, or none, is re-read from environ; a
    // caller-supplied array is kept but recounted.
    if (env == environ || env == nullptr) environment = environ;
    environmentCount = countEntries(environment);

    // 10. The shader compiler, which custom shaders go through.
    if (glslang_initialize_process() == 0) return fail(Error::GlslangInitFailed);

    // 11. The regular-expression engine.
    if (auto started = regexInit(); !started) return fail(started.error());

    // 12. The resources directory.
    if (const auto configured = environmentValue(environment, "VESSA_RESOURCES_DIR");
        configured && !configured->empty()) {
        // A non-empty VESSA_RESOURCES_DIR takes precedence over the search; an empty one counts as
        // unset.
        resourcesDir = std::string(*configured);
    } else if (const auto executable = dependencies.executablePath ? dependencies.executablePath()
                                                                   : std::nullopt) {
        auto found = findResourcesDir(*executable);
        // When the search finds nothing, resourcesDir stays empty and init still succeeds.
        if (!found) return fail(found.error());
        resourcesDir = std::move(*found);
    }
    // Surfaces read it from the process's record, with the temporary directory and the limits found above.
    ::vessa::setProcessResourcesDir(resourcesDir);
    ::vessa::setProcessStartValues(tmpDir, initialOpenFiles, initialStack);
    // 13. Done.
    return {};
}

void GlobalState::deinit() {
    // Leaves the other fields as they are; only what init published or replaced is undone.
    resourcesDir.reset();
    ::vessa::setProcessResourcesDir(std::nullopt);
    if (savedSigio) ::sigaction(SIGIO, &*savedSigio, nullptr);
    if (savedSigpipe) ::sigaction(SIGPIPE, &*savedSigpipe, nullptr);
    // Cleared so that a second deinit does not restore again.
    savedSigio.reset();
    savedSigpipe.reset();
    initialized = false;
}

std::optional<std::string> processExecutablePath() {
    std::array<char, kPathMax + 1> link{};
    // The buffer is zeroed and readlink gets one byte less than its size, so the result, which
    // readlink does not terminate, still ends in NUL for realpath.
    const ssize_t length = ::readlink("/proc/self/exe", link.data(), link.size() - 1);
    if (length <= 0) return std::nullopt;
    std::array<char, PATH_MAX> resolved{};
    if (::realpath(link.data(), resolved.data()) == nullptr) return std::nullopt;
    const std::string_view path(resolved.data());
    // Paths longer than 1,024 bytes are refused, matching the limit that findResourcesDir works
    // within.
    if (path.size() > kPathMax) return std::nullopt;
    return std::string(path);
}

GlobalState& processGlobalState() {
    // Constructed on first call; every caller shares this one record.
    static GlobalState state;
    return state;
}

}  // namespace vessa::api
