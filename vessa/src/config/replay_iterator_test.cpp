/*
 * Checks that walking a record's steps reproduces that record. The tests cover exact-name
 * condition matching, which steps yield inputs, expand steps reaching only earlier paths, and a
 * randomized round trip. In that round trip, generated files are loaded, the record is rebuilt
 * from its steps, and then rebuilt again. Each config key, the step list and the diagnostics are
 * compared each time. The helpers build a fresh target under a chosen conditional and global
 * state, list the keys that differ, and list diagnostic key and message pairs.
 */
#include "config/replay_iterator.h"

#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config_line_iterator.h"
#include "config/config_load.h"
#include "os/log_capture.h"
#include "os/temp_dir.h"
#include "config/config_test_support.h"

namespace vessa {
namespace {


// The conditional state is set before replay so that conditional steps are judged against it.
// Index 0 walks the whole source. The result is not finalized.
Config rebuild(const Config& source, ConditionalState state = {}, const GlobalState& global = processGlobalState()) {
    Config target = newConfig();
    target._conditional_state = state;
    ReplayIterator iterator{target, source._replay_steps, 0, &global};
    EXPECT_EQ(target.replay(iterator), Error::None);
    return target;
}

// VESSA_CONFIG_KEYS expands the comparison once per config field and adds the key name of each
// field that differs under ==. An empty list means the records are equal on every key.
std::vector<std::string> differingKeys(const Config& a, const Config& b) {
    std::vector<std::string> keys;
#define VESSA_COMPARE_FIELD(field, key, ...) \
    if (!(a.field == b.field)) keys.emplace_back(key);
    VESSA_CONFIG_KEYS(VESSA_COMPARE_FIELD)
#undef VESSA_COMPARE_FIELD
    return keys;
}

// Only key and message are kept, so the diagnostics' locations are not compared.
std::vector<std::pair<std::string, std::string>> keysAndMessages(const Config& config) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ConfigDiagnostic& diagnostic : config._diagnostics.records())
        out.emplace_back(diagnostic.key, diagnostic.message);
    return out;
}

// Matching is exact and case-sensitive. "Dark" fails against the dark theme. An empty value never
// matches eq but holds for ne. "light" under the os key fails, because names are checked against
// the key's own list.
TEST(ReplayCondition, HoldsByExactNames) {
    using Key = ReplayCondition::Key;
    using Op = ReplayCondition::Operator;
    const ConditionalState light{};
    const ConditionalState dark{ConditionalState::Theme::Dark, ConditionalState::kLinux};
    const ConditionalState macos{ConditionalState::Theme::Light, 20};
    struct Case {
        ReplayCondition condition;
        ConditionalState state;
        bool holds;
    };
    const Case cases[] = {
        {{"dark", Key::theme, Op::eq}, dark, true},   {{"dark", Key::theme, Op::eq}, light, false},
        {{"dark", Key::theme, Op::ne}, dark, false},  {{"dark", Key::theme, Op::ne}, light, true},
        {{"Dark", Key::theme, Op::eq}, dark, false},  {{"", Key::theme, Op::eq}, light, false},
        {{"", Key::theme, Op::ne}, light, true},      {{"linux", Key::os, Op::eq}, light, true},
        {{"linux", Key::os, Op::eq}, macos, false},   {{"macos", Key::os, Op::eq}, macos, true},
        {{"linux", Key::os, Op::ne}, macos, true},    {{"light", Key::os, Op::eq}, light, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.condition.holds(c.state), c.holds)
            << c.condition.value << " key " << int(c.condition.key) << " op " << int(c.condition.op)
            << " state " << c.state.themeName() << "/" << c.state.osName();
    }
    // Pins the size and the ends of the os name table that the os conditions are matched against.
    EXPECT_EQ(conditionOsNames().size(), 42u);
    EXPECT_EQ(conditionOsNames()[ConditionalState::kLinux], "linux");
    EXPECT_EQ(conditionOsNames().back(), "vulkan");
}

