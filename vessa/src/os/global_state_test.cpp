#include "os/global_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessa {
namespace {

// The record keeps the environment as given and takes its temporary directory from it, wherever in
// the list the variable stands.
TEST(GlobalState, CaptureKeepsTheEnvironmentAndItsTemporaryDirectory) {
    struct Case {
        std::vector<std::string> entries;
        std::string tmpDir;
    };
    const Case cases[] = {
        {{"TMPDIR=/var/scratch", "HOME=/home/u", "LANG=C"}, "/var/scratch"},
        {{"HOME=/home/u", "TMPDIR=/var/scratch/"}, "/var/scratch"},
        {{"TMP=/scratch", "PATH=/bin"}, "/scratch"},
        {{"HOME=/home/u"}, "/tmp"},
        {{}, "/tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries.empty() ? "(empty)" : c.entries[0]);
        std::vector<std::string> storage = c.entries;
        std::vector<char*> entries;
        for (std::string& entry : storage) entries.push_back(entry.data());
        entries.push_back(nullptr);
        const GlobalState state = GlobalState::capture(entries.data(), "/res");
        EXPECT_EQ(state.tmp_dir, c.tmpDir);
        EXPECT_EQ(state.environment, c.entries);
        EXPECT_EQ(state.resources_dir, std::optional<std::string>("/res"));
    }
}

}  // namespace
}  // namespace vessa
