/*
 * Checks Config::finalize from outside. The first test drives a table of launches, each an
 * environment, parent process id, argument count and settings, and compares the chosen command,
 * the working directory and the config-scope log lines. The second sets values out of range and
 * checks fills, clamps and key-remap order. The third checks that a short quit delay warns yet
 * stays as set. Each case starts from Config::initDefault, and the first test relies on the
 * running user's passwd entry having a shell and a home.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "config/config.h"
#include "input/key.h"
#include "os/log_capture.h"
#include "os/passwd.h"

namespace vessa {
namespace {

// Keeps only messages logged under the config scope, which is the one finalize uses, in logged
// order, so each case compares the exact sequence.
std::vector<std::string> configLines(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const LogEntry& entry : log.entries()) {
        if (entry.scope == "config") lines.push_back(entry.message);
    }
    return lines;
}

// How finalisation picks the shell and the working directory, over the start-up record of each
// way of launching; the user database is the real one of the test's user.
TEST(Finalize, ShellAndWorkingDirectoryFollowTheLaunch) {
    auto user = passwdLookup();
    ASSERT_TRUE(user);
    // Both are needed because the expected commands and directories of the desktop cases are built
    // from them.
    ASSERT_TRUE(user->shell && user->home) << "the test user needs a shell and a home directory";
    const std::string passwdShell = "default shell src=passwd value=" + *user->shell;
    const std::string passwdHome = "default working directory src=passwd value=" + *user->home;
    const WorkingDirectory inherit{WorkingDirectory::Kind::Inherit, {}};
    const WorkingDirectory home{WorkingDirectory::Kind::Path, *user->home};
    auto shell = [](std::string line) { return CommandSpec{CommandSpec::Kind::Shell, {}, std::move(line)}; };

    // parent is the parent process id, where 1 makes a desktop launch; arguments is the argument
    // count, where more than one makes a command-line launch if no earlier rule decided; settings
    // go through setField before finalize; log is the expected config lines in order.
    struct Case {
        std::string name;
        std::vector<std::string> environment;
        pid_t parent;
        std::size_t arguments;
        std::vector<std::pair<std::string, std::string>> settings;
        std::optional<CommandSpec> command;
        WorkingDirectory directory;
        std::vector<std::string> log;
    };
    // An exact VESSA_MAC_LAUNCH_SOURCE of app outranks TERM_PROGRAM and arguments, while apps does
    // not; an empty TERM_PROGRAM does not count, so two arguments decide. A command-line launch
    // not wanting home takes SHELL and stops before the user database, hence one log line and
    // inherit. A direct command with ~/w skips the lookup and expands against HOME=/h to /h/w,
    // logging nothing.
    const Case cases[] = {
        {"desktop", {"SHELL=/bin/zsh"}, 1, 1, {}, shell(*user->shell), home, {passwdShell, passwdHome}},
        {"terminal",
         {"TERM_PROGRAM=x", "SHELL=/bin/zsh"},
         5,
         1,
         {},
         shell("/bin/zsh"),
         inherit,
         {"default shell source=env value=/bin/zsh"}},
        {"launch source app",
         {"VESSA_MAC_LAUNCH_SOURCE=app", "TERM_PROGRAM=x", "SHELL=/bin/zsh"},
         5,
         3,
         {},
         shell(*user->shell),
         home,
         {passwdShell, passwdHome}},
        {"launch source other",
         {"VESSA_MAC_LAUNCH_SOURCE=apps", "TERM_PROGRAM=x", "SHELL=/bin/zsh"},
         5,
         1,
         {},
         shell("/bin/zsh"),
         inherit,
         {"default shell source=env value=/bin/zsh"}},
        {"arguments, no SHELL", {"TERM_PROGRAM="}, 5, 2, {}, shell(*user->shell), inherit, {passwdShell}},
        {"one argument", {}, 5, 1, {}, shell(*user->shell), home, {passwdShell, passwdHome}},
        {"home with a command",
         {"TERM_PROGRAM=x", "SHELL=/bin/zsh"},
         5,
         1,
         {{"command", "sh"}, {"working-directory", "home"}},
         shell("sh"),
         home,
         {"shell src=config value=.{ .shell = { 115, 104 } }", passwdHome}},
        {"terminal wanting home",
         {"TERM_PROGRAM=x", "SHELL=/bin/zsh"},
         5,
         1,
         {{"working-directory", "home"}},
         shell("/bin/zsh"),
         home,
         {"default shell source=env value=/bin/zsh", passwdHome}},
        {"command and a path",
         {"HOME=/h"},
         1,
         1,
         {{"command", "direct:a b"}, {"working-directory", "~/w"}},
         CommandSpec{CommandSpec::Kind::Direct, {"a", "b"}, {}},
         WorkingDirectory{WorkingDirectory::Kind::Path, "/h/w"},
         {}},
    };
    for (const Case& c : cases) {
        // A fresh default per case keeps one case's settings and results out of the next.
        Config config = *Config::initDefault();
        for (const auto& [key, value] : c.settings)
            ASSERT_EQ(config.setField(key, value), Error::None) << c.name;
        GlobalState state{c.environment, std::nullopt};
        state.parent_process_id = c.parent;
        state.argument_count = c.arguments;
        LogCapture log;
        ASSERT_EQ(config.finalize(state), Error::None) << c.name;
        EXPECT_EQ(config.command, c.command) << c.name;
        EXPECT_EQ(config.working_directory, c.directory) << c.name;
        EXPECT_EQ(configLines(log), c.log) << c.name;
    }
}

TEST(Finalize, FillsClampsAndOrdersValues) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // A parent id other than 1 with TERM_PROGRAM set makes this a command-line launch whose shell
    // comes from SHELL.
    GlobalState state{{"TERM_PROGRAM=x", "SHELL=/bin/sh"}, std::nullopt};
    state.parent_process_id = 5;

    Config config = *Config::initDefault();
    // Each line is split after its two dashes at the first equals sign. Width 3 and height 2 sit
    // under the floors of 10 and 4, and link-url false drops the first link rule.
    for (const char* line : {"--font-family=A", "--font-family-italic=B", "--term=", "--window-width=3",
                             "--window-height=2", "--link-url=false", "--key-remap=left_alt=ctrl",
                             "--key-remap=right_ctrl=alt", "--key-remap=right_shift=super"}) {
        std::string_view input(line);
        input.remove_prefix(2);
        const auto equals = input.find('=');
        ASSERT_EQ(config.setField(input.substr(0, equals), input.substr(equals + 1)), Error::None) << line;
    }
    // Snapshot of the pairs as added, so the expected order is stated by position without spelling
    // out modifier bits.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> added = config.key_remap.map;
    config.term.clear();
    // Contrast 30 falls to 21, split opacity 0 rises to 0.15, faint opacity -1 becomes 0, and the
    // scroll multipliers NaN and 1e9 end at 0.01 and 10000.
    config.minimum_contrast = 30;
    config.unfocused_split_opacity = 0;
    config.faint_opacity = -1;
    config.mouse_scroll_multiplier = {nan, 1e9};
    ASSERT_EQ(config.finalize(state), Error::None);

    EXPECT_EQ(config.font_family_bold.items, std::vector<std::string>{"A"});
    EXPECT_EQ(config.font_family_bold_italic.items, std::vector<std::string>{"A"});
    EXPECT_EQ(config.font_family_italic.items, std::vector<std::string>{"B"});
    EXPECT_EQ(config.term, "xterm-vessa");
    EXPECT_EQ(config.window_width, 10u);
    EXPECT_EQ(config.window_height, 4u);
    EXPECT_EQ(config.minimum_contrast, 21.0);
    EXPECT_EQ(config.unfocused_split_opacity, 0.15);
    EXPECT_EQ(config.faint_opacity, 0.0);
    EXPECT_EQ(config.mouse_scroll_multiplier.precision, 0.01);
    EXPECT_EQ(config.mouse_scroll_multiplier.discrete, 10000.0);
    // 500 is the value finalize falls back to when the interval is zero and the platform reports
    // none.
    EXPECT_EQ(config.click_repeat_interval, 500u);
    EXPECT_TRUE(config.link.rules.empty());
    EXPECT_EQ(config.auto_update_channel, config::AutoUpdateChannel::tip);
    // Right-sided sources first, the one added last at the front.
    EXPECT_EQ(config.key_remap.map,
              (std::vector<std::pair<std::uint16_t, std::uint16_t>>{added[2], added[1], added[0]}));
    // Over [left_alt, right_ctrl, right_shift], index 1 rotates right_ctrl to the front, then
    // index 2 rotates right_shift there, giving the reversed list; lookup by source still finds
    // its target.
    EXPECT_EQ(config.key_remap.find(added[2].first), added[2].second);

    // NaN ends at the lower bound, except for faint-opacity, which is bounded from above first.
    Config unset = *Config::initDefault();
    // Zero width is left alone, unlike a small nonzero width, which is raised to 10.
    unset.window_width = 0;
    unset.minimum_contrast = nan;
    unset.unfocused_split_opacity = nan;
    unset.faint_opacity = nan;
    // A nonzero interval and a set channel stay as given; finalize fills these only when empty.
    unset.click_repeat_interval = 250;
    unset.auto_update_channel = config::AutoUpdateChannel::stable;
    ASSERT_EQ(unset.finalize(state), Error::None);
    EXPECT_EQ(unset.window_width, 0u);
    EXPECT_EQ(unset.minimum_contrast, 1.0);
    EXPECT_EQ(unset.unfocused_split_opacity, 0.15);
    EXPECT_EQ(unset.faint_opacity, 1.0);
    EXPECT_EQ(unset.click_repeat_interval, 250u);
    EXPECT_EQ(unset.auto_update_channel, config::AutoUpdateChannel::stable);
    EXPECT_EQ(unset.link.rules.size(), 1u);
    EXPECT_TRUE(unset.font_family_bold.items.empty());
}

// 1s500ms is under the 5 s threshold and formats back as 1s 500ms; 5s sits exactly on it and does
// not warn because the check is strictly less; an unset delay skips the check.
TEST(Finalize, WarnsOfAShortQuitDelayWithoutChangingIt) {
    GlobalState state{{"TERM_PROGRAM=x", "SHELL=/bin/sh"}, std::nullopt};
    state.parent_process_id = 5;
    const std::string warning =
        "quit-after-last-window-closed-delay is set to a very short value (1s 500ms), which might cause "
        "problems";
    struct Case {
        std::optional<std::string_view> delay;
        bool warns;
    };
    for (const Case& c :
         {Case{"1s500ms", true}, Case{"5s", false}, Case{"1h", false}, Case{std::nullopt, false}}) {
        Config config = *Config::initDefault();
        if (c.delay) {
            ASSERT_EQ(config.setField("quit-after-last-window-closed-delay", c.delay), Error::None);
        }
        // Copied before finalize to show the warning path leaves the stored delay unchanged.
        const auto before = config.quit_after_last_window_closed_delay;
        LogCapture log;
        ASSERT_EQ(config.finalize(state), Error::None);
        EXPECT_EQ(config.quit_after_last_window_closed_delay, before);
        bool warned = false;
        for (const LogEntry& entry : log.entries())
            warned = warned || (entry.level == LogLevel::Warning && entry.message == warning);
        EXPECT_EQ(warned, c.warns) << c.delay.value_or("unset");
    }
}

}  // namespace
}  // namespace vessa
