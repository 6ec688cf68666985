/*
 * Tests for TerminalThemeState and its helpers, each in a fresh TempDir. Creation must write the
 * exact bytes into a 0600 file named by prefix, process id and six characters; the destructor and
 * move assignment must remove it, and a move must hand the file on. Creation failures must give
 * the directory and system text and leave no file. The sweep must remove only regular files of
 * this user whose process is gone, and temporary_directory must follow TMPDIR.
 */
#include "tavo/terminal_theme_state.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

#include "support/temp_dir.h"

namespace tavo {
namespace {

// Reads in binary so an embedded NUL and every newline compare unchanged.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// directory_iterator skips "." and "..", so 0 means the directory holds nothing at all.
std::size_t entries(const std::filesystem::path& directory) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()));
}

TEST(TerminalThemeState, WritesAPrivateUniquelyNamedFileAndRemovesItWithItsOwner) {
    wendlow::test_support::TempDir dir;
    // Over 64 KiB with a NUL inside, so the content check shows whether every byte got past the
    // NUL and the length of one large write.
    const std::string text = std::string("font-size = 14\n") + std::string(70000, 'x') + '\0' + "tail\n";
    std::string path;
    {
        // The state lives only in this block, so its destructor has run before the file is looked
        // for below.
        auto state = TerminalThemeState::create(text, dir.path());
        ASSERT_TRUE(state.has_value()) << state.error();
        path = state->path();
        const std::filesystem::path file(path);
        EXPECT_EQ(file.parent_path(), dir.path());
        EXPECT_TRUE(std::regex_match(file.filename().string(),
                                     std::regex("\\.wendlow-terminal-" + std::to_string(::getpid()) + "-[A-Za-z0-9]{6}")))
            << file.filename();
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
        // bits.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(contents(path), text);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TerminalThemeState, EachTerminalOwnsOnlyItsOwnFile) {
    wendlow::test_support::TempDir dir;
    auto first = TerminalThemeState::create("a\n", dir.path());
    // value() throws if creation failed; the optional lets reset() destroy this state before the
    // test ends.
    std::optional<TerminalThemeState> second{TerminalThemeState::create("b\n", dir.path()).value()};
    ASSERT_TRUE(first.has_value());
    ASSERT_NE(first->path(), second->path());
    const std::string second_path = second->path();

    // Destroying the second state unlinks only its own path; the first file must keep its
    // contents.
    second.reset();
    EXPECT_FALSE(std::filesystem::exists(second_path));
    EXPECT_EQ(contents(first->path()), "a\n");

    // A moved state hands the file on: the moved-from one no longer removes it.
    TerminalThemeState moved = std::move(*first);
    // The moved-from path is empty, so its destructor unlinks nothing.
    EXPECT_TRUE(first->path().empty());
    EXPECT_EQ(contents(moved.path()), "a\n");
    // Move assignment removes the current file before taking the empty path, which leaves the
    // directory empty.
    moved = TerminalThemeState();
    EXPECT_EQ(entries(dir.path()), 0u);
}

TEST(TerminalThemeState, AMissingDirectoryIsNamedWithTheSystemTextAndLeavesNothing) {
    wendlow::test_support::TempDir dir;
    // mkstemp fails with ENOENT in a directory that does not exist.
    auto state = TerminalThemeState::create("a\n", dir.path() / "missing");
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error(), "Could not write the terminal configuration in " + (dir.path() / "missing").string() +
                                 ": No such file or directory");
    EXPECT_EQ(entries(dir.path()), 0u);
}