TEST(ReplayIterator, YieldsInputsAndCarriesOutTheOtherSteps) {
    using Kind = ReplayStep::Kind;
    using Key = ReplayCondition::Key;
    using Op = ReplayCondition::Operator;
    Config source = newConfig();
    // Under the default state the third step never yields, because the table above shows that the
    // default state holds "linux" and that step requires os ne "linux". The fourth step has no
    // conditions, so it always yields.
    source._replay_steps = {
        {Kind::Arg, "--font-size=10"},
        {Kind::ConditionalArg, "--font-size=11", {{"dark", Key::theme, Op::eq}}},
        {Kind::ConditionalArg, "--font-size=12", {{"light", Key::theme, Op::eq}, {"linux", Key::os, Op::ne}}},
        {Kind::ConditionalArg, "--font-thicken=true", {}},
        {Kind::Diagnostic, {}, {}, {FileLocation{"/f", 3}, "k", "message"}},
        {Kind::DashE},
        {Kind::Arg, "vim"},
    };
    for (auto theme : {ConditionalState::Theme::Light, ConditionalState::Theme::Dark}) {
        Config target = newConfig();
        target._conditional_state.theme = theme;
        ReplayIterator iterator{target, source._replay_steps};
        std::vector<std::string> yielded;
        while (auto input = iterator.next()) yielded.emplace_back(*input);
        // Once the steps are used up, further calls keep returning nullopt.
        EXPECT_EQ(iterator.next(), std::nullopt);
        std::vector<std::string> expected{"--font-size=10"};
        if (theme == ConditionalState::Theme::Dark) expected.push_back("--font-size=11");
        expected.insert(expected.end(), {"--font-thicken=true", "-e", "vim"});
        EXPECT_EQ(yielded, expected);
        // The diagnostic step yields no input but still lands on the target.
        ASSERT_EQ(target._diagnostics.size(), 1u);
        EXPECT_EQ(target._diagnostics.records()[0], (ConfigDiagnostic{FileLocation{"/f", 3}, "k", "message"}));
    }
    // Through the input loop: conditional inputs come back as plain ones.
    Config dark = rebuild(source, {ConditionalState::Theme::Dark, ConditionalState::kLinux});
    // Both 10 and 11 hold under dark, and the later input wins.
    EXPECT_EQ(dark.font_size, 11.0f);
    // The dark-only step comes back as a plain Arg. The step needing os ne "linux" fails under the
    // linux state, so it leaves no step at all. The diagnostic is recorded again.
    EXPECT_EQ(dark._replay_steps,
              (std::vector<ReplayStep>{{Kind::Arg, "--font-size=10"},
                                       {Kind::Arg, "--font-size=11"},
                                       {Kind::Arg, "--font-thicken=true"},
                                       {Kind::Diagnostic, {}, {}, {FileLocation{"/f", 3}, "k", "message"}},
                                       {Kind::DashE},
                                       {Kind::Arg, "vim"}}));
    // The words after "-e" become the initial command.
    EXPECT_EQ(dark.initial_command->arguments, std::vector<std::string>{"vim"});
}

TEST(ReplayIterator, ExpandStepsReachOnlyEarlierPaths) {
    auto dir = TempDir::init();
    ASSERT_TRUE(dir);
    const GlobalState state{{"HOME=/h"}, std::nullopt};
    Config source = newConfig();
    ASSERT_EQ(source.setField("config-file", "?a.conf"), Error::None);
    ASSERT_EQ(source.setField("custom-shader", "~/s.glsl"), Error::None);
    // "?a.conf" comes before the first expand, so it is joined to the temporary directory.
    // "b.conf" comes after it and stays relative. The second expand names a directory that does
    // not exist, so it fails and is logged, and "c.conf" stays relative. "~/s.glsl" takes HOME
    // from the given state: /h/s.glsl.
    source._replay_steps = {{ReplayStep::Kind::Arg, "--config-file=?a.conf"},
                            {ReplayStep::Kind::Arg, "--custom-shader=~/s.glsl"},
                            {ReplayStep::Kind::Expand, dir->path()},
                            {ReplayStep::Kind::Arg, "--config-file=b.conf"},
                            {ReplayStep::Kind::Expand, "/missing-dir-for-replay"},
                            {ReplayStep::Kind::Arg, "--config-file=c.conf"}};
    LogCapture log;
    Config rebuilt = rebuild(source, {}, state);
    EXPECT_EQ(rebuilt.config_file.paths,
              (std::vector<PathValue>{{dir->path() + "/a.conf", false}, {"b.conf", true}, {"c.conf", true}}));
    EXPECT_EQ(rebuilt.custom_shader.paths[0].path, "/h/s.glsl");
    // Expand steps are carried out during the rebuild, yet the rebuilt step list still equals the
    // source's.
    EXPECT_EQ(rebuilt._replay_steps, source._replay_steps);
    // Exactly one warning, from the missing directory. The successful expand logs nothing.
    EXPECT_EQ(log.entries(),
              (std::vector<LogEntry>{{LogLevel::Warning, "config", "error expanding paths err=error.FileNotFound"}}));
}

