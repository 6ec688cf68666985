#pragma once
// The fixtures of the tests that run the GUI program on a virtual X server: the program started with a
// private home and configuration, its window found, the screen's colours read back, and keys typed as a
// user types them. For the program tests' executable, which defines WENDLOW_EXECUTABLE, WENDLOW_QT_LEAKS and
// WENDLOW_SHADER_CACHE.
//
// Every wait here is for a condition, under the one hang guard (`test_support::hang_guard`): a busy machine
// only makes a step slower, so no wait measures how fast one is, and each says what it saw last when it fails.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/hang_guard.h"
#include "support/process_list.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace wendlow {

class GuiProgram : public ::testing::Test {
protected:
    test_support::XvfbDisplay display;
    test_support::TempDir dir;
    std::filesystem::path home = dir.path() / "home";
    std::filesystem::path config = dir.path() / "config";
    std::filesystem::path runtime = dir.path() / "runtime";

    void SetUp() override {
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        std::filesystem::create_directories(home);
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        std::filesystem::create_directory(home / ".prompting");
        std::filesystem::create_directories(WENDLOW_SHADER_CACHE);
        // The panes' bash, a login shell, notes every prompt it draws with its terminal's size as "rows
        // columns" (see `shells_prompted` and `prompt_sizes`; a line all the same without a size), once the
        // terminal has read the prompt's start. The shell integration prints the prompt's mark before PS1 is
        // expanded, and a terminal answers a status report (ESC [ 5 n) only after reading what came before
        // it. The answer is left to readline, which swallows it, so that keys typed ahead are neither eaten
        // nor echoed; it is waited for as four more bytes of pending input, so keys that arrive meanwhile
        // would pass for it: from the start of a command (PS0) until the prompt after it is noted the shell
        // keeps a file named by its process id in ~/.prompting, and the tests' keys wait while a shell with
        // such a file is neither running a command nor reading its terminal (see `keys`). A terminal that
        // never answers holds the prompt until the hang guard and gets no note. Each note's steps, and where one
        // gave up, go to ~/prompt-trace.
        std::ofstream(home / ".bash_profile") << "hang_guard=" << test_support::hang_guard.count() << "\n" << R"sh(bind '"\e[0n": ""'
[[ $- == *i* ]] && : > ~/.prompting/$$
PROMPT_COMMAND=': > ~/.prompting/$$'
PS0='$(: > ~/.prompting/$$)'
note_prompt() {
    local size tty
    size=$(stty size 2>/dev/null)
    if tty=$(stty -g 2>/dev/null); then
        stty -echo -icanon
        perl -MTime::HiRes=time,sleep -e '
            my ($shell, $guard, $start) = ($ARGV[0], $ARGV[1], time);
            open(my $trace, ">>", "$ENV{HOME}/prompt-trace");
            sub step { printf $trace "%.2f %s: %s\n", time, $shell, $_[0] }
            sub give_up { step("gave up: $_[0]"); exit 1 }
            open(my $tty, "+<", "/dev/tty") or give_up("cannot open /dev/tty: $!");
            sub pending { my $count = pack("L", 0); ioctl($tty, 0x541B, $count) or give_up("cannot count pending input: $!"); unpack("L", $count) }
            my $before = pending();
            syswrite($tty, "\e[5n") == 4 or give_up("cannot ask for a status report: $!");
            step("asked with $before bytes pending");
            while (pending() < $before + 4) {
                give_up(sprintf("%d bytes pending after %.1f s", pending(), time - $start)) if time - $start > $guard;
                sleep 0.02;
            }
            step(sprintf("answered after %.2f s", time - $start));
        ' "$$" "$hang_guard" && printf '%s\n' "$size" >> ~/prompts
        stty "$tty"
    else
        printf '%s: no terminal settings\n' "$$" >> ~/prompt-trace
    fi
    rm -f ~/.prompting/$$
}
PS1='$(note_prompt)'"$PS1"
)sh";
    }

