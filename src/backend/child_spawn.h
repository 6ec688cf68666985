#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "files/descriptor.h"

namespace wendlow::backend {

// The backend's descriptors are the application's one owner.
using Descriptor = files::Descriptor;

// Where exec would find a program for an environment of "NAME=value" strings: a name with a slash is taken
// as it is, a bare one is looked up through that environment's PATH. Empty PATH entries are skipped rather
// than meaning the working directory, and so are directories; an entry that exists but cannot be run gives
// EACCES unless a later one can, and nothing found gives ENOENT.
std::expected<std::string, int> find_program(const std::string& name, const std::vector<std::string>& environment);

enum class ChildSignals {
    Inherited,  // mask and dispositions as exec leaves them from the spawning thread
    Reset,      // nothing blocked; SIGPIPE, SIGINT, SIGTERM and SIGHUP at their defaults even if we ignore them
};

// Starts `program` (a path, see find_program) with the full argument vector (argv[0] included) and exactly
// the environment given: standard input from the null device, standard output and error onto `out` and
// `err` (which may be the same descriptor), in a process group of its own so that signals to our group
// miss it and killpg reaches it and what it starts. With `parent_death_signal` the child gets that signal
// when the thread that started it ends, which includes this process ending in any way, SIGKILL too.
// Returns the pid, or the errno of the failure.
std::expected<pid_t, int> spawn_child(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment, int out, int err,
                                      ChildSignals signals, std::optional<int> parent_death_signal = std::nullopt);

// How a child ended, as a wait status reads to a person: "exit status: 3", "signal: 9 (SIGKILL)" with
// " (core dumped)" when it left one.
std::string exit_status_text(int status);

// The bytes of a child's output file from `offset` to its end, read again on every call. Stops once
// more than `max_bytes` are read (the caller sees the size above its limit); errors are the system's
// text.
std::expected<std::string, std::string> read_output_file(int fd, off_t offset, std::size_t max_bytes);

}  // namespace wendlow::backend
