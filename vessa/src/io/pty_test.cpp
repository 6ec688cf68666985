/*
 * Checks the pty helpers that need no forked child: errnoName's table lookup and its UNKNOWN
 * fallbacks, formatOptionalPid's appending, and that openPty sets the window size and
 * close-on-exec on both ends.
 */
#include "io/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(ErrnoName, NamesWithoutTheLeadingE) {
    const struct {
        int value;
        std::string name;
    } cases[] = {{EPERM, "PERM"},   {ENOENT, "NOENT"},   {EACCES, "ACCES"},
                 {EAGAIN, "AGAIN"}, {EDEADLK, "DEADLK"}, {ENAMETOOLONG, "NAMETOOLONG"},
                 {0, "UNKNOWN"},    {-4, "UNKNOWN"},     {100000, "UNKNOWN"}};
    // The value is streamed into a failure message so that the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(errnoName(c.value), c.name) << c.value;
}

TEST(FormatOptionalPid, WritesDecimalOrNull) {
    const struct {
        std::optional<std::int32_t> pid;
        std::string text;
    } cases[] = {{std::nullopt, "null"}, {0, "0"}, {-1, "-1"}, {12345, "12345"}};
    for (const auto& c : cases) {
        // out starts non-empty to show that the pid is appended, not assigned.
        std::string out = "pid=";
        formatOptionalPid(out, c.pid);
        EXPECT_EQ(out, "pid=" + c.text);
    }
}

TEST(OpenPty, GivesAPairOfTheRequestedSizeClosedOnExec) {
    winsize size{};
    size.ws_row = 33;
    size.ws_col = 101;
    size.ws_xpixel = 808;
    size.ws_ypixel = 660;
    auto pty = openPty(size);
    ASSERT_TRUE(pty);
    winsize seen{};
    // The size set through the master is read back through the slave, so both ends report the same
    // terminal size.
    ASSERT_EQ(::ioctl(pty->slave, TIOCGWINSZ, &seen), 0);
    EXPECT_EQ(seen.ws_row, 33);
    EXPECT_EQ(seen.ws_col, 101);
    EXPECT_EQ(seen.ws_xpixel, 808);
    EXPECT_EQ(seen.ws_ypixel, 660);
    EXPECT_NE(::fcntl(pty->master, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(pty->slave, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(::isatty(pty->slave));
    ::close(pty->master);
    ::close(pty->slave);
}

}  // namespace
}  // namespace vessa
