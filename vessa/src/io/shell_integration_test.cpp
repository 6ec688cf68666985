/*
 * Tests ShellIntegration::setup, which takes a resources directory, a command, an environment map,
 * an optional forced shell and a home-directory lookup. It edits the environment in place and
 * returns an error, nothing (the shell is left alone), or a possibly rewritten command tagged with
 * the shell it detected. A fixture builds a temporary resources tree holding the bash script and
 * the zsh directory. Table-driven tests then check per-shell rewrites and variables, the bash
 * history file, warnings for missing integration files, and NoSpaceLeft when a path grows too
 * long.
 */
#include "io/shell_integration.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "os/log_capture.h"
#include "support/temp_dir.h"
#include "io/io_test_support.h"

namespace vessa {
namespace {

using test_support::shell;
using test_support::direct;

namespace fs = std::filesystem;

using Variables = std::map<std::string, std::optional<std::string>>;


// Captures the answer by value and returns it on every call, so a test can feed setup a home path
// or a lookup error without reading the real environment.
HomeDirLookup home(std::expected<std::string, Error> answer) {
    return [answer] { return answer; };
}

// A resources directory with the integration files setup opens: the bash script and the zsh directory.
class ShellIntegrationTest : public ::testing::Test {
  protected:
    // Gives each test a fresh tree in which the bash script exists and the zsh directory exists
    // but is empty. fish, elvish and nu need only the shell-integration directory itself, which
    // MissingFilesInjectNothing removes last to make them fail.
    ShellIntegrationTest() {
        fs::create_directories(temp_.path() / "vessa/shell-integration/bash");
        fs::create_directories(temp_.path() / "vessa/shell-integration/zsh");
        std::ofstream(temp_.path() / "vessa/shell-integration/bash/vessa.bash") << "# script\n";
    }

    // The root passed to setup; integrationDir below is what "$R" expands to and what the warnings
    // name.
    std::string resources() const { return (temp_.path() / "vessa").string(); }
    std::string integrationDir() const { return resources() + "/shell-integration"; }

