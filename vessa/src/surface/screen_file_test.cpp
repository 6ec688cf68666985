/*
 * Tests writeScreenFile and openUrl on a threadless surface with a recording host. The fixture
 * points TMPDIR at a private temporary directory and fills a 20-column, 3-row terminal with five
 * lines, so three rows are on screen and two are scrollback. The tests check the clipboard writes,
 * the names, modes and contents of the files, and which directories a write left behind. The open
 * tests replace the opener with a shell script that logs its arguments, poll that log, and then
 * check that every opener that was started has been reaped.
 */
#include "surface/screen_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "os/temp_dir.h"
#include "os/user_dirs.h"
#include "surface/surface_test_support.h"

namespace vessa {
namespace {

// Reads a whole file into a string. A missing file gives an empty string.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The screen-file directories in the temporary directory now: 22-character names.
std::set<std::string> screenFileDirectories() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmpDir())) {
        const std::string name = entry.path().filename();
        if (name.size() == 22 && entry.is_directory()) names.insert(name);
    }
    return names;
}

// Removes the file's parent, the random directory, with everything in it, so each case starts
// clean.
void removeScreenFileDirectory(const std::string& filePath) {
    const std::filesystem::path directory = std::filesystem::path(filePath).parent_path();
    std::filesystem::remove_all(directory);
}

