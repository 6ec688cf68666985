/*
 * Prepares and runs the child process behind a terminal. ExecBackend::init builds the child's
 * environment in steps: terminal identity, bin, data and manual directories, program identity,
 * shell-integration features and setup, then the configured variables. It then turns the command
 * into the login form that loginCommand chooses. threadEnter opens the input files and a
 * pseudo-terminal with UTF-8 input, prepares everything before forking into runChild, starts the
 * reader thread with a quit pipe, and queues the configured input. killProcessGroup, stopReader
 * and deinit end the child, the reader and the terminal.
 */
#include "io/exec_backend.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "io/command_line.h"
#include "os/log.h"

namespace vessa {

namespace {

constexpr LogScope kExecBackendLog{"io_exec"};
// This is the length limit for several paths here; a longer path is refused or warned about, never
// cut.
constexpr std::size_t kPathBufferSize = 1024;
// This value is used when the environment has no XDG_DATA_DIRS, so our directory is added after
// the system's defaults instead of replacing them.
constexpr std::string_view kDefaultDataDirs = "/usr/local/share:/usr/share";

// Resolves /proc/self/exe through realpath, so links are followed; a resolved path longer than
// kPathBufferSize is refused with NameTooLong.
std::expected<std::string, Error> canonicalExecutablePath() {
    char resolved[PATH_MAX];
    if (::realpath("/proc/self/exe", resolved) == nullptr) return std::unexpected(errorFromErrno(errno));
    std::string path(resolved);
    if (path.size() > kPathBufferSize) return std::unexpected(Error::NameTooLong);
    return path;
}

// Maps an explicit integration mode to the shell it names; none and detect force nothing. The
// final return covers a value outside the listed ones.
std::optional<Shell> forcedShell(ShellIntegrationMode mode) {
    switch (mode) {
        case ShellIntegrationMode::bash: return Shell::bash;
        case ShellIntegrationMode::elvish: return Shell::elvish;
        case ShellIntegrationMode::fish: return Shell::fish;
        case ShellIntegrationMode::nushell: return Shell::nushell;
        case ShellIntegrationMode::zsh: return Shell::zsh;
        case ShellIntegrationMode::none:
        case ShellIntegrationMode::detect: return std::nullopt;
    }
    return std::nullopt;
}

// Step 2: the terminal's identity, with our terminfo entry when the resources are there.
std::expected<void, Error> putTerminalIdentity(const ExecBackendOptions& options, EnvMap& environment) {
    // Without a resources directory, TERM falls back to xterm-256color and TERMINFO is left
    // untouched; this is not an error.
    if (!options.resourcesDir) {
        kExecBackendLog.warning("vessa terminfo not found, using xterm-256color");
        kExecBackendLog.warning("the terminfo SHOULD exist on macos, please ensure");
        kExecBackendLog.warning("you're using a valid app bundle.");
        environment.put("TERM", "xterm-256color");
        environment.put("COLORTERM", "truecolor");
        return {};
    }
    const std::string& resources = *options.resourcesDir;
    kExecBackendLog.info("found Vessa resources dir: {}", resources);
    environment.put("VESSA_RESOURCES_DIR", resources);
    environment.put("TERM", options.term);
    environment.put("COLORTERM", "truecolor");
    // TERMINFO sits beside the resources directory: for /app/share/vessa it is
    // /app/share/terminfo. A resources path with no parent gives just "/terminfo".
    const std::string terminfo = std::string(parentDirectory(resources).value_or("")) + "/terminfo";
    // Unlike an over-long data path, which only warns, an over-long terminfo path fails the whole
    // init.
    if (terminfo.size() > kPathBufferSize) return std::unexpected(Error::NoSpaceLeft);
    environment.put("TERMINFO", terminfo);
    return {};
}

// Steps 3 and 4: our bin directory is named and reachable through PATH.
std::expected<void, Error> putJoined(EnvMap& environment, std::string_view name, std::string_view first,
                                     std::string_view second) {
    // A failed join leaves the variable as it was.
    auto joined = joinPathList(first, second);
    if (!joined) return std::unexpected(joined.error());
    environment.put(name, *joined);
    return {};
}

std::expected<void, Error> putBinDirectory(const ExecSystem& system, EnvMap& environment) {
    // If our own path cannot be found, only the bin directory is lost: the warning is logged and
    // init goes on.
    auto executable = system.executablePath();
    if (!executable) {
        kExecBackendLog.warning("failed to get vessa exe path err={}", executable.error());
        return {};
    }
    const auto binDir = parentDirectory(*executable);
    if (!binDir) return {};
    environment.put("VESSA_BIN_DIR", *binDir);
    const auto path = environment.get("PATH");
    // An absent or empty PATH becomes the bin directory alone, with no colon.
    if (!path || path->empty()) {
        environment.put("PATH", *binDir);
        return {};
    }
    // Pieces compare byte for byte: "/opt/bin/" is not "/opt/bin".
    std::string_view rest = *path;
    // Walks the colon-separated pieces and never compares empty ones. With PATH=/usr/bin:/opt/bin
    // and the bin directory /opt/bin, the second piece matches and PATH stays as it is.
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto piece = rest.substr(0, colon);
        if (!piece.empty() && piece == *binDir) return {};
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    // The bin directory is appended at the end, so the directories already in PATH are searched
    // first.
    return putJoined(environment, "PATH", *path, *binDir);
}

// Step 5: our data and manual directories are searched after the system's.
std::expected<void, Error> putDataDirectories(const std::string& resources, EnvMap& environment) {
    // The data directory is the resources directory's parent, named through ".." rather than
    // resolved.
    const std::string dataDir = resources + "/..";
    if (dataDir.size() > kPathBufferSize) {
        kExecBackendLog.warning("error building {}; err={}", "XDG_DATA_DIRS", Error::NoSpaceLeft);
    } else {
        const auto previous = environment.get("XDG_DATA_DIRS");
        // An empty value is replaced outright, so no leading colon appears. An absent one starts
        // from kDefaultDataDirs, giving /usr/local/share:/usr/share:<resources>/.. .
        if (previous && previous->empty()) {
            environment.put("XDG_DATA_DIRS", dataDir);
        } else {
            auto joined = putJoined(environment, "XDG_DATA_DIRS", previous.value_or(kDefaultDataDirs), dataDir);
            if (!joined) return joined;
        }
    }
    const std::string manDir = resources + "/../man";
    if (manDir.size() > kPathBufferSize) {
        kExecBackendLog.warning("error building {}; man pages may not be available; err={}", "MANPATH", Error::NoSpaceLeft);
    } else {
        // An empty first piece keeps the system's manual path in front.
        return putJoined(environment, "MANPATH", environment.get("MANPATH").value_or(""), manDir);
    }
    // This is reached only when the manual path was too long, which is a warning and not a
    // failure.
    return {};
}

// Step 8: the features the integration scripts enable, in a fixed order.
std::string featureList(const ShellIntegrationFeatureSet& features, std::optional<bool> cursorBlink) {
    std::string list;
    const auto add = [&](std::string_view feature) {
        if (!list.empty()) list += ',';
        list += feature;
    };
    // With cursor and title set and cursorBlink false, the list is "cursor:steady,title"; with no
    // cursorBlink value the cursor blinks. With no features the list is empty, and init then sets
    // no VESSA_SHELL_FEATURES.
    if (features.cursor) add(cursorBlink.value_or(true) ? "cursor:blink" : "cursor:steady");
    if (features.path) add("path");
    if (features.sshEnv) add("ssh-env");
    if (features.sshTerminfo) add("ssh-terminfo");
    if (features.sudo) add("sudo");
    if (features.title) add("title");
    return list;
}

// Step 9: the result replaces the command when a shell took its integration.
std::expected<CommandSpec, Error> setupShellIntegration(const ExecBackendOptions& options, const ExecSystem& system,
                                                        CommandSpec command, EnvMap& environment) {
    // Integration is skipped, not failed, when it is turned off or when there are no resources to
    // inject.
    if (options.shellIntegration == ShellIntegrationMode::none) {
        kExecBackendLog.info("shell integration disabled by configuration");
        return command;
    }
    if (!options.resourcesDir) {
        kExecBackendLog.warning("no resources dir set, shell integration disabled");
        return command;
    }
    auto result = ShellIntegration::setup(*options.resourcesDir, command, environment,
                                          forcedShell(options.shellIntegration), system.homeDir);
    // setup's result has two layers: an error ends init, while an empty value means no shell was
    // recognised and the command is kept.
    if (!result) return std::unexpected(result.error());
    if (!*result) {
        kExecBackendLog.warning("shell could not be detected, no automatic shell integration will be injected");
        return command;
    }
    kExecBackendLog.info("shell integration automatically injected shell=.{}", shellName((*result)->shell));
    // The command rewritten by setup replaces the caller's one.
    return std::move((*result)->command);
}

}  // namespace

// Trailing slashes are dropped on both sides of the last slash. "/a/b/" gives "/a", both "/a" and
// "//a" give "/", and "a", "" and "/" have no parent.
std::optional<std::string_view> parentDirectory(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (path.empty() || slash == std::string_view::npos) return std::nullopt;
    auto parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return std::string_view("/");
    return parent;
}

// Only homeDir is looked up here, once; the executable path, the password entry and the /bin/bash
// check are callables that run when init asks for them.
ExecSystem ExecSystem::process() {
    return ExecSystem{
        .executablePath = canonicalExecutablePath,
        .userEntry = [] { return passwdLookup(); },
        .bashExecutable = [] { return ::access("/bin/bash", X_OK) == 0; },
        .homeDir = processHomeDirLookup(),
    };
}

// Chooses how the child is started. An empty direct command becomes a plain /bin/sh. Without a
// readable user entry or user name, the command runs as given. Otherwise it runs as a login
// program: through bash's exec -l, which puts a dash in front of argv[0], or, without an
// executable /bin/bash, by adding the dash itself.
ChildCommand loginCommand(const CommandSpec& command, const std::expected<UserEntry, Error>& user,
                          bool bashExecutable) {
    try {
        const bool shell = command.kind == CommandSpec::Kind::Shell;
        const bool direct = !shell && !command.arguments.empty();
        bool wrap = true;
        if (!user) {
            kExecBackendLog.warning("failed to read passwd, not using a login shell err={}", user.error());
            wrap = false;
        } else if (!user->name) {
            kExecBackendLog.warning("failed to get username, not using a login shell");
            wrap = false;
        }
        // This check comes after the user checks, so their warnings are logged even for the empty
        // command.
        if (!shell && !direct) return ChildCommand{"/bin/sh", {"/bin/sh"}};

        if (!wrap) {
            if (shell) return ChildCommand{"/bin/sh", {"/bin/sh", "-c", command.line}};
            // The first item serves as both the program and argv[0].
            return ChildCommand{command.arguments.front(), command.arguments};
        }
        if (bashExecutable) {
            std::string text = "exec -l ";
            if (shell) {
                text += command.line;
            } else {
                // Every word is quoted, empty ones too, so bash hands the program exactly these arguments.
                for (std::size_t index = 0; index < command.arguments.size(); ++index) {
                    if (index > 0) text += ' ';
                    text += quoteShellWord(command.arguments[index]);
                }
            }
            // --noprofile and --norc keep this bash from reading start-up files before it replaces
            // itself with the program. For the shell text "/bin/zsh -l", bash runs "exec -l
            // /bin/zsh -l".
            return ChildCommand{"/bin/bash", {"/bin/bash", "--noprofile", "--norc", "-c", std::move(text)}};
        }
        // The executable stays /bin/sh while argv[0] reads -/bin/sh, which marks a login shell.
        if (shell) return ChildCommand{"/bin/sh", {"-/bin/sh", "-c", command.line}};
        ChildCommand child{command.arguments.front(), command.arguments};
        // Only argv[0] changes: {"/usr/bin/top"} runs /usr/bin/top with argv[0] set to
        // "-/usr/bin/top".
        child.arguments.front().insert(0, "-");
        return child;
    } catch (const std::bad_alloc&) {
        // When memory runs out, the child falls back to a bare /bin/sh instead of failing.
        kExecBackendLog.warning("failed to allocate space for command args, falling back to basic shell");
        return ChildCommand{"/bin/sh", {"/bin/sh"}};
    }
}

// Works on options.environment in place and moves it into the backend at the end, leaving options
// with an empty map. An error from any step, or any allocation failure, fails the whole init.
std::expected<ExecBackend, Error> ExecBackend::init(ExecBackendOptions& options, const ExecSystem& system) {
    try {
        EnvMap& environment = options.environment;
        if (auto identity = putTerminalIdentity(options, environment); !identity) {
            return std::unexpected(identity.error());
        }
        if (auto bin = putBinDirectory(system, environment); !bin) return std::unexpected(bin.error());
        if (options.resourcesDir) {
            if (auto data = putDataDirectories(*options.resourcesDir, environment); !data) {
                return std::unexpected(data.error());
            }
        }

        environment.put("TERM_PROGRAM", "vessa");
        environment.put("TERM_PROGRAM_VERSION", "1.3.2-dev");
        // A VTE_VERSION inherited from this process's environment never reaches the child.
        environment.remove("VTE_VERSION");

        // When no command is given, the shell text "sh" is used.
        CommandSpec command = options.command.value_or(CommandSpec{CommandSpec::Kind::Shell, {}, "sh"});

        if (const auto features = featureList(options.shellIntegrationFeatures, options.cursorBlink);
            !features.empty()) {
            environment.put("VESSA_SHELL_FEATURES", features);
        }

        auto integrated = setupShellIntegration(options, system, std::move(command), environment);
        if (!integrated) return std::unexpected(integrated.error());

        // Configured variables are put after every generated one, so they override any of them,
        // integration variables included.
        for (const auto& [name, value] : options.configuredEnvironment.entries) environment.put(name, value);

        ExecBackend backend;
        // Only the presence of VESSA_QUIET_LOGIN counts, not its value, and it is removed so the
        // child never sees it.
        backend.quietLogin = environment.get("VESSA_QUIET_LOGIN").has_value();
        environment.remove("VESSA_QUIET_LOGIN");

        // This runs after integration, so a rewritten command is wrapped too; userEntry and
        // bashExecutable are called here, once per init.
        backend.command = loginCommand(*integrated, system.userEntry(), system.bashExecutable());

        if (options.workingDirectory) {
            backend.workingDirectory = *options.workingDirectory;
            // PWD is set to the configured directory even if threadEnter later ignores that
            // directory because it cannot access it.
            environment.put("PWD", *options.workingDirectory);
        }
        backend.environment = std::move(environment);
        options.environment = EnvMap{};
        return backend;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

// The running child: the pseudo-terminal, the fork, the reader and the end.

namespace {

void closeFiles(std::vector<int>& files) {
    for (const int fd : files) ::close(fd);
    files.clear();
}

// Step 1: every `input` path is opened before anything else, so a missing one fails before a pseudo-terminal
// is taken. Non-blocking: a FIFO must not hold the io thread up at open.
std::expected<std::vector<int>, Error> openInputFiles(const std::vector<InitialInput>& input) {
    // Text entries get -1 so that files[i] always belongs to input[i]. On any open failure, the
    // descriptors opened so far are closed and InputNotFound is returned, whatever the errno.
    std::vector<int> files;
    files.reserve(input.size());
    for (const auto& value : input) {
        if (value.kind != InitialInput::Kind::path) {
            files.push_back(-1);
            continue;
        }
        // With O_NONBLOCK, opening a FIFO for reading returns at once instead of waiting for a
        // writer.
        const int fd = ::open(value.value.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            kExecBackendLog.warning("failed to open input file={} err={}", value.value, errorFromErrno(errno));
            closeFiles(files);
            return std::unexpected(Error::InputNotFound);
        }
        files.push_back(fd);
    }
    return files;
}

// The whole content of an `input` file: a regular file of at most 10 MiB. Anything else (a FIFO, a device)
// is refused as unreadable rather than read without end.
std::expected<std::string, Error> readInputFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(errorFromErrno(errno));
    // The type is checked before any read, so a FIFO or device is never read from.
    if (!S_ISREG(info.st_mode)) return std::unexpected(Error::AccessDenied);
    std::string content;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errorFromErrno(errno));
        }
        if (count == 0) break;
        // The size is checked before appending, so the content never exceeds kMaxInputFileBytes; a
        // file of exactly that size is accepted.
        if (content.size() + static_cast<std::size_t>(count) > kMaxInputFileBytes) {
            return std::unexpected(Error::FileTooBig);
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

// Pixel sizes above 65535 are clamped: 70000 gives 65535 instead of wrapping to 4464.
std::uint16_t clampToSixteenBits(std::uint32_t value) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 0xFFFF));
}