    wendlow::test_support::TempDir temp_;
};

// Each row: the command (and forced shell) with a starting environment; the command that results (nothing:
// not injected) and the variables expected afterwards (nullopt: absent). "$R" stands for the integration
// directory, resolved per test.
TEST_F(ShellIntegrationTest, RewritesOrDeclinesPerShell) {
    // forced bypasses detection by command name. expected nullopt means setup declined. after
    // names only the variables a row checks, and other variables go unchecked.
    struct Case {
        CommandSpec command;
        std::optional<Shell> forced;
        Variables before;
        std::optional<ShellIntegrationResult> expected;
        Variables after;
    };
    // Each injected bash row expects Shell::bash and a rewritten text, e.g. "/bin/bash" becomes
    // "/bin/bash --posix", with --posix placed right after the first word.
    const auto bash = [](std::string text) { return ShellIntegrationResult{shell(std::move(text)), Shell::bash}; };
    // The value ENV must hold for an injected bash, with "$R" resolved per test by resolve below.
    const std::string script = "$R/bash/vessa.bash";
    // In the bash rows, --norc and --noprofile are removed from the command and recorded once each
    // after "1" in VESSA_BASH_INJECT. The last of --rcfile or --init-file wins, and a trailing
    // --rcfile without a value sets nothing. -ic and an existing --posix are declined. nu with
    // --lsp is declined yet still expects XDG_DATA_DIRS to be set. A missing XDG_DATA_DIRS is
    // expected as "$R" followed by ":/usr/local/share:/usr/share".
    const Case cases[] = {
        // zsh: ZDOTDIR points at our directory, the user's is kept aside.
        {shell("/bin/zsh -l"), {}, {}, ShellIntegrationResult{shell("/bin/zsh -l"), Shell::zsh},
         {{"ZDOTDIR", "$R/zsh"}, {"VESSA_ZSH_ZDOTDIR", std::nullopt}}},
        {shell("zsh"), {}, {{"ZDOTDIR", "/home/u/z"}}, ShellIntegrationResult{shell("zsh"), Shell::zsh},
         {{"ZDOTDIR", "$R/zsh"}, {"VESSA_ZSH_ZDOTDIR", "/home/u/z"}}},
        // bash: POSIX mode makes it read ENV, our script; /bin/bash is a bash like any other.
        {shell("/bin/bash"), {}, {}, bash("/bin/bash --posix"),
         {{"ENV", script}, {"VESSA_BASH_INJECT", "1"}, {"VESSA_BASH_RCFILE", std::nullopt}}},
        {shell("/usr/local/bin/bash -l"), {}, {}, bash("/usr/local/bin/bash --posix -l"),
         {{"ENV", script}, {"VESSA_BASH_INJECT", "1"}}},
        {shell("bash --norc --noprofile --rcfile ~/x.rc"), {}, {}, bash("bash --posix"),
         {{"VESSA_BASH_INJECT", "1 --norc --noprofile"}, {"VESSA_BASH_RCFILE", "~/x.rc"}}},
        // Repeated options are named once, so the start never fails on a long inject text.
        {shell("bash --noprofile --norc --norc --noprofile --norc --noprofile --norc"), {}, {}, bash("bash --posix"),
         {{"VESSA_BASH_INJECT", "1 --norc --noprofile"}}},
        {shell("bash --rcfile a --init-file b"), {}, {}, bash("bash --posix"), {{"VESSA_BASH_RCFILE", "b"}}},
        {shell("bash --rcfile"), {}, {}, bash("bash --posix"), {{"VESSA_BASH_RCFILE", std::nullopt}}},
        {shell("bash -il -- -c x"), {}, {}, bash("bash --posix -il -- -c x"), {}},
        {shell("bash - --norc"), {}, {}, bash("bash --posix - --norc"), {{"VESSA_BASH_INJECT", "1"}}},
        {shell("bash -ic 'echo hi'"), {}, {}, std::nullopt, {{"ENV", std::nullopt}}},
        {shell("bash --posix"), {}, {}, std::nullopt, {{"ENV", std::nullopt}}},
        // An argument holding a space stays one argument for the shell that reads the new text.
        {direct({"/usr/bin/bash", "my script.sh", "$(id)"}), {}, {},
         bash("/usr/bin/bash --posix 'my script.sh' '$(id)'"), {}},
        // A previous ENV is handed to the script to restore.
        {shell("bash"), {}, {{"ENV", "/etc/e"}}, bash("bash --posix"),
         {{"ENV", script}, {"VESSA_BASH_ENV", "/etc/e"}}},
        // fish and elvish find their files through XDG_DATA_DIRS.
        {shell("fish"), {}, {{"XDG_DATA_DIRS", "/opt/share"}}, ShellIntegrationResult{shell("fish"), Shell::fish},
         {{"XDG_DATA_DIRS", "$R:/opt/share"}, {"VESSA_SHELL_INTEGRATION_XDG_DIR", "$R"}}},
        {shell("/usr/bin/fish -l"), {}, {}, ShellIntegrationResult{shell("/usr/bin/fish -l"), Shell::fish},
         {{"XDG_DATA_DIRS", "$R:/usr/local/share:/usr/share"}}},
        {shell("elvish"), {}, {{"XDG_DATA_DIRS", ""}}, ShellIntegrationResult{shell("elvish"), Shell::elvish},
         {{"XDG_DATA_DIRS", "$R"}}},
        {direct({"/usr/bin/elvish", "-norc"}), {}, {},
         ShellIntegrationResult{direct({"/usr/bin/elvish", "-norc"}), Shell::elvish}, {}},
        // nushell loads our module by a command-line option.
        {shell("nu -l"), {}, {}, ShellIntegrationResult{shell("nu --execute 'use vessa *' -l"), Shell::nushell},
         {{"XDG_DATA_DIRS", "$R:/usr/local/share:/usr/share"}}},
        {shell("nu -- -c x"), {}, {},
         ShellIntegrationResult{shell("nu --execute 'use vessa *' -- -c x"), Shell::nushell}, {}},
        {shell("nu --lsp"), {}, {}, std::nullopt, {{"XDG_DATA_DIRS", "$R:/usr/local/share:/usr/share"}}},
        {shell("nu --command ls"), {}, {}, std::nullopt, {}},
        {shell("nu -lc ls"), {}, {}, std::nullopt, {}},
        // Detection is by the exact base name of the first word.
        {shell("'/usr/local/bin/fish'"), {}, {}, std::nullopt, {{"XDG_DATA_DIRS", std::nullopt}}},
        {shell("/usr/bin/Fish"), {}, {}, std::nullopt, {}},
        {shell("/usr/bin/zsh/"), {}, {}, ShellIntegrationResult{shell("/usr/bin/zsh/"), Shell::zsh}, {}},
        {shell("/bin/sh -l"), {}, {}, std::nullopt, {}},
        {shell("   "), {}, {}, std::nullopt, {}},
        // A forced shell is integrated whatever the command is.
        {shell("/opt/myshell"), Shell::zsh, {}, ShellIntegrationResult{shell("/opt/myshell"), Shell::zsh},
         {{"ZDOTDIR", "$R/zsh"}}},
        {shell("/opt/myshell -x"), Shell::bash, {}, bash("/opt/myshell --posix -x"), {{"ENV", script}}},
    };
    // Replaces only the first "$R", which is enough because every expected value holds at most
    // one, e.g. "$R:/opt/share" becomes the integration directory followed by ":/opt/share".
    const auto resolve = [&](std::string text) {
        if (const auto at = text.find("$R"); at != std::string::npos) text.replace(at, 2, integrationDir());
        return text;
    };
    for (const auto& row : cases) {
        EnvMap environment;
        // Entries in before always carry a value; nullopt has a meaning only in after, where it
        // means the variable must be absent.
        for (const auto& [name, value] : row.before) environment.put(name, *value);
        const auto result =
            ShellIntegration::setup(resources(), row.command, environment, row.forced, home("/home/u"));
        std::string description;
        // The row's command in debug form is appended to each failure message, so a failure names
        // its row.
        row.command.formatDebug(description);
        // An outer error stops the whole test here, since none of these rows should fail.
        ASSERT_TRUE(result) << description;
        EXPECT_EQ(*result, row.expected) << description;
        for (const auto& [name, value] : row.after) {
            const auto actual = environment.get(name);
            // Compares presence as well as value: a variable that is absent maps to nullopt, and
            // an expected value has "$R" resolved before the comparison.
            EXPECT_EQ(actual ? std::optional<std::string>(*actual) : std::nullopt,
                      value ? std::optional<std::string>(resolve(*value)) : std::nullopt)
                << description << " " << name;
        }
    }
}

// With no HISTFILE, setup sets it to the home directory plus "/.bash_history" and marks
// VESSA_BASH_UNEXPORT_HISTFILE as 1. An existing HISTFILE is kept unmarked. NoHomeDir still
// succeeds and sets neither variable. Any other lookup error is returned as is. A 1021-character
// home path makes setup fail with NoSpaceLeft.
TEST_F(ShellIntegrationTest, BashHistoryFile) {
    struct Case {
        std::optional<std::string> histfile;
        std::expected<std::string, Error> home;
        // Holds either the variables to check or the exact error setup must return.
        std::expected<Variables, Error> expected;
    };
    const Case cases[] = {
        {std::nullopt, "/home/u", Variables{{"HISTFILE", "/home/u/.bash_history"}, {"VESSA_BASH_UNEXPORT_HISTFILE", "1"}}},
        {"/tmp/h", "/home/u", Variables{{"HISTFILE", "/tmp/h"}, {"VESSA_BASH_UNEXPORT_HISTFILE", std::nullopt}}},
        {std::nullopt, std::unexpected(Error::NoHomeDir),
         Variables{{"HISTFILE", std::nullopt}, {"VESSA_BASH_UNEXPORT_HISTFILE", std::nullopt}}},
        {std::nullopt, std::unexpected(Error::BufferTooSmall), std::unexpected(Error::BufferTooSmall)},
        {std::nullopt, "/" + std::string(1020, 'h'), std::unexpected(Error::NoSpaceLeft)},
    };
    for (const auto& row : cases) {
        EnvMap environment;
        if (row.histfile) environment.put("HISTFILE", *row.histfile);
        const auto result = ShellIntegration::setup(resources(), shell("bash"), environment, {}, home(row.home));
        // Success and failure must match first, so that reading error() or the variables below is
        // valid for this row.
        ASSERT_EQ(result.has_value(), row.expected.has_value());
        if (!result) {
            EXPECT_EQ(result.error(), row.expected.error());
            continue;
        }
        for (const auto& [name, value] : *row.expected) {
            const auto actual = environment.get(name);
            EXPECT_EQ(actual ? std::optional<std::string>(*actual) : std::nullopt, value) << name;
        }
    }
}

// A missing file or directory leaves the shell without integration, with one warning naming the path.
TEST_F(ShellIntegrationTest, MissingFilesInjectNothing) {
    // Only the script and the zsh directory go here. The shell-integration directory stays, so
    // fish, elvish and nu are not yet affected.
    fs::remove(temp_.path() / "vessa/shell-integration/bash/vessa.bash");
    fs::remove(temp_.path() / "vessa/shell-integration/zsh");
    struct Case {
        CommandSpec command;
        std::string missing;
        Variables after;
    };
    // The bash row expects ENV to remain untouched and VESSA_BASH_ENV to be absent. The zsh row
    // expects ZDOTDIR to remain "/z" and also expects VESSA_ZSH_ZDOTDIR to hold "/z".
    const Case cases[] = {
        {shell("bash"), "/bash/vessa.bash", {{"ENV", "/etc/e"}, {"VESSA_BASH_ENV", std::nullopt}}},
        {shell("zsh"), "/zsh", {{"ZDOTDIR", "/z"}, {"VESSA_ZSH_ZDOTDIR", "/z"}}},
    };
    for (const auto& row : cases) {
        EnvMap environment;
        environment.put("ENV", "/etc/e");
        environment.put("ZDOTDIR", "/z");
        // Collects log entries for this row only, so the check below demands exactly one warning
        // per row.
        LogCapture log;
        const auto result = ShellIntegration::setup(resources(), row.command, environment, {}, home("/home/u"));
        ASSERT_TRUE(result);
        // The outer success with an empty inner value means setup declined without failing.
        EXPECT_FALSE(*result);
        EXPECT_EQ(log.entries(), (std::vector<LogEntry>{{LogLevel::Warning, "shell_integration",
                                                         "unable to open " + integrationDir() + row.missing +
                                                             ": error.FileNotFound"}}));
        for (const auto& [name, value] : row.after) {
            const auto actual = environment.get(name);
            EXPECT_EQ(actual ? std::optional<std::string>(*actual) : std::nullopt, value) << name;
        }
    }

    // Without the whole directory, each of fish, elvish and nu is declined, leaves XDG_DATA_DIRS
    // unset, and warns with the integration directory's own path.
    fs::remove_all(temp_.path() / "vessa/shell-integration");
    for (const auto* command : {"fish", "elvish", "nu"}) {
        EnvMap environment;
        LogCapture log;
        const auto result = ShellIntegration::setup(resources(), shell(command), environment, {}, home("/home/u"));
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result) << command;
        EXPECT_FALSE(environment.get("XDG_DATA_DIRS")) << command;
        EXPECT_EQ(log.entries(), (std::vector<LogEntry>{{LogLevel::Warning, "shell_integration",
                                                         "unable to open " + integrationDir() +
                                                             ": error.FileNotFound"}}));
    }
}

TEST_F(ShellIntegrationTest, PathsOverTheirBufferFail) {
    // An 1011-character root makes the joined integration paths too long, so setup fails with
    // NoSpaceLeft instead of declining.
    const std::string longResources = "/" + std::string(1010, 'r');
    for (const auto* command : {"bash", "zsh", "fish"}) {
        EnvMap environment;
        const auto result = ShellIntegration::setup(longResources, shell(command), environment, {}, home("/h"));
        ASSERT_FALSE(result) << command;
        EXPECT_EQ(result.error(), Error::NoSpaceLeft) << command;
    }
}

}  // namespace
}  // namespace vessa
