/*
 * Tests Config::loadIter fed by two sources. ArgumentIterator hands over command-line strings with
 * no location, and ConfigLineIterator reads a file from a string stream. The tests check the
 * diagnostic texts, field values, replay steps and log entries each input leaves. They cover
 * compatibility handlers for old keys, the handling of "-e", and how a file read is cut short by a
 * long line or a failing stream.
 */
#include "config/config_load.h"

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "config/config_line_iterator.h"
#include "os/log_capture.h"
#include "config/config_test_support.h"

namespace vessa {
namespace {

// Inputs as a command line gives them: no file, so diagnostics carry no location.
class ArgumentIterator {
  public:
    // Owns the strings, so each view that next() returns stays valid for as long as the iterator
    // lives.
    explicit ArgumentIterator(std::vector<std::string> inputs) : inputs_(std::move(inputs)) {}
    std::optional<std::string_view> next() {
        if (index_ == inputs_.size()) return std::nullopt;
        return inputs_[index_++];
    }
    // A monostate location makes diagnostics print without a file and line prefix, as in
    // "font-size: value required".
    DiagnosticLocation location() const { return std::monostate{}; }

  private:
    std::vector<std::string> inputs_;
    std::size_t index_ = 0;
};


// EXPECT rather than ASSERT, so the diagnostics are still returned when loadIter fails. The texts
// are every diagnostic the config holds, so a second call on the same config also returns the
// earlier ones.
std::vector<std::string> load(Config& config, std::vector<std::string> inputs) {
    ArgumentIterator iterator{std::move(inputs)};
    EXPECT_EQ(config.loadIter(iterator), Error::None);
    return config._diagnostics.texts();
}

std::vector<std::string> loadFile(Config& config, const std::string& text,
                                  std::string path = "/etc/vessa.conf") {
    std::istringstream stream{text};
    ConfigLineIterator iterator{stream, std::move(path)};
    EXPECT_EQ(config.loadIter(iterator), Error::None);
    return config._diagnostics.texts();
}

using Texts = std::vector<std::string>;

TEST(LoadIter, DiagnosticTextsOfBadInputs) {
    struct Case {
        std::string input;
        Texts diagnostics;
    };
    // Each case loads one input into a fresh config. Keys match exactly, so "Font-size" is
    // unknown, and an empty key gives a bare "unknown field". "bold-is-bright=yes" stays unknown
    // because its compatibility handler refuses that value. Only keys with a fixed set of values
    // list the valid values.
    const Case cases[] = {
        {"--font-thicken=yes", {"font-thicken: invalid value \"yes\""}},
        {"--font-size", {"font-size: value required"}},
        {"--cursor-style",
         {"cursor-style: value required, valid values are: bar, block, underline, block_hollow"}},
        {"--cursor-style=Block",
         {"cursor-style: invalid value \"Block\", valid values are: bar, block, underline, block_hollow"}},
        {"--Font-size=3", {"Font-size: unknown field"}},
        {"--=3", {"unknown field"}},
        {"font-size=3", {"font-size=3: invalid field"}},
        {"-", {"-: invalid field"}},
        {"--confirm-close-surface=1",
         {"confirm-close-surface: invalid value \"1\", valid values are: false, true, always"}},
        {"--link=x", {"link: unknown error error.NotImplemented"}},
        {"--palette=256=#ff0000", {"palette: palette index out of range"}},
        {"--palette=300=#fff", {"palette: palette index out of range"}},
        {"--palette=-1=#fff", {"palette: palette index out of range"}},
        {"--keybind=ctrl+a=no_such_action", {"keybind: unknown action"}},
        {"--quick-terminal-size=40", {"quick-terminal-size: unknown error error.MissingUnit"}},
        {"--theme=light:a,dark:\"b", {"theme: unknown error error.UnclosedQuote"}},
        {"--gtk-tabs-location", {"gtk-tabs-location: value required, valid values are: top, bottom"}},
        {"--macos-dock-drop-behavior=Window",
         {"macos-dock-drop-behavior: invalid value \"Window\", valid values are: new-tab, new-window"}},
        {"--bold-is-bright=yes", {"bold-is-bright: unknown field"}},
        {"--font-size=14", {}},
    };
    for (const Case& c : cases) {
        Config config = newConfig();
        EXPECT_EQ(load(config, {c.input}), c.diagnostics) << c.input;
        // Every input is recorded, the failing ones too.
        ASSERT_EQ(config._replay_steps.size(), 1u) << c.input;
        // The recorded step holds the input exactly as given, not the key and value split from it.
        EXPECT_EQ(config._replay_steps[0], (ReplayStep{ReplayStep::Kind::Arg, c.input}));
    }
}

TEST(LoadIter, ValuesKeepFurtherEqualsSignsAndLaterInputsWin) {
    Config config = newConfig();
    // The title splits only at the first '='. "bad" leaves 10 in place until 11 replaces it.
    // font-family adds each value to its list instead of replacing it.
    EXPECT_EQ(load(config, {"--title=a=b", "--font-size=10", "--font-size=bad", "--font-size=11",
                            "--font-family=A", "--font-family=B"}),
              Texts{"font-size: invalid value \"bad\""});
    EXPECT_EQ(config.title, "a=b");
    EXPECT_EQ(config.font_size, 11.0f);
    EXPECT_EQ(config.font_family.items, (std::vector<std::string>{"A", "B"}));
}

TEST(LoadIter, DashEConsumesTheRestAsTheCommand) {
    Config config = newConfig();
    // The starting values differ from the defaults, so the test can see "-e" change them: zsh
    // becomes detect and the delay is cleared.
    config.shell_integration = config::ShellIntegration::zsh;
    config.quit_after_last_window_closed_delay = Duration{1};
    // "--font-size=20" comes after "-e", so it is a word of the command and the size stays 9.
    EXPECT_EQ(load(config, {"--font-size=9", "-e", "vim", "--font-size=20"}), Texts{});
    ASSERT_TRUE(config.initial_command.has_value());
    EXPECT_EQ(config.initial_command->kind, CommandSpec::Kind::Direct);
    EXPECT_EQ(config.initial_command->arguments, (std::vector<std::string>{"vim", "--font-size=20"}));
    EXPECT_EQ(config.font_size, 9.0f);
    EXPECT_EQ(config.gtk_single_instance, config::GtkSingleInstance::false_);
    EXPECT_TRUE(config.quit_after_last_window_closed);
    EXPECT_FALSE(config.quit_after_last_window_closed_delay.has_value());
    EXPECT_EQ(config.shell_integration, config::ShellIntegration::detect);
    // "-e" is recorded as a DashE step with empty text, followed by one Arg step per command word.
    const std::vector<ReplayStep> steps{{ReplayStep::Kind::Arg, "--font-size=9"},
                                        {ReplayStep::Kind::DashE, ""},
                                        {ReplayStep::Kind::Arg, "vim"},
                                        {ReplayStep::Kind::Arg, "--font-size=20"}};
    EXPECT_EQ(config._replay_steps, steps);
}

TEST(LoadIter, DashEKeepsShellIntegrationOffWhenItIsOff) {
    Config config = newConfig();
    // Shell integration that is off stays off. The four steps are the option, DashE and the two
    // words.
    EXPECT_EQ(load(config, {"--shell-integration=none", "-e", "a", "b"}), Texts{});
    EXPECT_EQ(config.shell_integration, config::ShellIntegration::none);
    EXPECT_EQ(config._replay_steps.size(), 4u);
}

TEST(LoadIter, DashEWithoutACommand) {
    Config config = newConfig();
    // With no words after "-e", only the diagnostic and the DashE step are left, and
    // gtk_single_instance keeps its starting value detect.
    EXPECT_EQ(load(config, {"-e"}), Texts{"missing command after -e"});
    EXPECT_FALSE(config.initial_command.has_value());
    EXPECT_EQ(config.gtk_single_instance, config::GtkSingleInstance::detect);
    EXPECT_EQ(config._replay_steps, (std::vector<ReplayStep>{{ReplayStep::Kind::DashE, ""}}));
}

TEST(LoadIter, CompatibilityHandlersTakeOldKeys) {
    struct Case {
        std::string input;
        Texts diagnostics;
        std::vector<LogEntry> log;
    };
    // Each accepted input logs at Info with the error the handler took: InvalidField for a removed
    // key, or InvalidValue for an old value of a present key.
    const std::string handled = "handled error, you may be using a deprecated field: ";
    // For "--scrollback-limit=abc", the handler forwards to a renamed field whose parse fails.
    // That failure is logged as a warning, and the diagnostic reports the original unknown field.
    // For "--bold-is-bright=yes", the handler refuses without logging.
    const Case cases[] = {
        {"--bold-is-bright",
         {},
         {{LogLevel::Info, "cli",
           "compatibility handler for bold-is-bright " + handled + "error.InvalidField"}}},
        {"--bold-is-bright=false",
         {},
         {{LogLevel::Info, "cli",
           "compatibility handler for bold-is-bright " + handled + "error.InvalidField"}}},
        {"--bold-is-bright=yes", {"bold-is-bright: unknown field"}, {}},
        {"--scrollback-limit=100",
         {},
         {{LogLevel::Info, "cli",
           "compatibility handler for scrollback-limit " + handled + "error.InvalidField"}}},
        {"--scrollback-limit=abc",
         {"scrollback-limit: unknown field"},
         {{LogLevel::Warning, "cli",
           "error parsing renamed field scrollback-limit-bytes: error.InvalidValue"}}},
        {"--adw-toolbar-style=flat",
         {},
         {{LogLevel::Info, "cli",
           "compatibility handler for adw-toolbar-style " + handled + "error.InvalidField"}}},
        {"--background-blur-radius",
         {},
         {{LogLevel::Info, "cli",
           "compatibility handler for background-blur-radius " + handled + "error.InvalidField"}}},
        {"--gtk-tabs-location=hidden",
         {},
         {{LogLevel::Info, "cli",
           "compatibility handler for gtk-tabs-location " + handled + "error.InvalidValue"}}},
        {"--gtk-single-instance=desktop",
         {},
         {{LogLevel::Info, "cli",
           "compatibility handler for gtk-single-instance " + handled + "error.InvalidValue"}}},
        {"--macos-dock-drop-behavior=window",
         {},
         {{LogLevel::Info, "cli",
           "compatibility handler for macos-dock-drop-behavior " + handled + "error.InvalidValue"}}},
        {"--cursor-invert-fg-bg=1",
         {},
         {{LogLevel::Info, "cli",
           "compatibility handler for cursor-invert-fg-bg " + handled + "error.InvalidField"}}},
        {"--selection-invert-fg-bg=t",
         {},
         {{LogLevel::Info, "cli",
           "compatibility handler for selection-invert-fg-bg " + handled + "error.InvalidField"}}},
    };
    for (const Case& c : cases) {
        // Each case gets its own capture, so entries from earlier cases do not count.
        LogCapture capture;
        Config config = newConfig();
        EXPECT_EQ(load(config, {c.input}), c.diagnostics) << c.input;
        EXPECT_EQ(capture.entries(), c.log) << c.input;
    }
}

TEST(LoadIter, CompatibilityHandlersChangeThePresentKeys) {
    Config config = newConfig();
    load(config, {"--bold-is-bright=false"});
    EXPECT_FALSE(config.bold_color.has_value());
    // A single config takes all the old inputs in order. gtk-single-instance=desktop maps to
    // detect, overriding the false just before it. gtk-tabs-location=hidden sets
    // window_show_tab_bar to never and the tabs to top.
    load(config, {"--bold-is-bright", "--scrollback-limit=100", "--adw-toolbar-style=flat",
                  "--background-blur-radius=20", "--gtk-tabs-location=hidden", "--gtk-single-instance=false",
                  "--gtk-single-instance=desktop", "--macos-dock-drop-behavior=window",
                  "--cursor-invert-fg-bg", "--selection-invert-fg-bg"});
    EXPECT_TRUE(config._diagnostics.empty());
    EXPECT_EQ(config.bold_color, (BoldColor{BoldColor::Kind::Bright, {}}));
    EXPECT_EQ(config.scrollback_limit_bytes.count, 100u);
    EXPECT_EQ(config.gtk_toolbar_style, config::GtkToolbarStyle::flat);
    EXPECT_EQ(config.background_blur, (BackgroundBlur{BackgroundBlur::Kind::Radius, 20}));
    EXPECT_EQ(config.window_show_tab_bar, config::WindowShowTabBar::never);
    EXPECT_EQ(config.gtk_tabs_location, config::GtkTabsLocation::top);
    EXPECT_EQ(config.gtk_single_instance, config::GtkSingleInstance::detect);
    EXPECT_EQ(config.macos_dock_drop_behavior, config::DockDropBehavior::new_window);
    EXPECT_EQ(config.cursor_color, (ColorOrCell{ColorOrCell::Kind::CellForeground, {}}));
    EXPECT_EQ(config.cursor_text, (ColorOrCell{ColorOrCell::Kind::CellBackground, {}}));
    EXPECT_EQ(config.selection_foreground, (ColorOrCell{ColorOrCell::Kind::CellBackground, {}}));
    EXPECT_EQ(config.selection_background, (ColorOrCell{ColorOrCell::Kind::CellForeground, {}}));
}

TEST(LoadFile, LinesBecomeInputsWithFileLocations) {
    Config config = newConfig();
    const std::string text =
        "\xEF\xBB\xBF# comment\n"
        "   # indented comment\n"
        " \t \r\n"
        "font-size = 15 \r\n"
        "title = \"quoted # not a comment\"\n"
        "cursor-style = blok\n"
        "= 3\n"
        "font-thicken\n"
        "term = \"\"\n"
        "window-padding-x=\"\n"
        "enquiry-response = a\rb\tc\n"
        "font-family = last line without newline";
    EXPECT_EQ(loadFile(config, text),
              (Texts{"/etc/vessa.conf:6:cursor-style: invalid value \"blok\", valid values are: bar, block, "
                     "underline, block_hollow",
                     "/etc/vessa.conf:7: unknown field",
                     "/etc/vessa.conf:10:window-padding-x: invalid value \"\"\""}));
    EXPECT_EQ(config.font_size, 15.0f);
    EXPECT_EQ(config.title, "quoted # not a comment");
    EXPECT_TRUE(config.font_thicken);
    EXPECT_EQ(config.term, "xterm-vessa");
    EXPECT_EQ(config.enquiry_response, "a\rb\tc");
    EXPECT_EQ(config.font_family.items, (std::vector<std::string>{"last line without newline"}));
}

TEST(LoadFile, DiagnosticsQuoteNoControlBytes) {
    struct Case {
        std::string line;
        std::string diagnostic;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"cursor-style = \x1b]0;title\x07" "bl\0ock"s, "/c/vessa.conf:1:cursor-style: invalid value \"]0;titleblock\""},
        {"cursor-style = \xC2\x9B" "2J\x7F" "bar\x01", "/c/vessa.conf:1:cursor-style: invalid value \"2Jbar\""},
        {"cur\x1bsor = 1", "/c/vessa.conf:1:cursor: unknown field"},
        // Lone C1 bytes, and C1 in ill-formed sequences (cut short, overlong), go; continuation bytes of
        // well-formed characters in the same range stay.
        {"cursor-style = \x9B" "2J\x90q\x80" "bar", "/c/vessa.conf:1:cursor-style: invalid value \"2Jqbar\""},
        {"cursor-style = \xE2\x9B" "2J\xE0\x82\x9B" "x\xFF",
         "/c/vessa.conf:1:cursor-style: invalid value \"\xE2" "2J\xE0x\xFF\""},
        {"cursor-style = \xE2\x82\xAC\xF0\x9F\x98\x80", "/c/vessa.conf:1:cursor-style: invalid value \"\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"font-family = caf\xC3\xA9\ncursor-style = caf\xC3\xA9",
         "/c/vessa.conf:2:cursor-style: invalid value \"caf\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        Config config = newConfig();
        const Texts texts = loadFile(config, c.line + "\n", "/c/vessa.conf");
        ASSERT_EQ(texts.size(), 1u) << c.diagnostic;
        // Only the start is compared, because the text may go on to list the valid values.
        EXPECT_EQ(texts[0].substr(0, c.diagnostic.size()), c.diagnostic);
    }
}

TEST(LoadFile, WithoutAPathDiagnosticsHaveNoLocation) {
    Config config = newConfig();
    // An empty path makes location() a monostate, so the text has no prefix.
    EXPECT_EQ(loadFile(config, "font-size = x\n", ""), Texts{"font-size: invalid value \"x\""});
}

TEST(LoadFile, ALineTooLongStopsTheFileWithAWarningAndADiagnostic) {
    // "title=" plus fits is exactly kMaxLine bytes, the longest line readLine accepts. One more
    // byte makes the line too long.
    const std::string fits(ConfigLineIterator::kMaxLine - std::string{"title="}.size(), 'a');
    {
        Config config = newConfig();
        LogCapture capture;
        // A line of exactly the limit is read whole, the next line is read too, and nothing is
        // logged.
        EXPECT_EQ(loadFile(config, "title=" + fits + "\nfont-size=9\n"), Texts{});
        EXPECT_EQ(config.title->size(), fits.size());
        EXPECT_EQ(config.font_size, 9.0f);
        EXPECT_TRUE(capture.entries().empty());
    }
    {
        Config config = newConfig();
        LogCapture capture;
        EXPECT_EQ(loadFile(config, "font-size=8\ntitle=" + fits + "a\nfont-size=9\n"),
                  Texts{"/etc/vessa.conf:2: line longer than 4094 bytes, the rest of the file was not read"});
        EXPECT_EQ(config.font_size, 8.0f);
        EXPECT_FALSE(config.title.has_value());
        EXPECT_EQ(capture.entries(),
                  (std::vector<LogEntry>{{LogLevel::Warning, "cli",
                                          "cannot read from \"/etc/vessa.conf\": error.WriteFailed"}}));
    }
}

// A stream whose reads fail after a given number of bytes.
class FailingBuffer : public std::streambuf {
  public:
    // underflow throws once the position reaches failAfter_, even before the text ends. uflow
    // advances past each byte it returns. With no get area ever set, sgetc goes through underflow
    // and sbumpc through uflow.
    FailingBuffer(std::string text, std::size_t failAfter) : text_(std::move(text)), failAfter_(failAfter) {}

