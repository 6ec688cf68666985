/*
 * Checks window_size_from against fixed winsize values, and read_window_size against a real
 * pseudo-terminal and a pipe.
 */
#include "backend/bridge/terminal_size.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

namespace wendlow::backend::bridge {
namespace {

TEST(TerminalSize, CellsNeverZeroAndCellPixelsInWholePixels) {
    // Each winsize lists rows then columns, and each expected WindowSize lists columns first; for
    // example, 390 pixels over 24 rows gives 16.
    const std::pair<winsize, WindowSize> cases[] = {
        {{24, 80, 0, 0}, {80, 24, 0, 0}},         {{0, 0, 0, 0}, {1, 1, 0, 0}},
        {{0, 0, 640, 480}, {1, 1, 640, 480}},     {{24, 80, 645, 390}, {80, 24, 8, 16}},
        {{50, 300, 2700, 900}, {300, 50, 9, 18}},
    };
    for (const auto& [size, expected] : cases) EXPECT_EQ(window_size_from(size), expected);
}

TEST(TerminalSize, ReadsAPseudoTerminalAndTreatsOtherFilesAsZero) {
    int master = -1, slave = -1;
    winsize size{40, 120, 960, 800};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    // 960 / 120 = 8 and 800 / 40 = 20.
    EXPECT_EQ(read_window_size(slave), (WindowSize{120, 40, 8, 20}));
    close(master);
    close(slave);

    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // A pipe has no window size, so the query fails and counts as zero.
    EXPECT_EQ(read_window_size(pipe_ends[0]), (WindowSize{1, 1, 0, 0}));
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

}  // namespace
}  // namespace wendlow::backend::bridge
