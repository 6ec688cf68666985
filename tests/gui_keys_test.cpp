// Keys typed as a user types them: real X11 key events (xdotool) into the real program on a virtual X server,
// and the bytes that reach the program in the pane, in every keyboard mode a program can ask for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/workspace_json.h"
#include "support/file_bytes.h"
#include "support/gui_program_fixture.h"

namespace wendlow {
namespace {

using namespace std::string_view_literals;
using std::chrono::seconds;

#define ESC "\x1b"

struct KeyRow {
    const char* key;  // as xdotool names it
    std::string_view bytes;
};

// The window's only pane runs tests/testdata/key_dumper.py, which logs every byte it reads in raw mode.
class GuiKeys : public GuiTerminals {
protected:
    void SetUp() override {
        GuiTerminals::SetUp();
        std::filesystem::copy_file(KEY_DUMPER, home / "key_dumper.py");
        ASSERT_EQ(::mkfifo((home / "control").c_str(), 0600), 0);
        std::ofstream(home / ".bash_profile", std::ios::trunc) << "exec python3 \"$HOME/key_dumper.py\"\n";
    }

    std::string logged() const { return test_support::read_bytes(home / "keys.bin"); }

    // The user's vessa.conf, which every new pane reads.
    void write_user_configuration(std::string_view text) const {
        std::filesystem::create_directories(config / "wendlow");
        std::ofstream(config / "wendlow" / "vessa.conf", std::ios::trunc) << text;
    }

    // The program, its window focused, once the pane's program is ready.
    void open_window(std::unique_ptr<test_support::BackgroundProgram>& program) const {
        program = start({"--backend", "shell"});
        const std::string id = std::to_string(window(*program));
        ASSERT_NE(id, "0");
        ASSERT_EQ(x11({"/usr/bin/xdotool", "windowfocus", "--sync", id}).status, 0);
        ASSERT_TRUE(acknowledged("ready", 0)) << program->standard_error();
    }

    // The times the pane's programs acknowledged `line`, counted in whole, finished lines: one command's
    // hexadecimal can end or begin another's (1b5b3e3575 ends 1b5b3c751b5b3e3575), and a test sends a
    // command more than once.
    std::size_t acknowledgements(const std::string& line) const {
        std::string finished = test_support::read_bytes(home / "acks");
        finished.erase(finished.find_last_of('\n') + 1);
        std::istringstream lines(finished);
        std::size_t count = 0;
        for (std::string acknowledged; std::getline(lines, acknowledged);) {
            if (acknowledged == line) ++count;
        }
        return count;
    }

    // Whether `line` is acknowledged once more than the `before` times it was.
    bool acknowledged(const std::string& line, std::size_t before) const {
        return eventually([&] { return acknowledgements(line) > before; });
    }

    // Has the program write `bytes` to its terminal (a mode to set) and waits until the terminal applied them.
    bool set_mode(std::string_view bytes) const {
        std::string hex;
        for (const char c : bytes) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
        const std::size_t before = acknowledgements(hex);
        const int fifo = ::open((home / "control").c_str(), O_WRONLY | O_NONBLOCK);
        if (fifo < 0) return false;
        const std::string line = hex + "\n";
        const bool written = ::write(fifo, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fifo);
        return written && acknowledged(hex, before);
    }

    // The bytes logged after the first `before` once the `z` key's bytes, `sentinel`, have come, without them.
    void expect_before_sentinel(std::size_t before, std::string_view sentinel, std::string_view expected,
                                const std::string& what) const {
        std::string bytes;
        const bool arrived = eventually([&] {
            bytes = logged();
            return bytes.size() >= before + sentinel.size() && bytes.ends_with(sentinel);
        });
        ASSERT_TRUE(arrived) << what << ": nothing after it " << testing::PrintToString(bytes.substr(before));
        EXPECT_EQ(bytes.substr(before, bytes.size() - before - sentinel.size()), expected) << what;
    }

