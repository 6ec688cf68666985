#pragma once

#include "main/command_line.h"

namespace wendlow::cli {

// One entry per way the process can run; each returns the exit status.
int run_terminal_bridge(const TerminalBridgeRequest& request);
int run_headless(const HeadlessRequest& request);
int run_gui(const GuiRequest& request);

}  // namespace wendlow::cli