// A full file system, as a small tmpfs mounted in a user and mount namespace of a child: the error says what
// could not be written where, and the partly written file is gone.
TEST(TerminalThemeState, AFullDirectoryIsNamedAndLeavesNothing) {
    wendlow::test_support::TempDir dir;
    const std::filesystem::path full = dir.path() / "full";
    std::filesystem::create_directory(full);
    // An exit code the child uses only when it cannot build its sandbox, so the test is skipped
    // rather than failed.
    constexpr int kNoNamespace = 77;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const uid_t user = ::geteuid();
    const gid_t group = ::getegid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        const auto write_file = [](const char* path, const std::string& text) {
            const int fd = ::open(path, O_WRONLY);
            if (fd < 0) return false;
            const ssize_t written = ::write(fd, text.data(), text.size());
            ::close(fd);
            return written == static_cast<ssize_t>(text.size());
        };
        // Unprivileged, setgroups must be denied before gid_map can be written; mapping this user
        // to root inside the namespace allows mounting a 16 KiB tmpfs over the directory.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", "0 " + std::to_string(user) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(group) + " 1") ||
            ::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=16k") != 0) {
            ::_exit(kNoNamespace);
        }
        // 200000 bytes cannot fit in 16 KiB, so a write fails with ENOSPC partway through.
        auto state = TerminalThemeState::create(std::string(200'000, 'x'), full);
        // The error or created path, then the count of files left behind; the parent expects the
        // error and 0.
        const std::string outcome = (state ? std::string("created ") + state->path() : state.error()) + "\n" +
                                    std::to_string(entries(full));
        // The child's result travels through the pipe, and _exit ends it without running the
        // destructors of its copied test state.
        const ssize_t written = ::write(report[1], outcome.data(), outcome.size());
        ::_exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
    }
    ::close(report[1]);
    std::string outcome;
    char buffer[512];
    // The parent closed its write end first, so read returns 0 once the child exits and the loop
    // ends.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        outcome.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no user and mount namespace to mount a small tmpfs in";
    EXPECT_EQ(outcome,
              "Could not write the terminal configuration in " + full.string() + ": No space left on device\n0");
}

// A process killed outright leaves its terminals' files behind; the next start removes them, but never a
// running process's, another user's, or anything that is not such a file.
TEST(TerminalThemeState, FilesOfProcessesNoLongerRunningAreRemoved) {
    wendlow::test_support::TempDir dir;
    // A child that exits at once and is reaped leaves a process id that no running process holds.
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string dead_prefix = ".wendlow-terminal-" + std::to_string(dead) + "-";
    // The test's parent is still running, so files with its id must stay.
    const std::string live_prefix = ".wendlow-terminal-" + std::to_string(::getppid()) + "-";

    // OthersFile is a regular file owned by another user; Link points at a path that does not
    // exist.
    enum class Kind { File, Directory, Link, OthersFile };
    const struct {
        std::string name;
        Kind kind;
        bool stays;
    } cases[] = {
        {dead_prefix + "a1B2c3", Kind::File, false},
        {dead_prefix + "zzzzzz", Kind::File, false},
        {live_prefix + "a1B2c3", Kind::File, true},
        {dead_prefix + "dir000", Kind::Directory, true},
        {dead_prefix + "link00", Kind::Link, true},
        {dead_prefix + "theirs", Kind::OthersFile, true},
        {".wendlow-terminal-" + std::to_string(dead), Kind::File, true},
        {".wendlow-terminal-x" + std::to_string(dead) + "-a1B2c3", Kind::File, true},
        {".tmp" + std::to_string(dead) + "-a1B2c3", Kind::File, true},
        {"wendlow-terminal-" + std::to_string(dead) + "-a1B2c3", Kind::File, true},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / c.name;
        switch (c.kind) {
            case Kind::File: std::ofstream(path) << "x"; break;
            case Kind::Directory: std::filesystem::create_directory(path); break;
            case Kind::Link: std::filesystem::create_symlink(dir.path() / "elsewhere", path); break;
            case Kind::OthersFile:
                std::ofstream(path) << "x";
                // Only the superuser can give a file away; for anyone else the case is moot.
                if (::geteuid() == 0) ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
                else std::filesystem::remove(path);
                break;
        }
    }
    // A file of this running process, which the sweep must leave with its contents.
    auto own = TerminalThemeState::create("mine\n", dir.path());
    ASSERT_TRUE(own.has_value()) << own.error();

    remove_abandoned_theme_states(dir.path());
    for (const auto& c : cases) {
        if (c.kind == Kind::OthersFile && ::geteuid() != 0) continue;
        // symlink_status so the dangling link counts as existing while it is there.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / c.name)), c.stays) << c.name;
    }
    EXPECT_EQ(contents(own->path()), "mine\n");
    // A directory that cannot be listed is left alone.
    remove_abandoned_theme_states(dir.path() / "missing");
}

TEST(TerminalThemeState, TemporaryDirectoryFollowsTmpdirElseTmp) {
    // setenv changes the whole process's environment, so the old value is saved and restored at
    // the end.
    const char* saved = std::getenv("TMPDIR");
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    // A set value is used as given; an empty one and an unset one both fall back to "/tmp".
    for (const Case& c : {Case{"/var/tmp/x", "/var/tmp/x"}, Case{"", "/tmp"}, Case{std::nullopt, "/tmp"}}) {
        if (c.tmpdir) ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
        else ::unsetenv("TMPDIR");
        EXPECT_EQ(temporary_directory(), c.expected) << c.tmpdir.value_or("(unset)");
    }
    if (before) ::setenv("TMPDIR", before->c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace tavo
