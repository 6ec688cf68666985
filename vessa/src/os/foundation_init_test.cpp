/*
 * Checks that foundation start-up succeeds with VESSA_LOG set, leaves the log backend without
 * destinations, and readies regex search so group 1 of "w(or)ld" starts at 7.
 */
#include "os/foundation_init.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "os/log.h"
#include "os/regex.h"

namespace vessa {
namespace {

TEST(FoundationInit, SetsUpLoggingLocaleAndRegex) {
    ::setenv("VESSA_LOG", "no-macos", 1);
    ASSERT_TRUE(initFoundation());
    ::unsetenv("VESSA_LOG");
    EXPECT_EQ(processLogBackend().destinations(), 0);
    auto regex = Regex::init("w(or)ld");
    ASSERT_TRUE(regex);
    const auto region = regex->search("hello world");
    ASSERT_TRUE(region);
    EXPECT_EQ(region->start(1), 7);
}

}  // namespace
}  // namespace vessa