// Screen files go under a private TMPDIR for each test: the shared temporary directory gains
// directories of other programs' at any time, which the checks of what a write left behind would see.
struct ScreenFileFixture : ::testing::Test {
    // Members are built before this body runs, so the surface and the private directory exist
    // before TMPDIR is changed. "five" has no line ending, so the cursor stays on the last of the
    // three visible rows.
    ScreenFileFixture() : f({}, 20, 3) {
        // The old TMPDIR is saved so the destructor can restore it, or unset it if there was none.
        if (const char* value = std::getenv("TMPDIR")) savedTmpdir = value;
        if (privateTmp) ::setenv("TMPDIR", privateTmp->path().c_str(), 1);
        test_support::feedTerminal(*f.surface.terminal, "one\r\ntwo\r\nthree\r\nfour\r\nfive");
    }
    ~ScreenFileFixture() override {
        if (savedTmpdir) {
            ::setenv("TMPDIR", savedTmpdir->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    // Without a private directory the checks would run against the shared one, so the test stops
    // here.
    void SetUp() override { ASSERT_TRUE(privateTmp.has_value()); }
    // Expects exactly one clipboard write: plain text on the standard clipboard with no
    // confirmation. It returns the written path, or an empty string if there was no write.
    std::string copiedPath() {
        EXPECT_EQ(f.host.writes.size(), 1u);
        if (f.host.writes.empty()) return {};
        EXPECT_EQ(f.host.writes[0].mime, "text/plain");
        EXPECT_EQ(f.host.writes[0].location, VESSA_CLIPBOARD_STANDARD);
        EXPECT_FALSE(f.host.writes[0].confirm);
        return f.host.writes[0].text;
    }
    std::expected<TempDir, Error> privateTmp = TempDir::init();
    std::optional<std::string> savedTmpdir;
    test_support::ThreadlessSurface f;
};

TEST_F(ScreenFileFixture, CopyPutsTheAbsolutePathOfAPrivateFileOnTheClipboard) {
    struct Case {
        ScreenFileContent content;
        ScreenFileFormat format;
        std::string name;
        std::string text;  // held by the file
    };
    // With five lines on three rows, the screen range covers all five lines, while history holds
    // only "one" and "two". The VT and HTML cases check for a substring because their output
    // contains formatting around the text.
    const Case cases[] = {
        {ScreenFileContent::screen, ScreenFileFormat::plain, "screen.txt", "one\ntwo\nthree\nfour\nfive"},
        {ScreenFileContent::history, ScreenFileFormat::plain, "history.txt", "one\ntwo"},
        {ScreenFileContent::screen, ScreenFileFormat::vt, "screen.txt", "three"},
        {ScreenFileContent::history, ScreenFileFormat::html, "history.html", "two"},
    };
    for (const Case& c : cases) {
        // Writes from the previous case are cleared so copiedPath sees only this one.
        f.host.writes.clear();
        ASSERT_TRUE(f.surface.writeScreenFile(c.content, ScreenFileAction::copy, c.format).has_value());
        const std::string path = copiedPath();
        const std::filesystem::path file(path);
        EXPECT_TRUE(file.is_absolute()) << path;
        EXPECT_EQ(file.filename(), c.name);
        const std::string directory = file.parent_path().filename();
        EXPECT_EQ(directory.size(), 22u);
        // The directory name may use only the URL-safe base64 alphabet.
        EXPECT_EQ(directory.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        struct stat info {};
        ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
        // Masking with 07777 keeps only the permission bits, which must be owner-only: 0700 for
        // the directory and 0600 for the file.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_THAT(fileText(path), ::testing::HasSubstr(c.text)) << c.name;
        removeScreenFileDirectory(path);
    }
}

TEST_F(ScreenFileFixture, NothingToWriteLeavesNothingBehind) {
    struct Case {
        const char* name;
        ScreenFileContent content;
        std::string setup;  // fed to the terminal first
    };
    // The cases run in order on the same surface, so the second one switches to the alternate
    // screen after the first has run.
    const Case cases[] = {
        {"no selection", ScreenFileContent::selection, ""},
        {"history on the alternate screen", ScreenFileContent::history, "\x1b[?1049h"},
    };
    for (const Case& c : cases) {
        test_support::feedTerminal(*f.surface.terminal, c.setup);
        // Directories that existed before the call are allowed; any new one means a write that had
        // nothing to write left a directory behind.
        const auto before = screenFileDirectories();
        ASSERT_TRUE(f.surface.writeScreenFile(c.content, ScreenFileAction::copy, ScreenFileFormat::plain).has_value())
            << c.name;
        EXPECT_TRUE(f.host.writes.empty()) << c.name;
        const auto after = screenFileDirectories();
        for (const std::string& name : after) EXPECT_TRUE(before.count(name)) << c.name << ": " << name << " left";
    }
    // A fresh surface with a single line has an active area starting at the first row, so it has
    // no history at all.
    test_support::ThreadlessSurface fresh({}, 20, 3);
    test_support::feedTerminal(*fresh.surface.terminal, "only row");
    ASSERT_TRUE(fresh.surface.writeScreenFile(ScreenFileContent::history, ScreenFileAction::copy,
                                              ScreenFileFormat::plain).has_value());
    EXPECT_TRUE(fresh.host.writes.empty());
}

TEST_F(ScreenFileFixture, SelectionKeepsItsRectangle) {
    PageList& pages = f.surface.terminal->screen().pages();
    // A point is column then row. This selects columns 1 to 2 on active rows 0 to 2 ("three",
    // "four", "five"), which gives "hr", "ou" and "iv".
    const Selection block =
        Selection::untracked(*pages.pin({PointTag::Active, 1, 0}), *pages.pin({PointTag::Active, 2, 2}), true);
    ASSERT_TRUE(f.surface.setSelection(block).has_value());
    ASSERT_TRUE(f.surface.writeScreenFile(ScreenFileContent::selection, ScreenFileAction::copy,
                                          ScreenFileFormat::plain).has_value());
    const std::string path = copiedPath();
    EXPECT_EQ(std::filesystem::path(path).filename(), "selection.txt");
    EXPECT_EQ(fileText(path), "hr\nou\niv");
    removeScreenFileDirectory(path);
}

TEST_F(ScreenFileFixture, PasteWritesThePathAsTypedEvenInBracketedMode) {
    // This turns on bracketed paste; the path must still arrive without escape bytes, because the
    // paste action types it in directly.
    test_support::feedTerminal(*f.surface.terminal, "\x1b[?2004h");
    ASSERT_TRUE(f.surface.writeScreenFile(ScreenFileContent::screen, ScreenFileAction::paste,
                                          ScreenFileFormat::plain).has_value());
    const std::string written = f.takeWrites();
    EXPECT_EQ(std::filesystem::path(written).filename(), "screen.txt");
    EXPECT_EQ(written.find('\x1b'), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(written));
    removeScreenFileDirectory(written);
}

// How long an opener, a shell script started on its own, may take to run and be reaped on a loaded machine.
constexpr auto kOpenerPatience = std::chrono::seconds(20);

// An opener that records its arguments, one line per run.
struct RecordingOpener {
    // The script is named xdg-open and appends all its arguments as one line to the log file in
    // its own temporary directory.
    RecordingOpener() {
        auto dir = TempDir::init();
        EXPECT_TRUE(dir.has_value());
        directory.emplace(std::move(*dir));
        log = directory->path() + "/opened";
        program = directory->path() + "/xdg-open";
        std::ofstream script(program);
        script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log << "'\n";
        script.close();
        ::chmod(program.c_str(), 0700);
    }
    // Waits for the opener's line (the opener runs on its own).
    std::string waitForRuns(std::size_t lines) {
        const auto deadline = std::chrono::steady_clock::now() + kOpenerPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string text = fileText(log);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fileText(log);
    }
    std::optional<TempDir> directory;
    std::string log;
    std::string program;
};

// Children of this process that have exited but were not reaped.
int zombieChildren() {
    int zombies = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        pid_t pid;
        while (children >> pid) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The state field comes two characters after the last ')', since the command name in
            // parentheses may itself contain ')'. 'Z' marks an exited child that has not been
            // reaped.
            const auto close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') ++zombies;
        }
    }
    return zombies;
}

TEST(SurfaceOpenUrl, HostFirstThenTheOpener) {
    RecordingOpener opener;
    struct Case {
        const char* name;
        bool hostOpens;
        OpenUrlKind kind;
        std::string url;
        OpenUrlOutcome outcome;
        std::string opened;  // the opener's arguments, empty when it must not run
    };
    const std::string path = opener.program;  // an existing absolute path
    // When the host accepts, the outcome is host and no opener runs. When the host refuses, links
    // and files go to the opener, but an OSC 8 target is reported as unsafe and not opened.
    const Case cases[] = {
        {"host opens", true, OpenUrlKind::osc8, "https://example.com/", OpenUrlOutcome::host, ""},
        {"link", false, OpenUrlKind::link, "https://example.com/a", OpenUrlOutcome::opener, "https://example.com/a"},
        {"text file", false, OpenUrlKind::text, path, OpenUrlOutcome::opener, path},
        {"html file", false, OpenUrlKind::html, path, OpenUrlOutcome::opener, path},
        {"hyperlink target", false, OpenUrlKind::osc8, "https://example.com/", OpenUrlOutcome::unsafe_osc8_link, ""},
    };
    for (const Case& c : cases) {
        test_support::ThreadlessSurface f;
        f.surface.openerProgram = opener.program;
        // The host's answer to open_url decides whether the surface falls back to the opener.
        f.host.answer = c.hostOpens;
        // The log is removed first, so its absence later shows that the opener did not run for
        // this case.
        std::filesystem::remove(opener.log);
        auto outcome = f.surface.openUrl(c.url, c.kind);
        ASSERT_TRUE(outcome.has_value()) << c.name;
        EXPECT_EQ(*outcome, c.outcome) << c.name;
        ASSERT_EQ(f.host.sent.size(), 1u) << c.name;
        EXPECT_EQ(f.host.sent[0].action.tag, RuntimeActionTag::open_url);
        const auto request = f.host.sent[0].action.as<action::OpenUrl>();
        EXPECT_EQ(std::string_view(request.url.ptr, request.url.len), c.url);
        EXPECT_EQ(request.kind, static_cast<std::uint32_t>(c.kind));
        if (c.opened.empty()) {
            // The opener runs on its own, so the test waits a short time before checking that it
            // left no log.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(std::filesystem::exists(opener.log)) << c.name;
        } else {
            EXPECT_EQ(opener.waitForRuns(1), c.opened + "\n") << c.name;
        }
    }
    // Every opener run was waited for.
    const auto deadline = std::chrono::steady_clock::now() + kOpenerPatience;
    int zombies = zombieChildren();
    while (zombies != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        zombies = zombieChildren();
    }
    EXPECT_EQ(zombies, 0);
}

TEST(SurfaceOpenUrl, OpenActionOpensTheScreenFile) {
    RecordingOpener opener;
    test_support::ThreadlessSurface f;
    f.surface.openerProgram = opener.program;
    // The host refuses, so the file's path reaches the recording opener.
    f.host.answer = false;
    test_support::feedTerminal(*f.surface.terminal, "text");
    ASSERT_TRUE(f.surface.writeScreenFile(ScreenFileContent::screen, ScreenFileAction::open,
                                          ScreenFileFormat::html).has_value());
    const auto request = f.host.sent.at(0).action.as<action::OpenUrl>();
    EXPECT_EQ(request.kind, static_cast<std::uint32_t>(OpenUrlKind::html));
    const std::string opened = opener.waitForRuns(1);
    // The log line ends in a newline, which is dropped to get the opened path.
    EXPECT_EQ(std::filesystem::path(opened.substr(0, opened.size() - 1)).filename(), "screen.html");
    removeScreenFileDirectory(opened.substr(0, opened.size() - 1));
}

}  // namespace
}  // namespace vessa
