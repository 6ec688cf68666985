#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/child_spawn.h"

namespace wendlow::backend::ssh {

inline constexpr std::size_t kMaxOutputBytes = 1024 * 1024;

// A program and its arguments (argv[0] not included); never a shell line.
struct Command {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const Command&) const = default;
};

// The environment a child gets, "NAME=value" each; PATH in it is where a bare program name is looked up.
using Environment = std::vector<std::string>;
Environment process_environment();

// A started ssh child: standard input from the null device, standard output and error into two anonymous
// files, in a process group of its own. Dropping it while the child runs kills that whole group and reaps
// the child. ssh gets SIGTERM when the thread that started it ends, so it cannot outlive this process.
class SshProcess {
  public:
    static std::expected<SshProcess, std::string> spawn(const Command& command,
                                                        const Environment& environment);

    SshProcess(SshProcess&& other) noexcept;
    SshProcess& operator=(SshProcess&& other) noexcept;
    SshProcess(const SshProcess&) = delete;
    SshProcess& operator=(const SshProcess&) = delete;
    ~SshProcess();

    pid_t pid() const { return pid_; }
    // Never waits: the wait status once the child has ended, none while it runs.
    std::expected<std::optional<int>, std::string> try_wait();
    std::expected<std::string, std::string> output() const;
    // The child's standard error as one clean, trimmed line of text (or the error reading it).
    std::string diagnostic() const;

  private:
    SshProcess(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
    void release();

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::optional<int> status_;
};

// Reads the whole file from its start; more than 1 MiB is refused.
std::expected<std::string, std::string> read_output(int fd);

// Bytes as text for a message: invalid UTF-8 replaced, control characters but tab and line feed removed,
// white space trimmed.
std::string diagnostic_text(std::string_view bytes);

}  // namespace wendlow::backend::ssh