    std::map<std::string, std::string> environment() const {
        return {{"DISPLAY", display.name()},
                {"HOME", home.string()},
                {"XDG_CONFIG_HOME", config.string()},
                {"QT_QPA_PLATFORM", ""},
                {"WAYLAND_DISPLAY", ""},
                {"XDG_RUNTIME_DIR", runtime.string()},
                {"LSAN_OPTIONS", "suppressions=" WENDLOW_QT_LEAKS},
                // No session bus: without an address libdbus would try to start one for the virtual display.
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus").string()},
                {"FENNET_SOCKET_PATH", ""},
                // One shader cache for the whole run: compiling every shader again in each program cost half
                // as much processor time again, in the private home it would be thrown away with the test.
                {"MESA_SHADER_CACHE_DIR", WENDLOW_SHADER_CACHE},
                // The software rasterizer's threads match the cores the suite asks CTest for (its
                // LP_NUM_THREADS), two when run by hand: by default each program starts one per core.
                {"LP_NUM_THREADS", rasterizer_threads()},
                {"SHELL", "/bin/bash"}};
    }

    static std::string rasterizer_threads() {
        const char* threads = std::getenv("LP_NUM_THREADS");
        return threads != nullptr && *threads != '\0' ? threads : "2";
    }

    test_support::ChildResult x11(std::vector<std::string> command) const {
        command.insert(command.begin(), {"/usr/bin/timeout", std::to_string(test_support::hang_guard.count())});
        return test_support::run_child(command, {{"DISPLAY", display.name()}});
    }

    // A window's absolute position and size as the X server reports them.
    struct Placed {
        int left = 0, top = 0, width = 0, height = 0;
    };
    Placed placed(const std::string& window_id) const {
        const std::string info = x11({"/usr/bin/xwininfo", "-id", window_id}).out;
        Placed at;
        std::sscanf(info.c_str() + info.find("Absolute upper-left X:"), "Absolute upper-left X: %d", &at.left);
        std::sscanf(info.c_str() + info.find("Absolute upper-left Y:"), "Absolute upper-left Y: %d", &at.top);
        std::sscanf(info.c_str() + info.find("Width:"), "Width: %d", &at.width);
        std::sscanf(info.c_str() + info.find("Height:"), "Height: %d", &at.height);
        return at;
    }

    // The program's top-level window, once it is shown. Found by process id: the server may still list
    // the window of a program that just ended, and may give the next program's window the same id.
    unsigned long window(const test_support::BackgroundProgram& program) const {
        const auto found = x11({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--pid",
                                std::to_string(program.pid()), "--class", "wendlow"});
        EXPECT_EQ(found.status, 0) << found.err;
        return std::strtoul(found.out.c_str(), nullptr, 10);
    }

    // Asks the window manager's way for the window to close and waits for the program's status. With every
    // shell idle the window closes unasked.
    std::optional<int> close_and_wait(test_support::BackgroundProgram& program, unsigned long window) const {
        if (!test_support::send_delete_window(display.name(), window)) return std::nullopt;
        return ended(program);
    }
    // The program's status once it has ended, after a quit key, a close request or a signal. How long the
    // end took goes to the test's output; at the hang guard, what each of its threads and the processes below
    // it were doing (the leak checker's scan, Qt's teardown, a rasterizer thread still ending).
    static std::optional<int> ended(test_support::BackgroundProgram& program) {
        const auto asked = std::chrono::steady_clock::now();
        const auto status = program.wait(test_support::hang_guard);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - asked;
        if (!status) {
            ADD_FAILURE() << "the program has not ended after " << took.count() << " s\n"
                          << test_support::activity(program.pid());
        } else {
            std::printf("the program ended %.1f s after it was asked to\n", took.count());
        }
        return status;
    }

