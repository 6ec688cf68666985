// Runs the built executable and checks what a user sees: output, stream and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace wendlow {
namespace {

using test_support::run_child;

std::vector<std::string> wendlow(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), WENDLOW_EXECUTABLE);
    return arguments;
}

TEST(CommandLineProgram, HelpPrintsUsageAndSucceeds) {
    const auto result = run_child(wendlow({"--help"}));
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.err.empty());
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 15);
    EXPECT_TRUE(result.out.starts_with("Wendlow \xE2\x80\x94 Fennet terminal workspace\n"));
}

TEST(CommandLineProgram, ErrorsGoToStandardErrorWithTheirStatus) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--bogus"}, 2, "Unknown option: --bogus\n"},
        {{"\xFF\xFE"}, 2, "Unknown option: \xEF\xBF\xBD\xEF\xBF\xBD\n"},
        {{"--terminal-bridge", "/s", "t", "--help"}, 2, "Invalid terminal bridge arguments\n"},
        {{"--headless", "--headless-stop"}, 2, "Specify only one headless mode\n"},
        {{"--headless", "--backend", "shell"},
         1,
         "Wendlow headless: Headless mode requires the local Fennet backend; omit --backend or use --backend "
         "fennet\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const auto result = run_child(wendlow(c.arguments));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(result.out.empty());
    }
}

// Asked for help, scripts/run.sh answers at once with the program's own usage text: with apt-get, cmake and
// the rest of the build replaced by programs that fail and leave a mark, nothing is installed or built. It
// answers exactly where the program would: not in the terminal-bridge form, which goes on to the build.
TEST(CommandLineProgram, TheRunScriptAnswersHelpWithTheProgramsTextWithoutBuilding) {
    test_support::TempDir dir;
    const auto tried = dir.path() / "tried";
    for (const char* tool : {"apt-get", "dpkg-query", "sudo", "cmake", "ninja", "nproc", "c++", "g++"}) {
        const auto stub = dir.path() / tool;
        std::ofstream(stub) << "#!/bin/sh\necho \"$0\" >> '" << tried.string() << "'\nexit 97\n";
        std::filesystem::permissions(stub, std::filesystem::perms(0755));
    }
    const std::map<std::string, std::string> path{{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
    const std::vector<std::vector<std::string>> asks = {
        {"--help"}, {"-h"}, {"--backend", "shell", "--help"}, {"--bogus", "-h"}, {"--ssh-remote", "--help"}};
    for (const auto& arguments : asks) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        auto script = arguments;
        script.insert(script.begin(), {"/bin/bash", RUN_SCRIPT});
        const auto answered = run_child(script, path);
        const auto program = run_child(wendlow(arguments));
        EXPECT_EQ(answered.status, 0) << answered.err;
        EXPECT_EQ(answered.out, program.out);
        EXPECT_EQ(program.status, 0);
        EXPECT_FALSE(std::filesystem::exists(tried)) << test_support::read_bytes(tried);
    }
    const auto bridge = run_child({"/bin/bash", RUN_SCRIPT, "--terminal-bridge", "/s", "t", "--help"}, path);
    EXPECT_NE(bridge.status, 0);
    EXPECT_TRUE(bridge.out.empty()) << bridge.out;
    EXPECT_TRUE(std::filesystem::exists(tried));
}

}  // namespace
}  // namespace wendlow