    // The bytes each key of `rows` sends, each followed by the `sentinel_key` (z unless the layout lacks it),
    // whose bytes `sentinel` are, so that a key that sends nothing or too much shows as such.
    void expect_keys(std::initializer_list<KeyRow> rows, std::string_view sentinel, const char* mode,
                     const char* sentinel_key = "z") const {
        expect_keys(std::span(rows.begin(), rows.size()), sentinel, mode, sentinel_key);
    }
    void expect_keys(std::span<const KeyRow> rows, std::string_view sentinel, const char* mode,
                     const char* sentinel_key = "z") const {
        for (const KeyRow& row : rows) {
            const std::size_t before = logged().size();
            ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "--delay", "30", row.key, sentinel_key}).status, 0)
                << row.key;
            expect_before_sentinel(before, sentinel, row.bytes, std::string(mode) + ": " + row.key);
        }
    }

    // The bytes `text` sends when `xdotool type` types it, followed by the `z` key as above. For a character
    // the layout lacks, xdotool maps a spare key code, presses it and takes the mapping back a quarter of its
    // delay later, and a program reads the mapping only when it handles the event: such characters are typed
    // one at a time with a long delay, leaving a program on a loaded machine the time a quick program always
    // has; the characters of the layout go at typing speed.
    void expect_typed(const std::string& text, std::string_view bytes, std::string_view sentinel) const {
        const std::size_t before = logged().size();
        for (std::size_t at = 0; at < text.size();) {
            std::size_t length = 1;
            while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) ++length;
            const std::string character = text.substr(at, length);
            at += length;
            const char* delay = length == 1 ? "30" : "3000";
            const auto typed = test_support::run_child(
                {"/usr/bin/timeout", std::to_string(test_support::hang_guard.count()), "/usr/bin/xdotool", "type",
                 "--delay", delay, character},
                {{"DISPLAY", display.name()}, {"LC_ALL", "C.UTF-8"}});
            ASSERT_EQ(typed.status, 0) << typed.err;
        }
        ASSERT_EQ(x11({"/usr/bin/xdotool", "key", "z"}).status, 0);
        expect_before_sentinel(before, sentinel, bytes, "typed " + text);
    }

    // The terminal's cells (rows times columns) as the pane's program last saw them.
    int cells() const {
        std::istringstream lines(test_support::read_bytes(home / "sizes"));
        int rows = 0, columns = 0;
        for (std::string line; std::getline(lines, line);) std::istringstream(line) >> rows >> columns;
        return rows * columns;
    }

    // Super+Minus makes the font smaller wherever the layout has its minus key: the terminal gains cells.
    bool smaller_font_shortcut_works() const {
        const int before = cells();
        return before > 0 && x11({"/usr/bin/xdotool", "key", "super+minus"}).status == 0 &&
               eventually([&] { return cells() > before; });
    }

    // The pane's programs that have started: each acknowledges "ready" once.
    std::size_t programs_started() const { return acknowledgements("ready"); }

    std::string primary_selection() const {
        return x11({"/usr/bin/xclip", "-o", "-selection", "primary"}).out;
    }

    // Selects the pane's first line, the program's "key dumper ready", with a triple click; the selection
    // becomes the primary selection, the clipboard stays.
    void select_first_line(const test_support::BackgroundProgram& program) const {
        const Geometry at = geometry(std::to_string(window(program)));
        ASSERT_GT(at.bar, 0) << "no tab bar found";
        ASSERT_EQ(x11({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(at.area_left() + 40),
                       std::to_string(at.area_top() + 14), "click", "--repeat", "3", "--delay", "80", "1"})
                      .status,
                  0);
        ASSERT_TRUE(eventually([&] { return primary_selection() == kFirstLine; })) << primary_selection();
    }

    // Presses X key codes together and lets them go, as fingers do: `xdotool key` sends each key in the
    // keyboard group it chooses and then puts the group back, where these keys are in the group the user
    // switched on.
    bool press(std::vector<std::string> codes) const {
        codes.insert(codes.begin(), {"/usr/bin/python3", PRESS_KEYS});
        return x11(codes).status == 0;
    }

    // The bytes the key codes `codes` pressed together send, followed by the space bar (key code 65).
    void expect_pressed(const std::vector<std::string>& codes, std::string_view bytes,
                        const std::string& what) const {
        const std::size_t before = logged().size();
        ASSERT_TRUE(press(codes)) << what;
        ASSERT_TRUE(press({"65"})) << what;
        expect_before_sentinel(before, " ", bytes, what);
    }

    // Has xclip own the clipboard, holding `text`, for as long as the returned program runs.
    std::unique_ptr<test_support::BackgroundProgram> own_clipboard(const std::string& text) const {
        std::ofstream(home / "clipboard.txt", std::ios::trunc) << text;
        auto owner = std::make_unique<test_support::BackgroundProgram>(
            std::vector<std::string>{"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i",
                                     (home / "clipboard.txt").string()},
            std::map<std::string, std::string>{{"DISPLAY", display.name()}});
        EXPECT_TRUE(eventually([&] { return clipboard() == text; })) << clipboard();
        return owner;
    }

    // The window's shortcuts and the terminal's clipboard chords on a layout without Latin letters (the
    // Russian one, or its group switched on): each acts by the key pressed and sends the pane nothing. Key
    // codes 54, 55, 28 and 40 are the US C, V, T and D keys; 37, 50 and 133 the left Ctrl, Shift and Super
    // keys, 118 Insert.
    void expect_chords_act_by_the_key_pressed(const test_support::BackgroundProgram& program,
                                              const std::string& layout) const {
        // Ctrl+Shift on the V key pastes the clipboard, bracketed when the program asked for it.
        const auto owner = own_clipboard("pasted words");
        ASSERT_EQ(clipboard(), "pasted words");
        expect_pressed({"37", "50", "55"}, "pasted words", layout + ": paste");
        ASSERT_TRUE(set_mode(ESC "[?2004h"));
        expect_pressed({"37", "50", "55"}, ESC "[200~pasted words" ESC "[201~", layout + ": bracketed paste");
        ASSERT_TRUE(set_mode(ESC "[?2004l"));

        // Shift+Insert pastes the selection.
        ASSERT_NO_FATAL_FAILURE(select_first_line(program));
        expect_pressed({"50", "118"}, kFirstLine, layout + ": paste the selection");

        // Ctrl+Shift on the C key copies the selection to the clipboard.
        ASSERT_NO_FATAL_FAILURE(select_first_line(program));
        expect_pressed({"37", "50", "54"}, "", layout + ": copy");
        EXPECT_TRUE(eventually([&] { return clipboard() == kFirstLine; })) << layout << ": " << clipboard();

        // Super on the T key opens a tab, whose program starts; Super on the D key splits its pane.
        ASSERT_EQ(programs_started(), 1u);
        ASSERT_TRUE(press({"133", "28"}));
        EXPECT_TRUE(eventually([&] { return programs_started() == 2; }))
            << layout << ": no new tab";
        ASSERT_TRUE(press({"133", "40"}));
        EXPECT_TRUE(eventually([&] { return programs_started() == 3; }))
            << layout << ": no split";
        const auto second_tab_split = [&] {
            const auto group = model::read_workspace_group_file(saved());
            if (!group || group->workspaces.size() != 1) return false;
            const std::vector<model::Tab>& tabs = group->workspaces[0].tabs;
            const model::PaneTree::Split* split = tabs.size() == 2 ? tabs[1].tree.as_split() : nullptr;
            return split != nullptr && split->axis == model::Axis::Horizontal && split->first->as_leaf() &&
                   split->second->as_leaf();
        };
        EXPECT_TRUE(eventually(second_tab_split)) << layout << ": " << test_support::read_bytes(saved());

        // The layout's own letter was typed all along.
        expect_pressed({"54"}, "\xd1\x81", layout + ": a letter");
    }

    // The saved layout's selected workspace and font size; none while there is no saved layout.
    std::optional<std::pair<std::size_t, std::uint16_t>> selection_and_font() const {
        const auto group = model::read_workspace_group_file(saved());
        if (!group) return std::nullopt;
        return std::pair(group->active_workspace_index, group->font_size);
    }

    // Presses the key codes `codes` together and waits until workspace `index` is selected.
    void expect_selects(const std::vector<std::string>& codes, std::size_t index, const std::string& what) const {
        ASSERT_TRUE(press(codes)) << what;
        std::optional<std::pair<std::size_t, std::uint16_t>> last;
        EXPECT_TRUE(eventually([&] { return (last = selection_and_font()) && last->first == index; }))
            << what << ": workspace " << (last ? std::to_string(last->first) : "none");
    }

    static constexpr std::string_view kFirstLine = "key dumper ready";
};

