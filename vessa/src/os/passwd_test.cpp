/*
 * Checks passwdLookup against getpwuid for the current user with no log output, and that an unused
 * uid gives an empty entry and one warning.
 */
#include "os/passwd.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "os/log_capture.h"

namespace vessa {
namespace {

TEST(Passwd, FindsThisUser) {
    const passwd* expected = ::getpwuid(::getuid());
    ASSERT_NE(expected, nullptr);
    LogCapture capture;
    const auto entry = passwdLookup();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, std::string(expected->pw_name));
    EXPECT_EQ(entry->home, std::string(expected->pw_dir));
    EXPECT_EQ(entry->shell, std::string(expected->pw_shell));
    // An existing user's lookup logs nothing.
    EXPECT_TRUE(capture.entries().empty());
}

TEST(Passwd, MissingUserGivesAnEmptyEntryAndAWarning) {
    LogCapture capture;
    // A uid taken to be unused on the test machine, so the lookup finds no entry rather than
    // failing.
    const auto entry = passwdLookup(static_cast<uid_t>(0x7ffffff3));
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->name || entry->home || entry->shell);
    const std::vector<LogEntry> expected = {
        {LogLevel::Warning, "passwd", "no pw entry to detect default shell, will default to 'sh'"}};
    EXPECT_EQ(capture.entries(), expected);
}

}  // namespace
}  // namespace vessa
