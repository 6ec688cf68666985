/*
 * Exercises loading, saving and keeping aside of the state files against real temporary
 * directories. Each test writes files with the support helpers, calls load_model, save_state or
 * keep_ignored_layout, then reads bytes, modes and directory entries back. The format test
 * compares the saved bytes with what Python's json module writes for the same document, so it
 * needs python3 at a fixed path. The damaged-layout tests rely on load_model recording the
 * identity of the file it ignored, which a later save or keep_ignored_layout compares with the
 * entry then at the name.
 */
#include "app/state_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "model/workspace_json.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/file_bytes.h"

namespace wendlow::app {
namespace {

using wendlow::test_support::read_bytes;
using wendlow::test_support::write_bytes;



// Two workspaces, the second split at the smallest ratio, with a renamed tab and a non-ASCII directory.
model::WorkspaceGroup two_workspaces() {
    model::WorkspaceGroup group;
    group.new_workspace("/home/a");
    group.new_workspace("/home/a/caf\u00e9 \"quoted\"");
    model::Tab& tab = group.workspaces[1].tabs[0];
    tab.tree.split(6, 7, 8, model::Axis::Vertical);
    tab.tree.set_ratio(8, 0.12f);
    tab.name = "logs";
    group.panes.push_back({7, "/tmp"});
    group.next_id = 9;
    group.font_size = 17;
    group.sidebar = model::SidebarMode::Narrow;
    return group;
}

// What Python's json module writes for the same document: the layout pretty, the preferences compact.
std::string python_dumps(const std::filesystem::path& file, bool pretty) {
    // Each program loads the saved file and dumps it again; ensure_ascii=False keeps the non-ASCII
    // directory as UTF-8 text, so byte equality also checks how the writer escapes strings and
    // quotes.
    const std::string program = pretty ? "import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), "
                                         "indent=2, ensure_ascii=False))"
                                       : "import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), "
                                         "separators=(',', ':'), ensure_ascii=False))";
    const auto result = test_support::run_child({"/usr/bin/python3", "-c", program, file.string()});
    // A non-fatal check, because fatal gtest assertions can only be used in functions returning
    // void.
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

TEST(StateFiles, BothFilesAreWhatPythonWritesAndSavingAgainChangesNoByte) {
    // The test fails rather than skips when python3 is absent, since the comparison below cannot
    // run without it.
    ASSERT_EQ(::access("/usr/bin/python3", X_OK), 0);
    test_support::TempDir dir;
    // Neither directory exists yet, so the first save must create both.
    const auto config = dir.path() / "config" / "wendlow";  // created with its parents
    const auto group = two_workspaces();
    // True writes shell-workspaces.json and false writes preferences.json, both in the same
    // directory.
    for (const bool persist : {true, false}) {
        SCOPED_TRACE(persist);
        ASSERT_TRUE(save_state(group, persist, config));
        const auto file = state_file(config, persist);
        const std::string first = read_bytes(file);
        EXPECT_EQ(first, python_dumps(file, persist));
        // A second save of the same model goes through the temporary file again; identical bytes
        // show the output depends only on the model.
        ASSERT_TRUE(save_state(group, persist, config));
        EXPECT_EQ(read_bytes(file), first);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The saved file is readable and writable by its owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // After a successful save nothing is left at the temporary name.
        EXPECT_FALSE(std::filesystem::exists(temporary_file(file, ::getpid())));
    }
    // The ratio set as 0.12f in two_workspaces is written as 0.12, without the extra digits a
    // float can print with.
    EXPECT_NE(read_bytes(config / "shell-workspaces.json").find("\"ratio\": 0.12,"), std::string::npos);
    // Preferences carry only the font size and sidebar mode; the group's workspaces are not
    // written.
    EXPECT_EQ(read_bytes(config / "preferences.json"), R"({"font_size":17,"sidebar":"narrow"})");
}

// Under the mask 002 of a private-group system the default mode would let the group write the directory
// that holds the user's trusted configuration.
TEST(StateFiles, TheConfigurationDirectoryIsMadePrivateWhateverTheMask) {
    for (const bool persist : {true, false}) {
        test_support::TempDir dir;
        const auto config = dir.path() / "config" / "wendlow";
        // The mask is process-wide, so it is restored right after the save and before any
        // assertion can end the test early.
        const mode_t old_mask = ::umask(002);
        const auto saved = save_state(two_workspaces(), persist, config);
        ::umask(old_mask);
        ASSERT_TRUE(saved) << saved.error();
        // Both directories were created by this save; the 07777 mask also checks that no setuid,
        // setgid or sticky bit is set.
        for (const auto& made : {config, config.parent_path()}) {
            struct stat info {};
            ASSERT_EQ(::stat(made.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u) << made << (persist ? " layout" : " preferences");
        }
    }
}

TEST(StateFiles, TemporaryNameCarriesTheProcessId) {
    // The stem drops ".json", and the temporary file stays in the target's directory, beside the
    // file it replaces.
    EXPECT_EQ(temporary_file("/c/wendlow/preferences.json", 4242), "/c/wendlow/preferences.4242.tmp");
    EXPECT_EQ(temporary_file("/c/wendlow/shell-workspaces.json", 7), "/c/wendlow/shell-workspaces.7.tmp");
}

TEST(StateFiles, FailuresGiveTheStatusTextAndLeaveTheTargetAlone) {
    test_support::TempDir dir;
    const auto group = two_workspaces();

    // The configuration directory is a regular file.
    write_bytes(dir.path() / "file", "x");
    // A regular file where the directory should be makes the save fail; only the prefix and a
    // non-empty cause are checked, because the cause is the system's text.
    const auto blocked = save_state(group, false, dir.path() / "file");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind("Could not save workspace: ", 0), 0u);
    EXPECT_GT(blocked.error().size(), std::string("Could not save workspace: ").size());

    // A symbolic link planted at the temporary name is refused, and its target is not written.
    const auto config = dir.path() / "wendlow";
    std::filesystem::create_directories(config);
    write_bytes(config / "preferences.json", "old");
    write_bytes(dir.path() / "victim", "victim");
    std::filesystem::create_symlink(dir.path() / "victim",
                                    temporary_file(config / "preferences.json", ::getpid()));
    const auto refused = save_state(group, false, config);
    ASSERT_FALSE(refused);
    // The cause is exactly the system's text for ELOOP, and neither the link's target nor the old
    // preferences file is touched.
    EXPECT_EQ(refused.error(), std::string("Could not save workspace: ") + std::strerror(ELOOP));
    EXPECT_EQ(read_bytes(dir.path() / "victim"), "victim");
    EXPECT_EQ(read_bytes(config / "preferences.json"), "old");

    // A layout window without a workspace writes nothing and reports nothing.
    EXPECT_TRUE(save_state(model::WorkspaceGroup{}, true, config));
    EXPECT_FALSE(std::filesystem::exists(config / "shell-workspaces.json"));
}

TEST(StateFiles, ADamagedFileWarnsOnceAndKeepsItsBytes) {
    test_support::TempDir dir;
    std::vector<std::string> warnings;
    // The warning callback collects lines so each case can check that exactly one was given.
    const StateFiles files{dir.path(), [&](const std::string& line) { warnings.push_back(line); }};
    const struct {
        bool restoring;
        std::string file;
        std::string bytes;
        std::string error;
    } cases[] = {
        {false, "preferences.json", R"({"font_size":14})", "missing field `sidebar`"},
        {false, "preferences.json", R"({"font_size":70000,"sidebar":"on"})", "expected u16"},
        {true, "shell-workspaces.json", "{\"workspaces\": []", "line 1"},
    };
    // Each case starts with neither file present, so only the file just written can cause a
    // warning.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        warnings.clear();
        std::filesystem::remove_all(dir.path() / "preferences.json");
        std::filesystem::remove_all(dir.path() / "shell-workspaces.json");
        write_bytes(dir.path() / c.file, c.bytes);
        const LoadedModel loaded = load_model(c.restoring, files);
        // A damaged file leaves the default model, not a partial one.
        EXPECT_EQ(loaded.model, model::WorkspaceGroup{});
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find((dir.path() / c.file).string()), std::string::npos) << warnings[0];
        // Only a fragment of the reader's message is checked.
        EXPECT_NE(warnings[0].find(c.error), std::string::npos) << warnings[0];
        // Loading neither rewrites nor removes the damaged file.
        EXPECT_EQ(read_bytes(dir.path() / c.file), c.bytes);
    }
    // A missing file is the first run: no warning.
    warnings.clear();
    std::filesystem::remove_all(dir.path() / "preferences.json");
    std::filesystem::remove_all(dir.path() / "shell-workspaces.json");
    // A missing file sets the missing flag, which both load paths pass over without warning.
    load_model(true, files);
    load_model(false, files);
    EXPECT_TRUE(warnings.empty());
}

// Two instances started on one damaged layout, each saving: the first keeps the damaged file aside and
// writes a good one; the second finds at the name a file it never read and must not push the damaged one
// out of ".bad" with it.
TEST(StateFiles, TwoInstancesOnOneDamagedLayoutKeepTheDamagedOriginal) {
    test_support::TempDir dir;
    const auto layout = dir.path() / "shell-workspaces.json";
    const auto kept = dir.path() / "shell-workspaces.json.bad";
    const std::string damaged = "{\"workspaces\": [";
    write_bytes(layout, damaged);
    const StateFiles files{dir.path(), {}};
    // Both loads read the same damaged file before either saves, as two instances starting
    // together would, so both record the same identity.
    LoadedModel first = load_model(true, files);
    LoadedModel second = load_model(true, files);
    ASSERT_TRUE(first.ignored_layout.has_value());
    ASSERT_TRUE(second.ignored_layout.has_value());
    first.model.new_workspace("/first");
    second.model.new_workspace("/second");

    const auto saved_first = save_state(first.model, true, dir.path(), first.ignored_layout);
    ASSERT_TRUE(saved_first) << saved_first.error();
    // The first save moves the damaged file to ".bad", then writes its own layout at the name.
    EXPECT_EQ(read_bytes(kept), damaged);
    // The name now holds the first instance's file, whose identity differs from the one the second
    // recorded, so ".bad" is left alone and only the layout is replaced.
    const auto saved_second = save_state(second.model, true, dir.path(), second.ignored_layout);
    ASSERT_TRUE(saved_second) << saved_second.error();
    EXPECT_EQ(read_bytes(kept), damaged);
    const auto final_layout = model::read_workspace_group_file(layout);
    ASSERT_TRUE(final_layout) << final_layout.error().error;
    // The last save wins at the layout name.
    EXPECT_EQ(*final_layout, second.model);
}

// Only the very file that was read and ignored goes aside: not one that replaced it, was rewritten or
// touched since, nor a link put at its name.
TEST(StateFiles, OnlyTheIgnoredFileItselfIsKeptAside) {
    const std::string damaged = "{\"workspaces\": [";
    struct Case {
        const char* name;
        // Runs after load_model has recorded the identity and before keep_ignored_layout compares
        // it.
        std::function<void(const std::filesystem::path& layout)> change;  // after the read
        bool kept;
    };
    const Case cases[] = {
        {"unchanged", [](const std::filesystem::path&) {}, true},
        {"renamed away and back", [](const std::filesystem::path& layout) {
             std::filesystem::rename(layout, layout.string() + ".moved");
             std::filesystem::rename(layout.string() + ".moved", layout);
         }, true},
        {"replaced by another file with the same bytes", [&](const std::filesystem::path& layout) {
             write_bytes(layout.string() + ".new", damaged);
             std::filesystem::rename(layout.string() + ".new", layout);
         }, false},
        {"rewritten in place", [](const std::filesystem::path& layout) {
             // Appending changes the file after it was read, and the expectation is that it no
             // longer counts as the ignored file.
             std::ofstream(layout, std::ios::app) << "]";
         }, false},
        {"touched", [](const std::filesystem::path& layout) {
             // Only the modification time changes, to 12345 seconds with the access time omitted;
             // that alone stops the file counting as the ignored one.
             const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, layout.c_str(), times, 0), 0);
         }, false},
        {"a link to it at its name", [](const std::filesystem::path& layout) {
             // The name's own entry is now a link, so lstat sees the link rather than the file it
             // points to, and nothing moves.
             std::filesystem::rename(layout, layout.string() + ".target");
             std::filesystem::create_symlink(layout.string() + ".target", layout);
         }, false},
        {"gone", [](const std::filesystem::path& layout) { std::filesystem::remove(layout); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const auto layout = dir.path() / "shell-workspaces.json";
        const auto kept = dir.path() / "shell-workspaces.json.bad";
        write_bytes(layout, damaged);
        const LoadedModel loaded = load_model(true, StateFiles{dir.path(), {}});
        ASSERT_TRUE(loaded.ignored_layout.has_value());
        c.change(layout);
        // symlink_status counts a link at the name as present without following it; the result is
        // taken before the call to compare afterwards.
        const bool there = std::filesystem::exists(std::filesystem::symlink_status(layout));
        const auto result = keep_ignored_layout(dir.path(), *loaded.ignored_layout);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(kept)), c.kept);
        // The name still has an entry exactly when something was there and was not moved aside.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(layout)), there && !c.kept);
        if (c.kept) {
            EXPECT_EQ(read_bytes(kept), damaged);
        }
    }
}

}  // namespace
}  // namespace wendlow::app
