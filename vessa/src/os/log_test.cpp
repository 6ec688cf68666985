/*
 * Tests logging at three levels: the VESSA_LOG parser on fixed and random values, and a LogBackend
 * writing to a pipe and a FakeSystemLog whose output is read back. A child process also runs the
 * probe program under several VESSA_LOG values. The LogCapture tests check that entries from any
 * thread arrive with their scope, and that each capture sees only what is logged while it is
 * alive.
 */
#include "os/log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <barrier>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "support/child_process.h"

namespace vessa {
namespace {

TEST(LogDestinations, FollowVessaLog) {
    constexpr std::uint8_t kNone = 0;
    constexpr std::uint8_t kStderr = kLogToStandardError;
    constexpr std::uint8_t kSyslog = kLogToSystemLog;
    constexpr std::uint8_t kBoth = kLogToStandardError | kLogToSystemLog;
    struct Case {
        std::optional<std::string_view> value;
        std::uint8_t expected;
    };
    // Lists apply in order over the default: "no-macos,stderr" gives 0 then 1, and
    // "stderr,no-stderr" gives 3 then 2. Blanks around items are trimmed, but an empty, unknown or
    // NUL-containing item returns the default.
    const Case cases[] = {
        {std::nullopt, kSyslog},
        {"true", kBoth},
        {"1", kBoth},
        {"t", kBoth},
        {"T", kBoth},
        {"false", kNone},
        {"0", kNone},
        {"f", kNone},
        {"F", kNone},
        {"TRUE", kSyslog},  // not a boolean, and not a list item either
        {"stderr", kBoth},
        {" \tstderr\t ", kBoth},
        {"macos", kSyslog},
        {"no-macos", kNone},
        {"no-macos,stderr", kStderr},
        {"stderr,no-stderr", kSyslog},
        {"no-macos, stderr ,no-stderr,stderr", kStderr},
        {"", kSyslog},
        {"stderr,,macos", kSyslog},
        {"no-macos,stderr,", kSyslog},
        {"no-macos,stdout", kSyslog},
        {"no-", kSyslog},
        {"Stderr", kSyslog},
        {std::string_view("stderr\0x", 8), kSyslog},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseLogDestinations(c.value), c.expected) << (c.value ? *c.value : "<unset>");
    }
}

TEST(LogDestinations, ArbitraryValuesGiveAValidByte) {
    std::mt19937 random(7);
    const std::string alphabet = std::string("stderrmacosno-,\t TF01") + '\0' + "\xff";
    for (int i = 0; i < 5000; ++i) {
        std::string value(random() % 24, '\0');
        for (auto& c : value) c = alphabet[random() % alphabet.size()];
        // Only bits 1 and 2 can ever be set, so any input gives at most 3.
        EXPECT_LE(parseLogDestinations(value), 3) << value;
    }
}

TEST(LogLevels, MapToSyslogPriorities) {
    EXPECT_EQ(systemLogPriority(LogLevel::Error), LOG_CRIT);
    EXPECT_EQ(systemLogPriority(LogLevel::Warning), LOG_ERR);
    EXPECT_EQ(systemLogPriority(LogLevel::Info), LOG_INFO);
}

class FakeSystemLog final : public SystemLog {
  public:
    void open() override {
        std::lock_guard guard(mutex);
        ++opens;
    }
    void write(int priority, const char* text) override {
        std::lock_guard guard(mutex);
        // An entry written before the log is open would be a fault of the back end.
        EXPECT_EQ(opens, 1);
        writes.emplace_back(priority, text);
    }
    // Guards the counters because the concurrency test calls open and write from eight threads at
    // once.
    std::mutex mutex;
    int opens = 0;
    std::vector<std::pair<int, std::string>> writes;
};

// A back end whose standard error is a pipe that the test reads back.
class LogBackendTest : public ::testing::Test {
  protected:
    // Non-blocking, so standardError's read loop ends as soon as the pipe is drained instead of
    // waiting.
    void SetUp() override { ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0); }
    void TearDown() override {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    std::string standardError() {
        std::string text;
        char buffer[4096];
        ssize_t n;
        // read returns -1 with EAGAIN on an empty pipe, which ends the loop.
        while ((n = ::read(pipe_[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    int pipe_[2] = {-1, -1};
    FakeSystemLog systemLog_;
};

// Destinations start at 0, so the entry goes nowhere and the system log is not even opened.
TEST_F(LogBackendTest, WritesNothingUntilDestinationsAreSet) {
    LogBackend backend(systemLog_, pipe_[1]);
    backend.write(LogLevel::Error, "tempdir", "lost");
    EXPECT_EQ(standardError(), "");
    EXPECT_EQ(systemLog_.opens, 0);
    EXPECT_TRUE(systemLog_.writes.empty());
}

TEST_F(LogBackendTest, FormsOfBothDestinations) {
    LogBackend backend(systemLog_, pipe_[1]);
    backend.setDestinations(kLogToStandardError | kLogToSystemLog);
    backend.write(LogLevel::Error, "tempdir", "error deleting temp dir err=error.AccessDenied");
    backend.write(LogLevel::Warning, "", "plain");
    backend.write(LogLevel::Info, "os-open", "open stderr=x");
    // On standard error an entry reads "level(scope): message", and with an empty scope "level:
    // message".
    EXPECT_EQ(standardError(),
              "error(tempdir): error deleting temp dir err=error.AccessDenied\n"
              "warning: plain\n"
              "info(os-open): open stderr=x\n");
    // The system log carries the level only as a priority, with the scope before ": ".
    const std::vector<std::pair<int, std::string>> expected = {
        {LOG_CRIT, "tempdir: error deleting temp dir err=error.AccessDenied"},
        {LOG_ERR, "plain"},
        {LOG_INFO, "os-open: open stderr=x"},
    };
    EXPECT_EQ(systemLog_.writes, expected);
    // Three entries, but the log is opened only once.
    EXPECT_EQ(systemLog_.opens, 1);
}

TEST_F(LogBackendTest, EachDestinationAlone) {
    LogBackend backend(systemLog_, pipe_[1]);
    backend.setDestinations(kLogToStandardError);
    backend.write(LogLevel::Info, "os", "to stderr");
    EXPECT_EQ(standardError(), "info(os): to stderr\n");
    EXPECT_TRUE(systemLog_.writes.empty());

    backend.setDestinations(kLogToSystemLog);
    backend.write(LogLevel::Info, "os", "to syslog");
    // Each read drains the pipe, so the earlier line is not seen again.
    EXPECT_EQ(standardError(), "");
    ASSERT_EQ(systemLog_.writes.size(), 1u);
    EXPECT_EQ(systemLog_.writes[0].second, "os: to syslog");
}

TEST_F(LogBackendTest, ConcurrentFirstEntriesOpenTheSystemLogOnce) {
    LogBackend backend(systemLog_, pipe_[1]);
    backend.setDestinations(kLogToSystemLog | kLogToStandardError);
    constexpr int kThreads = 8;
    // All threads wait here, so their first entries race into call_once together.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            backend.write(LogLevel::Warning, "page_list",
                          fmt::format("first entry of thread {} {}", i, std::string(40, 'x')));
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(systemLog_.opens, 1);
    EXPECT_EQ(systemLog_.writes.size(), static_cast<std::size_t>(kThreads));

    // Lines of different threads never interleave on standard error.
    const std::string text = standardError();
    int lines = 0;
    std::size_t start_of_line = 0;
    // Every line must match one whole entry; a mixed line fails starts_with or ends_with.
    for (std::size_t end; (end = text.find('\n', start_of_line)) != std::string::npos;
         start_of_line = end + 1) {
        const std::string_view line(text.data() + start_of_line, end - start_of_line);
        EXPECT_TRUE(line.starts_with("warning(page_list): first entry of thread ")) << line;
        EXPECT_TRUE(line.ends_with(std::string(40, 'x'))) << line;
        ++lines;
    }
    EXPECT_EQ(lines, kThreads);
}

TEST(LogCapture, RecordsEntriesOfEveryThreadWithScopeAndErrors) {
    static constexpr LogScope kLog{"page_list"};
    LogCapture capture;
    // Error values format as "error.Name", as the expected entry shows.
    kLog.error("failed to grow page err={}", Error::OutOfMemory);
    // join returns before the entries are read, so the other thread's entry is already recorded.
    std::thread([] { LogScope{}.info("from {} thread", "another"); }).join();
    const std::vector<LogEntry> expected = {
        {LogLevel::Error, "page_list", "failed to grow page err=error.OutOfMemory"},
        {LogLevel::Info, "", "from another thread"},
    };
    EXPECT_EQ(capture.entries(), expected);
}

TEST(LogCapture, SeesOnlyEntriesWhileAlive) {
    static constexpr LogScope kLog{"os"};
    // Logged with no capture alive, so no capture records it.
    kLog.warning("before");
    std::vector<LogEntry> seen;
    {
        LogCapture outer;
        {
            LogCapture inner;
            kLog.warning("both");
            EXPECT_EQ(inner.entries().size(), 1u);
        }
        kLog.warning("outer only");
        seen = outer.entries();
    }
    kLog.warning("after");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, "both");
    EXPECT_EQ(seen[1].message, "outer only");
}

// The whole chain in a fresh process: nothing before the global set-up, then VESSA_LOG's choice.
TEST(LogProcess, StandardErrorFollowsVessaLogAfterInitialisation) {
    // "before init" never appears because the destinations are still 0 when it is logged.
    const std::string kBoth =
        "warning(probe): after init value=7 err=error.OutOfMemory\ninfo: default scope\n";
    struct Case {
        std::string vessaLog;  // empty: unset
        std::string expectedStderr;
    };
    // An unset VESSA_LOG and "stderr,," both give the default, which is the system log alone, so
    // standard error stays empty.
    const Case cases[] = {
        {"", ""},         {"true", kBoth},  {"stderr", kBoth}, {"no-macos,stderr", kBoth},
        {"no-macos", ""}, {"stderr,,", ""},
    };
    for (const auto& c : cases) {
        const auto result = wendlow::test_support::run_child({VESSA_LOG_PROBE}, {{"VESSA_LOG", c.vessaLog}});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, c.expectedStderr) << "VESSA_LOG=" << c.vessaLog;
        // Logging never writes to standard output.
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace
}  // namespace vessa
