/*
 * Checks how finalisation resolves the `theme` key and how a themed record is rebuilt when the
 * appearance changes. The fixture builds a temporary tree holding the user's theme directory under
 * the XDG configuration directory, a resources theme directory and a loose `themes` directory
 * under the home directory. `finalised` writes the user's text to a file, loads it into a default
 * record set to the chosen appearance and finalises it. Tests then compare colours and other
 * fields, diagnostic texts, the low bit of `_conditional_set` (read here as "depends on the
 * appearance") and the results of `changeConditionalState`.
 */
#include "config/themes.h"

#include <sys/stat.h>

#include <fstream>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config_test_support.h"

namespace vessa {
namespace {

// A home directory with the user's theme directory and a resources directory, and a start-up
// record that needs no user-database lookup (a launch from a terminal with SHELL set).
class Themes : public ConfigTempDirTest {
  protected:
    // Builds the tree for each test; the HOME value makes "~/themes/A" name the loose `themes`
    // directory.
    void SetUp() override {
        ConfigTempDirTest::SetUp();
        userThemes_ = root_ + "/xdg/vessa/themes";
        resourceThemes_ = root_ + "/res/themes";
        // Parents come before children because mkdir creates one level only, and any failure,
        // including an existing directory, stops the test.
        for (const std::string& dir : {root_ + "/xdg", root_ + "/xdg/vessa", userThemes_, root_ + "/res",
                                       resourceThemes_, root_ + "/themes"})
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
        state_.environment = {"HOME=" + root_, "XDG_CONFIG_HOME=" + root_ + "/xdg", "TERM_PROGRAM=test",
                              "SHELL=/bin/sh"};
        state_.resources_dir = root_ + "/res";
        state_.parent_process_id = 2;
    }

    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // anything reads the file; an existing file is truncated.
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

    // The user's configuration from text, finalised under `theme`.
    Config finalised(const std::string& text,
                     ConditionalState::Theme theme = ConditionalState::Theme::Light) {
        // Every call overwrites the same user file, so each record comes only from the text it is
        // given.
        write(root_ + "/user.conf", text);
        Config config = *Config::initDefault();
        // The appearance is set before loading so that finalisation picks the matching theme name.
        config._conditional_state.theme = theme;
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void.
        EXPECT_EQ(config.loadFile(root_ + "/user.conf", state_), Error::None);
        EXPECT_EQ(config.finalize(state_), Error::None);
        return config;
    }