void sleepMilliseconds(int milliseconds) {
    ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
}

// Reaps the child when it has ended; true once it is gone.
bool reapIfEnded(pid_t pid) {
    // Any result other than 0 counts as gone: the pid when the child was reaped now, or -1 when
    // waitpid fails for a reason other than EINTR, such as a child already reaped.
    pid_t result;
    do {
        result = ::waitpid(pid, nullptr, WNOHANG);
    } while (result < 0 && errno == EINTR);
    return result != 0;
}

}  // namespace

// The reader gets a 16 MiB stack and a 16 KiB guard; if either cannot be set, the failure is
// ignored and the default stays. EAGAIN from pthread_create maps to SystemResources, and every
// other failure to Unexpected.
std::expected<pthread_t, Error> startReaderThread(void* (*body)(void*), void* argument) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return std::unexpected(Error::Unexpected);
    (void)::pthread_attr_setstacksize(&attributes, 16 * 1024 * 1024);
    (void)::pthread_attr_setguardsize(&attributes, 16 * 1024);
    pthread_t thread;
    const int failure = ::pthread_create(&thread, &attributes, body, argument);
    ::pthread_attr_destroy(&attributes);
    if (failure == EAGAIN) return std::unexpected(Error::SystemResources);
    if (failure != 0) return std::unexpected(Error::Unexpected);
    return thread;
}

