/*
 * Tests path parsing and expansion. Expansion runs against a temporary directory holding a file
 * and a symlink to it, with the home directory supplied through withHome. Base failures and the
 * set of keys that expand are checked through Config, and WorkingDirectory's own home expansion is
 * checked together with its log warning. envGetOwned is checked on a small entry list, and
 * lexicalJoin is compared against Python's os.path.normpath on random paths.
 */
#include "config/path_value.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "config/command_spec.h"
#include "config/config.h"
#include "config/config_test_support.h"
#include "os/log_capture.h"
#include "os/temp_dir.h"
#include "support/child_process.h"

namespace vessa {
namespace {

GlobalState withHome(std::string home) {
    // The entry without "=" checks that expansion tolerates malformed environment entries.
    return GlobalState{{"HOME=" + home, "NOEQUALS", "USER=x"}, std::nullopt};
}

TEST(PathValue, TextForms) {
    struct Case {
        std::string_view text;
        std::optional<PathValue> expected;
    };
    // The cases pin the order of the two strips: "?" comes off first, then a pair of quotes; a
    // lone quote is itself a path.
    const Case cases[] = {
        {"a/b", PathValue{"a/b", true}},
        {"?a/b", PathValue{"a/b", false}},
        {"?\"a b\"", PathValue{"a b", false}},
        {"\"?a\"", PathValue{"?a", true}},
        {"?", std::nullopt},
        {"\"\"", std::nullopt},
        {"?\"\"", std::nullopt},
        {"\"", PathValue{"\"", true}},
    };
    for (const Case& c : cases) EXPECT_EQ(PathValue::parse(c.text), c.expected) << c.text;

    RepeatablePath list;
    // "?" and a pair of empty quotes name no path: they succeed but add nothing.
    for (std::string_view text : {"a", "?", "\"\"", "?b"}) EXPECT_EQ(list.parse(text), Error::None);
    EXPECT_EQ(list.paths, (std::vector<PathValue>{{"a", true}, {"b", false}}));
    EXPECT_EQ(list.parse(std::nullopt), Error::ValueRequired);
    // Unlike those, an empty value clears the list.
    EXPECT_EQ(list.parse(""), Error::None);
    EXPECT_TRUE(list.paths.empty());
}

class PathExpansion : public ConfigTempDirTest {
  protected:
    void SetUp() override {
        ConfigTempDirTest::SetUp();
        ASSERT_EQ(::mkdir((root_ + "/base").c_str(), 0700), 0);
        // real.conf is a regular file, so a path through it gives NotDir; link.conf links to it by
        // absolute path.
        std::ofstream(root_ + "/base/real.conf") << "x";
        ASSERT_EQ(::symlink((root_ + "/base/real.conf").c_str(), (root_ + "/base/link.conf").c_str()), 0);
    }
};

TEST_F(PathExpansion, ExpandsEachFormOfPath) {
    const std::string base = root_ + "/base";
    // 1,020 bytes: "~/abc" then fills exactly 1,024, and "~/abcd" overflows.
    const std::string longHome = "/" + std::string(1019, 'h');
    struct Case {
        std::string path;
        std::string home;
        std::string expected;
        std::string diagnostic;  // empty: none
    };
    // The cases cover each branch. Absolute paths stay untouched, "~/" expands from home, and "~"
    // and "~user" are joined like names. Links are resolved, missing files are joined lexically,
    // and each failure empties the path.
    const Case cases[] = {
        {"/abs/x", "/home/u", "/abs/x", ""},
        {"~/x/y", "/home/u", "/home/u/x/y", ""},
        {"~", "/home/u", base + "/~", ""},
        {"~user/x", "/home/u", base + "/~user/x", ""},
        {"link.conf", "/home/u", base + "/real.conf", ""},
        {"./sub/../real.conf", "/home/u", base + "/real.conf", ""},
        {"missing/../gone.conf", "/home/u", base + "/gone.conf", ""},
        {"../other/./f", "/home/u", root_ + "/other/f", ""},
        // 1,020 + 6 - 1 bytes is one too many.
        {"~/abcd", longHome, "",
         "error expanding home directory for path ~/abcd: error.BufferTooSmall"},
        {"~/abc", longHome, longHome + "/abc", ""},
        {"~/x", "", "", "error expanding home directory for path ~/x: error.HomeDetectionFailed"},
        {"real.conf/x", "/home/u", "", "error resolving file path real.conf/x: error.NotDir"},
    };
    for (const Case& c : cases) {
        DiagnosticList diagnostics;
        // Starting optional lets each failure case show that expand makes the path required.
        PathValue value{c.path, false};
        // None is expected even when a diagnostic is recorded; failure shows only in the
        // diagnostics and the emptied path.
        EXPECT_EQ(value.expand(base, diagnostics, withHome(c.home)), Error::None) << c.path;
        EXPECT_EQ(value.path, c.expected) << c.path;
        if (c.diagnostic.empty()) {
            EXPECT_TRUE(diagnostics.empty()) << c.path;
            EXPECT_FALSE(value.required) << c.path;
        } else {
            ASSERT_EQ(diagnostics.size(), 1u) << c.path;
            EXPECT_EQ(diagnostics.records()[0], (ConfigDiagnostic{{}, {}, c.diagnostic}));
            EXPECT_TRUE(value.required) << c.path;
        }
    }
}

TEST_F(PathExpansion, LexicalJoinOverLongNameCountsAsTooLong) {
    DiagnosticList diagnostics;
    // Five 200-byte components and four slashes make 1,004 bytes. None exist, so the lexical join
    // is taken, and with the base in front it exceeds 1,024.
    PathValue value{std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c') + "/" +
                        std::string(200, 'd') + "/" + std::string(200, 'e'),
                    true};
    // Kept because a failed expansion clears the path.
    const std::string written = value.path;
    EXPECT_EQ(value.expand(root_ + "/base", diagnostics, withHome("/h")), Error::None);
    EXPECT_EQ(value.path, "");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics.texts()[0], "error resolving file path " + written + ": error.NameTooLong");
}

TEST_F(PathExpansion, BaseThatCannotBeOpenedStopsTheExpansion) {
    struct Case {
        std::string base;
        Error error;
    };
    // The NUL case builds the string with an explicit length of 6 so the NUL stays in it; the last
    // base is 1,024 bytes.
    const Case cases[] = {
        {"", Error::FileNotFound},
        {root_ + "/nowhere", Error::FileNotFound},
        {root_ + "/base/real.conf", Error::NotDir},
        {std::string("/tmp\0x", 6), Error::BadPathName},
        {"/" + std::string(1023, 'x'), Error::NameTooLong},
    };
    for (const Case& c : cases) {
        Config config = std::move(*Config::initDefault());
        // Two relative values, so the test can see that neither is touched once the base fails.
        ASSERT_EQ(config.setField("config-file", "rel-one"), Error::None);
        ASSERT_EQ(config.setField("config-file", "rel-two"), Error::None);
        // expandPaths returns the error from opening the base.
        EXPECT_EQ(config.expandPaths(c.base, withHome("/h")), c.error);
        EXPECT_EQ(config.config_file.paths[0].path, "rel-one");
        EXPECT_EQ(config.config_file.paths[1].path, "rel-two");
        // Even a failed expansion is expected to leave an Expand step with its base at the end of
        // the replay steps.
        ASSERT_FALSE(config._replay_steps.empty());
        EXPECT_EQ(config._replay_steps.back(), (ReplayStep{ReplayStep::Kind::Expand, c.base}));
    }
}

// Expected results: relative paths join the base and the "?" marker survives. "~/" expands from
// home, an absolute path stays, and working-directory is left as written for its own expansion.
TEST_F(PathExpansion, ExpandsEveryPathKeyAndOnlyThem) {
    Config config = std::move(*Config::initDefault());
    for (auto [key, value] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"background-image", "bg.png"},
             {"config-file", "?a.conf"},
             {"custom-shader", "s.glsl"},
             {"bell-audio-path", "~/bell.wav"},
             {"gtk-custom-css", "/abs.css"},
             {"working-directory", "~/work"}}) {
        ASSERT_EQ(config.setField(key, value), Error::None) << key;
    }
    const std::string base = root_ + "/base";
    ASSERT_EQ(config.expandPaths(base, withHome("/home/u")), Error::None);
    EXPECT_EQ(config.background_image->path, base + "/bg.png");
    EXPECT_EQ(config.config_file.paths[0], (PathValue{base + "/a.conf", false}));
    EXPECT_EQ(config.custom_shader.paths[0].path, base + "/s.glsl");
    EXPECT_EQ(config.bell_audio_path->path, "/home/u/bell.wav");
    EXPECT_EQ(config.gtk_custom_css.paths[0].path, "/abs.css");
    EXPECT_EQ(config.working_directory->path, "~/work");
}

