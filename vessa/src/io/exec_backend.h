#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_spec.h"
#include "config/environment_map.h"
#include "io/child_exec.h"
#include "io/env_map.h"
#include "io/exec_thread_data.h"
#include "io/pty.h"
#include "io/shell_integration.h"
#include "os/errors.h"
#include "os/passwd.h"

namespace vessa {

// Which shell integration a surface asks for: none, detected from the command, or a named shell.
enum class ShellIntegrationMode : std::uint8_t { none, detect, bash, elvish, fish, nushell, zsh };

// The shell-integration features a surface enables.
struct ShellIntegrationFeatureSet {
    bool cursor = true;
    bool sudo = false;
    bool title = true;
    bool sshEnv = false;
    bool sshTerminfo = false;
    bool path = true;
};

// What a surface's configuration says about its child.
struct ExecBackendOptions {
    std::optional<CommandSpec> command;  // none: the shell command "sh"
    EnvMap environment;                   // the library process's environment as surface creation prepared it
    EnvironmentMap configuredEnvironment; // the `env` key: wins over everything prepared here
    std::optional<std::string> workingDirectory;
    std::optional<std::string> resourcesDir;
    std::string term = "xterm-vessa";
    ShellIntegrationMode shellIntegration = ShellIntegrationMode::detect;
    ShellIntegrationFeatureSet shellIntegrationFeatures;
    std::optional<bool> cursorBlink;
};

// The program to run and its argument vector; `arguments[0]` differs from `executable` when a login shell
// is asked for by a "-" in front of it.
struct ChildCommand {
    std::string executable;
    std::vector<std::string> arguments;
    friend bool operator==(const ChildCommand&, const ChildCommand&) = default;
};

// What ExecBackend::init asks of the system; tests replace it.
struct ExecSystem {
    // The running executable, canonical and absolute.
    std::function<std::expected<std::string, Error>()> executablePath;
    std::function<std::expected<UserEntry, Error>()> userEntry;
    // Whether /bin/bash can be executed.
    std::function<bool()> bashExecutable;
    HomeDirLookup homeDir;

    static ExecSystem process();
};

// The child's command line under the login wrapper. `/usr/bin/login -f` needs root, so a login shell is
// asked for the way bash's `exec -l` does it: with a user name and bash, `/bin/bash --noprofile --norc -c
// "exec -l <text>"` (a `shell` command's text as it is, a `direct` command's words quoted for the shell);
// with a user name and no bash, the program itself with "-" in front of its argv[0]; without a user name
// (or when the user database failed), `/bin/sh -c <text>` or the `direct` words as they are.
ChildCommand loginCommand(const CommandSpec& command, const std::expected<UserEntry, Error>& user,
                          bool bashExecutable);

// One configured `input` value: a text typed as it is, or a file whose content is typed.
struct InitialInput {
    enum class Kind : std::uint8_t { text, path };
    Kind kind = Kind::text;
    std::string value;
};

// The largest `input` file that is typed.
inline constexpr std::size_t kMaxInputFileBytes = 10 * 1024 * 1024;

// What the io-reader thread starts with: it reads the master until a byte arrives on the quit pipe's read
// end, which it owns and closes.
struct ReaderStartRecord {
    int master = -1;
    int quitPipe = -1;
};
// Starts the reader thread; the backend joins it.
using ReaderStart = std::function<std::expected<pthread_t, Error>(const ReaderStartRecord& record)>;

// Starts a reader-sized thread (16 MiB stack behind a 16 KiB guard) running `body(argument)`.
// SystemResources when the system refuses another thread, Unexpected for other failures.
std::expected<pthread_t, Error> startReaderThread(void* (*body)(void*), void* argument);

// What the io thread gives the backend when it starts the child.
struct ExecThreadEnter {
    EventLoop* loop = nullptr;
    SharedTerminalState* sharedState = nullptr;
    SurfaceMailbox* surfaceMailbox = nullptr;
    const IoWriter* writer = nullptr;
    // The configured `input` values: consumed by the first start whatever its outcome.
    std::optional<std::vector<InitialInput>>* input = nullptr;
};

// The started child.
struct ChildProcess {
    std::string program;
    std::optional<pid_t> pid;
    bool reaped = false;
    bool started = false;
};

// Everything the pseudo-terminal needs to start a surface's child, and the running child.
struct ExecBackend {
    std::optional<std::string> workingDirectory;
    EnvMap environment;
    ChildCommand command;
    // VESSA_QUIET_LOGIN was present: the embedding side asked for a quiet login.
    bool quietLogin = false;

    // Kept current by resizing.
    std::uint16_t columns = 80;
    std::uint16_t rows = 24;
    std::uint32_t textAreaWidth = 0;
    std::uint32_t textAreaHeight = 0;
    PtyPair pty;
    bool ptyOpen = false;
    std::optional<ChildProcess> child;
    // The limits the process found at start-up, given back to the child.
    ChildLimits limits;
    // Replaceable for tests: how the pseudo-terminal is opened, how the child is prepared after fork, and
    // how the reader thread starts.
    PtyOpener openPty = vessa::openPty;
    ChildPrepareHook childPrepare = Pty::childPrepare;
    ReaderStart startReader;

    // Ending a child: how long to wait for it to leave our process group, and how long to repeat SIGHUP
    // before SIGKILL.
    static constexpr int kKillAttempts = 100;
    static constexpr int kKillIntervalMs = 10;

    // On the io thread: opens the pseudo-terminal, starts the child in it, starts the reader, arms the exit
    // watch and the mode poll, and types the configured input. Errors: InputNotFound, OpenptyFailed,
    // InputFailed, OutOfMemory, SystemResources, Unexpected, ProcessNotStarted, ProcessNoPid.
    std::expected<void, Error> threadEnter(const ExecThreadEnter& enter, ExecThreadData& data);
    // Ends the child (unless it already exited), wakes the reader through the quit pipe and joins it.
    void stopReader(ExecThreadData& data);
    // Ends the child's process group: SIGHUP until it is reaped, then SIGKILL. Never fails to the caller.
    void killProcessGroup();
    // After the io thread ended: ends the child and closes the pseudo-terminal.
    void deinit();

    // Prepares the child's command line, environment and directory from `options`. On success the
    // environment moves into the result; on failure `options.environment` keeps the changes made so far.
    // Errors: OutOfMemory, NoSpaceLeft (TERMINFO over 1024 bytes), and those of ShellIntegration::setup.
    static std::expected<ExecBackend, Error> init(ExecBackendOptions& options, const ExecSystem& system);
};

// The directory part of `path`: without its last component (trailing "/" ignored), "/" for a top-level
// entry, nothing for a text without "/" or for "/" itself.
std::optional<std::string_view> parentDirectory(std::string_view path);

}  // namespace vessa