  protected:
    int_type underflow() override {
        if (position_ >= failAfter_) throw std::ios_base::failure("disk gone");
        if (position_ >= text_.size()) return traits_type::eof();
        return traits_type::to_int_type(text_[position_]);
    }
    int_type uflow() override {
        int_type c = underflow();
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++position_;
        return c;
    }

  private:
    std::string text_;
    std::size_t failAfter_;
    std::size_t position_ = 0;
};

TEST(LoadFile, AReadErrorInsideALineStopsTheFile) {
    FailingBuffer buffer{"font-size=8\nfont-size=9\n", 15};
    std::istream stream{&buffer};
    ConfigLineIterator iterator{stream, "f.conf"};
    Config config = newConfig();
    LogCapture capture;
    EXPECT_EQ(config.loadIter(iterator), Error::None);
    EXPECT_EQ(config.font_size, 8.0f);
    EXPECT_EQ(config._diagnostics.texts(),
              Texts{"f.conf:2: cannot read line: error.ReadFailed, the rest of the file was not read"});
    EXPECT_EQ(
        capture.entries(),
        (std::vector<LogEntry>{{LogLevel::Warning, "cli", "cannot read from \"f.conf\": error.ReadFailed"}}));
}

TEST(LoadFile, AReadErrorBetweenLinesEndsTheFileSilently) {
    FailingBuffer buffer{"font-size=8\nfont-size=9\n", 12};
    std::istream stream{&buffer};
    ConfigLineIterator iterator{stream, "f.conf"};
    Config config = newConfig();
    EXPECT_EQ(config.loadIter(iterator), Error::None);
    EXPECT_EQ(config.font_size, 8.0f);
    EXPECT_TRUE(config._diagnostics.empty());
}

TEST(ConfigLineIterator, RewritesLines) {
    struct Case {
        std::string text;
        std::vector<std::string> inputs;
    };
    // Blanks are trimmed from both ends of the line, and spaces and tabs around the key and the
    // value, but inner tabs stay. One pair of enclosing quotes is removed, so a middle quote
    // survives. A '#' after a value is part of the value.
    const Case cases[] = {
        {"a=b\n", {"--a=b"}},
        {"  a  =  b  \n", {"--a=b"}},
        {"a = \"\"\n", {"--a="}},
        {"a = \"\n", {"--a=\""}},
        {"a = \"x\"y\"\n", {"--a=x\"y"}},
        {"a =\n", {"--a="}},
        {"key\n", {"--key"}},
        {"\t key \t\n", {"--key"}},
        {"a = b # c\n", {"--a=b # c"}},
        {"k\te y = v\ta\n", {"--k\te y=v\ta"}},
        {"\n\n#x\n\r\n", {}},
        {"", {}},
        {"a=1\nb=2", {"--a=1", "--b=2"}},
    };
    for (const Case& c : cases) {
        std::istringstream stream{c.text};
        ConfigLineIterator iterator{stream, "p"};
        std::vector<std::string> inputs;
        while (auto input = iterator.next()) inputs.emplace_back(*input);
        EXPECT_EQ(inputs, c.inputs) << c.text;
    }
}

TEST(ConfigLineIterator, AByteOrderMarkOnlyCountsAtTheStartOfTheFile) {
    std::istringstream stream{
        "\xEF\xBB\xBF"
        "a=1\n\xEF\xBB\xBF"
        "b=2\n"};
    ConfigLineIterator iterator{stream, "p"};
    EXPECT_EQ(iterator.next(), "--a=1");
    EXPECT_EQ(iterator.next(),
              "--\xEF\xBB\xBF"
              "b=2");
}

TEST(ConfigLineIterator, CountsEveryLine) {
    std::istringstream stream{"# one\n\n \r\nkey=value\n"};
    ConfigLineIterator iterator{stream, "p"};
    ASSERT_TRUE(iterator.next().has_value());
    EXPECT_EQ(iterator.line(), 4u);
    EXPECT_EQ(iterator.location(), (DiagnosticLocation{FileLocation{"p", 4}}));
    EXPECT_FALSE(iterator.next().has_value());
    // A file that ends normally leaves no stop diagnostic.
    EXPECT_FALSE(iterator.stopDiagnostic().has_value());
}

}  // namespace
}  // namespace vessa