// Only "~/" is expanded. "home" and "inherit" become their kinds with no path, and an over-long
// home logs one warning and keeps the text.
TEST(WorkingDirectoryExpand, ExpandsOnlyAHomePath) {
    const std::string longHome = "/" + std::string(1019, 'h');
    struct Case {
        std::string text;
        std::string home;
        WorkingDirectory expected;
        bool warned;
    };
    const Case cases[] = {
        {"~/src", "/home/u", {WorkingDirectory::Kind::Path, "/home/u/src"}, false},
        {"~", "/home/u", {WorkingDirectory::Kind::Path, "~"}, false},
        {"/abs", "/home/u", {WorkingDirectory::Kind::Path, "/abs"}, false},
        {"home", "/home/u", {WorkingDirectory::Kind::Home, ""}, false},
        {"inherit", "/home/u", {WorkingDirectory::Kind::Inherit, ""}, false},
        {"~/abcd", longHome, {WorkingDirectory::Kind::Path, "~/abcd"}, true},
    };
    for (const Case& c : cases) {
        // Captures log entries made during this case, so the warning, or its absence, can be
        // checked.
        LogCapture log;
        auto value = WorkingDirectory::parse(c.text);
        ASSERT_TRUE(value) << c.text;
        // expand reports None even when it could not expand and only warned.
        EXPECT_EQ(value->expand(withHome(c.home)), Error::None);
        EXPECT_EQ(*value, c.expected) << c.text;
        if (c.warned) {
            EXPECT_EQ(log.entries(), (std::vector<LogEntry>{
                                         {LogLevel::Warning, "config",
                                          "failed to expand home directory in path \"~/abcd\": "
                                          "error.BufferTooSmall"}}));
        } else {
            EXPECT_TRUE(log.entries().empty()) << c.text;
        }
    }
}

