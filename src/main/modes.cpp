#include "main/modes.h"

#include <csignal>
#include <cstdio>

#include "backend/bridge/session.h"

namespace wendlow::cli {
namespace {

int not_built(const char* mode) {
    std::fprintf(stderr, "wendlow: the %s mode is not available in this build\n", mode);
    return 1;
}

}  // namespace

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

int run_headless(const HeadlessRequest&) {
    return not_built("headless");
}

int run_gui(const GuiRequest&) {
    return not_built("GUI");
}

}  // namespace wendlow::cli
