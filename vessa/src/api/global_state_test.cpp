/*
 * Tests start-up of the embedding API's global state. It covers a table for detectCliAction, the
 * resources-directory search over a temporary tree, the open-file-limit raise against fake
 * getrlimit/setrlimit hooks, and GlobalState::init with chosen arguments, environment and injected
 * dependencies. TreeFixture owns a per-process directory tree, removed both when it is built and
 * when it is destroyed. InitFixture owns the GlobalState, keeps the storage that init receives
 * alive, and after each test puts back the process's log destinations. Tests that init the same
 * state more than once call deinit in between.
 */
#include "api/global_state.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "os/global_state.h"
#include "os/log.h"

namespace vessa::api {
namespace {

namespace fs = std::filesystem;

// Each row gives the arguments and the expected action, no action, or error. A lone '+', an
// unknown name or a bare prefix of a name is InvalidAction, and two '+' actions give
// MultipleActions. --help and --version map to help and version. --version wins over an earlier
// +help and a later unknown '+' name, and a '+' name after a leading -e is not an action.
TEST(DetectCliAction, Table) {
    struct Case {
        std::vector<const char*> arguments;
        std::expected<std::optional<CliAction>, Error> result;
    };
    const std::vector<Case> cases{
        {{}, std::optional<CliAction>{}},
        {{"wendlow", ""}, std::optional<CliAction>{}},
        {{"+list-fonts"}, CliAction::list_fonts},
        {{"+toggle-quick-terminal"}, CliAction::toggle_quick_terminal},
        {{"+list"}, std::unexpected(Error::InvalidAction)},
        {{"+list-fontsx"}, std::unexpected(Error::InvalidAction)},
        {{"+"}, std::unexpected(Error::InvalidAction)},
        {{"+version", "+help"}, std::unexpected(Error::MultipleActions)},
        {{"+help", "--version"}, CliAction::version},
        {{"+help", "-e", "+boo"}, std::unexpected(Error::MultipleActions)},
        {{"+ssh", "-e", "ls"}, CliAction::ssh},
        {{"-e", "+list-fonts"}, std::optional<CliAction>{}},
        {{"-h", "-e", "ls"}, std::optional<CliAction>{}},
        {{"--help", "x"}, CliAction::help},
        {{"-h", "+boo"}, CliAction::boo},
        {{"--version", "+nonsense"}, CliAction::version},
    };
    for (const Case& c : cases) {
        // The first argument labels a failing row; an empty row is labelled '(none)' because there
        // is no element to index.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
        EXPECT_EQ(detectCliAction(c.arguments), c.result);
    }
}

// A directory tree under the test's temporary directory, removed afterwards.
struct TreeFixture : ::testing::Test {
    // The pid in the name keeps concurrent test processes apart; removing the tree first clears
    // one left behind by an earlier process with the same pid.
    TreeFixture() : root(fs::temp_directory_path() / fs::path("vessa-resources-" + std::to_string(::getpid()))) {
        fs::remove_all(root);
        fs::create_directories(root);
        // canonical resolves symlinks in the temporary path, so the paths the tests build from
        // root contain no symlinked components.
        root = fs::canonical(root);
    }
    ~TreeFixture() override { fs::remove_all(root); }

    // In these tests a directory becomes a resources candidate once it holds
    // terminfo/78/xterm-vessa; the file gets one byte.
    void terminfoBelow(const fs::path& candidate) {
        fs::create_directories(candidate / "terminfo/78");
        std::ofstream(candidate / "terminfo/78/xterm-vessa") << "x";
    }

