/*
 * Tests write_all over a socket pair, and save_state_file in a fresh directory. The save tests
 * cover stale temporaries, injected flush failures and a symbolic link planted at the temporary
 * name. Each test ends by checking the target's contents and that no temporary is left.
 */
#include "files/state_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <optional>

#include "files/descriptor.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace wendlow::files {
namespace {

namespace fs = std::filesystem;

TEST(StateFile, WriteAllWritesEverythingOrSaysWhy) {
    int pair[2];
    // A socket pair gives a peer that can be closed, turning the next write into EPIPE.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const Descriptor writer(pair[0]);
    Descriptor reader(pair[1]);
    EXPECT_TRUE(write_all(writer.fd(), "hello"));
    // An empty buffer never enters the loop, so it succeeds without a write call.
    EXPECT_TRUE(write_all(writer.fd(), ""));
    char buffer[8] = {};
    // Only the five bytes of "hello" arrive; the empty write added nothing.
    EXPECT_EQ(::read(reader.fd(), buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "hello");

    reader.close();
    // The peer is gone: the error is the system's, not a loop.
    ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write_all(writer.fd(), "more").error(), EPIPE);
    // write on -1 fails with EBADF, returned unchanged.
    EXPECT_EQ(write_all(-1, "x").error(), EBADF);
    EXPECT_EQ(write_error_text(EPIPE), std::strerror(EPIPE));
    EXPECT_EQ(write_error_text(kNothingWritten), "nothing was written");
}

// Target and temporary share a directory, so entries() can show that only the target survives a
// save.
class StateFileSave : public ::testing::Test {
protected:
    fs::path target() const { return dir_.path() / "state.json"; }
    fs::path temporary() const { return dir_.path() / "state.42.tmp"; }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
    }
    test_support::TempDir dir_;
};

TEST_F(StateFileSave, ReplacesTheTargetWholeAndFlushesFileThenDirectory) {
    test_support::write_bytes(target(), "old");
    std::vector<bool> flushed_directories;
    StateFileWrite write{target(), temporary(), true, [&](int fd) {
                             struct stat status {};
                             ::fstat(fd, &status);
                             flushed_directories.push_back(S_ISDIR(status.st_mode));
                             return 0;
                         },
                         {}};
    const auto saved = save_state_file(write, "new");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->unflushed, 0);
    EXPECT_EQ(test_support::read_bytes(target()), "new");
    // The temporary was created 0600, and the rename carries that mode to the target.
    EXPECT_EQ(fs::status(target()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(flushed_directories, (std::vector<bool>{false, true}));
    EXPECT_EQ(entries(), 1u) << "no temporary is left";
}

TEST_F(StateFileSave, FailuresLeaveTheTargetAndNoTemporary) {
    // Builds a sync that fails with EIO on call number `failing` and runs fsync otherwise. Call 1
    // is the file flush and call 2 the directory flush. `calls` is at least 1 when compared, so 0
    // never fails.
    const auto failing_sync = [](int failing) {
        return [failing, calls = 0](int fd) mutable {
            if (++calls != failing) return ::fsync(fd);
            errno = EIO;
            return -1;
        };
    };
    const struct {
        const char* name;
        bool stale_temporary;
        bool replace_stale;
        int failing_flush;
        std::optional<int> error;
        int unflushed;
        std::string text;
    } cases[] = {
        {"saved", false, true, 0, std::nullopt, 0, "new"},
        {"stale temporary replaced", true, true, 0, std::nullopt, 0, "new"},
        {"stale temporary truncated", true, false, 0, std::nullopt, 0, "new"},
        {"file flush fails", false, true, 1, EIO, 0, "old"},
        {"directory flush fails after the rename", false, true, 2, std::nullopt, EIO, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_bytes(target(), "old");
        // A leftover temporary exercises both modes: unlink then O_EXCL create, or O_TRUNC.
        if (c.stale_temporary) test_support::write_bytes(temporary(), "half-written by a crashed run");
        // Cases trace the flush order: failing call 1 stops before the rename, giving EIO and
        // "old". Failing call 2 comes after the rename, so the save succeeds with unflushed EIO
        // and "new".
        const auto saved = save_state_file({target(), temporary(), c.replace_stale, failing_sync(c.failing_flush), {}}, "new");
        EXPECT_EQ(saved ? std::nullopt : std::optional(saved.error()), c.error);
        if (saved) {
            EXPECT_EQ(saved->unflushed, c.unflushed);
        }
        EXPECT_EQ(test_support::read_bytes(target()), c.text);
        // One entry, the target, in every case: no temporary remains after success or failure.
        EXPECT_EQ(entries(), 1u);
    }
}

TEST_F(StateFileSave, ALinkAtTheTemporaryNameIsNeverWrittenThrough) {
    test_support::write_bytes(target(), "old");
    test_support::write_bytes(dir_.path() / "victim", "victim");
    // A symbolic link at the temporary name points at an unrelated file that must stay untouched.
    fs::create_symlink(dir_.path() / "victim", temporary());
    // Truncating in place refuses the link; replacing a stale temporary removes the link itself.
    EXPECT_EQ(save_state_file({target(), temporary(), false, nullptr, {}}, "new").error(), ELOOP);
    EXPECT_EQ(test_support::read_bytes(target()), "old");
    // Replace mode unlinks the link itself, then creates a fresh temporary with O_EXCL.
    EXPECT_TRUE(save_state_file({target(), temporary(), true, nullptr, {}}, "new"));
    EXPECT_EQ(test_support::read_bytes(target()), "new");
    // Neither save wrote through the link.
    EXPECT_EQ(test_support::read_bytes(dir_.path() / "victim"), "victim");
}

}  // namespace
}  // namespace wendlow::files
