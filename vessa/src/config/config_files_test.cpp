/*
 * Tests the file-loading code in a temporary directory: refusing anything that is not a non-empty
 * file, byte order mark handling, directory parts, include walks with cycles, missing and special
 * files, keeping "-e" words last, the four default files with template creation, and the
 * template's content. The ConfigFiles fixture gives each test a fresh default Config and a helper
 * to write files. Table-driven tests loop over cases, and "$" in the expected texts is replaced by
 * the directory before comparing.
 */
#include "config/config_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/config_line_iterator.h"
#include "config/config_load.h"
#include "config/config_test_support.h"
#include "os/log_capture.h"
#include "os/temp_dir.h"

namespace vessa {
namespace {

// Reads a whole file as text; a path that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConfigFiles : public ConfigTempDirTest {
  protected:
    void SetUp() override {
        ConfigTempDirTest::SetUp();
        config_ = std::move(*Config::initDefault());
    }

    // Makes no directories, so a name with a slash needs its directory created first.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = root_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::vector<std::string> diagnostics() const { return config_._diagnostics.texts(); }

    Config config_;
    // The environment holds only a HOME pointing at a directory that does not exist.
    GlobalState state_{{"HOME=/nonexistent-home"}, std::nullopt};
};

TEST_F(ConfigFiles, OpenConfigFileRefusesWhatIsNotANonEmptyFile) {
    write("empty", "");
    write("full", "font-size = 9\n");
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((root_ + "/dir").c_str(), 0700), 0);
    struct Case {
        std::string path;
        Error error;  // None: opened
    };
    // The NUL path gets BadPathName from openReadOnly, which openConfigFile logs and turns into
    // FileOpenFailed. /dev/null is a character device, hence NotAFile.
    const Case cases[] = {
        {root_ + "/full", Error::None},      {root_ + "/missing", Error::FileNotFound},
        {root_ + "/empty", Error::FileIsEmpty}, {root_ + "/fifo", Error::NotAFile},
        {root_ + "/dir", Error::NotAFile},    {"/dev/null", Error::NotAFile},
        {std::string("a\0b", 3), Error::FileOpenFailed},
    };
    for (const Case& c : cases) {
        auto opened = openConfigFile(c.path);
        if (c.error == Error::None) {
            ASSERT_TRUE(opened) << c.path;
            // A returned descriptor must have O_NONBLOCK cleared again.
            EXPECT_EQ(::fcntl(*opened, F_GETFL) & O_NONBLOCK, 0);
            ::close(*opened);
        } else {
            EXPECT_EQ(opened, std::unexpected(c.error)) << c.path;
        }
    }
}

TEST_F(ConfigFiles, LoadFileReadsSkipsAByteOrderMarkAndExpandsAgainstItsDirectory) {
    ASSERT_EQ(::mkdir((root_ + "/d").c_str(), 0700), 0);
    // The file starts with the three byte order mark bytes. "?inc.conf" is expected to become an
    // optional entry resolved against d.
    const std::string path = write("d/main.conf", "\xEF\xBB\xBF" "font-size = 13\nconfig-file = ?inc.conf\n");
    LogCapture log;
    ASSERT_EQ(config_.loadFile(path, state_), Error::None);
    EXPECT_EQ(config_.font_size, 13.0f);
    // No diagnostic means the mark did not reach the parser as part of the first key.
    EXPECT_TRUE(config_._diagnostics.empty());
    EXPECT_EQ(config_.config_file.paths[0], (PathValue{root_ + "/d/inc.conf", false}));
    // Path expansion records an Expand step naming the file's directory.
    EXPECT_EQ(config_._replay_steps.back(), (ReplayStep{ReplayStep::Kind::Expand, root_ + "/d"}));
    const auto entries = log.entries();
    ASSERT_GE(entries.size(), 2u);
    // The reading line comes from the scope-less log and the mark line from the "config" scope.
    EXPECT_EQ(entries[0], (LogEntry{LogLevel::Info, "", "reading configuration file path=" + path}));
    EXPECT_EQ(entries[1], (LogEntry{LogLevel::Info, "config", "skipping UTF-8 byte order mark"}));

    // Shorter than a byte order mark: read as it is.
    Config small = std::move(*Config::initDefault());
    ASSERT_EQ(small.loadFile(write("x", "x\n"), state_), Error::None);
    EXPECT_EQ(small._diagnostics.texts(), (std::vector<std::string>{root_ + "/x:1:x: unknown field"}));
}

