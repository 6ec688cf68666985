// Runs the built executable and checks what a user sees: output, stream and exit status.
#include <gtest/gtest.h>

#include "support/child_process.h"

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

}  // namespace
}  // namespace wendlow