TEST_F(GuiKeys, EveryKeySendsWhatTerminalProgramsExpectInEveryMode) {
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));

    // Ctrl chords are C0 control characters (X11 gives them a control character as text, which must not
    // reach the encoder as the key's text); Alt prefixes ESC. Ctrl+1 to Ctrl+9 choose a tab in this window.
    expect_keys({{"ctrl+a", "\x01"sv},        {"ctrl+b", "\x02"sv},        {"ctrl+c", "\x03"sv},
                 {"ctrl+d", "\x04"sv},        {"ctrl+e", "\x05"sv},        {"ctrl+f", "\x06"sv},
                 {"ctrl+g", "\x07"sv},        {"ctrl+h", "\x08"sv},        {"ctrl+i", "\x09"sv},
                 {"ctrl+j", "\x0a"sv},        {"ctrl+k", "\x0b"sv},        {"ctrl+l", "\x0c"sv},
                 {"ctrl+m", "\x0d"sv},        {"ctrl+n", "\x0e"sv},        {"ctrl+o", "\x0f"sv},
                 {"ctrl+p", "\x10"sv},        {"ctrl+q", "\x11"sv},        {"ctrl+r", "\x12"sv},
                 {"ctrl+s", "\x13"sv},        {"ctrl+t", "\x14"sv},        {"ctrl+u", "\x15"sv},
                 {"ctrl+v", "\x16"sv},        {"ctrl+w", "\x17"sv},        {"ctrl+x", "\x18"sv},
                 {"ctrl+y", "\x19"sv},        {"ctrl+z", "\x1a"sv},
                 {"ctrl+bracketleft", ESC ""sv}, {"ctrl+backslash", "\x1c"sv}, {"ctrl+bracketright", "\x1d"sv},
                 {"ctrl+slash", "\x1f"sv},    {"ctrl+underscore", "\x1f"sv}, {"ctrl+asciicircum", "\x1e"sv},
                 {"ctrl+space", "\0"sv},
                 {"alt+b", ESC "b"sv},        {"alt+x", ESC "x"sv},        {"alt+period", ESC "."sv},
                 {"alt+Return", ESC "\r"sv},  {"shift+Tab", ESC "[Z"sv},   {"Tab", "\t"sv},
                 {"BackSpace", "\x7f"sv},     {"ctrl+BackSpace", "\x08"sv}, {"Return", "\r"sv},
                 {"shift+Return", ESC "[27;2;13~"sv}, {"ctrl+Return", ESC "[27;5;13~"sv}, {"Escape", ESC ""sv},
                 {"a", "a"sv},                {"shift+a", "A"sv},
                 // Ctrl+Shift on a letter is told from Ctrl alone; Ctrl+Shift+2 is Ctrl+@.
                 {"ctrl+shift+a", ESC "[97;6u"sv}, {"ctrl+shift+z", ESC "[122;6u"sv},
                 {"ctrl+alt+shift+a", ESC "[97;8u"sv}, {"ctrl+shift+2", "\0"sv}},
                "z", "legacy");

    // Cursor and editing keys with no modifier, Shift, Alt and Ctrl (Alt+Left and Alt+Right are word
    // motions by default; Shift+Insert pastes the selection; Shift+Home, End, PgUp and PgDn scroll).
    expect_keys({{"Up", ESC "[A"sv},         {"shift+Up", ESC "[1;2A"sv},     {"alt+Up", ESC "[1;3A"sv},
                 {"ctrl+Up", ESC "[1;5A"sv},  {"Down", ESC "[B"sv},           {"shift+Down", ESC "[1;2B"sv},
                 {"alt+Down", ESC "[1;3B"sv}, {"ctrl+Down", ESC "[1;5B"sv},   {"Right", ESC "[C"sv},
                 {"shift+Right", ESC "[1;2C"sv}, {"alt+Right", ESC "f"sv},     {"ctrl+Right", ESC "[1;5C"sv},
                 {"Left", ESC "[D"sv},        {"shift+Left", ESC "[1;2D"sv},  {"alt+Left", ESC "b"sv},
                 {"ctrl+Left", ESC "[1;5D"sv}, {"Home", ESC "[H"sv},
                 {"alt+Home", ESC "[1;3H"sv}, {"ctrl+Home", ESC "[1;5H"sv},   {"End", ESC "[F"sv},
                 {"alt+End", ESC "[1;3F"sv},    {"ctrl+End", ESC "[1;5F"sv},
                 {"Prior", ESC "[5~"sv},      {"alt+Prior", ESC "[5;3~"sv},
                 {"ctrl+Prior", ESC "[5;5~"sv}, {"Next", ESC "[6~"sv},
                 {"alt+Next", ESC "[6;3~"sv}, {"ctrl+Next", ESC "[6;5~"sv},   {"Insert", ESC "[2~"sv},
                 {"alt+Insert", ESC "[2;3~"sv}, {"ctrl+Insert", ESC "[2;5~"sv}, {"Delete", ESC "[3~"sv},
                 {"shift+Delete", ESC "[3;2~"sv}, {"alt+Delete", ESC "[3;3~"sv}, {"ctrl+Delete", ESC "[3;5~"sv},
                 // The keypad's 5 with Num Lock off is its Begin key.
                 {"KP_Begin", ESC "[E"sv},    {"ctrl+KP_Begin", ESC "[1;5E"sv},
                 {"alt+KP_Begin", ESC "[1;3E"sv}},
                "z", "legacy cursor keys");

    // Function keys, alone and with Shift (Shift+F3 as the terminfo entry says: never a cursor report).
    expect_keys({{"F1", ESC "OP"sv},         {"F2", ESC "OQ"sv},            {"F3", ESC "OR"sv},
                 {"F4", ESC "OS"sv},         {"F5", ESC "[15~"sv},          {"F6", ESC "[17~"sv},
                 {"F7", ESC "[18~"sv},       {"F8", ESC "[19~"sv},          {"F9", ESC "[20~"sv},
                 {"F10", ESC "[21~"sv},      {"F11", ESC "[23~"sv},         {"F12", ESC "[24~"sv},
                 {"shift+F1", ESC "[1;2P"sv}, {"shift+F2", ESC "[1;2Q"sv},  {"shift+F3", ESC "[13;2~"sv},
                 {"shift+F4", ESC "[1;2S"sv}, {"shift+F5", ESC "[15;2~"sv}, {"shift+F6", ESC "[17;2~"sv},
                 {"shift+F7", ESC "[18;2~"sv}, {"shift+F8", ESC "[19;2~"sv}, {"shift+F9", ESC "[20;2~"sv},
                 {"shift+F10", ESC "[21;2~"sv}, {"shift+F11", ESC "[23;2~"sv}, {"shift+F12", ESC "[24;2~"sv}},
                "z", "legacy function keys");

    // Application cursor keys.
    ASSERT_TRUE(set_mode(ESC "[?1h"));
    expect_keys({{"Up", ESC "OA"sv},        {"Down", ESC "OB"sv},          {"Right", ESC "OC"sv},
                 {"Left", ESC "OD"sv},      {"Home", ESC "OH"sv},          {"End", ESC "OF"sv},
                 {"ctrl+Up", ESC "[1;5A"sv}, {"shift+Down", ESC "[1;2B"sv}, {"alt+Home", ESC "[1;3H"sv},
                 {"Prior", ESC "[5~"sv},     {"KP_Begin", ESC "OE"sv},      {"ctrl+KP_Begin", ESC "[1;5E"sv}},
                "z", "application cursor keys");
    ASSERT_TRUE(set_mode(ESC "[?1l"));

    // The extended keyboard protocol, disambiguating only: text stays text.
    ASSERT_TRUE(set_mode(ESC "[>1u"));
    expect_keys({{"a", "a"sv},                  {"shift+a", "A"sv},             {"ctrl+a", ESC "[97;5u"sv},
                 {"ctrl+c", ESC "[99;5u"sv},    {"alt+a", ESC "[97;3u"sv},      {"ctrl+bracketleft", ESC "[91;5u"sv},
                 {"Return", "\r"sv},            {"shift+Return", ESC "[13;2u"sv}, {"Escape", ESC "[27u"sv},
                 {"Up", ESC "[A"sv},            {"ctrl+Up", ESC "[1;5A"sv},     {"F1", ESC "[P"sv},
                 {"shift+F1", ESC "[1;2P"sv},   {"F5", ESC "[15~"sv}, {"KP_Begin", ESC "[57427u"sv}},
                "z", "extended keys, flags 1");

    // Every flag: event types (releases too), alternate keys, all keys as escapes, associated text. xdotool
    // lets go of the modifiers before the key, so each release is reported without them.
    ASSERT_TRUE(set_mode(ESC "[<u" ESC "[>31u"));
    expect_keys({{"a", ESC "[97;;97u" ESC "[97;1:3u"sv},
                 {"shift+a", ESC "[97:65;2;65u" ESC "[97;1:3u"sv},
                 {"ctrl+a", ESC "[97;5u" ESC "[97;1:3u"sv},
                 {"alt+a", ESC "[97;3u" ESC "[97;1:3u"sv},
                 {"Return", ESC "[13u" ESC "[13;1:3u"sv},
                 {"shift+Return", ESC "[13;2u" ESC "[13;1:3u"sv},
                 {"Escape", ESC "[27u" ESC "[27;1:3u"sv},
                 {"Up", ESC "[1;1:1A" ESC "[1;1:3A"sv},
                 {"ctrl+Up", ESC "[1;5:1A" ESC "[1;1:3A"sv},
                 {"F1", ESC "[1;1:1P" ESC "[1;1:3P"sv},
                 {"F5", ESC "[15~" ESC "[15;1:3~"sv},
                 {"ctrl+shift+a", ESC "[97:65;6u" ESC "[97;1:3u"sv},
                 {"ctrl+shift+z", ESC "[122:90;6u" ESC "[122;1:3u"sv}},
                ESC "[122;;122u" ESC "[122;1:3u", "extended keys, flags 31");
}

