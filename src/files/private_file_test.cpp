/*
 * Exercises the private-file helpers against a temporary directory. The tests cover creating and
 * opening files without following links, the owner-and-mode privacy rule, nested directory
 * creation, and the directory check's three problem kinds.
 */
#include "files/private_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace wendlow::files {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFile, OpensWithoutFollowingLinksAndReportsTheStatus) {
    test_support::TempDir dir;
    test_support::write_bytes(dir.path() / "target", "x");
    fs::create_symlink(dir.path() / "target", dir.path() / "link");

    // No mode is given, so the default 0600 applies; the permission check below depends on it.
    const auto created = open_no_follow(dir.path() / "new", O_RDWR | O_CREAT);
    ASSERT_TRUE(created);
    EXPECT_TRUE(S_ISREG(created->status.st_mode));
    EXPECT_TRUE(is_private(created->status));
    EXPECT_EQ(created->status.st_mode & 0777, 0600u);

    const auto linked = open_no_follow(dir.path() / "link", O_RDONLY);
    ASSERT_FALSE(linked);
    // O_NOFOLLOW on a name whose last part is a symbolic link makes open fail with ELOOP.
    EXPECT_EQ(linked.error(), ELOOP);
    EXPECT_EQ(open_no_follow(dir.path() / "absent", O_RDONLY).error(), ENOENT);

    // A FIFO opens at once instead of waiting for a writer; the caller sees what it is.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // Without a writer, a read-only FIFO open would block; O_NONBLOCK makes it return at once.
    const auto fifo = open_no_follow(dir.path() / "fifo", O_RDONLY);
    ASSERT_TRUE(fifo);
    EXPECT_TRUE(S_ISFIFO(fifo->status.st_mode));
}

TEST(PrivateFile, IsPrivateOnlyForTheOwnerWithNoOtherBits) {
    struct stat status {};
    status.st_uid = ::geteuid();
    const struct {
        mode_t mode;
        bool is_private;
    } cases[] = {{0600, true}, {0700, true}, {0400, true}, {0640, false}, {0604, false}, {0610, false}};
    for (const auto& c : cases) {
        status.st_mode = S_IFREG | c.mode;
        EXPECT_EQ(is_private(status), c.is_private) << c.mode;
    }
    status.st_mode = S_IFREG | 0600;
    // The right mode with another owner's uid is still not private.
    status.st_uid = ::geteuid() + 1;
    EXPECT_FALSE(is_private(status));
}

TEST(PrivateFile, DirectoriesAreMadePrivateAndCheckedWithoutFollowingLinks) {
    test_support::TempDir dir;
    const auto nested = dir.path() / "a/b/c";
    ASSERT_TRUE(make_private_directories(nested));
    // owner_all is 0700, so every created level got the private mode.
    EXPECT_EQ(fs::status(nested).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(make_private_directories(nested)) << "existing directories are fine";
    test_support::write_bytes(dir.path() / "file", "x");
    // The loop passes the existing components and "file" with EEXIST, then mkdir of "file/below"
    // fails with ENOTDIR and stops.
    EXPECT_EQ(make_private_directories(dir.path() / "file/below").error(), ENOTDIR);

    fs::create_directory(dir.path() / "open");
    // 0755 gives group and other read and execute bits, so the directory is NotPrivate.
    fs::permissions(dir.path() / "open", static_cast<fs::perms>(0755));
    // The link points at a private directory, yet lstat sees the link's own open mode, so it is
    // NotPrivate.
    fs::create_directory_symlink(nested, dir.path() / "link");
    // Made private so that it passes the privacy test and reaches the directory test, giving
    // NotDirectory.
    fs::permissions(dir.path() / "file", static_cast<fs::perms>(0600));
    const struct {
        const char* name;
        std::optional<DirectoryProblem> problem;
    } cases[] = {
        {"a/b/c", std::nullopt},
        {"open", DirectoryProblem::NotPrivate},
        {"link", DirectoryProblem::NotPrivate},
        {"file", DirectoryProblem::NotDirectory},
        {"absent", DirectoryProblem::Unreadable},
    };
    for (const auto& c : cases) {
        const auto checked = check_private_directory(dir.path() / c.name);
        // A successful check maps to nullopt, so each case compares one optional problem.
        EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error().problem), c.problem) << c.name;
    }
    // Unreadable carries the errno from lstat.
    EXPECT_EQ(check_private_directory(dir.path() / "absent").error().error, ENOENT);
}

}  // namespace
}  // namespace wendlow::files
