/*
 * Opens URLs or files by starting an external opener program, checking what text reaches it.
 * openTarget vets the target, spawnOpener starts the program with its standard error on a pipe,
 * and openUrl hands the pid and pipe to a detached thread running openUrlThreadMain, which logs
 * the child's standard error line by line and then reaps it. Ownership of the OpenerArguments
 * block passes from openUrl to that thread as a raw pointer and is taken back by a unique_ptr on
 * the other side.
 */
#include "os/url_opener.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "os/log.h"

// Declared here so the current environment can be passed to posix_spawnp.
extern char** environ;

namespace vessa {

namespace {

constexpr LogScope kUrlOpenerLog{"os-open"};

// Longest piece logged at once: a 600-byte line is logged as pieces of 256, 256 and 88.
constexpr std::size_t kLineBufferSize = 256;
// Stack and guard sizes for the detached opener thread, applied through pthread attributes in
// openUrl.
constexpr std::size_t kThreadStackSize = 16 * 1024 * 1024;
constexpr std::size_t kThreadGuardSize = 16 * 1024;
// Size of the alternate signal stack that openUrlThreadMain installs on its thread.
constexpr std::size_t kSignalStackSize = 256 * 1024;

constexpr std::array<std::string_view, 5> kAllowedSchemes = {"http", "https", "ftp", "mailto", "file"};

// The scheme of a URL ("https" of "https://..."), or nothing when the text does not start with one.
std::optional<std::string> schemeOf(std::string_view target) {
    const auto colon = target.find(':');
    // A leading ':' means there is no scheme.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = target[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        // The first character must be a letter; digits, '+', '-' and '.' count only after it, so
        // "1a:x" and "+a:x" have no scheme.
        if (!letter && !(i > 0 && other)) return std::nullopt;
        scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return scheme;
}

void logLine(std::string_view text) {
    // Empty lines, such as the gap in "a\n\nb", are not logged.
    if (!text.empty()) kUrlOpenerLog.warning("open stderr={}", text);
}

}  // namespace

std::expected<std::string, Error> openTarget(std::string_view target, OpenKind kind) {
    // An embedded NUL would cut the text short once it is handed to stat or exec as a C string.
    if (target.empty() || target.find('\0') != std::string_view::npos) {
        kUrlOpenerLog.warning("refused to open an empty or malformed target");
        return std::unexpected(Error::UnsupportedUrl);
    }
    if (kind == OpenKind::Url) {
        if (const auto scheme = schemeOf(target)) {
            for (auto allowed : kAllowedSchemes) {
                if (*scheme == allowed) return std::string(target);
            }
            kUrlOpenerLog.warning("refused to open url scheme={}", *scheme);
            return std::unexpected(Error::UnsupportedUrl);
        }
    }
    // A plain path: it must exist, and goes to the opener as an absolute path, which never looks like an
    // option.
    std::string path(target);
    struct stat status {};
    // stat resolves a relative path against the current directory, the same one getcwd reports
    // below.
    if (::stat(path.c_str(), &status) != 0) {
        kUrlOpenerLog.warning("refused to open a path that does not exist");
        return std::unexpected(Error::UnsupportedUrl);
    }
    if (!path.starts_with('/')) {
        char directory[PATH_MAX];
        if (::getcwd(directory, sizeof directory) == nullptr) return std::unexpected(errorFromErrno(errno));
        // "-rf" in directory /d becomes "/d/-rf", which the opener cannot read as an option.
        path = std::string(directory) + "/" + path;
    }
    return path;
}

std::expected<std::unique_ptr<OpenerArguments>, Error> spawnOpener(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(Error::InvalidArgument);
    int pipe[2];
    // O_CLOEXEC keeps both ends out of any program exec'd later, the opener included; the dup2
    // onto standard error gives the child its own copy without that flag.
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::unexpected(errorFromErrno(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    pid_t pid = -1;
    const int status = ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (status != 0) {
        ::close(pipe[0]);
        // posix_spawnp returns the error number instead of setting errno.
        return std::unexpected(errorFromErrno(status));
    }
    auto opener = std::make_unique<OpenerArguments>();
    opener->pid = pid;
    opener->stderrFd = pipe[0];
    return opener;
}

void openUrlThreadMain(std::unique_ptr<OpenerArguments> arguments) {
    // A signal handler that runs on this thread gets a stack of its own.
    std::unique_ptr<char[]> signalStack(new (std::nothrow) char[kSignalStackSize]);
    stack_t alternate{};
    bool alternateInstalled = false;
    if (signalStack) {
        alternate.ss_sp = signalStack.get();
        alternate.ss_size = kSignalStackSize;
        alternateInstalled = ::sigaltstack(&alternate, nullptr) == 0;
    }

    if (arguments->stderrFd >= 0) {
        char line[kLineBufferSize];
        std::size_t length = 0;
        char chunk[4096];
        while (true) {
            const ssize_t count = ::read(arguments->stderrFd, chunk, sizeof chunk);
            // Interrupted reads retry; zero (end of file, once every writer has closed the pipe)
            // or any other error ends the loop.
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            for (ssize_t i = 0; i < count; ++i) {
                if (chunk[i] == '\n') {
                    logLine(std::string_view(line, length));
                    length = 0;
                    continue;
                }
                // Bytes gather in line until a newline or a full buffer flushes them.
                line[length++] = chunk[i];
                if (length == kLineBufferSize) {
                    logLine(std::string_view(line, length));
                    length = 0;
                }
            }
        }
        // Text after the last newline is logged once the pipe closes.
        logLine(std::string_view(line, length));
        ::close(arguments->stderrFd);
    }
    int status = 0;
    // Reaping leaves no zombie; EINTR retries, any other failure stops waiting.
    while (::waitpid(arguments->pid, &status, 0) < 0 && errno == EINTR) {
    }

    // The alternate stack is disabled before signalStack is freed on return, so the thread keeps
    // no pointer to released memory.
    if (alternateInstalled) {
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ::sigaltstack(&disable, nullptr);
    }
}

namespace {

void* openerThreadEntry(void* argument) {
    openUrlThreadMain(std::unique_ptr<OpenerArguments>(static_cast<OpenerArguments*>(argument)));
    return nullptr;
}

}  // namespace

std::expected<void, Error> openUrl(std::string_view target, OpenKind kind, std::string_view program) {
    const auto argument = openTarget(target, kind);
    if (!argument) return std::unexpected(argument.error());
    // The argument is a URL of a known scheme or an absolute path, so it can never be taken for an option
    // (xdg-open itself refuses a "--" separator).
    auto opener = spawnOpener({std::string(program), *argument});
    if (!opener) {
        kUrlOpenerLog.warning("error starting opener err={}", opener.error());
        return std::unexpected(opener.error());
    }

    // The thread only waits for the opener, which may live as long as the program it started: nobody joins
    // it, so it is detached.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kThreadStackSize);
    pthread_attr_setguardsize(&attributes, kThreadGuardSize);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // From here the block is held only through this raw pointer; the thread, or the fallback
    // below, wraps it again and frees it.
    OpenerArguments* block = opener->release();
    const int status = ::pthread_create(&thread, &attributes, openerThreadEntry, block);
    pthread_attr_destroy(&attributes);
    if (status != 0) {
        // Without a thread, wait here so that no zombie is left behind.
        kUrlOpenerLog.warning("error starting opener thread err={}", errorFromErrno(status));
        // This blocks the caller until the child closes its standard error and exits.
        openUrlThreadMain(std::unique_ptr<OpenerArguments>(block));
    }
    return {};
}

}  // namespace vessa