// Chords on the keys that a layout has and the US keyboard lacks, and Ctrl+Shift on symbol keys: each sends
// bytes, never nothing. Alt sends ESC and the character's UTF-8; Ctrl a character without a control byte as
// CSI u. A symbol that the US keyboard shifts and a layout does not (+ # & !) is its own key, reported
// without a Shift nobody pressed. A letter of a layout without Latin letters is the US letter key it is on.
TEST_F(GuiKeys, ChordsOnALayoutsOwnLettersAndOnShiftedSymbolsArrive) {
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));

    // { } | have no control byte: Ctrl+Shift sends them as the chord's character.
    expect_keys({{"ctrl+shift+bracketleft", ESC "[123;5u"sv},
                 {"ctrl+shift+bracketright", ESC "[125;5u"sv},
                 {"ctrl+shift+backslash", ESC "[124;5u"sv}},
                "z", "US layout, Ctrl+Shift on symbol keys");

    // Alternate keys report the symbol Shift made, as they do for letters.
    ASSERT_TRUE(set_mode(ESC "[>31u"));
    expect_keys({{"ctrl+shift+2", ESC "[50:64;6u" ESC "[50;1:3u"sv},
                 {"ctrl+shift+minus", ESC "[45:95;6u" ESC "[45;1:3u"sv},
                 {"ctrl+shift+bracketleft", ESC "[91:123;6u" ESC "[91;1:3u"sv}},
                ESC "[122;;122u" ESC "[122;1:3u", "US layout, extended keys, flags 31");
    ASSERT_TRUE(set_mode(ESC "[<u"));

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "de"}).status, 0);
    expect_keys({{"alt+odiaeresis", ESC "\xc3\xb6"sv},
                 {"alt+udiaeresis", ESC "\xc3\xbc"sv},
                 {"alt+adiaeresis", ESC "\xc3\xa4"sv},
                 {"alt+shift+udiaeresis", ESC "\xc3\x9c"sv},
                 {"ctrl+udiaeresis", ESC "[252;5u"sv},
                 {"ctrl+odiaeresis", ESC "[246;5u"sv},
                 {"ctrl+adiaeresis", ESC "[228;5u"sv},
                 {"ctrl+alt+udiaeresis", ESC "[252;7u"sv},
                 // Shift on the dead ^ key (key code 49) types °: Alt still prefixes ESC, and Ctrl types
                 // nothing. Alt+§ is no Alt+3.
                 {"alt+shift+49", ESC "\xc2\xb0"sv}, {"ctrl+shift+49", ""sv},
                 {"alt+shift+3", ESC "\xc2\xa7"sv},
                 {"ctrl+plus", ESC "[43;5u"sv},
                 {"alt+numbersign", ESC "#"sv}},
                "z", "German layout");
    // + # < are keys of their own here, never another key with Shift.
    ASSERT_TRUE(set_mode(ESC "[>1u"));
    expect_keys({{"ctrl+udiaeresis", ESC "[252;5u"sv}, {"alt+odiaeresis", ESC "[246;3u"sv},
                 {"ctrl+plus", ESC "[43;5u"sv},        {"alt+numbersign", ESC "[35;3u"sv},
                 {"ctrl+less", ESC "[60;5u"sv}},
                "z", "German layout, extended keys, flags 1");
    ASSERT_TRUE(set_mode(ESC "[<u" ESC "[>31u"));
    expect_keys({{"ctrl+shift+plus", ESC "[43:42;6u" ESC "[43;1:3u"sv}}, ESC "[122;;122u" ESC "[122;1:3u",
                "German layout, extended keys, flags 31");
    ASSERT_TRUE(set_mode(ESC "[<u"));

    // AZERTY has é, è, ç and à on its digit row: Alt+é is how a French keyboard types Alt+2.
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "fr"}).status, 0);
    expect_keys({{"alt+eacute", ESC "\xc3\xa9"sv},   {"ctrl+eacute", ESC "[233;5u"sv},
                 {"alt+agrave", ESC "\xc3\xa0"sv},   {"ctrl+agrave", ESC "[224;5u"sv},
                 {"alt+egrave", ESC "\xc3\xa8"sv},   {"ctrl+egrave", ESC "[232;5u"sv},
                 {"alt+ccedilla", ESC "\xc3\xa7"sv}, {"ctrl+ccedilla", ESC "[231;5u"sv},
                 {"alt+ugrave", ESC "\xc3\xb9"sv},   {"ctrl+ugrave", ESC "[249;5u"sv},
                 // Shift on the ) $ * ! keys (key codes 20, 35, 51, 61) types ° £ µ §, and on é and è (11, 16)
                 // the digits 2 and 7.
                 {"alt+shift+20", ESC "\xc2\xb0"sv}, {"alt+shift+35", ESC "\xc2\xa3"sv},
                 {"alt+shift+51", ESC "\xc2\xb5"sv}, {"alt+shift+61", ESC "\xc2\xa7"sv},
                 {"ctrl+shift+11", "\0"sv},           {"ctrl+shift+16", "\x1f"sv},
                 {"ctrl+underscore", "\x1f"sv},       {"alt+exclam", ESC "!"sv}},
                "z", "French layout");
    ASSERT_TRUE(set_mode(ESC "[>1u"));
    expect_keys({{"ctrl+ampersand", ESC "[38;5u"sv},  {"alt+exclam", ESC "[33;3u"sv},
                 {"ctrl+underscore", ESC "[95;5u"sv}, {"ctrl+asterisk", ESC "[42;5u"sv}},
                "z", "French layout, extended keys, flags 1");
    ASSERT_TRUE(set_mode(ESC "[<u"));

    // Swiss German: Shift on the dead ¨ key (key code 35) types !, a key of its own, never the US 1 key.
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ch"}).status, 0);
    expect_keys({{"alt+shift+35", ESC "!"sv}, {"ctrl+shift+35", ""sv}}, "z", "Swiss German layout");
    ASSERT_TRUE(set_mode(ESC "[>1u"));
    expect_keys({{"alt+shift+35", ESC "[33;4u"sv}, {"ctrl+shift+35", ""sv}}, "z",
                "Swiss German layout, extended keys, flags 1");
    ASSERT_TRUE(set_mode(ESC "[<u"));

    // Layouts without Latin letters: Ctrl on a letter is Ctrl on the key pressed, whose US letter names the
    // control byte as on a US keyboard; Alt sends ESC and the letter typed. Their letters on the US symbol
    // keys have no control byte of their own. Key codes 54, 40, 52, 46, 27, 25, 38 and 26 are the US C, D,
    // Z, L, R, W, A and E keys; the space bar ends each key, as these layouts have no z.
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ru"}).status, 0);
    expect_keys({{"ctrl+54", "\x03"sv}, {"ctrl+40", "\x04"sv}, {"ctrl+52", "\x1a"sv}, {"ctrl+46", "\x0c"sv},
                 {"ctrl+27", "\x12"sv}, {"ctrl+25", "\x17"sv}, {"ctrl+38", "\x01"sv}, {"ctrl+26", "\x05"sv},
                 {"ctrl+alt+54", ESC "\x03"sv},
                 // И on the US B key, х on the US [ key.
                 {"alt+56", ESC "\xd0\xb8"sv}, {"ctrl+34", ESC "[1093;5u"sv}},
                " ", "Russian layout", "space");
    // The key is known by the letter typed; alternate keys add the US key pressed.
    ASSERT_TRUE(set_mode(ESC "[>1u"));
    expect_keys({{"ctrl+54", ESC "[1089;5u"sv}, {"ctrl+52", ESC "[1103;5u"sv}, {"alt+56", ESC "[1080;3u"sv}},
                " ", "Russian layout, extended keys, flags 1", "space");
    ASSERT_TRUE(set_mode(ESC "[<u" ESC "[>5u"));
    expect_keys({{"ctrl+54", ESC "[1089::99;5u"sv},  {"ctrl+40", ESC "[1074::100;5u"sv},
                 {"ctrl+52", ESC "[1103::122;5u"sv}, {"ctrl+46", ESC "[1076::108;5u"sv},
                 {"ctrl+27", ESC "[1082::114;5u"sv}, {"ctrl+25", ESC "[1094::119;5u"sv},
                 {"ctrl+38", ESC "[1092::97;5u"sv},  {"ctrl+26", ESC "[1091::101;5u"sv},
                 {"ctrl+34", ESC "[1093;5u"sv}},
                " ", "Russian layout, extended keys, flags 5", "space");
    ASSERT_TRUE(set_mode(ESC "[<u"));

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "gr"}).status, 0);
    expect_keys({{"ctrl+54", "\x03"sv}, {"ctrl+40", "\x04"sv}, {"ctrl+52", "\x1a"sv}, {"ctrl+46", "\x0c"sv},
                 {"ctrl+27", "\x12"sv}, {"ctrl+25", "\x17"sv}, {"ctrl+38", "\x01"sv}, {"ctrl+26", "\x05"sv}},
                " ", "Greek layout", "space");
    ASSERT_TRUE(set_mode(ESC "[>5u"));
    expect_keys({{"ctrl+54", ESC "[968::99;5u"sv},  {"ctrl+40", ESC "[948::100;5u"sv},
                 {"ctrl+52", ESC "[950::122;5u"sv}, {"ctrl+46", ESC "[955::108;5u"sv},
                 {"ctrl+27", ESC "[961::114;5u"sv}, {"ctrl+25", ESC "[962::119;5u"sv},
                 {"ctrl+38", ESC "[945::97;5u"sv},  {"ctrl+26", ESC "[949::101;5u"sv}},
                " ", "Greek layout, extended keys, flags 5", "space");
    ASSERT_TRUE(set_mode(ESC "[<u"));
}

// A Russian user's window: its shortcuts, copy and paste work by the key pressed.
TEST_F(GuiKeys, OnTheRussianLayoutShortcutsAndClipboardChordsActByTheKeyPressed) {
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ru"}).status, 0);
    expect_chords_act_by_the_key_pressed(*program, "Russian layout");
}