// Random lines of every kind (values valid and not, unknown keys, "-e", lines cut short) go
// through the file reader; a rebuild from the recorded steps must equal the original.
TEST(ReplayIterator, RebuildFromRandomInputsEqualsTheOriginal) {
    auto dir = TempDir::init();
    ASSERT_TRUE(dir);
    const GlobalState state{{"HOME=/home/r"}, std::nullopt};
    const std::string_view values[] = {
        "",        "1",        "0",       "-3",       "true",      "false",    "12.5",   "#123abc", "red",
        "bar",     "block",    "?x.conf", "~/y.png",  "a/b",       "\"q\"",    "1s 5ms", "3=#fff",  "A=1",
        "shell:ls", "direct:a b", "home",  "ctrl+a=copy", "a,b,c", "U+1F600=Mono", "zz", "\\x1b", "100%",
    };
    const auto keys = configKeys();
    // Sixty fixed seeds make each run repeatable, and every failure message prints its seed.
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        Config source = newConfig();
        std::vector<std::string> words;
        bool commandGiven = false;
        // Each record gets one to four chunks. Each chunk is read as its own file with its own
        // path.
        const int chunks = 1 + static_cast<int>(random() % 4);
        for (int chunk = 0; chunk < chunks && !commandGiven; ++chunk) {
            std::string file;
            const int lines = static_cast<int>(random() % 25);
            for (int line = 0; line < lines; ++line) {
                // Out of ten draws: one unknown key, one key with no value, one comment plus a
                // blank line, and seven key lines with a random value from the list.
                switch (random() % 10) {
                    case 0:
                        file += "no-such-key = 1\n";
                        break;
                    case 1:
                        file += std::string(keys[random() % keys.size()].name) + "\n";
                        break;
                    case 2:
                        file += "# comment\n\n";
                        break;
                    default:
                        file += std::string(keys[random() % keys.size()].name) + " = " +
                                std::string(values[random() % std::size(values)]) + "\n";
                }
            }
            // One chunk in eight ends with a 5000-character line followed by a valid font-size
            // line.
            if (random() % 8 == 0) file += std::string(5000, 'x') + "\nfont-size = 3\n";
            std::istringstream stream(file);
            ConfigLineIterator iterator(stream, "/random/" + std::to_string(chunk));
            ASSERT_EQ(source.loadIter(iterator), Error::None);
            // Half the chunks are expanded against either the real directory or a missing one. The
            // result is ignored because both outcomes are under test.
            if (random() % 2 == 0) (void)source.expandPaths(random() % 2 ? dir->path() : "/no/such/dir", state);
        }
        // One record in three also loads command-line style words, including "-e". The local type
        // has the same next and location shape as ReplayIterator, so loadIter takes either.
        if (random() % 3 == 0) {
            struct Inputs {
                std::vector<std::string> words;
                std::size_t index = 0;
                std::optional<std::string_view> next() {
                    if (index == words.size()) return std::nullopt;
                    return words[index++];
                }
                DiagnosticLocation location() const { return std::monostate{}; }
            } command{{"--font-size=7", "-e", "vim", "--font-size=8"}};
            ASSERT_EQ(source.loadIter(command), Error::None);
        }

        // Using the source's own conditional state makes every conditional step decide the same
        // way it did for the source.
        Config rebuilt = rebuild(source, source._conditional_state, state);
        EXPECT_EQ(differingKeys(source, rebuilt), std::vector<std::string>{}) << "seed " << seed;
        EXPECT_EQ(rebuilt._replay_steps, source._replay_steps) << "seed " << seed;
        EXPECT_EQ(keysAndMessages(rebuilt), keysAndMessages(source)) << "seed " << seed;
        // And again: nothing is lost by rebuilding a rebuilt record.
        Config twice = rebuild(rebuilt, source._conditional_state, state);
        EXPECT_EQ(twice._replay_steps, source._replay_steps) << "seed " << seed;
        EXPECT_EQ(keysAndMessages(twice), keysAndMessages(source)) << "seed " << seed;
    }
}

}  // namespace
}  // namespace vessa
