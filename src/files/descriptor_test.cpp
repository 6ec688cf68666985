/*
 * Checks that Descriptor closes each pipe end it owns exactly once, whether through a move, a
 * move-assignment or leaving scope, and that release hands the number back still open.
 */
#include "files/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace wendlow::files {
namespace {

// F_GETFD fails on a number that is not an open descriptor, so false here means the end was
// closed.
bool is_open_descriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Descriptor, ClosesWhatItOwnsOnceWhicheverWayItGoes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        Descriptor first(fds[0]);
        Descriptor moved(std::move(first));
        EXPECT_FALSE(first.is_open());
        EXPECT_EQ(moved.fd(), fds[0]);
        Descriptor assigned(fds[1]);
        assigned = std::move(moved);  // closes the write end it held
        EXPECT_FALSE(is_open_descriptor(fds[1]));
        EXPECT_TRUE(is_open_descriptor(fds[0]));
    }
    // Leaving the scope closed the read end through `assigned`; `first` and `moved` held -1 by
    // then, so their destructors closed nothing.
    EXPECT_FALSE(is_open_descriptor(fds[0]));
}

TEST(Descriptor, CheckedCloseReportsOnceAndReleaseKeepsTheDescriptorOpen) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    Descriptor closed(fds[0]);
    EXPECT_EQ(closed.close(), 0);
    EXPECT_FALSE(closed.is_open());
    EXPECT_EQ(closed.close(), 0);  // nothing left to close
    EXPECT_FALSE(is_open_descriptor(fds[0]));

    // After release nothing owns the write end, so the test closes it itself at the end.
    Descriptor kept(fds[1]);
    EXPECT_EQ(kept.release(), fds[1]);
    EXPECT_FALSE(kept.is_open());
    EXPECT_TRUE(is_open_descriptor(fds[1]));
    ::close(fds[1]);
}

}  // namespace
}  // namespace wendlow::files