TEST(EnvGetOwned, FindsTheFirstEntryOfAName) {
    // Includes a repeated name, an empty value, an entry without "=" and a value holding "=".
    const std::vector<std::string> entries{"A=1", "B=", "NOEQUALS", "A=2", "C=x=y"};
    EXPECT_EQ(envGetOwned(entries, "A"), "1");
    EXPECT_EQ(envGetOwned(entries, "B"), "");
    EXPECT_EQ(envGetOwned(entries, "C"), "x=y");
    EXPECT_EQ(envGetOwned(entries, "NOEQUALS"), std::unexpected(Error::EnvironmentVariableMissing));
    EXPECT_EQ(envGetOwned(entries, "D"), std::unexpected(Error::EnvironmentVariableMissing));
}

// python3's os.path.normpath(os.path.join(base, path)) is the reference for the lexical join.
std::vector<std::string> pythonNormalized(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // One tab-separated pair per line; the script splits argv[1] on newlines and drops the empty
    // piece after the last one.
    std::string input;
    for (const auto& [base, path] : pairs) input += base + "\t" + path + "\n";
    const auto result = wendlow::test_support::run_child(
        {"/usr/bin/python3", "-c",
         "import os.path, sys\n"
         "for line in sys.argv[1].split('\\n')[:-1]:\n"
         "    base, path = line.split('\\t')\n"
         "    print(os.path.normpath(os.path.join(base, path)))\n",
         input});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

TEST(LexicalJoin, AgreesWithPythonNormpath) {
    // A fixed seed keeps the 400 pairs the same on every run.
    std::mt19937 random(7);
    // "..." is an ordinary name, not a parent step.
    const char* components[] = {".", "..", "a", "bb", "c.d", "..."};
    auto randomPath = [&](bool absolute) {
        std::string path = absolute ? "/" : "";
        const int count = static_cast<int>(random() % 6);
        for (int i = 0; i < count; ++i) {
            if (i > 0) path += '/';
            path += components[random() % std::size(components)];
        }
        // One path in five gets a trailing slash, which both sides must ignore.
        if (count > 0 && random() % 5 == 0) path += '/';
        return path.empty() ? std::string(".") : path;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    // The base is absolute three times in four; the path is always relative.
    for (int i = 0; i < 400; ++i) pairs.emplace_back(randomPath(random() % 4 != 0), randomPath(false));
    const std::vector<std::string> expected = pythonNormalized(pairs);
    // A line-count mismatch would misalign every comparison below.
    ASSERT_EQ(expected.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(lexicalJoin(pairs[i].first, pairs[i].second), expected[i])
            << pairs[i].first << " + " << pairs[i].second;
    }
}

}  // namespace
}  // namespace vessa
