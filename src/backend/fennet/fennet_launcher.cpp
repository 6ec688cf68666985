/*
 * Starts a Fennet server in the background and reports back, as text, why it failed to start or
 * why it exited. start runs run_fennet_server on a detached thread. That function sends its output
 * to an unnamed file and tries each candidate program in order. It then waits for the server to
 * exit and builds a report from the tail of that file. The thread writes the report into a shared
 * Channel through ReportSender, and poll takes the report out under the same mutex.
 */
#include "backend/fennet/fennet_launcher.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "backend/child_spawn.h"
#include "settings/config_dir.h"
#include "text/error_text.h"
#include "text/lossy_utf8.h"
#include "text/white_space.h"

extern char** environ;

namespace wendlow::backend::fennet {
namespace {

// Only the last 8192 bytes of server output go into a report.
constexpr std::size_t kOutputTail = 8192;
constexpr const char* kSocketVariable = "FENNET_SOCKET_PATH";


// An anonymous file for the server's output: never visible by name.
int anonymous_file(const std::filesystem::path& directory) {
    // O_TMPFILE gives a file with no name. When the directory's filesystem or the kernel does not
    // support it (these errno values), a named file is created and unlinked right away. Any other
    // error returns -1 with errno set.
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string pattern = (directory / "wendlow-fennet-XXXXXX").string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

// The last bytes the server wrote, as trimmed text.
std::expected<std::string, std::string> output_tail(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(system_error(errno));
    const off_t size = info.st_size;
    // For example, a 10000-byte output is read from offset 1808, and a 100-byte output from 0.
    const off_t from = size >= static_cast<off_t>(kOutputTail) ? size - static_cast<off_t>(kOutputTail) : 0;
    auto bytes = read_output_file(fd, from, std::numeric_limits<std::size_t>::max());
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(text::trim_white_space(text::lossy_utf8(*bytes)));
}

}  // namespace

LauncherEnvironment LauncherEnvironment::from_process() {
    LauncherEnvironment environment;
    // Copies every NAME=VALUE entry of this process's environment.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) environment.variables.emplace_back(*entry);
    environment.home = settings::home_dir();
    std::error_code error;
    environment.temp_dir = std::filesystem::temp_directory_path(error);
    // Falls back to /tmp when the temp directory cannot be found.
    if (error) environment.temp_dir = "/tmp";
    return environment;
}

std::vector<std::string> fennet_candidates(const std::optional<std::string>& home) {
    // Without a home, the per-user candidates become paths under "/", such as
    // "/.local/bin/fennet".
    const std::filesystem::path base = home.value_or("/");
    return {"fennet", (base / ".local/bin/fennet").string(), (base / ".cargo/bin/fennet").string(),
            "/opt/homebrew/bin/fennet", "/usr/local/bin/fennet"};
}

std::string run_fennet_server(const std::vector<std::string>& candidates, const std::string& socket_path,
                              const LauncherEnvironment& environment) {
    const Descriptor output(anonymous_file(environment.temp_dir));
    if (output.fd() < 0) return "Could not start Fennet: " + system_error(errno);

    std::vector<std::string> variables;
    // Any inherited FENNET_SOCKET_PATH is removed so the server sees only the one that points at
    // socket_path.
    for (const std::string& entry : environment.variables) {
        if (!entry.starts_with(std::string(kSocketVariable) + "=")) variables.push_back(entry);
    }
    variables.push_back(std::string(kSocketVariable) + "=" + socket_path);
    // In a group of its own and with signals reset: the server outlives us and must not keep what we ignore
    // or block.
    pid_t pid = -1;
    std::optional<std::string> failure;
    for (const std::string& candidate : candidates) {
        // Programs are looked up with the caller's environment, not the edited copy.
        const auto program = find_program(candidate, environment.variables);
        const auto started =
            program ? spawn_child(*program, {candidate, "server"}, variables, output.fd(), output.fd(),
                                  ChildSignals::Reset)
                    : std::expected<pid_t, int>(std::unexpected(program.error()));
        if (started) {
            pid = *started;
            break;
        }
        // A missing program moves on to the next candidate; any other spawn error stops the
        // search.
        if (started.error() == ENOENT) continue;
        failure = "Could not start Fennet (" + text::lossy_utf8(candidate) + "): " + system_error(started.error());
        break;
    }
    if (failure) return *failure;
    // No candidate could be started at all.
    if (pid < 0) {
        return "Could not start Fennet: executable 'fennet' was not found in PATH or common installation locations. "
               "Install Fennet and try again.";
    }

    int status = 0;
    // Blocks this thread for the server's whole lifetime, retrying when a signal interrupts the
    // wait.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return "Could not start Fennet: " + system_error(errno);
    }
    auto tail = output_tail(output.fd());
    if (!tail) return "Could not start Fennet: " + tail.error();
    const std::string status_text = exit_status_text(status);
    if (tail->empty()) return "Fennet server exited (" + status_text + ").";
    return "Fennet server exited (" + status_text + "): " + *tail;
}

struct FennetLauncher::Channel {
    std::mutex mutex;
    std::optional<std::string> report;
    bool sender_open = true;
};

namespace {

// The launcher thread's end of the channel; leaving scope without a report reads as "stopped".
class ReportSender {
public:
    explicit ReportSender(std::shared_ptr<FennetLauncher::Channel> channel) : channel_(std::move(channel)) {}
    // Runs when the thread's lambda is destroyed, including when the thread never started. poll
    // then reads Stopped.
    ~ReportSender() {
        std::lock_guard lock(channel_->mutex);
        channel_->sender_open = false;
    }
    ReportSender(const ReportSender&) = delete;
    ReportSender& operator=(const ReportSender&) = delete;
    void send(std::string report) {
        std::lock_guard lock(channel_->mutex);
        channel_->report = std::move(report);
    }

private:
    std::shared_ptr<FennetLauncher::Channel> channel_;
};

}  // namespace

std::expected<FennetLauncher, std::string> FennetLauncher::start(std::string socket_path,
                                                                 LauncherEnvironment environment) {
    auto channel = std::make_shared<Channel>();
    try {
        std::thread thread([sender = std::make_shared<ReportSender>(channel), socket = std::move(socket_path),
                            environment = std::move(environment)] {
            ::pthread_setname_np(::pthread_self(), "fennet-launcher");
            // Exactly one report is sent, after the server exits or fails to start.
            sender->send(run_fennet_server(fennet_candidates(environment.home), socket, environment));
        });
        // Nothing waits for the server: it may run for as long as the user keeps it.
        thread.detach();
    } catch (const std::system_error& error) {
        // Failure to create the thread surfaces as std::system_error.
        return std::unexpected(std::string("Could not start Fennet: ") + error.code().message());
    }
    return FennetLauncher(std::move(channel));
}

FennetLauncher::Poll FennetLauncher::poll() {
    std::lock_guard lock(channel_->mutex);
    if (channel_->report) {
        // A report is handed over once and then cleared. Later polls say Running while the thread
        // lives and Stopped after it ends.
        Poll result{Progress::Reported, std::move(*channel_->report)};
        channel_->report.reset();
        return result;
    }
    return Poll{channel_->sender_open ? Progress::Running : Progress::Stopped, {}};
}

}  // namespace wendlow::backend::fennet
