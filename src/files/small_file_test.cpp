/*
 * Checks read_up_to's stopping point across limits and several reads, and read_small_file's
 * refusal of large, non-regular and missing files with the detail each failure carries.
 */
#include "files/small_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/descriptor.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace wendlow::files {
namespace {

TEST(SmallFile, ReadUpToStopsOneBytePastTheLimit) {
    // 200000 bytes need several 65536-byte reads when there is no limit.
    const std::string big(200000, 'b');  // several reads' worth
    const struct {
        std::string bytes;
        std::optional<std::size_t> limit;
        std::size_t size;
    } cases[] = {
        {"", 4, 0},
        {"four", 4, 4},
        {"five!", 4, 5},
        {big, 4, 5},
        {big, 100000, 100001},
        {big, std::nullopt, big.size()},
        {big, SIZE_MAX, big.size()},  // no overflow at the largest limit
    };
    test_support::TempDir dir;
    for (const auto& c : cases) {
        test_support::write_bytes(dir.path() / "f", c.bytes);
        // A regular file needs no O_NONBLOCK; reads on it never wait.
        const Descriptor file(::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC));
        const auto bytes = read_up_to(file.fd(), c.limit);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), c.size) << c.bytes.size();
        // Whatever is returned is always the first bytes of the file.
        EXPECT_EQ(*bytes, c.bytes.substr(0, c.size));
    }
    // The EBADF from the failed read comes back as the error.
    EXPECT_EQ(read_up_to(-1, 4).error(), EBADF);
}

TEST(SmallFile, RefusesWhatIsNotASmallRegularFile) {
    test_support::TempDir dir;
    test_support::write_bytes(dir.path() / "small", "12345");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::optional<std::size_t> limit;
        std::optional<SmallFileProblem> problem;
    } cases[] = {
        {"small", 5, std::nullopt},
        {"small", std::nullopt, std::nullopt},
        {"small", 4, SmallFileProblem::TooLarge},
        {"fifo", 5, SmallFileProblem::NotRegular},  // refused at once, not waited on
        {".", 5, SmallFileProblem::NotRegular},
        {"absent", 5, SmallFileProblem::Unreadable},
    };
    for (const auto& c : cases) {
        const auto bytes = read_small_file(dir.path() / c.name, c.limit);
        EXPECT_EQ(bytes ? std::nullopt : std::optional(bytes.error().problem), c.problem) << c.name;
        if (bytes) {
            EXPECT_EQ(*bytes, "12345");
        }
    }
    // TooLarge carries the size from fstat: 5 bytes against a limit of 4.
    EXPECT_EQ(read_small_file(dir.path() / "small", 4).error().size, 5u);
    // NotRegular carries the mode, so the caller can tell a directory from a FIFO.
    EXPECT_TRUE(S_ISDIR(read_small_file(dir.path(), 5).error().mode));
    // Unreadable carries the errno from the failed open.
    EXPECT_EQ(read_small_file(dir.path() / "absent", 5).error().error, ENOENT);
}

}  // namespace
}  // namespace wendlow::files
