/*
 * Chooses one run mode from the command line and the process environment, then runs it and returns
 * its exit status. `process_environment` collects everything `decide` needs as values and
 * callables: environment lookup, home directory, the executable's path, an optional build-time
 * resources directory and a directory test. `decide` returns a variant. `Apply` visits it, either
 * printing usage or a failure or passing the request to the matching run function.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main/command_line.h"
#include "main/modes.h"
#include "settings/config_dir.h"

namespace {

using namespace wendlow::cli;

LaunchEnvironment process_environment() {
    LaunchEnvironment environment;
    // An unset variable gives nullopt, so it stays distinct from a variable that is set to empty
    // text.
    environment.variable = [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    environment.home = wendlow::settings::home_dir();
    std::error_code error;
    // If the link cannot be read, `executable` stays unset and launch goes on without it.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) environment.executable = executable;
#ifdef WENDLOW_BUILD_RESOURCES_DIR
    environment.build_resources = WENDLOW_BUILD_RESOURCES_DIR;
#endif
    environment.is_directory = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    };
    return environment;
}

struct Apply {
    int operator()(const ShowUsage&) const {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        // A flush that fails, for example on a closed stdout, makes the usage path exit with
        // status 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    int operator()(const Failure& failure) const {
        std::fwrite(failure.message.data(), 1, failure.message.size(), stderr);
        return failure.status;
    }
    int operator()(const TerminalBridgeRequest& request) const { return run_terminal_bridge(request); }
    int operator()(const HeadlessRequest& request) const { return run_headless(request); }
    int operator()(const GuiRequest& request) const {
        // Written while this is the only thread, before the UI or the terminal library reads it.
        if (request.resources_dir) ::setenv("VESSA_RESOURCES_DIR", request.resources_dir->c_str(), 1);
        return run_gui(request);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Skips argv[0] when it exists. With argc 0 the range is empty instead of starting past the
    // end.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return std::visit(Apply{}, decide(arguments, process_environment()));
}