    // Waits until the panes' terminals have read the start of at least `count` prompts since the count was
    // last cleared; a shell still starting, or a prompt its terminal has not read yet, counts as running, so
    // a quit that must not ask waits for this. Says what the notes hold when it fails.
    ::testing::AssertionResult shells_prompted(std::size_t count) const {
        const bool prompted = eventually([&] {
            const std::string lines = test_support::read_bytes(home / "prompts");
            return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')) >= count;
        });
        if (prompted) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "fewer than " << count << " prompts noted\n" << prompt_notes();
    }
    // The shells whose file in ~/.prompting says they are between a command's start and their prompt's note.
    std::vector<pid_t> shells_making_prompts() const {
        std::vector<pid_t> shells;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(home / ".prompting", error)) {
            shells.push_back(static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10)));
        }
        return shells;
    }
    // The prompts noted, the shells on their way to a note and what each note did.
    std::string prompt_notes() const {
        std::string text = "~/prompts:\n" + test_support::read_bytes(home / "prompts") + "~/.prompting:";
        for (const pid_t pid : shells_making_prompts()) {
            const auto shell = test_support::process_info(pid);
            text += " " + std::to_string(pid) +
                    (shell ? std::string(" (state ") + shell->state + ", foreground group " +
                                 std::to_string(shell->terminal_group) + ")"
                           : std::string(" (gone)"));
        }
        return text + "\n~/prompt-trace:\n" + test_support::read_bytes(home / "prompt-trace");
    }
    // Waits until `ready` holds; false only at the hang guard.
    template <typename Ready>
    static bool eventually(Ready ready) {
        return holds_within(test_support::hang_guard, ready);
    }
    // Tries `ready` for a while, for a step that is done again when it has not taken (a key whose effect
    // may have been lost): not a failure by itself.
    template <typename Ready>
    static bool holds_within(std::chrono::milliseconds limit, Ready ready) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ready()) return true;
            ::usleep(100'000);
        }
        return ready();
    }
    void clear_prompts() const { std::filesystem::remove(home / "prompts"); }
    // The terminal sizes the shells drew their prompts at, in order: rows, columns (0, 0 for an unread size).
    std::vector<std::pair<int, int>> prompt_sizes() const {
        std::vector<std::pair<int, int>> sizes;
        std::istringstream lines(test_support::read_bytes(home / "prompts"));
        for (std::string line; std::getline(lines, line);) {
            int rows = 0, columns = 0;
            std::istringstream(line) >> rows >> columns;
            sizes.emplace_back(rows, columns);
        }
        return sizes;
    }

    // `extra` adds to or replaces variables of `environment()`.
    std::unique_ptr<test_support::BackgroundProgram> start(std::vector<std::string> arguments,
                                                      const std::map<std::string, std::string>& extra = {}) const {
        arguments.insert(arguments.begin(), WENDLOW_EXECUTABLE);
        auto variables = environment();
        for (const auto& [name, value] : extra) variables[name] = value;
        return std::make_unique<test_support::BackgroundProgram>(arguments, variables);
    }
};

// The channels of a "#RRGGBB" text.
struct Rgb {
    int red = 0, green = 0, blue = 0;
};
inline Rgb rgb(const std::string& hex) {
    unsigned value = 0;
    std::sscanf(hex.c_str() + 1, "%x", &value);
    return {static_cast<int>(value >> 16), static_cast<int>((value >> 8) & 0xff), static_cast<int>(value & 0xff)};
}

// The colours of a screen rectangle as "#RRGGBB" texts, row by row.
class ScreenColours {
public:
    ScreenColours(std::string text, int width) : width_(width) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#') continue;
            // "x,y: (r,g,b)  …" with 16-bit channels; the name after it may be a colour's name.
            const std::size_t at = line.find(": (");
            unsigned red = 0, green = 0, blue = 0;
            if (at == std::string::npos || std::sscanf(line.c_str() + at, ": (%u,%u,%u)", &red, &green, &blue) != 3) {
                continue;
            }
            // A channel above 65535 (a malformed line) saturates rather than widening the text.
            const auto byte = [](unsigned channel) { return std::min((channel * 255 + 32767) / 65535, 255u); };
            char hex[8];
            std::snprintf(hex, sizeof hex, "#%02X%02X%02X", byte(red), byte(green), byte(blue));
            colours_.emplace_back(hex);
        }
    }
    std::string at(int x, int y) const {
        const std::size_t index = static_cast<std::size_t>(y * width_ + x);
        return index < colours_.size() ? colours_[index] : std::string("none");
    }
    // The colours seen and how often, the commonest first, for a wait's failure: "#000000 x120 #FFFFFF x3".
    std::string summary() const {
        std::map<std::string, int> seen;
        for (const std::string& colour : colours_) ++seen[colour];
        std::vector<std::pair<int, std::string>> counted;
        for (const auto& [colour, count] : seen) counted.emplace_back(count, colour);
        std::sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::string text = colours_.empty() ? "no pixels" : "";
        for (std::size_t i = 0; i < counted.size() && i < 12; ++i) {
            text += (i == 0 ? "" : " ") + counted[i].second + " x" + std::to_string(counted[i].first);
        }
        if (counted.size() > 12) text += " and " + std::to_string(counted.size() - 12) + " more colours";
        return text;
    }

