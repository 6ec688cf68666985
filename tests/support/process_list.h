#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendlow::test_support {

// One process of the system as /proc shows it.
struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t terminal_group = 0;  // the foreground process group of its controlling terminal, if it has one
    char state = '?';  // 'Z' once it has ended but is not yet reaped
    std::vector<std::string> argv;

    bool running() const { return state != 'Z' && state != 'X'; }
    bool mentions(std::string_view text) const;
};

std::vector<ProcessInfo> list_processes();
// One process, or nothing once it has gone.
std::optional<ProcessInfo> process_info(pid_t pid);

// What each thread of a process and each process below it is doing: name, state and the kernel call it waits
// in, one per line. Says where a program that has not ended is held (the leak checker's tracer is a process
// below it while it scans).
std::string activity(pid_t pid);

// The process is blocked until its standard input has something to read: in a read of it, or watching it
// alone for input.
bool waits_for_standard_input(pid_t pid);

// The bytes waiting to be read on every pseudo-terminal master the process holds, that is what its
// terminals' programs have written and it has not read yet; nothing once it is gone or cannot be inspected.
std::optional<std::size_t> unread_terminal_output(pid_t pid);

// Every process below `root` (not `root` itself), children before their parents' parents.
std::vector<ProcessInfo> descendants(pid_t root);

}  // namespace wendlow::test_support