std::expected<void, Error> ExecBackend::threadEnter(const ExecThreadEnter& enter, ExecThreadData& data) {
    // Whatever happens, the configured input is used at most once.
    std::vector<InitialInput> input;
    // The input is moved out and the caller's optional is reset before anything can fail, so a
    // second call never sends the same input again.
    if (enter.input != nullptr && *enter.input) {
        input = std::move(**enter.input);
        enter.input->reset();
    }
    auto opened = openInputFiles(input);
    if (!opened) return std::unexpected(opened.error());
    std::vector<int> inputFiles = std::move(*opened);
    // Closes the opened input files on every return path, after their content has been queued; the
    // -1 entries are skipped.
    struct CloseInputFiles {
        std::vector<int>& files;
        ~CloseInputFiles() {
            for (const int fd : files) {
                if (fd >= 0) ::close(fd);
            }
        }
    } closeInputFiles{inputFiles};

    data.loop = enter.loop;
    data.sharedState = enter.sharedState;
    data.surfaceMailbox = enter.surfaceMailbox;
    data.writer = enter.writer;

    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    size.ws_xpixel = clampToSixteenBits(textAreaWidth);
    size.ws_ypixel = clampToSixteenBits(textAreaHeight);
    auto pair = openPty(size);
    if (!pair) return std::unexpected(Error::OpenptyFailed);
    constexpr LogScope kPtyLog{"pty"};
    // Close-on-exec keeps the master out of the child and out of anything else this process
    // executes; a failure here is only logged.
    if (const int flags = ::fcntl(pair->master, F_GETFD); flags < 0) {
        kPtyLog.warning("error getting flags for master fd err=E{}", errnoName(errno));
    } else if (::fcntl(pair->master, F_SETFD, flags | FD_CLOEXEC) < 0) {
        kPtyLog.warning("error setting CLOEXEC on master fd err=E{}", errnoName(errno));
    }
    // Writes wait for room in the loop; a blocking master would stall the io thread on a full buffer.
    if (const int status = ::fcntl(pair->master, F_GETFL); status >= 0) {
        (void)::fcntl(pair->master, F_SETFL, status | O_NONBLOCK);
    }
    termios modes{};
    // IUTF8 tells the line discipline that input is UTF-8. If it cannot be read or set, both ends
    // are closed and the call fails with OpenptyFailed.
    bool utf8Input = ::tcgetattr(pair->master, &modes) == 0;
    if (utf8Input) {
        modes.c_iflag |= IUTF8;
        utf8Input = ::tcsetattr(pair->master, TCSANOW, &modes) == 0;
    }
    if (!utf8Input) {
        ::close(pair->master);
        ::close(pair->slave);
        return std::unexpected(Error::OpenptyFailed);
    }
    // From here on the backend owns the pty, and closePty undoes this on each failure before the
    // fork.
    pty = *pair;
    ptyOpen = true;
    const auto closePty = [this] {
        ::close(pty.master);
        if (pty.slave >= 0) ::close(pty.slave);
        pty = {};
        ptyOpen = false;
    };

    const char* directory = nullptr;
    if (workingDirectory) {
        // Only existence is checked. A missing directory is logged, and the child stays in this
        // process's working directory.
        if (::faccessat(AT_FDCWD, workingDirectory->c_str(), F_OK, 0) != 0) {
            kExecBackendLog.warning("cannot access cwd, ignoring: {}", *workingDirectory);
        } else {
            directory = workingDirectory->c_str();
        }
    }

    // Everything the child reads is made before fork: after it the child may not allocate.
    std::vector<std::string> environmentTexts;
    std::vector<char*> argv;
    std::vector<char*> envp;
    // argv points into command.arguments and envp into environmentTexts; both stay alive here
    // until after the fork, which gives the child its own copy.
    try {
        environmentTexts = environment.environmentBlock();
        argv.reserve(command.arguments.size() + 1);
        for (auto& argument : command.arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        envp.reserve(environmentTexts.size() + 1);
        for (auto& text : environmentTexts) envp.push_back(text.data());
        envp.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        closePty();
        return std::unexpected(Error::OutOfMemory);
    }
    ChildExec exec;
    exec.program = command.executable.c_str();
    exec.argv = argv.data();
    exec.envp = envp.data();
    exec.workingDirectory = directory;
    // The search uses this process's PATH, not the one prepared for the child.
    exec.searchPath = ::getenv("PATH");
    exec.pty = pty;
    exec.limits = limits;
    exec.prepare = childPrepare;

    // Taken before the fork: the child may run for a while before this thread is scheduled again, and its
    // run time must not come out shorter than it ran.
    data.recordStart();
    // A fork failure with ENOMEM or EAGAIN is reported as SystemResources; any other failure is
    // reported as Unexpected.
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int failure = errno;
        closePty();
        return std::unexpected(failure == ENOMEM || failure == EAGAIN ? Error::SystemResources
                                                                      : Error::Unexpected);
    }
    // The child never returns from runChild.
    if (pid == 0) runChild(exec);

    {
        std::string line = "started subcommand path=" + command.executable + " pid=";
        formatOptionalPid(line, pid);
        kExecBackendLog.info("{}", line);
    }
    child = ChildProcess{command.executable, pid, false, true};
    ::close(pty.slave);
    // The parent closes its copy of the slave, so from here only the child's side holds the
    // terminal open; -1 tells closePty and deinit that the slave is already closed.
    pty.slave = -1;
    // The environment has served its purpose once the fork is done, and it is emptied.
    environment = EnvMap{};

    int quitPipe[2];
    // The child is already running, so each failure from here on ends it with killProcessGroup
    // before returning.
    if (::pipe2(quitPipe, O_CLOEXEC) != 0) {
        const Error failure = errorFromErrno(errno);
        killProcessGroup();
        return std::unexpected(failure);
    }
    // The reader gets the master and the read end of the quit pipe; with no startReader set, the
    // start counts as failed.
    auto reader = startReader ? startReader(ReaderStartRecord{pty.master, quitPipe[0]})
                              : std::expected<pthread_t, Error>(std::unexpected(Error::Unexpected));
    if (!reader) {
        ::close(quitPipe[0]);
        ::close(quitPipe[1]);
        killProcessGroup();
        return std::unexpected(reader.error());
    }
    data.readerThread = *reader;
    data.quitPipe = quitPipe[1];
    data.writeFd = pty.master;
    data.modeFd = pty.master;
    data.pid = pid;
    data.watchExit(pid);
    data.armModePoll();

    // Input is queued in configured order once the reader runs, and each path entry's content is
    // read now from the descriptor opened earlier. The first failure stops the reader, ends the
    // child and reports InputFailed.
    for (std::size_t i = 0; i < input.size(); ++i) {
        std::expected<void, Error> queued;
        if (input[i].kind == InitialInput::Kind::text) {
            queued = data.queueWrite(input[i].value, false);
            if (!queued) kExecBackendLog.warning("failed to queue input string err={}", queued.error());
        } else {
            auto content = readInputFile(inputFiles[i]);
            if (!content) {
                kExecBackendLog.warning("failed to read input file err={}", content.error());
                queued = std::unexpected(content.error());
            } else {
                queued = data.queueWrite(*content, false);
                if (!queued) kExecBackendLog.warning("failed to queue input file err={}", queued.error());
            }
        }
        if (!queued) {
            stopReader(data);
            return std::unexpected(Error::InputFailed);
        }
    }
    return {};
}