private:
    int width_;
    std::vector<std::string> colours_;
};

class GuiFrame : public GuiProgram {
protected:
    ScreenColours grab(int x, int y, int width, int height) const {
        const std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
                                 std::to_string(y);
        return ScreenColours(x11({"/usr/bin/import", "-window", "root", "-crop", crop, "txt:-"}).out, width);
    }
    // Waits until `ready` holds for a fresh grab; at the hang guard, says what the last grab held.
    template <typename Ready>
    ::testing::AssertionResult wait_for(int x, int y, int width, int height, Ready ready) const {
        std::optional<ScreenColours> last;
        if (eventually([&] { return ready(*(last = grab(x, y, width, height))); })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << width << "x" << height << " at " << x << "," << y
                                             << " last held: " << last->summary();
    }
    std::string title(const std::string& window_id) const {
        return x11({"/usr/bin/xprop", "-id", window_id, "_NET_WM_NAME"}).out;
    }
    ::testing::AssertionResult wait_for_title(const std::string& window_id, const std::string& expected) const {
        std::string last;
        if (eventually([&] { return (last = title(window_id)).find("\"" + expected + "\"") != std::string::npos; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the title is not \"" << expected << "\": " << last;
    }
    // The window's left edge and the top of its tab bar (below the menu bar), found on the screen by the
    // bar's colour.
    std::pair<int, int> frame_origin(const std::string& window_id, const std::string& bar_colour = "#293238") const {
        const auto info = x11({"/usr/bin/xwininfo", "-id", window_id});
        int left = 0, top = 0;
        std::sscanf(info.out.c_str() + info.out.find("Absolute upper-left X:"), "Absolute upper-left X: %d", &left);
        std::sscanf(info.out.c_str() + info.out.find("Absolute upper-left Y:"), "Absolute upper-left Y: %d", &top);
        int bar = -1;
        wait_for(left + 40, top, 1, 80, [&](const ScreenColours& column) {
            for (int y = 0; y < 80; ++y) {
                if (column.at(0, y) == bar_colour) {
                    bar = top + y;
                    return true;
                }
            }
            return false;
        });
        return {left, bar};
    }
};

// Live terminals in the panes of the real program, driven as a user would.
class GuiTerminals : public GuiFrame {
protected:
    struct Geometry {
        int left = 0, top = 0, width = 0, height = 0, bar = 0;
        // The pane area: right of the sidebar, below the tab bar.
        int area_left() const { return left + 214; }
        int area_top() const { return bar + 39; }
        int area_width() const { return width - 214; }
        int area_height() const { return top + height - area_top(); }
    };
    Geometry geometry(const std::string& window_id, const std::string& bar_colour = "#293238") const {
        Geometry found;
        const auto info = x11({"/usr/bin/xwininfo", "-id", window_id});
        std::sscanf(info.out.c_str() + info.out.find("Absolute upper-left Y:"), "Absolute upper-left Y: %d", &found.top);
        std::sscanf(info.out.c_str() + info.out.find("Width:"), "Width: %d", &found.width);
        std::sscanf(info.out.c_str() + info.out.find("Height:"), "Height: %d", &found.height);
        std::tie(found.left, found.bar) = frame_origin(window_id, bar_colour);
        return found;
    }
    // A terminal's text is drawn in the rectangle: a plain background (and a cursor) have few colours,
    // anti-aliased glyphs many, and a good part is the terminal's black background (the pane's own
    // "Starting terminal…" is text on the window's colour).
    bool shows_text(int x, int y, int width, int height) const {
        return shows_text(grab(x, y, width, height), width, height);
    }
    static bool shows_text(const ScreenColours& colours, int width, int height) {
        std::map<std::string, int> seen;
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) ++seen[colours.at(column, row)];
        }
        return seen.size() >= 4 && seen["#000000"] * 5 >= width * height;
    }
    // The first lines of a pane whose body starts at (x, y) show text (below a pane's header, when it has
    // one): a shell's start under the sanitizers takes seconds, and a window makes its terminals one after
    // another.
    ::testing::AssertionResult prompt_at(int x, int y) const {
        const auto result = wait_for(x + 12, y + 6, 260, 50, [](const ScreenColours& colours) {
            return shows_text(colours, 260, 50);
        });
        if (result) return result;
        return ::testing::AssertionFailure() << "no text in the pane: " << result.message();
    }
    // Keys go once no shell is on its way to a prompt's note, which keys arriving meanwhile would cut short
    // (see `SetUp`): a shell with a file in ~/.prompting whose terminal's foreground is its own process
    // group, or a group that has ended, and that is not reading its terminal, has ended a command (or just
    // started) and is making its prompt. Keys for a running command, or for a shell's own `read`, go at once.
    bool keys(std::vector<std::string> names) const {
        await_prompt_notes();
        names.insert(names.begin(), {"/usr/bin/xdotool", "key", "--delay", "150"});
        return x11(names).status == 0;
    }
    bool type(const std::string& text) const {
        await_prompt_notes();
        return x11({"/usr/bin/xdotool", "type", "--delay", "40", text}).status == 0;
    }
    void await_prompt_notes() const {
        const bool settled = eventually([&] {
            for (const pid_t pid : shells_making_prompts()) {
                const auto shell = test_support::process_info(pid);
                if (!shell || !shell->running()) continue;
                const bool command_runs = shell->terminal_group != shell->group && ::kill(-shell->terminal_group, 0) == 0;
                if (!command_runs && !test_support::waits_for_standard_input(shell->pid)) return false;
            }
            return true;
        });
        EXPECT_TRUE(settled) << "a shell is still on its way to a prompt's note\n" << prompt_notes();
    }
    std::string clipboard() const {
        return x11({"/usr/bin/xclip", "-o", "-selection", "clipboard"}).out;
    }
    // Selects the focused pane's whole screen and copies it, again until the copy holds `text`: a command's
    // output may still be on its way when the keys arrive. At the hang guard, says what the copy held last.
    ::testing::AssertionResult screen_copy_holds(const std::string& text) const {
        std::string copied;
        if (eventually([&] {
                return keys({"super+a", "super+c"}) && holds_within(std::chrono::seconds(2), [&] {
                           return (copied = clipboard()).find(text) != std::string::npos;
                       });
            })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the screen's copy never held \"" << text << "\"; it held:\n" << copied;
    }
    // Inside a card's left padding (a card is 440 wide around x 800): the card's colour while one is shown.
    std::string card_place() const { return grab(590, 500, 1, 1).at(0, 0); }
    static constexpr const char* kCardColour = "#20242C";
    bool card_shown() const { return card_place() == kCardColour; }
    // Waits until a card is shown, or gone; at the hang guard, says what the card's place held last.
    ::testing::AssertionResult card_becomes(bool shown) const {
        std::string last;
        if (eventually([&] { return ((last = card_place()) == kCardColour) == shown; })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the card is " << (shown ? "not shown" : "still shown") << ": its place holds "
                                             << last;
    }
    std::filesystem::path saved() const { return config / "wendlow" / "shell-workspaces.json"; }

    // A local-shell window, focused, once its first pane shows a prompt: the program, the window's id (empty
    // when it did not get that far) and its geometry.
    struct ShellWindow {
        std::unique_ptr<test_support::BackgroundProgram> program;
        std::string id;
        Geometry at;
    };
    ShellWindow open_shell_window() const {
        ShellWindow opened{start({"--backend", "shell"}), {}, {}};
        const std::string id = std::to_string(window(*opened.program));
        if (id == "0" || x11({"/usr/bin/xdotool", "windowfocus", "--sync", id}).status != 0) return opened;
        opened.at = geometry(id);
        if (opened.at.bar > 0 && prompt_at(opened.at.area_left(), opened.at.area_top())) opened.id = id;
        return opened;
    }
};

}  // namespace wendlow
