#pragma once

#include "app/pane_terminal.h"

namespace wendlow::app {

// The factory every workspace window is given: each pane's terminal is a terminal of our library embedded
// in the window. Its surface draws into a view of its own that lies on the window's root widget over the
// pane's body; the widget in the pane's body takes the keyboard and the mouse and places that view.
// The library must have been started (`tavo_vessa_start_library`) before the application's first thread.
TerminalFactory embedded_terminal_factory();

}  // namespace wendlow::app
