/*
 * Checks TempDir and deleteTree on real directories under a per-test scratch parent made with
 * mkdtemp and removed in TearDown. It covers the creation mode and name, removal at scope exit,
 * keeping, an already-deleted directory, trees deeper than the open-directory limit, symbolic
 * links, both kind hints, and the logging of a failed removal.
 */
#include "os/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "os/log_capture.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;

// A scratch parent directory of the test's own, removed at the end.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/vessa-tempdir-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        parent_ = pattern;
    }
    void TearDown() override { fs::remove_all(parent_); }

    fs::path parent_;
};

// Destroying the TempDir at the closing brace must remove a tree of nested directories and files;
// LogCapture staying empty shows deleteTree reported no error.
TEST_F(TempDirTest, CreatesAPrivateDirectoryAndRemovesItsTree) {
    LogCapture capture;
    std::string path;
    {
        auto temp = TempDir::init(parent_.string());
        ASSERT_TRUE(temp);
        path = temp->path();
        EXPECT_EQ(fs::path(path).parent_path(), parent_);
        // 12 random bytes give 16 characters.
        EXPECT_EQ(temp->name().size(), 16u);
        EXPECT_EQ(temp->name().find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        EXPECT_NE(temp->name().front(), '-');
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        // Only the permission bits are compared, and they must be exactly owner-only.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        fs::create_directories(path + "/a/b");
        std::ofstream(path + "/a/b/screen.txt") << "text";
        std::ofstream(path + "/top.txt") << "text";
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(TempDirTest, KeepLeavesTheDirectory) {
    auto temp = TempDir::init(parent_.string());
    ASSERT_TRUE(temp);
    const std::string path = temp->path();
    // deinit(true) closes the handles without deleting; TearDown removes the kept directory with
    // the scratch parent.
    temp->deinit(true);
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(TempDirTest, AlreadyDeletedDirectoryLogsNothing) {
    LogCapture capture;
    auto temp = TempDir::init(parent_.string());
    ASSERT_TRUE(temp);
    // With the directory already gone, opening it gives ENOENT, which deleteTree counts as
    // success, so nothing is logged.
    fs::remove_all(temp->path());
    temp->deinit(false);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(TempDirTest, DeletesDeepTreesBeyondTheOpenDirectoryLimit) {
    // With root and its level directories stacked, level14 is the sixteenth open level. At depth
    // 15 only its "empty" subdirectory goes to the one-at-a-time removal; from 16 on, whole
    // subtrees below level14 do. Depth 1 never reaches the limit.
    for (const int depth : {1, 15, 16, 17, 20, 40}) {
        const fs::path root = parent_ / ("tree" + std::to_string(depth));
        fs::path level = root;
        for (int i = 0; i < depth; ++i) {
            level /= "level" + std::to_string(i);
            fs::create_directories(level);
            std::ofstream(level / "file") << i;
            fs::create_directories(level / "empty");
        }
        const int parentFd = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const auto result = deleteTree(parentFd, root.filename().string(), FileKindHint::Directory);
        ::close(parentFd);
        EXPECT_TRUE(result) << depth << ": " << errorName(result.error());
        EXPECT_FALSE(fs::exists(root)) << depth;
    }
}

TEST_F(TempDirTest, SymbolicLinksAreRemovedNotFollowed) {
    const fs::path outside = parent_ / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "precious") << "keep me";
    const fs::path root = parent_ / "root";
    fs::create_directories(root / "sub");
    // One link sits inside the tree and one is the named entry itself. With the Directory hint the
    // top link fails to open with ELOOP and is unlinked, and the inner link is unlinked during the
    // walk, so the file behind both survives.
    fs::create_directory_symlink(outside, root / "sub" / "link");
    fs::create_directory_symlink(outside, parent_ / "toplink");

    const int parentFd = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(deleteTree(parentFd, "root", FileKindHint::Directory));
    EXPECT_TRUE(deleteTree(parentFd, "toplink", FileKindHint::Directory));
    ::close(parentFd);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(fs::is_symlink(parent_ / "toplink"));
    EXPECT_TRUE(fs::exists(outside / "precious"));
}

TEST_F(TempDirTest, EitherHintRemovesFilesDirectoriesAndMissingEntries) {
    const int parentFd = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Each hint must handle a plain file, a directory with a subdirectory and a name that does not
    // exist; the entries are recreated each round.
    for (const auto hint : {FileKindHint::File, FileKindHint::Directory}) {
        std::ofstream(parent_ / "file") << "x";
        fs::create_directories(parent_ / "dir" / "inner");
        EXPECT_TRUE(deleteTree(parentFd, "file", hint));
        EXPECT_TRUE(deleteTree(parentFd, "dir", hint));
        EXPECT_TRUE(deleteTree(parentFd, "missing", hint));
        EXPECT_FALSE(fs::exists(parent_ / "file"));
        EXPECT_FALSE(fs::exists(parent_ / "dir"));
    }
    ::close(parentFd);
}

TEST_F(TempDirTest, FailureToDeleteIsLogged) {
    LogCapture capture;
    auto temp = TempDir::init(parent_.string());
    ASSERT_TRUE(temp);
    // Running as root, permissions cannot make the removal fail: swap the parent handle for a
    // non-directory instead (this also checks that a moved TempDir keeps its handles).
    const std::string path = temp->path();
    TempDir moved = std::move(*temp);
    const int parentFd = moved.parentFd();
    const int replacement = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(replacement, 0);
    // Opening the temp dir relative to a non-directory descriptor fails with ENOTDIR, and the
    // unlink fallback fails the same way, so deinit logs NotDir.
    ASSERT_EQ(::dup2(replacement, parentFd), parentFd);  // the parent handle now names no directory
    ::close(replacement);
    moved.deinit(false);
    const std::vector<LogEntry> expected = {
        {LogLevel::Error, "tempdir", "error deleting temp dir err=error.NotDir"}};
    EXPECT_EQ(capture.entries(), expected);
    // The failed removal leaves the real directory in place, so it is removed here by path.
    fs::remove_all(path);
}

}  // namespace
}  // namespace vessa
