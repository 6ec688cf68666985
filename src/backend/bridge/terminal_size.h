#pragma once

#include <sys/ioctl.h>

#include "backend/bridge/messages.h"

namespace wendlow::backend::bridge {

// The size the server is told: 0 columns or rows count as 1, and a cell is the pixel size divided by the
// cells (whole pixels; 0 when the terminal reports no pixel size).
WindowSize window_size_from(const winsize& size);

// The size of the terminal behind `fd`; a failed query counts as a zeroed answer (1 × 1, no pixels).
WindowSize read_window_size(int fd);

}  // namespace wendlow::backend::bridge
