/*
 * Checks that PrivateDirectory's names, permissions and removal behave as its header says, and
 * that a failed create reports the system's error text.
 */
#include "backend/ssh/private_directory.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace wendlow::backend::ssh {
namespace {

namespace fs = std::filesystem;

TEST(PrivateDirectory, IsPrivateWhateverTheUmaskAndGoesWithItsContents) {
    test_support::TempDir parent;
    const std::string prefix = parent.file("wl-ssh-fennet-");
    // With umask 0777, mkdtemp's own mode would be 0, so the 0700 checked below can only come from
    // chmod; the umask is restored straight after.
    const mode_t previous = ::umask(0777);
    auto first = PrivateDirectory::create(prefix);
    ::umask(previous);
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = PrivateDirectory::create(prefix);
    ASSERT_TRUE(second.has_value()) << second.error();

    EXPECT_NE(first->path(), second->path());
    for (const auto* directory : {&*first, &*second}) {
        const std::string name = fs::path(directory->path()).filename().string();
        // The name is as long as the prefix plus six characters, and those last six must be
        // letters or digits.
        ASSERT_EQ(name.size(), std::string("wl-ssh-fennet-XXXXXX").size());
        EXPECT_TRUE(std::all_of(name.end() - 6, name.end(), [](char c) { return std::isalnum(c) != 0; }))
            << name;
        struct stat info {};
        ASSERT_EQ(::stat(directory->path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }

    const std::string path = first->path();
    std::ofstream(first->file("fennet.sock")) << "x";
    fs::create_directories(path + "/nested/deeper");
    {
        // The directory outlives the move and is removed when moved leaves this scope.
        PrivateDirectory moved = std::move(*first);
        first = std::unexpected("dropped");  // the moved-from value owns nothing
        EXPECT_TRUE(fs::exists(path + "/fennet.sock"));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(PrivateDirectory, ReportsWhyItCouldNotBeMade) {
    const auto made = PrivateDirectory::create("/nonexistent-wendlow-dir/wl-ssh-fennet-");
    ASSERT_FALSE(made.has_value());
    // strerror's text for ENOENT, since the parent directory does not exist.
    EXPECT_EQ(made.error(), "No such file or directory");
}

}  // namespace
}  // namespace wendlow::backend::ssh
