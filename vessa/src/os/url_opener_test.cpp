/*
 * Tests the opener in three layers: openTarget's accept and refuse rules over a table of targets,
 * openUrl's logging and early returns when a target is refused or the program is missing, and the
 * thread body's relaying of a real child's standard error. The last runs openUrlThreadMain on the
 * test thread with /bin/sh as the child, so its log output and its reaping can be checked without
 * a detached thread.
 */
#include "os/url_opener.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "os/log_capture.h"

namespace vessa {
namespace {

using TargetResult = std::expected<std::string, Error>;

TEST(UrlOpener, OpensOnlyKnownSchemesAndExistingPaths) {
    const std::string cwd = std::filesystem::current_path().string();
    char pattern[] = "/tmp/vessa-open-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    // A file named like an option checks that an existing path passes and comes back absolute.
    std::ofstream(directory + "/-rf") << "x";
    // Relative to the working directory, possibly with ".." parts, which is why this case is
    // compared through canonical paths below.
    const std::string relative = std::filesystem::relative(directory + "/-rf", cwd).string();

    struct Case {
        std::string target;
        OpenKind kind;
        TargetResult expected;
    };
    const TargetResult refused = std::unexpected(Error::UnsupportedUrl);
    const Case cases[] = {
        {"https://example.com/a?b=c", OpenKind::Url, "https://example.com/a?b=c"},
        {"http://example.com", OpenKind::Url, "http://example.com"},
        {"HTTPS://EXAMPLE.COM", OpenKind::Url, "HTTPS://EXAMPLE.COM"},
        {"ftp://host/file", OpenKind::Url, "ftp://host/file"},
        {"mailto:someone@example.com", OpenKind::Url, "mailto:someone@example.com"},
        {"file:///etc/hostname", OpenKind::Url, "file:///etc/hostname"},
        {"javascript:alert(1)", OpenKind::Url, refused},
        {"ssh://host", OpenKind::Url, refused},
        {"data:text/html,x", OpenKind::Url, refused},
        {"--help", OpenKind::Url, refused},
        {"-rf", OpenKind::Url, refused},  // not an existing path here
        {"", OpenKind::Url, refused},
        {std::string("https://a\0b", 11), OpenKind::Url, refused},
        {"/definitely/not/here", OpenKind::Text, refused},
        {directory + "/-rf", OpenKind::Text, directory + "/-rf"},
        {relative, OpenKind::Text, directory + "/" + std::filesystem::path(relative).filename().string()},
        {"https://example.com", OpenKind::Text, refused},  // a text file must be a file
    };
    for (const auto& c : cases) {
        const auto result = openTarget(c.target, c.kind);
        // The expected string joins the directory with only the file name, while the result joins
        // the working directory with the relative text, so the two can differ in spelling yet name
        // the same file.
        if (c.expected && c.target == relative) {
            ASSERT_TRUE(result);
            EXPECT_TRUE(result->starts_with('/'));
            EXPECT_EQ(std::filesystem::canonical(*result), std::filesystem::canonical(*c.expected));
            continue;
        }
        EXPECT_EQ(result, c.expected) << c.target;
    }
    std::filesystem::remove_all(directory);
}

TEST(UrlOpener, RefusalIsLoggedAndStartsNothing) {
    LogCapture capture;
    const auto result = openUrl("javascript:alert(1)", OpenKind::Url, "/bin/false");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::UnsupportedUrl);
    const std::vector<LogEntry> expected = {
        {LogLevel::Warning, "os-open", "refused to open url scheme=javascript"}};
    EXPECT_EQ(capture.entries(), expected);
    errno = 0;
    // With WNOHANG, -1 and ECHILD mean this process has no child at all, so nothing was started.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(UrlOpener, MissingOpenerProgramIsReported) {
    LogCapture capture;
    // A program name containing '/' is not searched in PATH, so the missing file makes the spawn
    // itself fail.
    const auto result = openUrl("https://example.com", OpenKind::Url, "/nonexistent/opener");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::FileNotFound);
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].message, "error starting opener err=error.FileNotFound");
}

// The thread body, run on the test thread against a child that writes the given standard error.
TEST(UrlOpener, RelaysStandardErrorLinesInPieces) {
    struct Case {
        std::string script;  // shell code writing to standard error
        std::vector<std::string> expected;
    };
    // Prints 600 zeros and a newline, which the body splits into 256, 256 and 88.
    const std::string sixHundred = "printf '%0600d\\n' 0 >&2";
    const Case cases[] = {
        {"true", {}},
        {"echo 'no such handler' >&2", {"no such handler"}},
        {"printf 'one\\ntwo\\n\\nthree' >&2", {"one", "two", "three"}},
        {sixHundred, {std::string(256, '0'), std::string(256, '0'), std::string(88, '0')}},
        {"echo out; exit 3", {}},  // standard output goes nowhere
    };
    for (const auto& c : cases) {
        auto opener = spawnOpener({"/bin/sh", "-c", c.script});
        ASSERT_TRUE(opener);
        const pid_t pid = (*opener)->pid;
        // Created after the spawn so that only the body's messages are captured.
        LogCapture capture;
        openUrlThreadMain(std::move(*opener));
        std::vector<std::string> messages;
        for (const auto& entry : capture.entries()) {
            EXPECT_EQ(entry.scope, "os-open");
            EXPECT_EQ(entry.level, LogLevel::Warning);
            ASSERT_TRUE(entry.message.starts_with("open stderr=")) << entry.message;
            // 12 is the length of "open stderr=".
            messages.push_back(entry.message.substr(12));
        }
        EXPECT_EQ(messages, c.expected) << c.script;
        // Reaped by the body.
        errno = 0;
        // ECHILD for this pid shows the body has already reaped the child.
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

}  // namespace
}  // namespace vessa