// Ends the child's process group and reaps the child. SIGHUP is sent up to kKillAttempts times,
// kKillIntervalMs apart, with a check for an exit after each. A child still running then gets
// SIGKILL and a blocking wait. Every started child record is dropped at the end.
void ExecBackend::killProcessGroup() {
    if (!child || !child->started) return;
    // A reaped child, or one without a valid pid, is only forgotten, because its pid may already
    // belong to another process.
    if (child->reaped || !child->pid || *child->pid <= 0) {
        child.reset();
        return;
    }
    const pid_t pid = *child->pid;
    const pid_t ourGroup = ::getpgid(0);
    pid_t group = ::getpgid(pid);
    // A child that has not made its own session yet is still in our group. Wait for it, but not forever: a
    // child whose preparation failed never leaves.
    for (int attempt = 0; group == ourGroup && attempt < kKillAttempts; ++attempt) {
        kExecBackendLog.warning("pgid is our own, retrying");
        sleepMilliseconds(kKillIntervalMs);
        group = ::getpgid(pid);
    }
    if (group < 0) {
        kExecBackendLog.warning("error getting pgid for kill");
        (void)reapIfEnded(pid);
    } else if (group != 0) {
        // Signalling our own group would end us: a child still in it is signalled alone.
        const auto signal = [&](int number) {
            return group == ourGroup ? ::kill(pid, number) : ::killpg(group, number);
        };
        bool reaped = false;
        bool signalled = true;
        for (int attempt = 0; attempt < kKillAttempts; ++attempt) {
            // EPERM does not stop the loop, so a group with a member that cannot be signalled
            // still goes on to SIGKILL.
            if (signal(SIGHUP) != 0 && errno != EPERM) {
                kExecBackendLog.warning("error killing process group pgid={} err=E{}", group, errnoName(errno));
                kExecBackendLog.error("error sending SIGHUP to command, may hang: {}", Error::KillFailed);
                signalled = false;
                break;
            }
            if (reapIfEnded(pid)) {
                reaped = true;
                break;
            }
            sleepMilliseconds(kKillIntervalMs);
        }
        // A child that ignores SIGHUP (or leaves a group member that does) is ended for good.
        if (!reaped && signalled) {
            (void)signal(SIGKILL);
            pid_t result;
            do {
                // Blocks until the child is gone, retrying on EINTR.
                result = ::waitpid(pid, nullptr, 0);
            } while (result < 0 && errno == EINTR);
        } else if (!reaped) {
            // The group could not be signalled (it may have just emptied): reap what has ended.
            (void)reapIfEnded(pid);
        }
    }
    child.reset();
}