    std::string userThemes_;
    std::string resourceThemes_;
    GlobalState state_;
};

// Lower-case two-digit hex per channel, e.g. {1, 2, 3} gives "#010203", so colours compare as
// readable text.
std::string hex(Rgb color) {
    return fmt::format("#{:02x}{:02x}{:02x}", color.r, color.g, color.b);
}

TEST_F(Themes, TwoThemesTieTheRecordToTheAppearanceAndRebuildOnlyWhenItChanges) {
    write(userThemes_ + "/A", "background = #111111\nforeground = #aaaaaa\n");
    write(userThemes_ + "/B", "background = #222222\n");
    const ConditionalState light{ConditionalState::Theme::Light};
    const ConditionalState dark{ConditionalState::Theme::Dark};

    // Under the light appearance theme A loads, but the user's own foreground overrides A's
    // #aaaaaa; two different names tie the record to the appearance and make the window theme
    // follow the system.
    const Config config = finalised("theme = light:A,dark:B\nforeground = #ffffff\n");
    EXPECT_EQ(hex(config.background), "#111111");
    EXPECT_EQ(hex(config.foreground), "#ffffff");
    EXPECT_EQ(config.window_theme, config::WindowTheme::system);
    EXPECT_EQ(config._conditional_set & 1, 1);
    EXPECT_TRUE(config._diagnostics.empty()) << config._diagnostics.texts().front();

    // Kept to show that rebuilding reads the source's replay steps without changing them.
    const std::vector<ReplayStep> before = config._replay_steps;
    // Asking for the appearance the record already has gives no new record and no error.
    ConditionalStateChange same = config.changeConditionalState(light, state_);
    EXPECT_FALSE(same.config);
    EXPECT_EQ(same.error, Error::None);

    // The dark appearance swaps in B's background while the user's foreground survives the
    // rebuild.
    ConditionalStateChange rebuilt = config.changeConditionalState(dark, state_);
    ASSERT_EQ(rebuilt.error, Error::None);
    ASSERT_TRUE(rebuilt.config);
    EXPECT_EQ(config._replay_steps, before);  // the source is only read
    EXPECT_EQ(hex(rebuilt.config->background), "#222222");
    EXPECT_EQ(hex(rebuilt.config->foreground), "#ffffff");
    EXPECT_EQ(rebuilt.config->_conditional_state, dark);
    // Only the dark theme's inputs are carried, each tied to the dark appearance.
    for (const ReplayStep& step : rebuilt.config->_replay_steps) {
        // Only conditional inputs carry conditions; plain steps are passed over.
        if (step.kind != ReplayStep::Kind::ConditionalArg) continue;
        ASSERT_EQ(step.conditions.size(), 1u);
        EXPECT_EQ(step.conditions[0].value, "dark") << step.arg;
    }

    // And back: the light theme's values return, the dark theme's are gone.
    ConditionalStateChange back = rebuilt.config->changeConditionalState(light, state_);
    ASSERT_TRUE(back.config);
    EXPECT_EQ(hex(back.config->background), "#111111");
    EXPECT_EQ(back.config->_replay_steps, before);
}

TEST_F(Themes, ACloneRebuildsLikeItsSource) {
    write(userThemes_ + "/A", "background = #111111\n");
    write(userThemes_ + "/B", "background = #222222\n");
    // The font size is a user setting that no theme sets, so it checks that the user's inputs are
    // replayed in the clone too.
    std::optional<Config> source = finalised("theme = light:A,dark:B\nfont-size = 9\n");
    const Config copy = *Config::clone(*source);
    ConditionalStateChange fromSource =
        source->changeConditionalState({ConditionalState::Theme::Dark}, state_);
    // The source is destroyed before the copy rebuilds, so the copy's rebuild can rely only on
    // what the clone holds.
    source.reset();
    ConditionalStateChange fromCopy = copy.changeConditionalState({ConditionalState::Theme::Dark}, state_);
    ASSERT_TRUE(fromSource.config && fromCopy.config);
    EXPECT_EQ(fromCopy.config->_replay_steps, fromSource.config->_replay_steps);
    EXPECT_EQ(fromCopy.config->_conditional_state, fromSource.config->_conditional_state);
    EXPECT_EQ(hex(fromCopy.config->background), "#222222");
    EXPECT_EQ(fromCopy.config->font_size, 9.0f);
}

TEST_F(Themes, ThemeNamesAndWhereTheyAreLookedFor) {
    write(userThemes_ + "/A", "background = #111111\n");
    write(root_ + "/themes/A", "background = #333333\n");
    ASSERT_EQ(::mkdir((userThemes_ + "/dir").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((userThemes_ + "/pipe").c_str(), 0600), 0);
    // What a record looks like when no theme loads.
    const std::string defaultBackground = hex(Config::initDefault()->background);
    struct Case {
        std::string theme;
        std::string background;
        bool dependsOnAppearance;
        std::vector<std::string> diagnostics;
    };
    // Only two different light and dark names make the record depend on the appearance;
    // "light:A,dark:A" does not. Because records are finalised under the light appearance, a
    // missing dark theme goes unreported while a missing light theme names each directory
    // searched. Relative names containing '/', even at the end, are refused, while absolute and
    // "~/" paths are opened directly. A missing absolute file gives no error name, but a path
    // through a regular file gives error.NotDir. Directories and FIFOs are refused by their file
    // type.
    const Case cases[] = {
        {"A", "#111111", false, {}},
        {"light:A,dark:A", "#111111", false, {}},
        {"light:A,dark:missing", "#111111", true, {}},
        // The light theme is missing: nothing loads, but the record still depends on the appearance.
        {"light:missing,dark:A",
         defaultBackground,
         true,
         {"theme \"missing\" not found, tried path \"" + userThemes_ + "/missing\"",
          "theme \"missing\" not found, tried path \"" + resourceThemes_ + "/missing\""}},
        {"sub/A",
         defaultBackground,
         false,
         {"theme \"sub/A\" cannot include path separators unless it is an absolute path"}},
        {"A/",
         defaultBackground,
         false,
         {"theme \"A/\" cannot include path separators unless it is an absolute path"}},
        {"~/themes/A", "#333333", false, {}},
        {root_ + "/themes/A", "#333333", false, {}},
        {root_ + "/nothing",
         defaultBackground,
         false,
         {"failed to load theme from the path \"" + root_ + "/nothing\""}},
        {root_ + "/themes/A/x",
         defaultBackground,
         false,
         {"failed to load theme from the path \"" + root_ + "/themes/A/x\": error.NotDir"}},
        {"dir",
         defaultBackground,
         false,
         {"not reading theme from \"" + userThemes_ + "/dir\": it is a directory"}},
        // A FIFO is refused without waiting for a writer.
        {"pipe",
         defaultBackground,
         false,
         {"not reading theme from \"" + userThemes_ + "/pipe\": it is a named_pipe"}},
    };
    // Each case gets a fresh record, so no diagnostics or values carry over between cases.
    for (const Case& c : cases) {
        const Config config = finalised("theme = " + c.theme + "\n");
        EXPECT_EQ(hex(config.background), c.background) << c.theme;
        EXPECT_EQ((config._conditional_set & 1) != 0, c.dependsOnAppearance) << c.theme;
        EXPECT_EQ(config.window_theme,
                  c.dependsOnAppearance ? config::WindowTheme::system : config::WindowTheme::auto_)
            << c.theme;
        EXPECT_EQ(config._diagnostics.texts(), c.diagnostics) << c.theme;
        for (const ConditionalState::Theme appearance :
             {ConditionalState::Theme::Light, ConditionalState::Theme::Dark}) {
            // Every record was finalised under Light, so only a record tied to the appearance and
            // asked for Dark yields a new record.
            EXPECT_EQ(config.changeConditionalState({appearance}, state_).config.has_value(),
                      c.dependsOnAppearance && appearance == ConditionalState::Theme::Dark)
                << c.theme;
        }
    }
}

TEST_F(Themes, TheUserDirectoryWinsAndAMissingDirectoryIsNotNamed) {
    write(userThemes_ + "/T", "background = #010101\n");
    write(resourceThemes_ + "/T", "background = #020202\n");
    write(resourceThemes_ + "/R", "background = #030303\n");
    // T exists in both directories and the user's copy wins; R exists only in the resources and is
    // still found there.
    EXPECT_EQ(hex(finalised("theme = T\n").background), "#010101");
    EXPECT_EQ(hex(finalised("theme = R\n").background), "#030303");

    // With no resources directory, only the user directory is tried and named.
    state_.resources_dir.reset();
    EXPECT_EQ(finalised("theme = R\n")._diagnostics.texts(),
              std::vector<std::string>{"theme \"R\" not found, tried path \"" + userThemes_ + "/R\""});
    // Without a home directory there is no user directory to name.
    state_.resources_dir = root_ + "/res";
    // An empty HOME and no XDG_CONFIG_HOME leave no user directory, so the diagnostic names only
    // the resources path.
    state_.environment = {"TERM_PROGRAM=test", "SHELL=/bin/sh", "HOME="};
    EXPECT_EQ(finalised("theme = nothing\n")._diagnostics.texts(),
              std::vector<std::string>{"theme \"nothing\" not found, tried path \"" + resourceThemes_ +
                                       "/nothing\""});
}

TEST_F(Themes, ThemeFileLinesAreReadLikeAConfigurationFile) {
    // The byte order mark is dropped as in configuration files; a bad line is a diagnostic with
    // the theme's place.
    const std::string path = userThemes_ + "/M";
    write(path,
          "\xEF\xBB\xBF"
          "background = #0a0b0c\nbogus = 1\n# comment\nforeground = #0d0e0f\n");
    const Config config = finalised("theme = M\n");
    EXPECT_EQ(hex(config.background), "#0a0b0c");
    EXPECT_EQ(hex(config.foreground), "#0d0e0f");
    ASSERT_EQ(config._diagnostics.size(), 1u);
    const ConfigDiagnostic& diagnostic = config._diagnostics.records()[0];
    // The diagnostic points at the theme file itself, not at the user file that named it.
    EXPECT_EQ(diagnostic.location, (DiagnosticLocation{FileLocation{path, 2}}));
    EXPECT_EQ(diagnostic.key, "bogus");
    EXPECT_EQ(diagnostic.message, "unknown field");
}

// Over random user and theme files: a key the user sets keeps the user's value wherever the theme
// line stands; a key only the theme sets takes the theme's; the rest keep their defaults.
TEST_F(Themes, UserSettingsWinOverTheThemeWhereverTheThemeLineStands) {
    // A key, the values it may be given and a reader that formats the field, so that fields of
    // different types compare as strings.
    struct Key {
        std::string name;
        std::vector<std::string> values;
        std::string (*read)(const Config&);
    };
    const std::vector<Key> keys = {
        {"background", {"#101010", "#202020", "#303030"}, [](const Config& c) { return hex(c.background); }},
        {"foreground", {"#404040", "#505050"}, [](const Config& c) { return hex(c.foreground); }},
        {"cursor-opacity",
         {"0.25", "0.5", "0.75"},
         [](const Config& c) { return fmt::format("{}", c.cursor_opacity); }},
        {"font-size", {"9", "11.5", "20"}, [](const Config& c) { return fmt::format("{}", c.font_size); }},
        {"cursor-style",
         {"bar", "underline", "block_hollow"},
         [](const Config& c) { return fmt::format("{}", static_cast<int>(c.cursor_style)); }},
        {"mouse-hide-while-typing",
         {"true", "false"},
         [](const Config& c) { return fmt::format("{}", c.mouse_hide_while_typing); }},
    };
    // A fixed seed makes every run draw the same 40 rounds, so a failure can be reproduced.
    std::mt19937 random(62);
    for (int round = 0; round < 40; ++round) {
        std::string themeText, userText;
        std::vector<std::string> userLines;
        Config expected = *Config::initDefault();
        std::vector<std::pair<std::string, std::string>> themeSet, userSet;
        for (const Key& key : keys) {
            // Each key is independently set by the theme, by the user, by both or by neither, with
            // about even odds each way.
            if (random() % 2) {
                themeSet.emplace_back(key.name, key.values[random() % key.values.size()]);
                themeText += key.name + " = " + themeSet.back().second + "\n";
            }
            if (random() % 2) {
                userSet.emplace_back(key.name, key.values[random() % key.values.size()]);
                userLines.push_back(key.name + " = " + userSet.back().second);
            }
        }
        // The theme line goes at any of the size + 1 positions, including before all user lines
        // and after them.
        userLines.insert(userLines.begin() + static_cast<std::ptrdiff_t>(random() % (userLines.size() + 1)),
                         "theme = P");
        for (const std::string& line : userLines) userText += line + "\n";
        // The expected record applies the theme's settings first and the user's second, so where
        // both set a key the user's value is kept.
        for (const auto& [key, value] : themeSet) ASSERT_EQ(expected.setField(key, value), Error::None);
        for (const auto& [key, value] : userSet) ASSERT_EQ(expected.setField(key, value), Error::None);

        write(userThemes_ + "/P", themeText);
        const Config config = finalised(userText);
        for (const Key& key : keys) {
            // On failure, both texts are printed so the round can be reproduced by hand.
            EXPECT_EQ(key.read(config), key.read(expected)) << key.name << "\ntheme:\n"
                                                            << themeText << "user:\n"
                                                            << userText;
        }
    }
}

TEST_F(Themes, DirectoryIteratorYieldsTheUserThenTheResourcesDirectory) {
    ThemeDirIterator dirs{state_};
    auto first = dirs.next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->path, userThemes_);
    EXPECT_EQ((*first)->location, ThemeDirIterator::Location::User);
    auto second = dirs.next();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->path, resourceThemes_);
    EXPECT_EQ((*second)->location, ThemeDirIterator::Location::Resources);
    // Called twice to show that the end is sticky: past the resources directory, every call
    // returns none.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(dirs.next(), std::nullopt);

    // An empty XDG_CONFIG_HOME counts as unset.
    GlobalState fallback{{"HOME=/h", "XDG_CONFIG_HOME="}, std::nullopt};
    ThemeDirIterator home{fallback};
    auto only = home.next();
    ASSERT_TRUE(only && *only);
    EXPECT_EQ((*only)->path, "/h/.config/vessa/themes");
    EXPECT_EQ(home.next(), std::nullopt);
}

}  // namespace
}  // namespace vessa