    fs::path root;
};

TEST_F(TreeFixture, ResourcesAreFoundThroughTheBundleOrAShareDirectory) {
    const fs::path bundle = root / "Wendlow.app";
    fs::create_directories(bundle / "Contents/MacOS");
    terminfoBelow(bundle / "Contents/Resources");
    // value_or turns an error into 'not found', so an error fails the comparison too. The expected
    // result is the candidate directory plus 'vessa', not the terminfo directory.
    EXPECT_EQ(findResourcesDir((bundle / "Contents/MacOS/wendlow").string()).value_or(std::nullopt),
              std::optional<std::string>((bundle / "Contents/Resources/vessa").string()));

    const fs::path prefix = root / "usr";
    fs::create_directories(prefix / "bin");
    terminfoBelow(prefix / "share");
    // Outside a bundle the executable's bin directory leads to the sibling share directory:
    // <prefix>/bin/wendlow gives <prefix>/share/vessa.
    EXPECT_EQ(findResourcesDir((prefix / "bin/wendlow").string()).value_or(std::nullopt),
              std::optional<std::string>((prefix / "share/vessa").string()));

    fs::create_directories(root / "bare/bin");
    // No marker exists in this tree, so the search must succeed and may return nothing.
    const auto none = findResourcesDir((root / "bare/bin/wendlow").string());
    ASSERT_TRUE(none.has_value());
    // Only this test's tree is controlled; a system-wide share above it would be found legitimately.
    if (*none) EXPECT_FALSE((*none)->starts_with(root.string()));
}

TEST_F(TreeFixture, ACandidatePathThatDoesNotFitFailsWithNoSpaceLeft) {
    // The first candidate, directory + "/Contents/Resources/terminfo/78/xterm-vessa", is 1,024 bytes long.
    const std::string suffix = "/Contents/Resources/terminfo/78/xterm-vessa";
    std::string directory = root.string() + "/";
    // Pads with 'd' so that the directory plus the 43-byte suffix is exactly 1,024 bytes; for
    // example, a 26-byte root-plus-slash gets 955 'd's.
    directory += std::string(1024 - directory.size() - suffix.size(), 'd');
    // The executable's directory is the padded path, so the first candidate built from it is 1,024
    // bytes and the whole search fails with this error.
    EXPECT_EQ(findResourcesDir(directory + "/wendlow"), std::unexpected(Error::NoSpaceLeft));
    directory.pop_back();
    // One byte shorter, the 1,023-byte candidate fits and the search returns normally, which pins
    // the limit between the two lengths.
    const auto fits = findResourcesDir(directory + "/wendlow");
    EXPECT_TRUE(fits.has_value());
}

// Each row gives the limits getrlimit reports, the highest soft value the fake setrlimit accepts,
// and the soft value that must end up set. With a finite hard limit the soft limit rises to that
// limit. With an infinite hard limit it reaches 1,048,575 when allowed, otherwise the largest
// accepted value, down to leaving 256 unchanged.
TEST(RaiseOpenFileLimit, ChoosesTheLimitTheSystemAccepts) {
    struct Case {
        rlimit found;
        rlim_t systemMaximum;  // the largest soft value the fake accepts
        rlim_t raisedTo;
    };
    const std::vector<Case> cases{
        {{256, 4096}, RLIM_INFINITY, 4096},
        {{4096, 4096}, RLIM_INFINITY, 4096},
        {{256, RLIM_INFINITY}, RLIM_INFINITY, 1'048'575},
        {{256, RLIM_INFINITY}, 10'240, 10'240},
        {{256, RLIM_INFINITY}, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raisedTo);
        // soft is the fake's live soft limit: get reports it with the found hard limit, and a
        // successful set updates it, so later gets see the raise.
        rlim_t soft = c.found.rlim_cur;
        ResourceLimits limits;
        limits.get = [&](int, rlimit* limit) {
            *limit = c.found;
            limit->rlim_cur = soft;
            return 0;
        };
        limits.set = [&](int, const rlimit* limit) {
            // Like a failing setrlimit, refuses any soft value above the fake system maximum or
            // the found hard limit.
            if (limit->rlim_cur > c.systemMaximum || limit->rlim_cur > c.found.rlim_max) return -1;
            soft = limit->rlim_cur;
            return 0;
        };
        const auto saved = raiseOpenFileLimit(limits);
        ASSERT_TRUE(saved.has_value());
        // The returned limits are the ones found before the raise, so their soft value is the
        // original one.
        EXPECT_EQ(saved->rlim_cur, c.found.rlim_cur);
        EXPECT_EQ(soft, c.raisedTo);
    }
}

// Start-up with a chosen environment and arguments; the process's log destinations are put back after.
struct InitFixture : ::testing::Test {
    // Runs after every test, also after an ASSERT failure: the state is deinitialised and the log
    // backend gets back the destinations saved when the fixture was built.
    ~InitFixture() override {
        state.deinit();
        processLogBackend().setDestinations(savedDestinations);
    }

    // Moves the arguments and environment into members so the pointers handed to init stay valid
    // until the next call; the environment becomes a null-terminated char* array like envp.
    // getrlimit is faked to fail and no executable path is found, so these inits raise no limit
    // and search no resources, yet the tests expect them to succeed.
    std::expected<void, Error> init(std::vector<const char*> arguments, std::vector<std::string> environment) {
        arguments_ = std::move(arguments);
        environment_ = std::move(environment);
        pointers_.clear();
        for (std::string& entry : environment_) pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
        InitDependencies dependencies;
        dependencies.limits.get = [](int, rlimit*) { return -1; };
        dependencies.executablePath = [] { return std::optional<std::string>{}; };
        return state.init(arguments_, pointers_.data(), dependencies);
    }