// Ends the child first, then sends the reader one byte through the quit pipe, then joins the
// reader.
void ExecBackend::stopReader(ExecThreadData& data) {
    // An exited child was reaped by the exit watch; its pid may belong to someone else by now.
    if (data.exited) child.reset();
    killProcessGroup();
    if (data.quitPipe >= 0) {
        // A reader that already ended has closed its end: the write fails with EPIPE, and the SIGPIPE it
        // raises must not end the process, which may not ignore it.
        sigset_t pipeSignal, previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        const char quit = 'x';
        ssize_t written;
        do {
            written = ::write(data.quitPipe, &quit, 1);
        } while (written < 0 && errno == EINTR);
        const int failure = written < 0 ? errno : 0;
        // The SIGPIPE raised by this write is taken away before the mask is restored, but only
        // when SIGPIPE was not blocked before; otherwise it stays pending as the caller's mask
        // left it.
        if (failure == EPIPE && !sigismember(&previous, SIGPIPE)) {
            const timespec immediately{};
            (void)::sigtimedwait(&pipeSignal, nullptr, &immediately);
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (failure != 0 && failure != EPIPE) {
            kExecBackendLog.warning("error writing to read thread quit pipe err=E{}", errnoName(failure));
        }
    }
    // Joining after the quit byte makes sure the reader has ended before stopReader returns.
    if (data.readerThread) {
        ::pthread_join(*data.readerThread, nullptr);
        data.readerThread.reset();
    }
}

// Ends the child, closes whatever is still open of the pty and clears the environment. ptyOpen
// keeps a second call from closing the master again.
void ExecBackend::deinit() {
    killProcessGroup();
    if (ptyOpen) {
        ::close(pty.master);
        if (pty.slave >= 0) ::close(pty.slave);
        pty = {};
        ptyOpen = false;
    }
    environment = EnvMap{};
}

}  // namespace vessa