// The keymap most Cyrillic users have: US and Russian, the Russian group switched on by Alt+Shift.
TEST_F(GuiKeys, InTheRussianGroupOfATwoLayoutKeymapShortcutsAndClipboardChordsActByTheKeyPressed) {
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "us,ru", "-option", "grp:alt_shift_toggle"}).status, 0);
    expect_pressed({"54"}, "c", "US group");
    // Alt+Shift: the left Alt and Shift keys.
    ASSERT_TRUE(press({"64", "50"}));
    expect_pressed({"54"}, "\xd1\x81", "Russian group switched on");
    expect_chords_act_by_the_key_pressed(*program, "Russian group");
}

// Latin layouts keep their chords: Ctrl+Shift on a letter of their own sends what it sent before, and on
// Dvorak the key labelled C copies and the key labelled V pastes, while the US C key (J there) is J.
TEST_F(GuiKeys, LatinLayoutsKeepTheirClipboardChords) {
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "de"}).status, 0);
    expect_keys({{"ctrl+shift+udiaeresis", ESC "[220;5u"sv}}, "z", "German layout");
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "fr"}).status, 0);
    expect_keys({{"ctrl+shift+eacute", "\0"sv}}, "z", "French layout");

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "us", "-variant", "dvorak"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(select_first_line(*program));
    expect_keys({{"ctrl+shift+c", ""sv}}, "z", "Dvorak layout: copy");
    EXPECT_TRUE(eventually([&] { return clipboard() == kFirstLine; })) << clipboard();
    expect_keys({{"ctrl+shift+v", kFirstLine}, {"ctrl+shift+54", ESC "[106;6u"sv}}, "z", "Dvorak layout");
}

// A user's own lines for the clipboard chords in vessa.conf hold on every layout: an unbound Ctrl+Shift+C
// copies nothing and reaches the program as the chord, a rebound Ctrl+Shift+V types its text, on the US
// layout and on the US keys of the Russian one. A binding of the key itself comes before its letter's.
TEST_F(GuiKeys, AUsersOwnLinesForTheClipboardChordsHoldOnEveryLayout) {
    write_user_configuration("keybind = ctrl+shift+c=unbind\nkeybind = ctrl+shift+v=text:HELLO\n");
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));
    const auto owner = own_clipboard("clipboard words");
    ASSERT_EQ(clipboard(), "clipboard words");

    ASSERT_NO_FATAL_FAILURE(select_first_line(*program));
    expect_keys({{"ctrl+shift+c", ESC "[99;6u"sv}, {"ctrl+shift+v", "HELLO"sv}}, "z", "US layout");
    EXPECT_EQ(clipboard(), "clipboard words") << "US layout";

    // The chord on the US C key with nothing bound is the chord on the letter typed there, С.
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ru"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(select_first_line(*program));
    expect_pressed({"37", "50", "54"}, ESC "[1057;5u", "Russian layout: Ctrl+Shift on the US C key");
    expect_pressed({"37", "50", "55"}, "HELLO", "Russian layout: Ctrl+Shift on the US V key");
    EXPECT_EQ(clipboard(), "clipboard words") << "Russian layout";

    // A new tab reads the file again: there the user binds the C key and its letter, and the key wins.
    write_user_configuration("keybind = ctrl+shift+c=text:LETTER\nkeybind = ctrl+shift+key_c=text:KEY\n");
    ASSERT_TRUE(press({"133", "28"}));
    ASSERT_TRUE(eventually([&] { return programs_started() == 2; })) << "no new tab";
    expect_pressed({"37", "50", "54"}, "KEY", "Russian layout: the user's binding of the key");
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "us"}).status, 0);
    expect_keys({{"ctrl+shift+c", "KEY"sv}}, "z", "US layout: the user's binding of the key");
}

// Super on a letter of a layout without Latin letters is Super on the US letter key it is on, as its Ctrl and
// Alt chords are: a user's super+x line holds there, and a program that asks for every chord is told of it by
// the letter typed, as it is of Ctrl. The window's own Super shortcuts stay the window's (the chords tests
// above). Key codes 53, 46 and 32 are the US X, L and O keys, 133 the left Super key.
TEST_F(GuiKeys, SuperOnALayoutsOwnLettersReachesTheUsersLinesAndThePane) {
    write_user_configuration("keybind = super+x=text:SX\n");
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));
    expect_keys({{"super+x", "SX"sv}}, "z", "US layout");
    ASSERT_TRUE(set_mode(ESC "[>1u"));
    expect_keys({{"super+l", ESC "[108;9u"sv}}, "z", "US layout, extended keys, flags 1");
    ASSERT_TRUE(set_mode(ESC "[<u"));

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ru"}).status, 0);
    expect_keys({{"super+53", "SX"sv}, {"super+46", ""sv}}, " ", "Russian layout", "space");
    // д on the L key, щ on the O key.
    ASSERT_TRUE(set_mode(ESC "[>1u"));
    expect_keys({{"super+46", ESC "[1076;9u"sv}, {"super+shift+46", ESC "[1076;10u"sv},
                 {"ctrl+super+46", ESC "[1076;13u"sv}, {"alt+super+46", ESC "[1076;11u"sv},
                 {"super+32", ESC "[1097;9u"sv}},
                " ", "Russian layout, extended keys, flags 1", "space");
    ASSERT_TRUE(set_mode(ESC "[<u" ESC "[>5u"));
    expect_keys({{"super+46", ESC "[1076::108;9u"sv}}, " ", "Russian layout, extended keys, flags 5",
                "space");
    ASSERT_TRUE(set_mode(ESC "[<u"));

    // λ on the L key.
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "gr"}).status, 0);
    expect_keys({{"super+53", "SX"sv}}, " ", "Greek layout", "space");
    ASSERT_TRUE(set_mode(ESC "[>1u"));
    expect_keys({{"super+46", ESC "[955;9u"sv}, {"super+shift+46", ESC "[955;10u"sv}}, " ",
                "Greek layout, extended keys, flags 1", "space");
    ASSERT_TRUE(set_mode(ESC "[<u"));

    // Two-layout keymaps: the Russian layout first, and the Russian group of US and Russian switched on by
    // Alt+Shift (the left Alt and Shift keys). ч is on the X key.
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ru,us"}).status, 0);
    expect_pressed({"53"}, "\xd1\x87", "Russian and US layouts");
    expect_pressed({"133", "53"}, "SX", "Russian and US layouts: Super on the US X key");
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "us,ru", "-option", "grp:alt_shift_toggle"}).status, 0);
    expect_pressed({"53"}, "x", "US group");
    ASSERT_TRUE(press({"64", "50"}));
    expect_pressed({"53"}, "\xd1\x87", "Russian group switched on");
    expect_pressed({"133", "53"}, "SX", "Russian group: Super on the US X key");
}

