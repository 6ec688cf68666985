/*
 * Reads process facts from /proc for the tests: identity, state, parent, process group, terminal
 * group and arguments of one process or of all, the processes below a root, what a process's
 * threads wait in, whether it is blocked on standard input, and how many bytes sit unread on the
 * pseudo-terminal masters it holds. Every reader is built on read_proc, and a process that
 * vanishes mid-read is dropped or yields nothing rather than an error. descendants is built from
 * list_processes, and activity uses both process_info and descendants.
 */
#include "support/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace wendlow::test_support {
namespace {

// A /proc file read with plain system calls: a process may vanish half-way, which must read as nothing
// rather than throw.
std::string read_proc(const std::string& path) {
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return bytes;
}

}  // namespace

// A substring match in any single argument, so a directory path also matches an argument such as
// "-F <directory>/ssh_config".
bool ProcessInfo::mentions(std::string_view text) const {
    return std::any_of(argv.begin(), argv.end(),
                       [&](const std::string& a) { return a.find(text) != std::string::npos; });
}

std::optional<ProcessInfo> process_info(pid_t pid) {
    const std::string name = std::to_string(pid);
    const std::string line = read_proc("/proc/" + name + "/stat");
    // The name in parentheses may itself hold spaces or ')', so the last ')' is taken. For
    // example, in "1234 (a) b) S 1 1234 1234 34816 1234 …" the state is 'S', the parent is 1, the
    // group is 1234, the terminal is 34816 and the terminal group is 1234.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;  // gone meanwhile
    ProcessInfo info;
    info.pid = pid;
    info.state = line[close + 2];
    int parent = 0, group = 0, session = 0, terminal = 0, terminal_group = 0;
    // The fields after the state are parent, process group, session, terminal and terminal
    // foreground group, in that order. Leading blanks are skipped by sscanf.
    if (std::sscanf(line.c_str() + close + 3, "%d %d %d %d %d", &parent, &group, &session, &terminal,
                    &terminal_group) != 5) {
        return std::nullopt;
    }
    info.parent = parent;
    info.group = group;
    info.terminal_group = terminal_group;
    const std::string bytes = read_proc("/proc/" + name + "/cmdline");
    // Arguments are NUL-separated with a trailing NUL, so "ls\0-l\0" gives {"ls", "-l"} and the
    // loop stops at the end. A last piece without a NUL is still taken through std::min. An empty
    // file, as for kernel threads, leaves argv empty.
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        info.argv.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return info;
}

std::optional<std::size_t> unread_terminal_output(pid_t pid) {
    // By system call: Debian 12's <sys/pidfd.h> declares its wrappers without C linkage.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // The pidfd is what pidfd_getfd below copies descriptors through. A process already gone fails
    // here.
    if (process < 0) return std::nullopt;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = ::opendir(fds.c_str());
    if (directory == nullptr) {
        ::close(process);
        return std::nullopt;
    }
    // Starts at zero, so a process that holds no master reports 0 and not nothing.
    std::optional<std::size_t> unread = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        // Only numeric names are descriptors; "." and ".." are skipped.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        char target[64] = {};
        const ssize_t length = ::readlink((fds + "/" + name).c_str(), target, sizeof target - 1);
        // Only descriptors whose link target ends in "ptmx" are masters.
        if (length <= 0 || !std::string_view(target, static_cast<std::size_t>(length)).ends_with("ptmx")) continue;
        // The process's own descriptor: the count is of the master it reads, which no path reaches.
        const int master = static_cast<int>(::syscall(SYS_pidfd_getfd, process, std::stoi(name), 0));
        if (master < 0) continue;  // closed meanwhile
        int pending = 0;
        if (::ioctl(master, FIONREAD, &pending) == 0) {
            *unread += static_cast<std::size_t>(pending);
        } else {
            // One failed count makes the whole total unknown, and the scan stops.
            unread.reset();
        }
        ::close(master);
        if (!unread) break;
    }
    ::closedir(directory);
    ::close(process);
    return unread;
}

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> result;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return result;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        // Numeric entries are process ids; a process gone before process_info reads it is dropped.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        if (auto info = process_info(static_cast<pid_t>(std::stol(name)))) result.push_back(std::move(*info));
    }
    ::closedir(proc);
    return result;
}

std::string activity(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::string text = "process " + std::to_string(pid) + ":\n";
    DIR* tasks = ::opendir((base + "/task").c_str());
    // If the task directory cannot be opened the loop does not run, and the text holds only the
    // heading and the processes below.
    while (const dirent* entry = tasks != nullptr ? ::readdir(tasks) : nullptr) {
        const std::string task = entry->d_name;
        if (task.empty() || !std::all_of(task.begin(), task.end(), ::isdigit)) continue;
        // Each thread's stat is read by its thread id under /proc, which Linux serves even though
        // the id is not listed there.
        const auto thread = process_info(static_cast<pid_t>(std::stol(task)));
        const char state = thread ? thread->state : '?';
        std::string name = read_proc(base + "/task/" + task + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        const std::string waits = read_proc(base + "/task/" + task + "/wchan");
        text += "  " + task + " " + name + ": " + state + " in " + (waits.empty() ? "-" : waits) + "\n";
    }
    if (tasks != nullptr) ::closedir(tasks);
    for (const auto& below : descendants(pid)) {
        text += "below it, " + std::to_string(below.pid) + " " + (below.argv.empty() ? "?" : below.argv[0]) + "\n";
    }
    return text;
}

bool waits_for_standard_input(pid_t pid) {
    // "<number> <first argument> …": a read of descriptor 0, or a wait for it to become readable as the
    // only descriptor watched (readline at its prompt).
    const std::string call = read_proc("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    unsigned long first = 0;
    // The file starts with the call number and then the arguments in hex. For a process on a CPU
    // it reads "running" instead, which fails the scan and gives false.
    if (std::sscanf(call.c_str(), "%ld %lx", &number, &first) != 2) return false;
    if (number == SYS_read) return first == 0;
#ifdef SYS_select
    // The first argument of select is the highest descriptor plus one, so 1 means only descriptor
    // 0 is watched.
    if (number == SYS_select) return first == 1;
#endif
    return number == SYS_pselect6 && first == 1;
}

std::vector<ProcessInfo> descendants(pid_t root) {
    const auto all = list_processes();
    std::multimap<pid_t, const ProcessInfo*> children;
    // The map holds pointers into `all`, which stays alive for the whole walk. Several children
    // share a parent key.
    for (const auto& info : all) children.emplace(info.parent, &info);
    std::vector<ProcessInfo> result;
    std::vector<pid_t> pending{root};
    // A stack walk adds a process before any of its children.
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [begin, end] = children.equal_range(parent);
        for (auto it = begin; it != end; ++it) {
            result.push_back(*it->second);
            pending.push_back(it->second->pid);
        }
    }
    // After the reversal each process comes before its own parent. For root→A→B the list [A, B]
    // becomes [B, A].
    std::reverse(result.begin(), result.end());
    return result;
}

}  // namespace wendlow::test_support
