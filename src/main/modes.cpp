#include "main/modes.h"

#include <cstdio>

namespace wendlow::cli {
namespace {

int not_built(const char* mode) {
    std::fprintf(stderr, "wendlow: the %s mode is not available in this build\n", mode);
    return 1;
}

}  // namespace

int run_terminal_bridge(const TerminalBridgeRequest&) { return not_built("terminal-bridge"); }

int run_headless(const HeadlessRequest&) { return not_built("headless"); }

int run_gui(const GuiRequest&) { return not_built("GUI"); }

}  // namespace wendlow::cli