// Super on any character a layout types is a chord as Ctrl and Alt on it are, whether the character stands for
// a US letter or not: Latin letters the US keyboard lacks, and letters of a layout without Latin letters off
// the US letter keys. A program that asks for every chord is told of it by the character, as it is of Ctrl,
// a user's line for it holds, and in legacy mode Super alone still writes nothing. Key codes 49, 34, 35, 47,
// 48, 51, 59 and 60 are the US ` [ ] ; ' \ , and . keys, 94 the key left of Z on an ISO keyboard.
TEST_F(GuiKeys, SuperOnEveryCharacterOfALayoutIsAChordAsCtrlAndAltAre) {
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "fr"}).status, 0);
    expect_keys({{"super+eacute", ""sv}, {"super+ccedilla", ""sv}}, "z", "French layout");
    ASSERT_TRUE(set_mode(ESC "[>1u"));
    expect_keys({{"super+eacute", ESC "[233;9u"sv},       {"super+egrave", ESC "[232;9u"sv},
                 {"super+ccedilla", ESC "[231;9u"sv},     {"super+agrave", ESC "[224;9u"sv},
                 {"super+ugrave", ESC "[249;9u"sv},
                 // Shift makes é the 2 key: Super with it is the window's, selecting a workspace 2 this
                 // window lacks. Shift on ù types %, no digit: the chord is still the program's.
                 {"super+shift+eacute", ""sv},            {"super+shift+ugrave", ESC "[249;10u"sv},
                 {"ctrl+super+eacute", ESC "[233;13u"sv}, {"alt+super+egrave", ESC "[232;11u"sv},
                 // Its symbols in the digit keys' places too: & on the US 1 key, ( on the 5 key.
                 {"super+ampersand", ESC "[38;9u"sv},     {"super+parenleft", ESC "[40;9u"sv}},
                "z", "French layout, extended keys, flags 1");
    ASSERT_TRUE(set_mode(ESC "[<u"));

    const struct {
        const char* layout;
        std::vector<KeyRow> rows;
    } latin[] = {
        {"de", {{"super+udiaeresis", ESC "[252;9u"sv}, {"super+odiaeresis", ESC "[246;9u"sv},
                {"super+adiaeresis", ESC "[228;9u"sv}, {"super+ssharp", ESC "[223;9u"sv},
                {"super+shift+udiaeresis", ESC "[252;10u"sv}}},
        {"es", {{"super+ntilde", ESC "[241;9u"sv}, {"super+ccedilla", ESC "[231;9u"sv}}},
        {"it", {{"super+igrave", ESC "[236;9u"sv}, {"super+egrave", ESC "[232;9u"sv},
                {"super+ograve", ESC "[242;9u"sv}, {"super+agrave", ESC "[224;9u"sv},
                {"super+ugrave", ESC "[249;9u"sv}}},
        {"se", {{"super+aring", ESC "[229;9u"sv}, {"super+odiaeresis", ESC "[246;9u"sv},
                {"super+adiaeresis", ESC "[228;9u"sv}}},
    };
    for (const auto& [layout, rows] : latin) {
        ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", layout}).status, 0);
        ASSERT_TRUE(set_mode(ESC "[>1u"));
        expect_keys(rows, "z", (std::string(layout) + " layout, extended keys, flags 1").c_str());
        ASSERT_TRUE(set_mode(ESC "[<u"));
    }

    // ё х ъ ж э б ю, then ї є ґ in Ukrainian, « in Greek.
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ru"}).status, 0);
    expect_keys({{"super+47", ""sv}}, " ", "Russian layout", "space");
    ASSERT_TRUE(set_mode(ESC "[>1u"));
    expect_keys({{"super+49", ESC "[1105;9u"sv}, {"super+34", ESC "[1093;9u"sv}, {"super+35", ESC "[1098;9u"sv},
                 {"super+47", ESC "[1078;9u"sv}, {"super+48", ESC "[1101;9u"sv}, {"super+59", ESC "[1073;9u"sv},
                 {"super+60", ESC "[1102;9u"sv}, {"super+shift+47", ESC "[1078;10u"sv}},
                " ", "Russian layout, extended keys, flags 1", "space");
    // Alternate keys as Ctrl has them there: none for a letter that stands for no US letter.
    ASSERT_TRUE(set_mode(ESC "[<u" ESC "[>5u"));
    expect_keys({{"super+34", ESC "[1093;9u"sv}, {"ctrl+34", ESC "[1093;5u"sv}}, " ",
                "Russian layout, extended keys, flags 5", "space");
    ASSERT_TRUE(set_mode(ESC "[<u"));
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ua"}).status, 0);
    ASSERT_TRUE(set_mode(ESC "[>1u"));
    expect_keys({{"super+34", ESC "[1093;9u"sv}, {"super+35", ESC "[1111;9u"sv}, {"super+47", ESC "[1078;9u"sv},
                 {"super+48", ESC "[1108;9u"sv}, {"super+51", ESC "[1169;9u"sv}},
                " ", "Ukrainian layout, extended keys, flags 1", "space");
    ASSERT_TRUE(set_mode(ESC "[<u"));
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "gr"}).status, 0);
    ASSERT_TRUE(set_mode(ESC "[>1u"));
    expect_keys({{"super+94", ESC "[171;9u"sv}}, " ", "Greek layout, extended keys, flags 1", "space");
    ASSERT_TRUE(set_mode(ESC "[<u"));

    // A new tab reads the user's lines; Super on the US T key opens it.
    write_user_configuration(
        "keybind = super+é=text:SE\nkeybind = super+ü=text:SU\nkeybind = super+ж=text:SZH\n"
        "keybind = super+б=text:SB\nkeybind = ctrl+б=text:CB\nkeybind = super+ї=text:SYI\n");
    ASSERT_TRUE(press({"133", "28"}));
    ASSERT_TRUE(eventually([&] { return programs_started() == 2; })) << "no new tab";
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "fr"}).status, 0);
    expect_keys({{"super+eacute", "SE"sv}}, "z", "French layout, the user's line");
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "de"}).status, 0);
    expect_keys({{"super+udiaeresis", "SU"sv}}, "z", "German layout, the user's line");
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ru"}).status, 0);
    expect_keys({{"super+47", "SZH"sv}, {"super+59", "SB"sv}, {"ctrl+59", "CB"sv}}, " ",
                "Russian layout, the user's lines", "space");
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ua"}).status, 0);
    expect_keys({{"super+35", "SYI"sv}}, " ", "Ukrainian layout, the user's line", "space");
}

// Where a layout's digits need Shift (French AZERTY, Czech, bépo), Super+Shift on a digit key selects the
// workspace of the digit Shift types there, as Super and a digit do on a US keyboard; a workspace that does not
// exist selects nothing, and the keys without Shift keep what they do (a user's super+é line, the font size).
// Key codes 10 to 18 are the US 1 to 9 keys (& é " ' ( - è _ ç in French), 133 and 50 the left Super and Shift
// keys, 57 the US N key.
TEST_F(GuiKeys, SuperAndShiftOnTheDigitKeysOfALayoutWhoseDigitsNeedShiftSelectWorkspaces) {
    write_user_configuration("keybind = super+é=text:SE\n");
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));
    // Super+N: a second workspace, selected once its program has started.
    ASSERT_TRUE(press({"133", "57"}));
    ASSERT_TRUE(eventually([&] { return programs_started() == 2; })) << "no second workspace";
    std::optional<std::pair<std::size_t, std::uint16_t>> saved_state;
    ASSERT_TRUE(eventually([&] { return (saved_state = selection_and_font()) && saved_state->first == 1; }));
    const std::uint16_t font_size = saved_state->second;

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "fr"}).status, 0);
    expect_selects({"133", "50", "10"}, 0, "French layout: Super+Shift+&");
    expect_selects({"133", "50", "11"}, 1, "French layout: Super+Shift+é");
    expect_selects({"133", "50", "10"}, 0, "French layout: Super+Shift+& again");
    // Workspaces 6, 8 and 9 do not exist. The keys reach no pane, and the - key with Shift is no font step:
    // once the sentinel has come, the window has done what they asked, and saved it.
    expect_keys({{"super+shift+15", ""sv}, {"super+shift+17", ""sv}, {"super+shift+18", ""sv}}, "z",
                "French layout: Super+Shift on - _ ç");
    // Without Shift, é is the user's line, typed in the workspace where it was pressed.
    expect_keys({{"super+eacute", "SE"sv}}, "z", "French layout: the user's line");
    EXPECT_EQ(selection_and_font(), std::pair(std::size_t{0}, font_size));
    EXPECT_TRUE(smaller_font_shortcut_works()) << "Super+Minus on the French layout";

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "cz"}).status, 0);
    expect_selects({"133", "50", "11"}, 1, "Czech layout: Super+Shift+ě");
    expect_selects({"133", "50", "10"}, 0, "Czech layout: Super+Shift on +");

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "fr", "-variant", "bepo"}).status, 0);
    expect_selects({"133", "50", "11"}, 1, "bépo layout: Super+Shift on «");
    expect_selects({"133", "50", "10"}, 0, "bépo layout: Super+Shift on \"");
    expect_keys({{"super+shift+18", ""sv}}, "z", "bépo layout: Super+Shift on /");
    const auto after_slash = selection_and_font();
    ASSERT_TRUE(after_slash.has_value());
    EXPECT_EQ(after_slash->first, 0u) << "bépo layout: Super+Shift on /";

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "us"}).status, 0);
    expect_selects({"133", "11"}, 1, "US layout: Super+2");
    expect_selects({"133", "10"}, 0, "US layout: Super+1");
    expect_selects({"133", "50", "11"}, 1, "US layout: Super+Shift+2");
}

