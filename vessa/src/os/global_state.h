#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/user_dirs.h"

namespace vessa {

// What the library captured about its process at start: the environment every later reader uses (so
// nothing re-reads `environ` while another thread may change it) and the resources directory. Tests
// build their own.
struct GlobalState {
    std::vector<std::string> environment;  // "NAME=value" entries, in the process's order
    std::optional<std::string> resources_dir;
    // The temporary directory: TMPDIR, else TMP, else "/tmp"; where temporary-file images may lie.
    std::string tmp_dir = "/tmp";
    // The limits the process had before the library raised its own: each child gets them back.
    std::optional<rlimit> initial_open_files;
    std::optional<rlimit> initial_stack;
    // How the process was started, which tells a desktop launch from one in a terminal.
    std::size_t argument_count = 0;
    pid_t parent_process_id = 0;

    // Copies a NUL-terminated list of entries such as `environ`.
    static GlobalState capture(char* const* entries, std::optional<std::string> resourcesDir);

    // Each entry split at its first "="; an entry without one is skipped, the first of two equal names wins.
    ProcessEnvironment environmentMap() const;
};

// The process's record, captured from `environ` on first use.
const GlobalState& processGlobalState();
// The resources directory the library's start-up found, given to the process's record; called at start-up,
// before any other thread reads the record.
void setProcessResourcesDir(std::optional<std::string> directory);
// The temporary directory and the limits the library's start-up found, likewise given at start-up.
void setProcessStartValues(std::string tmpDir, std::optional<rlimit> openFiles, std::optional<rlimit> stack);

}  // namespace vessa
