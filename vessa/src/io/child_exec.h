#pragma once

#include <sys/resource.h>

#include <expected>
#include <optional>

#include "io/pty.h"
#include "os/errors.h"

namespace vessa {

// The resource limits that the process found at start-up before raising its own; each child gets them back.
struct ChildLimits {
    std::optional<rlimit> stack;
    std::optional<rlimit> openFiles;
};

// Everything the forked child reads. It is built before fork, because between fork and exec the child may
// not allocate, lock or log: another thread of the parent may have held the allocator's or the logger's
// lock at the moment of the fork.
struct ChildExec {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workingDirectory = nullptr;  // none: the process's own
    // The PATH of the library process (not the child's prepared environment); none: the default directories.
    const char* searchPath = nullptr;
    PtyPair pty;
    ChildLimits limits;
    ChildPrepareHook prepare = Pty::childPrepare;
};

// The directories searched when the process has no PATH.
inline constexpr const char* kDefaultSearchPath = "/usr/local/bin:/bin/:/usr/bin";

// The forked child: descriptors 0 to 2 onto the slave, working directory, limits, the preparation hook, then
// the program. A failed execution writes its reason to the terminal and exits with status 1. Never returns.
[[noreturn]] void runChild(const ChildExec& exec);

// Executes `program` with the search the child uses: as it is when it holds "/", otherwise each non-empty
// directory of `searchPath` in turn (ENOENT and ENOTDIR go on, EACCES is remembered and goes on, anything
// else stops). Returns only on failure, with the errno: EACCES when any candidate gave it, else ENOENT
// (also for an empty program name); ENAMETOOLONG when a candidate does not fit 1024 bytes.
int execSearchingPath(const char* program, char* const* argv, char* const* envp, const char* searchPath);

// In the child: `fd` without close-on-exec, duplicated onto `target`.
std::expected<void, Error> childSetupStdio(int fd, int target);

// Ends a child whose start failed: status 1, without the parent's atexit handlers or stdio buffers.
[[noreturn]] void exitFailedChild();

}  // namespace vessa