// With Shift held a key is the character Shift types on it, whatever the layout: Super+Shift on the French :
// key (/) and , key (?), the German ß key (?), the Swedish + key (?) and the Russian \ key (/) lists the
// shortcuts, as Super+Shift on the US / key (?) does, and on the French à key (0) resets the font size. The
// list swallows every key until Escape closes it: a space and Escape after the chord reach no pane while it
// is open. Key codes 60, 58 and 19 are the French : , and à keys, 20 the German ß and Swedish + keys, 51 the
// Russian \ key and 61 the US / key; 133 and 50 the left Super and Shift keys, 9 Escape, 65 the space bar.
TEST_F(GuiKeys, SuperAndShiftOnAKeyAreTheCharacterShiftTypesThereOnEveryLayout) {
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));
    const auto expect_shortcut_list = [&](const std::vector<std::string>& codes, const std::string& what) {
        const std::size_t before = logged().size();
        ASSERT_TRUE(press(codes)) << what;
        ASSERT_TRUE(press({"65"})) << what;
        ASSERT_TRUE(press({"9"})) << what;
        ASSERT_TRUE(press({"65"})) << what;
        expect_before_sentinel(before, " ", "", what + " shows no shortcut list");
    };

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "fr"}).status, 0);
    expect_shortcut_list({"133", "50", "60"}, "French layout: Super+Shift on :");
    expect_shortcut_list({"133", "50", "58"}, "French layout: Super+Shift on ,");
    // Super+Minus makes the font smaller and saves it; Super+Shift on à puts the saved font size back, and
    // the terminal loses the cells the smaller font gave it.
    ASSERT_TRUE(smaller_font_shortcut_works()) << "Super+Minus on the French layout";
    std::optional<std::pair<std::size_t, std::uint16_t>> saved_state;
    ASSERT_TRUE(eventually([&] { return (saved_state = selection_and_font()).has_value(); }));
    const std::uint16_t smaller = saved_state->second;
    const int smaller_font_cells = cells();
    ASSERT_TRUE(press({"133", "50", "19"}));
    EXPECT_TRUE(eventually([&] {
        return (saved_state = selection_and_font()) && saved_state->second > smaller;
    })) << "French layout: Super+Shift on à left the font size at "
        << smaller;
    EXPECT_TRUE(eventually([&] { return cells() < smaller_font_cells; }))
        << "French layout: Super+Shift on à: still " << smaller_font_cells << " cells";
    const std::uint16_t font_size = saved_state->second;

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "se"}).status, 0);
    expect_shortcut_list({"133", "50", "20"}, "Swedish layout: Super+Shift on +");
    // The key event that would have changed the font size would have saved it before the space came.
    EXPECT_EQ(selection_and_font(), std::pair(std::size_t{0}, font_size))
        << "Swedish layout: Super+Shift on +";

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "de"}).status, 0);
    expect_shortcut_list({"133", "50", "20"}, "German layout: Super+Shift on ß");
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ru"}).status, 0);
    expect_shortcut_list({"133", "50", "51"}, "Russian layout: Super+Shift on \\");
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "us"}).status, 0);
    expect_shortcut_list({"133", "50", "61"}, "US layout: Super+Shift on /");
    expect_shortcut_list({"133", "61"}, "US layout: Super+/");
}

// On a keymap of two layouts with its second group switched on (Alt+Shift, the left Alt and Shift keys), Ctrl
// chords on the group's keys send, byte for byte, what they send on its layout alone: the server gives a Ctrl
// chord there the US group's character, which for the letters off the US letter keys is none or a symbol. A
// user's lines for those letters fire on both. Key codes 49, 34, 35, 47, 48, 59 and 60 are the US
// ` [ ] ; ' , and . keys (ё х ъ ж э б ю), 54 the US C key (с), 12 the 3 key; 37, 64, 50 and 133 the left
// Ctrl, Alt, Shift and Super keys, 28 the US T key.
TEST_F(GuiKeys, CtrlChordsInTheSecondGroupOfATwoLayoutKeymapSendWhatItsLayoutAloneSends) {
    struct PressedRow {
        std::vector<std::string> codes;
        std::string_view bytes;
    };
    const struct {
        const char* mode;
        const char* set;
        const char* reset;
        std::vector<PressedRow> rows;
    } modes[] = {
        {"legacy", "", "",
         {{{"37", "49"}, ESC "[1105;5u"sv}, {{"37", "34"}, ESC "[1093;5u"sv}, {{"37", "35"}, ESC "[1098;5u"sv},
          {{"37", "47"}, ESC "[1078;5u"sv}, {{"37", "48"}, ESC "[1101;5u"sv}, {{"37", "59"}, ESC "[1073;5u"sv},
          {{"37", "60"}, ESC "[1102;5u"sv}, {{"37", "64", "34"}, ESC "[1093;7u"sv},
          {{"37", "64", "59"}, ESC "[1073;7u"sv}, {{"37", "133", "49"}, ESC "[1105;5u"sv},
          {{"37", "50", "34"}, ESC "[1061;5u"sv}, {{"37", "50", "47"}, ESC "[1046;5u"sv},
          // Shift on the 3 key types №, where the US layout has #.
          {{"37", "50", "12"}, ESC "[8470;5u"sv}, {{"37", "54"}, "\x03"sv}}},
        {"extended keys, flags 1", ESC "[>1u", ESC "[<u",
         {{{"37", "49"}, ESC "[1105;5u"sv}, {{"37", "34"}, ESC "[1093;5u"sv}, {{"37", "35"}, ESC "[1098;5u"sv},
          {{"37", "47"}, ESC "[1078;5u"sv}, {{"37", "59"}, ESC "[1073;5u"sv},
          {{"37", "64", "49"}, ESC "[1105;7u"sv}, {{"37", "64", "35"}, ESC "[1098;7u"sv},
          {{"37", "133", "34"}, ESC "[1093;13u"sv}, {{"37", "133", "35"}, ESC "[1098;13u"sv},
          {{"37", "50", "35"}, ESC "[1098;6u"sv}, {{"37", "54"}, ESC "[1089;5u"sv}}},
        {"extended keys, flags 5", ESC "[>5u", ESC "[<u",
         {{{"37", "34"}, ESC "[1093;5u"sv}, {{"37", "47"}, ESC "[1078;5u"sv}, {{"37", "54"}, ESC "[1089::99;5u"sv},
          // Ctrl+Shift on the US C key copies, as on the US layout.
          {{"37", "50", "54"}, ""sv}}},
    };
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));
    const auto expect_rows = [&](const std::string& where) {
        for (const auto& mode : modes) {
            if (*mode.set != '\0') ASSERT_TRUE(set_mode(mode.set));
            for (const PressedRow& row : mode.rows) {
                std::string chord;
                for (const std::string& code : row.codes) chord += (chord.empty() ? "" : "+") + code;
                expect_pressed(row.codes, row.bytes, where + ", " + mode.mode + ": " + chord);
            }
            if (*mode.reset != '\0') ASSERT_TRUE(set_mode(mode.reset));
        }
    };

    // Switches the keymap's group with Alt+Shift until the key `probe` types `text`: the server keeps the
    // group it had locked when the keymap changes.
    const auto lock_group_typing = [&](const char* probe, std::string_view text, const std::string& group) {
        for (int toggles = 0; toggles < 2; ++toggles) {
            const std::size_t before = logged().size();
            ASSERT_TRUE(press({probe, "65"})) << group;
            std::string typed;
            ASSERT_TRUE(eventually([&] { return (typed = logged().substr(before)).ends_with(" "); })) << group;
            if (typed == std::string(text) + " ") return;
            ASSERT_TRUE(press({"64", "50"})) << group;
        }
        FAIL() << group << ": the key " << probe << " never typed " << text;
    };

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ru"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(expect_rows("Russian layout"));
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "us,ru", "-option", "grp:alt_shift_toggle"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(lock_group_typing("54", "\xd1\x81", "Russian group of us,ru"));
    ASSERT_NO_FATAL_FAILURE(expect_rows("Russian group of us,ru"));

    // So on any later group: é, ù and ² on the French layout (key codes 11, 48 and 49) alone and second to the
    // US one, where a on the US Q key (24) tells the French group.
    for (const char* layout : {"fr", "us,fr"}) {
        ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", layout, "-option", "grp:alt_shift_toggle"}).status, 0);
        ASSERT_NO_FATAL_FAILURE(lock_group_typing("24", "a", layout));
        expect_pressed({"37", "11"}, ESC "[233;5u", std::string(layout) + ": Ctrl+é");
        expect_pressed({"37", "64", "48"}, ESC "[249;7u", std::string(layout) + ": Ctrl+Alt+ù");
        expect_pressed({"37", "133", "49"}, ESC "[178;5u", std::string(layout) + ": Ctrl+Super+²");
    }
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "us,ru", "-option", "grp:alt_shift_toggle"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(lock_group_typing("54", "\xd1\x81", "Russian group of us,ru again"));

    // A new tab reads the user's lines; Super on the US T key opens it.
    write_user_configuration("keybind = ctrl+х=text:CX\nkeybind = ctrl+ё=text:CYO\nkeybind = ctrl+б=text:CB\n");
    ASSERT_TRUE(press({"133", "28"}));
    ASSERT_TRUE(eventually([&] { return programs_started() == 2; })) << "no new tab";
    for (const std::string where : {"Russian group of us,ru", "Russian layout"}) {
        if (where == "Russian layout") ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ru"}).status, 0);
        expect_pressed({"37", "34"}, "CX", where + ": the user's ctrl+х");
        expect_pressed({"37", "49"}, "CYO", where + ": the user's ctrl+ё");
        expect_pressed({"37", "59"}, "CB", where + ": the user's ctrl+б");
    }
}