TEST_F(ConfigFiles, DirectoryParts) {
    // Trailing slashes are ignored, repeated slashes fold, a path with no slash gives "" and a
    // root path gives "/".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/a/b/c", "/a/b"}, {"/a/b/", "/a"}, {"/a", "/"}, {"a", ""}, {"a/b", "a"}, {"a//b", "a"}, {"/", "/"},
    };
    for (auto [path, directory] : cases) EXPECT_EQ(configDirectoryOf(path), directory) << path;
}

// The include graphs: each case writes its files, loads the first, then follows the includes.
TEST_F(ConfigFiles, RecursiveIncludes) {
    ASSERT_EQ(::mkdir((root_ + "/dir").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
    const std::string socketPath = root_ + "/sock";
    // Binding creates the socket file that the "special" case includes.
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;  // first one is loaded
        std::vector<std::string> diagnostics;                    // "$" stands for the directory
        float fontSize;
    };
    // "self": loadFile reads self.conf, the walk reads it again on its first visit, and only the
    // entry appended then is a cycle. "diamond": l adds bottom, r adds bottom and sets 8, bottom
    // sets 20, and the second bottom is caught, so 20 stays. "missing": the optional entry is
    // silent, req.conf is reported, and font-size keeps its default 13. "special": the directory,
    // FIFO and device are refused by type, the socket fails at open, and link.conf reaches
    // target.conf's 17.
    const Case cases[] = {
        {"self", {{"self.conf", "font-size = 11\nconfig-file = self.conf\n"}},
         {"config-file $/self.conf: cycle detected"}, 11},
        {"diamond",
         {{"top.conf", "config-file = l.conf\nconfig-file = r.conf\n"},
          {"l.conf", "config-file = bottom.conf\n"},
          {"r.conf", "config-file = bottom.conf\nfont-size = 8\n"},
          {"bottom.conf", "font-size = 20\n"}},
         {"config-file $/bottom.conf: cycle detected"}, 20},
        {"missing", {{"m.conf", "config-file = ?opt.conf\nconfig-file = req.conf\n"}},
         {"error opening config-file $/req.conf: error.FileNotFound"}, 13},
        {"special",
         {{"s.conf", "config-file = dir\nconfig-file = fifo\nconfig-file = /dev/null\nconfig-file = sock\n"
                     "config-file = link.conf\n"},
          {"target.conf", "font-size = 17\n"}},
         {"config-file $/dir: not reading because file type is directory",
          "config-file $/fifo: not reading because file type is named_pipe",
          "config-file /dev/null: not reading because file type is character_device",
          "error opening config-file $/sock: error.NoDevice"},
         17},
        {"empty include", {{"e.conf", "config-file = empty.conf\nfont-size = 9\n"}, {"empty.conf", ""}}, {}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = std::move(*Config::initDefault());
        for (const auto& [name, text] : c.files) write(name, text);
        ::unlink((root_ + "/link.conf").c_str());
        // Recreated for every case; the relative target resolves inside the root, where "special"
        // writes target.conf.
        ASSERT_EQ(::symlink("target.conf", (root_ + "/link.conf").c_str()), 0);
        ASSERT_EQ(config.loadFile(root_ + "/" + c.files[0].first, state_), Error::None);
        // The first file is loaded alone, and then the walk follows its config-file entries.
        ASSERT_EQ(config.loadRecursiveFiles(state_), Error::None);
        std::vector<std::string> expected;
        std::vector<ReplayStep> expectedSteps;
        for (std::string text : c.diagnostics) {
            // Only the first "$" is replaced; each expected text holds at most one.
            if (auto at = text.find('$'); at != std::string::npos) text.replace(at, 1, root_);
            expected.push_back(text);
            // Each diagnostic must also appear as a Diagnostic replay step carrying the same text.
            expectedSteps.push_back({ReplayStep::Kind::Diagnostic, {}, {}, {{}, {}, text}});
        }
        EXPECT_EQ(config._diagnostics.texts(), expected);
        std::vector<ReplayStep> diagnosticSteps;
        for (const ReplayStep& step : config._replay_steps)
            if (step.kind == ReplayStep::Kind::Diagnostic) diagnosticSteps.push_back(step);
        EXPECT_EQ(diagnosticSteps, expectedSteps);
        EXPECT_EQ(config.font_size, c.fontSize);
    }
    ::close(socketFd);
}

TEST_F(ConfigFiles, CommandWordsStayLastAfterIncludes) {
    write("inc.conf", "font-size = 15\n");
    // A directory whose name is too long to open as a base: a file in it that names a relative
    // path ends the walk with an error.
    std::string deep = root_;
    for (int i = 0; i < 5; ++i) {
        // Builds five nested directories, each named with 240 characters.
        deep += "/" + std::string(240, 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    }
    std::ofstream(deep + "/x.conf") << "config-file = rel.conf\n";
    struct Case {
        std::vector<std::string> includes;
        Error result;
    };
    // In the second case the walk reads inc.conf and then stops with NameTooLong at the deep file.
    // Even so, the checks below still expect the command steps last and font-size 15.
    const Case cases[] = {
        {{root_ + "/inc.conf"}, Error::None},
        {{root_ + "/inc.conf", deep + "/x.conf"}, Error::NameTooLong},
    };
    for (const Case& c : cases) {
        Config config = std::move(*Config::initDefault());
        // Each config-file setting appends one entry to the list the walk follows.
        for (const std::string& include : c.includes) ASSERT_EQ(config.setField("config-file", include), Error::None);
        std::vector<std::string> inputs{"--font-size=9", "-e", "vim", "file"};
        // Gives loadIter a minimal word source: next() hands out the words until they run out, and
        // location() names no file.
        struct Inputs {
            std::vector<std::string>& words;
            std::size_t index = 0;
            std::optional<std::string_view> next() {
                if (index == words.size()) return std::nullopt;
                return words[index++];
            }
            DiagnosticLocation location() const { return std::monostate{}; }
        } iterator{inputs};
        ASSERT_EQ(config.loadIter(iterator), Error::None);
        EXPECT_EQ(config.loadRecursiveFiles(state_), c.result);
        const auto& steps = config._replay_steps;
        ASSERT_GE(steps.size(), 4u);
        // Steps recorded from the includes must sit before these four, with an Expand step
        // directly ahead of the DashE.
        EXPECT_EQ(steps[steps.size() - 4].kind, ReplayStep::Kind::Expand);
        EXPECT_EQ(steps[steps.size() - 3], (ReplayStep{ReplayStep::Kind::DashE, ""}));
        EXPECT_EQ(steps[steps.size() - 2], (ReplayStep{ReplayStep::Kind::Arg, "vim"}));
        EXPECT_EQ(steps[steps.size() - 1], (ReplayStep{ReplayStep::Kind::Arg, "file"}));
        EXPECT_EQ(config.font_size, 15.0f);
        EXPECT_EQ(config.initial_command->arguments, (std::vector<std::string>{"vim", "file"}));
    }
}

// Four default files: XDG config and config.vessa, then the data directory's config and
// config.vessa. Each case makes some of them, loads, and checks what was read and logged.
TEST_F(ConfigFiles, DefaultFiles) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;  // relative to the root; "" makes a directory
        float fontSize;
        std::vector<std::string> warnings;  // "$" stands for the root
        bool templateWritten;
    };
    // "data config only": that file is both the third and the fourth path, so it loads once and no
    // warning is given. "empty xdg file": FileIsEmpty is logged in the default scope and still
    // counts as present. "xdg directory": loadFile logs NotAFile in the config scope and returns
    // None, so it counts as present too. In both of these last cases no template is written.
    const Case cases[] = {
        {"none", {}, 13, {}, true},
        {"data config only", {{"data/com.wendlow.vessa/config", "font-size = 5\n"}}, 5, {}, false},
        {"both data files",
         {{"data/com.wendlow.vessa/config", "font-size = 5\n"}, {"data/com.wendlow.vessa/config.vessa", "font-size = 6\n"}},
         6,
         {"config: both config files `$/data/com.wendlow.vessa/config` and `$/data/com.wendlow.vessa/config.vessa` exist.",
          "config: loading them both in that order"},
         false},
        {"both xdg files",
         {{"xdg/vessa/config", "font-size = 7\n"}, {"xdg/vessa/config.vessa", "font-size = 8\n"}},
         8,
         {"config: both config files `$/xdg/vessa/config` and `$/xdg/vessa/config.vessa` exist.",
          "config: loading them both in that order"},
         false},
        {"empty xdg file",
         {{"xdg/vessa/config.vessa", ""}},
         13,
         {": error reading optional config file, not loading err=error.FileIsEmpty path=$/xdg/vessa/config.vessa"},
         false},
        {"xdg directory",
         {{"xdg/vessa/config", "/"}},
         13,
         {"config: config-file $/xdg/vessa/config: not reading because it is not a file"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own subdirectory, so a case never sees the files of an earlier one.
        auto dir = TempDir::init(root_);
        ASSERT_TRUE(dir);
        const std::string base = root_ + "/" + dir->name();
        for (const auto& [name, text] : c.files) {
            const std::string path = base + "/" + name;
            // Parent directories come from the shell's mkdir -p; a text of "/" then makes the
            // entry itself a directory.
            ASSERT_EQ(::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str()), 0);
            if (text == "/") {
                ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
            } else {
                std::ofstream(path) << text;
            }
        }
        // HOME, XDG_CONFIG_HOME and XDG_DATA_HOME all point inside the case directory.
        const GlobalState state{{"HOME=" + base + "/home", "XDG_CONFIG_HOME=" + base + "/xdg",
                                 "XDG_DATA_HOME=" + base + "/data"},
                                std::nullopt};
        LogCapture log;
        Config config = std::move(*Config::initDefault());
        ASSERT_EQ(config.loadDefaultFiles(state), Error::None);
        EXPECT_EQ(config.font_size, c.fontSize);
        std::vector<std::string> warnings;
        for (const LogEntry& entry : log.entries())
            if (entry.level == LogLevel::Warning) warnings.push_back(entry.scope + ": " + entry.message);
        std::vector<std::string> expected;
        for (std::string text : c.warnings) {
            for (auto at = text.find('$'); at != std::string::npos; at = text.find('$')) text.replace(at, 1, base);
            expected.push_back(text);
        }
        EXPECT_EQ(warnings, expected);
        // With no default file present, the template lands at config.vessa in the data directory.
        const std::string templatePath = base + "/data/com.wendlow.vessa/config.vessa";
        struct stat status {};
        const bool exists = ::stat(templatePath.c_str(), &status) == 0;
        if (c.templateWritten) {
            ASSERT_TRUE(exists);
            const std::string text = readAll(templatePath);
            EXPECT_TRUE(text.starts_with("# This is the configuration file for Vessa.\n"));
            // The path must stand on its own line after the head's "#   " indent.
            EXPECT_NE(text.find("\n#   " + templatePath + "\n"), std::string::npos);
            EXPECT_NE(text.find("Super+Shift+comma"), std::string::npos);
            EXPECT_TRUE(text.ends_with("\n# resize-overlay-duration = 4s 200ms\n"));
            // The next run reads the template, which sets nothing, and writes nothing.
            Config again = std::move(*Config::initDefault());
            LogCapture second;
            ASSERT_EQ(again.loadDefaultFiles(state), Error::None);
            // The template loads without any diagnostic.
            EXPECT_TRUE(again._diagnostics.empty()) << again._diagnostics.texts()[0];
            for (const LogEntry& entry : second.entries())
                EXPECT_EQ(entry.message.find("creating template"), std::string::npos);
            // The file is unchanged, so the second run did not write it again.
            EXPECT_EQ(readAll(templatePath), text);
        } else if (c.name != "both data files") {
            EXPECT_FALSE(exists);
        }
    }
}

TEST(ConfigTemplate, SetsNothingAndEveryLineIsAComment) {
    const std::string text = configTemplate("/p/config.vessa");
    std::istringstream lines(text);
    std::string line;
    int blank = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            ++blank;
            continue;
        }
        EXPECT_TRUE(line.starts_with("#")) << line;
    }
    // The single blank line separates the introduction from the syntax section.
    EXPECT_EQ(blank, 1);
    Config config = std::move(*Config::initDefault());
    std::istringstream stream(text);
    ConfigLineIterator iterator(stream, "t");
    ASSERT_EQ(config.loadIter(iterator), Error::None);
    // No replay step means the template sets no option.
    EXPECT_TRUE(config._replay_steps.empty());
}

TEST(FileKindNames, NameEveryKind) {
    const std::pair<unsigned, std::string_view> cases[] = {
        {S_IFBLK, "block_device"}, {S_IFCHR, "character_device"}, {S_IFDIR, "directory"},
        {S_IFIFO, "named_pipe"},   {S_IFLNK, "sym_link"},         {S_IFSOCK, "unix_domain_socket"},
        {0, "unknown"},
    };
    // A mode of 0 has no type bits and falls through to "unknown".
    for (auto [mode, name] : cases) EXPECT_EQ(fileKindName(mode), name);
}

}  // namespace
}  // namespace vessa
