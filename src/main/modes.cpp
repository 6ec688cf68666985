#include "main/modes.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "backend/bridge/session.h"
#include "headless/headless.h"
#include "settings/config_dir.h"

namespace wendlow::cli {
int run_terminal_bridge(const TerminalBridgeRequest& request) {
    // Closing the pane hangs the terminal up: the bridge must see that as the end of its input and leave
    // normally, not be killed by the signal. Writes to a vanished reader come back as errors.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    const auto ended =
        backend::bridge::session(request.api_socket_path, request.terminal_id, request.takeover);
    if (ended) return 0;
    std::fprintf(stderr, "Fennet terminal bridge: %s\n", ended.error().c_str());
    return 1;
}

int run_headless(const HeadlessRequest& request) {
    const auto fail = [](const std::string& text) {
        std::fprintf(stderr, "Wendlow headless: %s\n", text.c_str());
        return 1;
    };
    std::error_code error;
    // Absolute, so that the daemon (started in "/") and every client agree on the same files.
    const auto config_dir = std::filesystem::absolute(settings::config_dir(), error);
    if (error) return fail(error.message());
    const auto socket = std::filesystem::absolute(request.api_socket_path, error);
    if (error) return fail(error.message());
    const auto dir = headless::prepare_headless_dir(config_dir);
    if (!dir) return fail(dir.error());

    std::expected<void, std::string> result;
    switch (request.mode) {
    case HeadlessMode::Start: result = headless::run(*dir, config_dir, socket.string(), headless::Mode::Start); break;
    case HeadlessMode::StartDirect:
        result = headless::run(*dir, config_dir, socket.string(), headless::Mode::StartDirect);
        break;
    case HeadlessMode::Stop: result = headless::run(*dir, config_dir, socket.string(), headless::Mode::Stop); break;
    case HeadlessMode::Daemon: result = headless::daemon(*dir, socket.string(), false); break;
    case HeadlessMode::DirectDaemon: result = headless::daemon(*dir, socket.string(), true); break;
    }
    if (!result) return fail(result.error());
    return 0;
}

}  // namespace wendlow::cli