// A user's line for a key by its name (key_a, key_c) holds for the key in that place on every layout, and a
// line for a letter for the key that types it: on AZERTY Alt on the key at A (q there) runs the key_a line
// and Alt on the key that types a sends ESC a; on Dvorak Ctrl+Shift on the key at C (j there) runs the key_c
// line, while the key labelled C still copies. Key codes 38, 24 and 54 are the US A, Q and C keys.
TEST_F(GuiKeys, AUsersLineForAKeyHoldsForTheKeyInItsPlaceOnEveryLayout) {
    write_user_configuration("keybind = alt+key_a=text:PA\nkeybind = ctrl+shift+key_c=text:PHYS\n");
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));
    expect_keys({{"alt+38", "PA"sv}, {"alt+24", ESC "q"sv}, {"ctrl+shift+54", "PHYS"sv}}, "z", "US layout");

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "fr"}).status, 0);
    expect_keys({{"alt+38", "PA"sv}, {"alt+a", ESC "a"sv}}, "z", "French layout");

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "us", "-variant", "dvorak"}).status, 0);
    expect_keys({{"ctrl+shift+54", "PHYS"sv}}, "z", "Dvorak layout");
    // The selection first: a key typed into the pane ends it.
    ASSERT_NO_FATAL_FAILURE(select_first_line(*program));
    expect_keys({{"ctrl+shift+c", ""sv}}, "z", "Dvorak layout: copy");
    EXPECT_TRUE(eventually([&] { return clipboard() == kFirstLine; })) << clipboard();
}

// Characters the layout lacks, typed as auto-type tools type them, and a layout set while the program runs:
// its keys and the window's shortcuts follow it, and back.
TEST_F(GuiKeys, TypedCharactersAndTheKeysOfALaterLayoutArrive) {
    std::unique_ptr<test_support::BackgroundProgram> program;
    ASSERT_NO_FATAL_FAILURE(open_window(program));

    expect_keys({{"a", "a"sv}}, "z", "US layout");
    expect_typed("héllo ü ß € 日本", "h\xc3\xa9llo \xc3\xbc \xc3\x9f \xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac"sv, "z");

    // The German layout has its own keys, trades y and z, and has minus where the US layout has slash.
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "de"}).status, 0);
    expect_keys({{"udiaeresis", "\xc3\xbc"sv}, {"ctrl+z", "\x1a"sv}, {"ctrl+y", "\x19"sv}, {"y", "y"sv}}, "z",
                "German layout");
    EXPECT_TRUE(smaller_font_shortcut_works()) << "Super+Minus on the German layout";

    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "us"}).status, 0);
    expect_typed("ü", "\xc3\xbc"sv, "z");
    expect_keys({{"ctrl+z", "\x1a"sv}, {"ctrl+y", "\x19"sv}}, "z", "US layout again");
    EXPECT_TRUE(smaller_font_shortcut_works()) << "Super+Minus on the US layout again";

    // A layout switcher chooses a group within one keymap of several layouts; the keymap stays. xdotool
    // presses each key in the group of the lowest key code that has its symbol: y on the German z key and
    // minus on the German ß key, both in the US group.
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "de,us"}).status, 0);
    expect_keys({{"ctrl+y", "\x19"sv}, {"ctrl+z", "\x1a"sv}}, "z", "German and US layouts");
    EXPECT_TRUE(smaller_font_shortcut_works()) << "Super+Minus in the US group";
}

// A shell in the pane, as a user meets it: Ctrl+C interrupts, on a Russian layout too, a lone Alt leaves the
// keyboard with the terminal, Ctrl+D ends the shell.
class GuiShellKeys : public GuiTerminals {};

TEST_F(GuiShellKeys, CtrlCInterruptsALoneAltTypesAndCtrlDEndsTheShell) {
    ShellWindow shell = open_shell_window();
    ASSERT_FALSE(shell.id.empty()) << shell.program->standard_error();
    ASSERT_TRUE(shells_prompted(1));

    ASSERT_TRUE(type("sleep 30.25"));
    ASSERT_TRUE(keys({"Return"}));
    // Ctrl+C is for the sleep, once it runs.
    ASSERT_TRUE(eventually([&] { return x11({"/usr/bin/pgrep", "-f", "^sleep 30.25$"}).status == 0; }));
    ASSERT_TRUE(keys({"ctrl+c"}));
    ASSERT_TRUE(shells_prompted(2));
    ASSERT_TRUE(type("echo $? > ~/status"));
    ASSERT_TRUE(keys({"Return"}));
    // 130: the sleep ended by SIGINT, not after its 30 seconds.
    EXPECT_TRUE(eventually([&] { return test_support::read_bytes(home / "status") == "130\n"; }))
        << test_support::read_bytes(home / "status");

    // On a Russian keyboard Ctrl+C is Ctrl on the key that types С there: the sleep ends at once.
    std::filesystem::remove(home / "status");
    ASSERT_TRUE(type("sleep 30.5"));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(eventually([&] { return x11({"/usr/bin/pgrep", "-f", "^sleep 30.5$"}).status == 0; }));
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "ru"}).status, 0);
    ASSERT_TRUE(keys({"ctrl+54"}));
    // Its status, below, tells an interrupt from the sleep's own end.
    EXPECT_TRUE(shells_prompted(4));
    ASSERT_EQ(x11({"/usr/bin/setxkbmap", "-layout", "us"}).status, 0);
    ASSERT_TRUE(shells_prompted(4));
    ASSERT_TRUE(type("echo $? > ~/status"));
    ASSERT_TRUE(keys({"Return"}));
    EXPECT_TRUE(eventually([&] { return test_support::read_bytes(home / "status") == "130\n"; }))
        << test_support::read_bytes(home / "status");

    // Alt pressed and released alone (the end of every Alt+Tab) leaves the menu bar closed.
    ASSERT_TRUE(keys({"alt"}));
    ASSERT_TRUE(type("echo typed > ~/after-alt"));
    ASSERT_TRUE(keys({"Return"}));
    EXPECT_TRUE(eventually([&] { return test_support::read_bytes(home / "after-alt") == "typed\n"; }))
        << "the keys after a lone Alt did not reach the shell";

    // Ctrl+D at an empty prompt ends the shell, and with its only pane the window.
    ASSERT_TRUE(shells_prompted(6));
    ASSERT_TRUE(keys({"ctrl+d"}));
    EXPECT_EQ(ended(*shell.program), 0) << shell.program->standard_error();
}

#undef ESC

}  // namespace
}  // namespace wendlow
