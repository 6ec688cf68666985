#include "support/sshd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"

// The process environment, passed to sshd by posix_spawn and copied by environment().
extern char** environ;

namespace wendlow::test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSshd = "/usr/sbin/sshd";

// Searches each PATH directory in turn and falls back to "/usr/bin:/bin" when PATH is unset. Empty
// entries are skipped. For example, "/a::/b" tries only /a and /b.
std::optional<std::string> find_in_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string directory(rest.substr(0, colon));
        if (!directory.empty()) {
            const std::string full = directory + "/" + name;
            if (::access(full.c_str(), X_OK) == 0) return full;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

void write_file(const fs::path& path, const std::string& text, mode_t mode) {
    {
        // The inner scope closes the stream before chmod. The mode is set afterwards because the
        // stream creates the file with the default mode.
        std::ofstream out(path, std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("sshd fixture: cannot write " + path.string());
    }
    ::chmod(path.c_str(), mode);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A port that was free a moment ago; sshd may still lose it to someone else, and start() retries then.
int free_port() {
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reports. Any
    // failure returns 0.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// A connect to the loopback port succeeds once sshd listens there.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Single quotes keep a directory with spaces as one word in the generated shell scripts.
std::string quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

}  // namespace

std::optional<std::string> SshdFixture::unavailable() {
    if (::access(kSshd, X_OK) != 0) return std::string(kSshd) + " is not installed (Debian package openssh-server)";
    for (const char* tool : {"ssh", "ssh-keygen"}) {
        if (!find_in_path(tool)) return std::string(tool) + " is not installed (Debian package openssh-client)";
    }
    return std::nullopt;
}

SshdFixture::SshdFixture() {
    if (auto reason = unavailable()) throw std::runtime_error("sshd fixture: " + *reason);
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer.
    std::string pattern = (fs::temp_directory_path() / "wendlow-sshd-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("sshd fixture: mkdtemp failed");
    root_ = pattern;
    try {
        // Privilege separation wants this directory; a system without a running sshd may lack it.
        if (::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
            throw std::runtime_error("sshd fixture: cannot create /run/sshd");
        }
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "home/.local/bin");
        // Writes host_key and user_key, each with its .pub beside it.
        for (const char* key : {"host_key", "user_key"}) {
            const auto made = run_child({*find_in_path("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-C",
                                         "wendlow-test", "-f", (root_ / key).string()});
            if (made.status != 0) throw std::runtime_error("sshd fixture: ssh-keygen failed: " + made.err);
        }
        // Authorizing the user key lets ssh log in with user_key.
        write_file(root_ / "authorized_keys", read_file(root_ / "user_key.pub"), 0600);
        // Used by the second host alias, so that host's key is never known there.
        write_file(root_ / "empty_known_hosts", "", 0600);

        const std::string ssh = *find_in_path("ssh");
        // Runs the real ssh with -F set to the fixture's client config. environment() puts this
        // bin first in PATH.
        write_file(root_ / "bin/ssh",
                   "#!/bin/sh\nexec " + quote(ssh) + " -F " + quote(root_ / "ssh_config") + " \"$@\"\n",
                   0755);
        // remote-client-bridge touches bridge-called, then, while hold exists and release does
        // not, sleeps at most 400 × 0.05 s = 20 s. status prints the status file, and any other
        // command exits 2.
        const fs::path fennet = root_ / "home/.local/bin/fennet";
        write_file(fennet,
                   "#!/bin/sh\n"
                   "case \"$1\" in\n"
                   "remote-client-bridge)\n"
                   "    : > " +
                       quote(root_ / "bridge-called") +
                       "\n"
                       "    n=0\n"
                       "    while [ -e " +
                       quote(root_ / "hold") + " ] && [ ! -e " + quote(root_ / "release") +
                       " ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n"
                       "    exit 0 ;;\n"
                       "status) cat " +
                       quote(root_ / "status") +
                       " ;;\n"
                       "*) exit 2 ;;\n"
                       "esac\n",
                   0755);
        set_status(R"({"running":false,"socket":"/nonexistent/fennet.sock"})");

        std::string failure;
        // Each attempt picks a new port, so a port taken between free_port and sshd's bind only
        // costs one attempt.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (start(failure)) return;
        }
        throw std::runtime_error("sshd fixture: sshd did not start: " + failure);
    } catch (...) {
        stop();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        throw;
    }
}

bool SshdFixture::start(std::string& failure) {
    port_ = free_port();
    // getpwuid is called twice; "root" stands in when the uid has no entry.
    const std::string user = ::getpwuid(::getuid()) != nullptr ? ::getpwuid(::getuid())->pw_name : "root";
    const std::string port = std::to_string(port_);
    // Sessions get HOME at root_/home, where the fennet script sits in .local/bin. StrictModes is
    // off because of the key files in the temporary directory.
    write_file(root_ / "sshd_config",
               "Port " + port +
                   "\nListenAddress 127.0.0.1\n"
                   "HostKey " +
                   (root_ / "host_key").string() +
                   "\n"
                   "PidFile " +
                   (root_ / "sshd.pid").string() +
                   "\n"
                   "AuthorizedKeysFile " +
                   (root_ / "authorized_keys").string() +
                   "\n"
                   "StrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                   "PubkeyAuthentication yes\nPermitRootLogin prohibit-password\nPermitUserRC no\n"
                   "PermitUserEnvironment no\nAllowStreamLocalForwarding yes\n"
                   "X11Forwarding no\nPrintMotd no\nPrintLastLog no\nLogLevel ERROR\n"
                   "SetEnv HOME=" +
                   (root_ / "home").string() + "\n",
               0600);
    // A non-default port is keyed as "[host]:port" in known_hosts.
    write_file(root_ / "known_hosts", "[127.0.0.1]:" + port + " " + read_file(root_ / "host_key.pub"), 0600);
    // Builds one client Host block; the two aliases differ only in which known-hosts file they
    // check.
    const auto host = [&](const std::string& alias, const fs::path& known_hosts) {
        return "Host " + alias + "\n  HostName 127.0.0.1\n  Port " + port + "\n  User " + user +
               "\n  IdentityFile " + (root_ / "user_key").string() +
               "\n  IdentitiesOnly yes\n  IdentityAgent none\n  UserKnownHostsFile " + known_hosts.string() +
               "\n  GlobalKnownHostsFile /dev/null\n  UpdateHostKeys no\n  LogLevel ERROR\n";
    };
    write_file(root_ / "ssh_config",
               host(destination(), root_ / "known_hosts") +
                   host(unknown_host_destination(), root_ / "empty_known_hosts"),
               0600);

    const std::string log = (root_ / "sshd.log").string();
    const std::string config = (root_ / "sshd_config").string();
    // -D keeps sshd in the foreground as our child, and -e sends its log to standard error.
    std::vector<std::string> strings = {kSshd, "-D", "-e", "-f", config};
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, and standard output and standard error both append to
    // sshd.log.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 puts sshd in a group of its own.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int error = ::posix_spawn(&sshd_, kSshd, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        sshd_ = -1;
        failure = std::strerror(error);
        return false;
    }
    for (int i = 0; i < 400; ++i) {  // a hang guard of 20 s, not a speed check
        int status = 0;
        // An sshd that has already exited, for example because it lost the port, is reaped, and
        // its log becomes the failure text so the constructor retries.
        if (::waitpid(sshd_, &status, WNOHANG) == sshd_) {
            sshd_ = -1;
            failure = sshd_log();
            return false;
        }
        if (accepts(port_)) return true;
        std::this_thread::sleep_for(50ms);
    }
    // stop() ends and reaps an sshd that runs but never accepts.
    failure = "not accepting connections";
    stop();
    return false;
}

SshdFixture::~SshdFixture() {
    try {
        // write_file throws when the file cannot be written.
        release_bridge();
    } catch (const std::exception&) {
        // Stopping sshd below matters more; a held bridge ends by itself within 20 s.
    }
    stop();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void SshdFixture::stop() {
    const std::string mark = root_.string();
    // Clients go first so that their connections can end on their own.
    for (const auto& client : ssh_clients()) ::kill(client.pid, SIGKILL);
    if (sshd_ > 0) {
        // Connections end on their own once their clients are gone; give them a moment first.
        for (int i = 0; i < 100 && !descendants(sshd_).empty(); ++i) std::this_thread::sleep_for(50ms);
        // After up to 100 × 50 ms = 5 s, any child of sshd still left is killed.
        for (const auto& child : descendants(sshd_)) ::kill(child.pid, SIGKILL);
        ::kill(sshd_, SIGTERM);
        int status = 0;
        // Reaps sshd, retrying when a signal interrupts the wait.
        while (::waitpid(sshd_, &status, 0) < 0 && errno == EINTR) {
        }
        sshd_ = -1;
    }
    // A remote fennet that a dropped connection left behind ends by itself after the release.
    for (int i = 0; i < 100; ++i) {
        // For up to 5 s, waits for any running process whose arguments mention the directory to
        // end, then kills those left.
        bool left = false;
        for (const auto& process : list_processes())
            left = left || (process.running() && process.mentions(mark));
        if (!left) return;
        std::this_thread::sleep_for(50ms);
    }
    for (const auto& process : list_processes()) {
        // The test process itself is never killed.
        if (process.running() && process.mentions(mark) && process.pid != ::getpid())
            ::kill(process.pid, SIGKILL);
    }
}

std::vector<std::string> SshdFixture::environment() const {
    std::vector<std::string> result;
    const char* path = std::getenv("PATH");
    // Copies every variable except PATH, which is added back below.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).starts_with("PATH=")) continue;
        result.emplace_back(*entry);
    }
    // The fixture's bin comes first, so its ssh wrapper is found before the real ssh.
    result.push_back("PATH=" + (root_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    return result;
}

void SshdFixture::set_status(const std::string& json) const {
    write_file(root_ / "status", json + "\n", 0644);
}

void SshdFixture::hold_bridge() const {
    write_file(root_ / "hold", "", 0644);
}

void SshdFixture::release_bridge() const {
    // Does nothing while root_ is empty.
    if (!root_.empty()) write_file(root_ / "release", "", 0644);
}

bool SshdFixture::wait_for_bridge(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The file is checked before the deadline, so a bridge already called returns true even with a
    // zero timeout.
    while (!fs::exists(root_ / "bridge-called")) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::vector<ProcessInfo> SshdFixture::ssh_clients() const {
    std::vector<ProcessInfo> clients;
    const std::string config = (root_ / "ssh_config").string();
    for (auto& process : list_processes()) {
        // Only processes whose arguments carry this fixture's config and whose program file is
        // named ssh count.
        if (!process.running() || process.argv.empty() || !process.mentions(config)) continue;
        if (fs::path(process.argv[0]).filename() == "ssh") clients.push_back(std::move(process));
    }
    return clients;
}

std::string SshdFixture::sshd_log() const {
    return read_file(root_ / "sshd.log");
}

}  // namespace wendlow::test_support
