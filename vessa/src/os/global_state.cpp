/*
 * Keeps one process-wide GlobalState, built on first use from environ, the argument count in
 * /proc/self/cmdline and the parent process id. Start-up code then writes the resources directory,
 * temporary directory and initial limits into that same object through the setters. capture copies
 * any NUL-terminated list, so tests build their own records without touching the process's one.
 */
#include "os/global_state.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

extern char** environ;

namespace vessa {

GlobalState GlobalState::capture(char* const* entries, std::optional<std::string> resourcesDir) {
    GlobalState state;
    // A null list gives an empty environment; copying stops at the first null entry.
    for (char* const* entry = entries; entry != nullptr && *entry != nullptr; ++entry) {
        state.environment.emplace_back(*entry);
    }
    state.resources_dir = std::move(resourcesDir);
    // The temporary directory is taken from the same raw list that was just copied.
    state.tmp_dir = tmpDir(entries);
    return state;
}

ProcessEnvironment GlobalState::environmentMap() const {
    ProcessEnvironment map;
    for (const std::string& entry : environment) {
        const auto equals = entry.find('=');
        // Entries without '=' are skipped; emplace does not overwrite, so the first of two equal
        // names wins.
        if (equals == std::string::npos) continue;
        map.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return map;
}

namespace {

// The arguments of the command line are the NUL-terminated strings of /proc/self/cmdline.
std::size_t processArgumentCount() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::size_t count = 0;
    // Each argument ends in a NUL, so counting NULs counts arguments; a file that cannot be read
    // gives 0.
    for (char c : bytes) count += c == '\0' ? 1 : 0;
    return count;
}

}  // namespace

namespace {

GlobalState& processRecord() {
    // The lambda runs once, on the first call; later setters change this same object in place.
    static GlobalState state = [] {
        GlobalState captured = GlobalState::capture(environ, std::nullopt);
        captured.argument_count = processArgumentCount();
        captured.parent_process_id = ::getppid();
        return captured;
    }();
    return state;
}

}  // namespace

const GlobalState& processGlobalState() { return processRecord(); }

void setProcessResourcesDir(std::optional<std::string> directory) {
    processRecord().resources_dir = std::move(directory);
}

void setProcessStartValues(std::string tmpDir, std::optional<rlimit> openFiles, std::optional<rlimit> stack) {
    GlobalState& record = processRecord();
    record.tmp_dir = std::move(tmpDir);
    record.initial_open_files = openFiles;
    record.initial_stack = stack;
}

}  // namespace vessa
