/*
 * Tests the SSH remotes parser, appender and reader. Table-driven cases cover line splitting, CR
 * handling, Unicode trimming, comments and per-line UTF-8 skipping. `add_ssh_remote` runs against
 * a fresh temporary directory per case, checking the returned list, index and written flag as well
 * as the file's bytes afterwards. Further tests check file and directory permissions under a
 * chosen umask, the reason text for unusable paths, and that a missing file reads as empty.
 */
#include "settings/ssh_remotes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace wendlow::settings {
namespace {

using Remotes = std::vector<std::string>;

// Parsing keeps duplicates and entries starting with `-`, since those are checked only when
// chosen; only a leading `#` makes a comment.
TEST(ParseSshRemotes, KeepsDestinationsInFileOrder) {
    const struct {
        std::string_view text;
        Remotes remotes;
    } cases[] = {
        {"  alpha  \n\n  # comment\ndevbox\n", {"alpha", "devbox"}},
        {"  alpha  \r\n\r\n  # comment\r\ndevbox\r\n", {"alpha", "devbox"}},
        {"devbox", {"devbox"}},
        {"devbox\r", {"devbox"}},  // a lone CR at the end is white space all the same
        {"\u00a0alpha\u3000\n\u2003#x\n", {"alpha"}},
        {"a\nb\na\n-x\nuser@host\n", {"a", "b", "a", "-x", "user@host"}},
        {"ssh://me@h:22 # not a comment\n", {"ssh://me@h:22 # not a comment"}},
        {"", {}},
        {"\n\n\r\n", {}},
        {"a\rb\n", {"a\rb"}},  // only a CR before the line feed belongs to the line break
    };
    // The row's text is streamed on failure so the failing case can be told apart.
    for (const auto& row : cases) EXPECT_EQ(parse_ssh_remotes(row.text), row.remotes) << row.text;
}

TEST(ParseSshRemotes, ALineThatIsNotUtf8IsSkippedAndNamed) {
    const struct {
        std::string_view text;
        Remotes remotes;
        std::vector<std::size_t> skipped;
    } cases[] = {
        {"good@host\ncaf\xe9\n", {"good@host"}, {2}},
        {"\xc0\xaf\nalpha\r\n# caf\xe9\r\nbeta\n\xed\xa0\x80", {"alpha", "beta"}, {1, 3, 5}},
        {"a\n\xe2\x82\n\nb", {"a", "b"}, {2}},  // a sequence cut short
        {"\xf4\x90\x80\x80\n", {}, {1}},          // past U+10FFFF
        {"caf\xc3\xa9\n", {"caf\xc3\xa9"}, {}},
    };
    for (const auto& row : cases) {
        std::vector<std::size_t> skipped;
        EXPECT_EQ(parse_ssh_remotes(row.text, &skipped), row.remotes) << ::testing::PrintToString(row.text);
        EXPECT_EQ(skipped, row.skipped) << ::testing::PrintToString(row.text);
        // Parsing without a skipped vector must give the same list, which covers the null-pointer
        // path.
        EXPECT_EQ(parse_ssh_remotes(row.text), row.remotes);
    }
}

// The starting state of one case: whether the configuration directory exists, and the file's
// bytes, if any.
struct FileState {
    bool directory_exists = true;
    std::optional<std::string> bytes;  // none: no file
};

// When the destination is already listed, even padded in the file, `written` is false and the
// file's bytes stay exactly as they were.
TEST(AddSshRemote, AppendsOnlyWhatIsMissing) {
    const struct {
        const char* name;
        FileState before;
        std::string_view destination;
        std::string after;
        Remotes remotes;
        std::size_t index;
        bool written;
    } cases[] = {
        {"no file, no directory", {false, std::nullopt}, "devbox", "devbox\n", {"devbox"}, 0, true},
        {"empty file", {true, ""}, "devbox", "devbox\n", {"devbox"}, 0, true},
        {"no final line feed", {true, "alpha"}, "devbox", "alpha\ndevbox\n", {"alpha", "devbox"}, 1, true},
        {"final line feed", {true, "alpha\n"}, "devbox", "alpha\ndevbox\n", {"alpha", "devbox"}, 1, true},
        {"listed, padded in the file", {true, "alpha\n  devbox \n"}, "devbox", "alpha\n  devbox \n",
         {"alpha", "devbox"}, 1, false},
        {"case matters", {true, "devbox\n"}, "Devbox", "devbox\nDevbox\n", {"devbox", "Devbox"}, 1, true},
        {"duplicates point at the first", {true, "x\ndevbox\ndevbox\n"}, "devbox", "x\ndevbox\ndevbox\n",
         {"x", "devbox", "devbox"}, 1, false},
        {"comments survive", {true, "# mine\r\nalpha"}, "b", "# mine\r\nalpha\nb\n", {"alpha", "b"}, 1, true},
    };
    for (const auto& row : cases) {
        // A fresh `TempDir` per row, so one case's file never carries into the next.
        test_support::TempDir dir;
        const auto directory = dir.path() / "config" / "wendlow";
        const auto file = directory / std::string(kSshRemotesFile);
        // The file is written only when bytes are given, so the first row starts with neither
        // directory nor file and checks that both get created.
        if (row.before.directory_exists) std::filesystem::create_directories(directory);
        if (row.before.bytes) test_support::write_bytes(file, *row.before.bytes);

        const auto added = add_ssh_remote(file, row.destination);
        ASSERT_TRUE(added) << row.name << ": " << added.error();
        EXPECT_EQ(added->remotes, row.remotes) << row.name;
        EXPECT_EQ(added->index, row.index) << row.name;
        EXPECT_EQ(added->written, row.written) << row.name;
        // The file's bytes are compared whole, so comments, CRLF line ends and padding must
        // survive unchanged.
        EXPECT_EQ(test_support::read_bytes(file), row.after) << row.name;
    }
}

// With umask 022, the file's 0666 creation mode yields 0644. The old mask is restored before any
// assertion, so a failure does not leave the process mask changed.
TEST(AddSshRemote, CreatesTheFileWithTheUsualPermissions) {
    test_support::TempDir dir;
    const auto file = dir.path() / "ssh-remotes.cfg";
    const mode_t old_mask = ::umask(022);
    const auto added = add_ssh_remote(file, "devbox");
    ::umask(old_mask);
    ASSERT_TRUE(added);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Only the permission bits are compared; the file type bits are masked off.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// The remotes file shares the configuration directory with the user's trusted configuration: made first
// by an addition, the directory is private whatever the mask.
TEST(AddSshRemote, ADirectoryItMakesIsPrivate) {
    test_support::TempDir dir;
    const auto directory = dir.path() / "config" / "wendlow";
    // Under mask 002 a plain `mkdir` would give group write access. The directory must still come
    // out 0700, and the 07777 mask also rules out setuid, setgid and sticky bits.
    const mode_t old_mask = ::umask(002);
    const auto added = add_ssh_remote(directory / std::string(kSshRemotesFile), "devbox");
    ::umask(old_mask);
    ASSERT_TRUE(added) << added.error();
    struct stat info {};
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// Covers a directory at the path, a non-UTF-8 file, a FIFO and a path below a regular file. Each
// must fail with a reason containing the expected text and must still be unreadable afterwards.
TEST(AddSshRemote, UnusableFilesFailWithTheReasonAndStayUntouched) {
    test_support::TempDir dir;
    const auto directory_at_path = dir.path() / "is-a-directory";
    std::filesystem::create_directories(directory_at_path);
    const auto not_utf8 = dir.path() / "latin1";
    test_support::write_bytes(not_utf8, "caf\xe9\n");
    const auto fifo = dir.path() / "fifo";
    // The FIFO exercises the non-blocking read: an ordinary open would wait for a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a path below a regular file fails with `ENOTDIR`, so the read itself reports "Not a
    // directory".
    const auto parent_is_file = dir.path() / "latin1" / "ssh-remotes.cfg";

    const struct {
        std::filesystem::path path;
        std::string reason;
    } cases[] = {
        {directory_at_path, "Is a directory"},
        {not_utf8, "stream did not contain valid UTF-8"},
        {fifo, "not a regular file"},
        {parent_is_file, "Not a directory"},
    };
    for (const auto& row : cases) {
        const auto added = add_ssh_remote(row.path, "devbox");
        ASSERT_FALSE(added) << row.path;
        // Reasons are matched as substrings, not as whole strings.
        EXPECT_NE(added.error().find(row.reason), std::string::npos) << added.error();
        // Reading again shows that the failed addition did not create or replace anything
        // readable.
        EXPECT_EQ(read_ssh_remotes_file(row.path).has_value(), false) << row.path;
    }
    // The non-UTF-8 file keeps its exact bytes, so a refused addition writes nothing.
    EXPECT_EQ(test_support::read_bytes(not_utf8), "caf\xe9\n");
}

// The parent directory is missing too; the read's `ENOENT` becomes empty text, not a failure.
TEST(ReadSshRemotesFile, MissingIsEmpty) {
    test_support::TempDir dir;
    const auto text = read_ssh_remotes_file(dir.path() / "absent" / "ssh-remotes.cfg");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
}

}  // namespace
}  // namespace wendlow::settings
