/*
 * Turns a terminal's reported window size into the WindowSize sent to the server; read_window_size
 * queries with TIOCGWINSZ and passes the answer through window_size_from.
 */
#include "backend/bridge/terminal_size.h"

namespace wendlow::backend::bridge {

WindowSize window_size_from(const winsize& size) {
    WindowSize result;
    result.columns = size.ws_col == 0 ? 1 : size.ws_col;
    result.rows = size.ws_row == 0 ? 1 : size.ws_row;
    // Example: 645 pixels over 80 columns gives 8.
    result.cell_width = size.ws_xpixel / result.columns;
    result.cell_height = size.ws_ypixel / result.rows;
    return result;
}

WindowSize read_window_size(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) size = winsize{};
    return window_size_from(size);
}

}  // namespace wendlow::backend::bridge
