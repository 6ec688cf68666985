#include "backend/ssh/ssh_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "text/lossy_utf8.h"
#include "text/white_space.h"

extern char** environ;

namespace wendlow::backend::ssh {
namespace {

std::string system_error(int error) {
    return ::strerror(error);
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

std::optional<std::string> variable(const Environment& environment, std::string_view name) {
    for (const std::string& entry : environment) {
        if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
            entry[name.size()] == '=') {
            return entry.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

// Control characters as a message must not carry them: C0 but tab and line feed, DEL and C1.
bool removed_control(char32_t c) {
    if (c == U'\t' || c == U'\n') return false;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

Environment process_environment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    return environment;
}

std::expected<std::string, int> find_program(const std::string& program, const Environment& environment) {
    if (program.find('/') != std::string::npos) return program;
    const auto path = variable(environment, "PATH");
    if (!path) return std::unexpected(ENOENT);
    int error = ENOENT;
    std::size_t start = 0;
    while (start <= path->size()) {
        const std::size_t end = std::min(path->find(':', start), path->size());
        const std::string directory = path->substr(start, end - start);
        start = end + 1;
        if (directory.empty()) continue;  // never the working directory
        const std::string full = directory + "/" + program;
        struct stat info {};
        if (::stat(full.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        if (::access(full.c_str(), X_OK) == 0) return full;
        error = EACCES;
    }
    return std::unexpected(error);
}

std::expected<SshProcess, std::string> SshProcess::spawn(const Command& command,
                                                         const Environment& environment) {
    Descriptor out(::memfd_create("wendlow-ssh-out", MFD_CLOEXEC));
    if (out.fd() < 0) return std::unexpected(system_error(errno));
    Descriptor err(::memfd_create("wendlow-ssh-err", MFD_CLOEXEC));
    if (err.fd() < 0) return std::unexpected(system_error(errno));

    const auto program = find_program(command.program, environment);
    if (!program) return std::unexpected("Could not start SSH: " + system_error(program.error()));

    std::vector<std::string> strings;
    strings.push_back(command.program);
    strings.insert(strings.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (std::string& s : variables) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
    posix_spawnattr_init(&attributes);
    // A group of its own: killing it ends ssh and whatever it started, and our own group's signals miss it.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::unexpected("Could not start SSH: " + system_error(error));
    return SshProcess(pid, out.release(), err.release());
}

SshProcess::SshProcess(SshProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

SshProcess& SshProcess::operator=(SshProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        out_ = std::exchange(other.out_, -1);
        err_ = std::exchange(other.err_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

SshProcess::~SshProcess() {
    release();
}

void SshProcess::release() {
    if (pid_ > 0 && !status_) {
        ::killpg(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    pid_ = -1;
    out_ = err_ = -1;
    status_.reset();
}

std::expected<std::optional<int>, std::string> SshProcess::try_wait() {
    if (status_) return status_;
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid_, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done < 0) return std::unexpected(system_error(errno));
    if (done == 0) return std::optional<int>();
    status_ = status;
    return status_;
}

std::expected<std::string, std::string> SshProcess::output() const {
    return read_output(out_);
}

std::string SshProcess::diagnostic() const {
    auto bytes = read_output(err_);
    if (!bytes) return bytes.error();
    return diagnostic_text(*bytes);
}

std::expected<std::string, std::string> read_output(int fd) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(system_error(errno));
    std::string bytes;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error(errno));
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxOutputBytes) return std::unexpected("SSH output exceeded 1 MiB");
    }
    return bytes;
}

std::string diagnostic_text(std::string_view bytes) {
    const std::string text = text::lossy_utf8(bytes);
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = lead;
        // Only one- and two-byte forms can be control characters; the text is valid UTF-8 here.
        if (length == 2)
            c = (static_cast<char32_t>(lead & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
        if (length > 2 || !removed_control(c)) kept.append(text, i, length);
        i += length;
    }
    return std::string(text::trim_white_space(kept));
}

std::string exit_status_text(int status) {
    if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int signal_number = WTERMSIG(status);
        std::string text = fmt::format("signal: {}", signal_number);
        if (const char* name = ::sigabbrev_np(signal_number)) text += fmt::format(" (SIG{})", name);
        if (WCOREDUMP(status)) text += " (core dumped)";
        return text;
    }
    return fmt::format("wait status: {}", status);
}

}  // namespace wendlow::backend::ssh