    GlobalState state;
    // Read when the fixture is built, before any init changes the backend.
    std::uint8_t savedDestinations = processLogBackend().destinations();
    std::vector<const char*> arguments_;
    std::vector<std::string> environment_;
    std::vector<char*> pointers_;
};

TEST_F(InitFixture, LogDestinationsFromVessaLogAndTheAction) {
    struct Case {
        std::vector<const char*> arguments;
        std::optional<std::string> vessaLog;
        std::uint8_t destinations;
    };
    // With VESSA_LOG unset only the system log is used. Items are comma-separated and trimmed of
    // spaces and tabs. stderr adds standard error, no-macos drops the system log, false clears
    // both and T turns both on. An unknown item makes the whole value fall back to the default,
    // and the +list-fonts action leaves these results unchanged.
    const std::vector<Case> cases{
        {{}, std::nullopt, kLogToSystemLog},
        {{}, "stderr", kLogToSystemLog | kLogToStandardError},
        {{}, "no-macos,stderr", kLogToStandardError},
        {{}, " no-macos ,\tstderr ", kLogToStandardError},
        {{}, "false", 0},
        {{}, "T", kLogToSystemLog | kLogToStandardError},
        {{}, "stderr,unknown", kLogToSystemLog},
        {{"+list-fonts"}, std::nullopt, kLogToSystemLog},
        {{"+list-fonts"}, "stderr", kLogToSystemLog | kLogToStandardError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vessaLog.value_or("(unset)"));
        std::vector<std::string> environment{"HOME=/nowhere"};
        if (c.vessaLog) environment.push_back("VESSA_LOG=" + *c.vessaLog);
        ASSERT_TRUE(init(c.arguments, environment).has_value());
        EXPECT_EQ(state.logDestinations, c.destinations);
        EXPECT_EQ(processLogBackend().destinations(), c.destinations);
        // Deinit before the next row so the same state object can be initialised again.
        state.deinit();
    }
}

TEST_F(InitFixture, ResourcesDirFromTheEnvironmentUnlessEmpty) {
    // A non-empty VESSA_RESOURCES_DIR is taken verbatim.
    ASSERT_TRUE(init({}, {"VESSA_RESOURCES_DIR=/opt/vessa-resources"}).has_value());
    EXPECT_EQ(state.resourcesDir, std::optional<std::string>("/opt/vessa-resources"));
    state.deinit();
    // An empty value runs the executable search, which here finds no executable.
    ASSERT_TRUE(init({}, {"VESSA_RESOURCES_DIR="}).has_value());
    EXPECT_EQ(state.resourcesDir, std::nullopt);
}

// Surfaces read the process's record: start-up hands it the temporary directory and the limits it found
// before raising the open-file limit, which children get back.
TEST_F(InitFixture, TheProcessRecordGetsTheTemporaryDirectoryAndTheLimitsFoundAtStart) {
    // Built by hand instead of through init() because this test needs working limit hooks;
    // arguments_ stays empty.
    environment_ = {"TMPDIR=/var/wendlow-tmp/", "TMP=/ignored"};
    for (std::string& entry : environment_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    rlim_t openFiles = 256;
    InitDependencies dependencies;
    dependencies.limits.get = [&](int resource, rlimit* limit) {
        *limit = resource == RLIMIT_STACK ? rlimit{8 << 20, RLIM_INFINITY} : rlimit{openFiles, 4096};
        return 0;
    };
    dependencies.limits.set = [&](int, const rlimit* limit) {
        openFiles = limit->rlim_cur;
        return 0;
    };
    dependencies.executablePath = [] { return std::optional<std::string>{}; };
    ASSERT_TRUE(state.init(arguments_, pointers_.data(), dependencies).has_value());
    const ::vessa::GlobalState& record = ::vessa::processGlobalState();
    // The soft open-file limit is raised to the 4,096 hard limit, while the record keeps the 256
    // found at start. TMPDIR loses its trailing slash and wins over TMP.
    EXPECT_EQ(openFiles, 4096u);
    EXPECT_EQ(record.tmp_dir, "/var/wendlow-tmp");
    ASSERT_TRUE(record.initial_open_files.has_value());
    EXPECT_EQ(record.initial_open_files->rlim_cur, 256u);
    ASSERT_TRUE(record.initial_stack.has_value());
    EXPECT_EQ(record.initial_stack->rlim_cur, rlim_t{8 << 20});
}

TEST_F(InitFixture, AFailedStartUpRestoresTheSignalActions) {
    struct sigaction before {};
    ::sigaction(SIGIO, nullptr, &before);
    // A failed start-up must leave the SIGIO handler as it found it and the state not marked
    // initialised.
    EXPECT_EQ(init({"+nonsense"}, {}), std::unexpected(Error::InvalidAction));
    struct sigaction after {};
    ::sigaction(SIGIO, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_FALSE(state.initialized);
}

TEST_F(InitFixture, AfterStartUpAWriteToAClosedPipeFailsWithEpipe) {
    // Runs in a child so the SIGPIPE disposition init leaves does not reach the test process, and
    // so a kill by SIGPIPE shows up as a signal exit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &fallback, nullptr);
        // Exit codes: 2 if init fails, 3 if no pipe, 1 if the write did not fail with EPIPE. _exit
        // skips the atexit handlers and stdio flushing inherited from the parent.
        if (!init({}, {}).has_value()) ::_exit(2);
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(3);
        ::close(fds[0]);
        const bool epipe = ::write(fds[1], "x", 1) == -1 && errno == EPIPE;
        ::_exit(epipe ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A death by signal, such as SIGPIPE at the write, fails here and reports the signal number.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vessa::api
