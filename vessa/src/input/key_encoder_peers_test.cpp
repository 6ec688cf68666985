// Our bytes read by real decoders on a real pseudo-terminal: python3's curses with keypad on, tmux with
// extended keys, and bash's readline with Debian's inputrc.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "input/key_encoder.h"
#include "support/child_process.h"
#include "input/mods_test_support.h"

namespace vessa {
namespace {

using test_support::S;
using test_support::C;
using test_support::A;

using namespace std::chrono_literals;
using wendlow::test_support::PtyChild;
using enum PhysicalKey;

struct Key {
    PhysicalKey key;
    std::uint16_t mods = 0;
    std::string_view text = {};
    std::uint32_t unshifted = 0;
};

std::string encode(const Key& key, const KeyEncoder::Options& options) {
    KeyEvent event;
    event.key = key.key;
    event.mods = Mods{key.mods};
    event.text = key.text;
    event.unshiftedCodepoint = key.unshifted;
    char buffer[38];
    KeyWriter writer(buffer);
    EXPECT_EQ(KeyEncoder::encode(writer, event, options), Error::None);
    return std::string(writer.written());
}

std::string describe(const Key& key) {
    return fmt::format("{}{}{}{} text {:?}", key.mods & C ? "ctrl+" : "", key.mods & A ? "alt+" : "",
                       key.mods & S ? "shift+" : "", physicalKeyName(key.key), key.text);
}

// A directory for one test's files, removed with everything in it.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wendlow-keys-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
};

// Lines of a file that another process appends to, read as they arrive.
class LogFile {
  public:
    explicit LogFile(std::filesystem::path path) : path_(std::move(path)) {}

    // The next line, or none when none arrives in time.
    std::optional<std::string> next(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            std::ifstream file(path_);
            std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            const std::size_t end = contents.find('\n', consumed_);
            if (end != std::string::npos) {
                std::string line = contents.substr(consumed_, end - consumed_);
                consumed_ = end + 1;
                return line;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }

  private:
    std::filesystem::path path_;
    std::size_t consumed_ = 0;
};

TEST(KeyEncoderPeers, CursesNamesOurFunctionAndModifiedKeys) {
    ScratchDir dir;
    const auto log = dir.path / "keys.log";
    PtyChild curses({"python3", CURSES_KEYS_SCRIPT, log.string()}, {{"TERM", "xterm-256color"}});
    LogFile names(log);
    ASSERT_EQ(names.next(10s), "ready") << curses.output();

    // keypad(TRUE) switches the terminal to application cursor and keypad keys.
    KeyEncoder::Options options;
    options.cursorKeyApplication = true;
    options.keypadKeyApplication = true;
    options.altEscPrefix = true;
    options.optionAsAlt = OptionAsAlt::true_;
    struct Case {
        Key key;
        std::string_view name;
    };
    const Case cases[] = {
        {{f1}, "KEY_F(1)"}, {{f2}, "KEY_F(2)"}, {{f3}, "KEY_F(3)"}, {{f4}, "KEY_F(4)"}, {{f5}, "KEY_F(5)"},
        {{f12}, "KEY_F(12)"}, {{f1, S}, "KEY_F(13)"}, {{f4, S}, "KEY_F(16)"}, {{f5, S}, "KEY_F(17)"},
        {{f1, C}, "KEY_F(25)"}, {{f12, C}, "KEY_F(36)"}, {{f2, C | S}, "KEY_F(38)"}, {{f10, A}, "KEY_F(58)"},
        {{f2, A | S}, "KEY_F(62)"},
        {{arrow_up}, "KEY_UP"}, {{arrow_down}, "KEY_DOWN"}, {{arrow_left}, "KEY_LEFT"}, {{arrow_right}, "KEY_RIGHT"},
        {{arrow_up, S}, "KEY_SR"}, {{arrow_down, S}, "KEY_SF"}, {{arrow_left, S}, "KEY_SLEFT"},
        {{arrow_right, S}, "KEY_SRIGHT"}, {{arrow_up, C}, "kUP5"}, {{arrow_down, A}, "kDN3"},
        {{arrow_left, C | A}, "kLFT7"}, {{arrow_right, C | S}, "kRIT6"}, {{arrow_up, A | S}, "kUP4"},
        {{home}, "KEY_HOME"}, {{end}, "KEY_END"}, {{home, S}, "KEY_SHOME"}, {{end, C}, "kEND5"},
        {{insert}, "KEY_IC"}, {{delete_}, "KEY_DC"}, {{delete_, S}, "KEY_SDC"}, {{delete_, C}, "kDC5"},
        {{page_up}, "KEY_PPAGE"}, {{page_down}, "KEY_NPAGE"}, {{page_up, S}, "KEY_SPREVIOUS"},
        {{page_down, C}, "kNXT5"},
        {{tab, S, "\t"}, "KEY_BTAB"}, {{backspace, 0, "\x7f"}, "KEY_BACKSPACE"},
        {{numpad_enter, 0, "\r"}, "KEY_ENTER"}, {{numpad_5, 0, "5"}, "KEY_B2"}, {{numpad_7, 0, "7"}, "KEY_A1"},
        {{numpad_begin}, "KEY_BEG"},
        {{key_a, C, "a", 'a'}, "^A"}, {{key_x, 0, "x", 'x'}, "x"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(curses.write(encode(c.key, options)));
        EXPECT_EQ(names.next(5s), c.name) << describe(c.key);
    }
    curses.write("\x04");
}

// Bash as a user meets it, with Debian's key bindings.
class BashSession {
  public:
    BashSession()
        : bash_({"bash", "--noprofile", "--norc", "-i"},
                {{"TERM", "xterm-256color"}, {"INPUTRC", "/etc/inputrc"}, {"PS1", "prompt$ "}, {"HISTFILE", "/dev/null"}}) {
        options_.altEscPrefix = true;
        options_.optionAsAlt = OptionAsAlt::true_;
    }

    bool ready() { return bash_.wait_for("prompt$ ", 10s); }

    void type(std::string_view text) {
        for (char c : text) press({unidentified, 0, std::string_view(&c, 1)});
    }
    void press(const Key& key) { bash_.write(encode(key, options_)); }

    // Runs the line typed so far and returns whether `printed` is printed on a line of its own.
    bool runs(std::string_view printed) {
        const std::size_t from = bash_.output().size();
        press({enter, 0, "\r"});
        // Bash switches bracketed paste off before the command runs, so the line starts after a bare CR.
        return bash_.wait_for(fmt::format("\r{}\r\n", printed), 5s, from);
    }
    const std::string& output() const { return bash_.output(); }

  private:
    PtyChild bash_;
    KeyEncoder::Options options_;
};

TEST(KeyEncoderPeers, BashReadlineMovesAsDebianBindsIt) {
    BashSession bash;
    ASSERT_TRUE(bash.ready()) << bash.output();

    // Alt+b is backward-word: the 3 lands before 12.
    bash.type("echo 12");
    bash.press({key_b, A, "b", 'b'});
    bash.type("3");
    EXPECT_TRUE(bash.runs("312")) << fmt::format("{:?}", bash.output());

    // Ctrl+arrow_left is backward-word in Debian's inputrc.
    bash.type("echo 45");
    bash.press({arrow_left, C});
    bash.type("6");
    EXPECT_TRUE(bash.runs("645")) << fmt::format("{:?}", bash.output());

    // Ctrl+a is beginning-of-line.
    bash.type("cho 789");
    bash.press({key_a, C, "a", 'a'});
    bash.type("e");
    EXPECT_TRUE(bash.runs("789")) << fmt::format("{:?}", bash.output());
}

// The tmux key name our bytes decode to, by a binding of that name that logs it; tmux 3.3a reads the CSI u
// and modify-other-keys forms but no event types, alternate keys or text.
TEST(KeyEncoderPeers, TmuxDecodesOurKeysAsTheirNames) {
    enum class Mode { legacy, modifyOtherKeys, kittyDisambiguate, kittyAllKeys };
    struct Case {
        Key key;
        Mode mode;
        std::string_view name;  // empty: tmux 3.3a reads no key from these bytes
    };
    using enum Mode;
    const Case cases[] = {
        {{key_a, C, "a", 'a'}, legacy, "C-a"},
        {{key_b, A, "b", 'b'}, legacy, "M-b"},
        {{key_b, C | A, "b", 'b'}, legacy, "C-M-b"},
        {{digit_1, A, "1", '1'}, legacy, "M-1"},
        {{key_i, C, "i", 'i'}, legacy, "Tab"},  // CSI 105 ; 5 u, which tmux names as the tab it stands for
        {{arrow_up, C}, legacy, "C-Up"},
        {{arrow_up, S}, legacy, "S-Up"},
        {{arrow_up, A}, legacy, "M-Up"},
        {{arrow_up, C | S}, legacy, "C-S-Up"},
        {{home}, legacy, "Home"},
        {{home, C}, legacy, "C-Home"},
        {{page_up}, legacy, "PPage"},
        {{delete_, C}, legacy, "C-DC"},
        {{tab, S, "\t"}, legacy, "BTab"},
        {{f1}, legacy, "F1"},
        {{f1, S}, legacy, "S-F1"},
        {{f5, C}, legacy, "C-F5"},
        {{f12, A}, legacy, "M-F12"},
        // Shift+f3 is CSI 13 ; 2 ~, which tmux does not know; it expects CSI 1 ; 2 R.
        {{f3, S}, legacy, ""},
        {{semicolon, C, ";", ';'}, modifyOtherKeys, "C-;"},
        {{period, C | A, ".", '.'}, modifyOtherKeys, "C-M-."},
        {{key_b, A, "b", 'b'}, modifyOtherKeys, "M-b"},
        {{enter, C, "\r"}, modifyOtherKeys, "C-Enter"},
        {{enter, S, "\r"}, modifyOtherKeys, "S-Enter"},
        {{tab, S, "\t"}, modifyOtherKeys, "S-Tab"},
        {{semicolon, C, ";", ';'}, kittyDisambiguate, "C-;"},
        {{key_a, C, "a", 'a'}, kittyDisambiguate, "C-a"},
        {{key_a, C | S, "A", 'a'}, kittyDisambiguate, "C-S-a"},
        {{key_b, C | A, "b", 'b'}, kittyDisambiguate, "C-M-b"},
        {{digit_1, C, "1", '1'}, kittyDisambiguate, "C-1"},
        {{enter, S, "\r"}, kittyDisambiguate, "S-Enter"},
        {{tab, S, "\t"}, kittyDisambiguate, "S-Tab"},
        {{arrow_up, C}, kittyDisambiguate, "C-Up"},
        {{f5, C}, kittyDisambiguate, "C-F5"},
        {{key_a, C, "a", 'a'}, kittyAllKeys, "C-a"},
        {{key_b, A, "b", 'b'}, kittyAllKeys, "M-b"},
        {{key_a, S, "A", 'a'}, kittyAllKeys, "S-a"},
        {{f1, S}, kittyAllKeys, "S-F1"},
        // Every key as an escape code includes plain ones, CSI 122 u, which tmux 3.3a reads only with a
        // modifier field.
        {{key_z, 0, "z", 'z'}, kittyAllKeys, ""},
    };

    ScratchDir dir;
    const auto log = dir.path / "keys.log";
    const auto socket = dir.path / "tmux.sock";
    {
        std::ofstream conf(dir.path / "tmux.conf");
        conf << "set -s extended-keys on\nset -g status off\nbind -n z run-shell \"echo z >> " << log.string() << "\"\n";
        for (const Case& c : cases) {
            if (c.name.empty()) continue;
            conf << "bind -n '" << c.name << "' run-shell \"echo '" << c.name << "' >> " << log.string() << "\"\n";
        }
    }
    struct Server {
        std::string socket;
        ~Server() { wendlow::test_support::run_child({"/usr/bin/tmux", "-S", socket, "kill-server"}); }
    } server{socket.string()};
    PtyChild tmux({"tmux", "-S", socket.string(), "-f", (dir.path / "tmux.conf").string(), "new-session", "cat >/dev/null"},
                  {{"TERM", "xterm-256color"}, {"TMUX", ""}});
    // The session is up once a binding answers.
    LogFile names(log);
    bool up = false;
    for (int attempt = 0; attempt < 50 && !up; ++attempt) {
        tmux.write("z");
        up = names.next(200ms) == "z";
    }
    ASSERT_TRUE(up) << fmt::format("{:?}", tmux.output());
    // Answers to the earlier tries may still come.
    while (names.next(500ms)) {
    }

    for (const Case& c : cases) {
        KeyEncoder::Options options;
        options.altEscPrefix = true;
        options.optionAsAlt = OptionAsAlt::true_;
        options.modifyOtherKeysState2 = c.mode == modifyOtherKeys;
        options.kittyFlags = c.mode == kittyDisambiguate ? 1 : c.mode == kittyAllKeys ? 1 | 8 : 0;
        const std::string bytes = encode(c.key, options);
        ASSERT_TRUE(tmux.write(bytes));
        const auto name = names.next(c.name.empty() ? 500ms : 5s);
        if (c.name.empty()) {
            EXPECT_EQ(name, std::nullopt) << describe(c.key) << " " << fmt::format("{:?}", bytes);
        } else {
            EXPECT_EQ(name, c.name) << describe(c.key) << " " << fmt::format("{:?}", bytes);
        }
    }
}

}  // namespace
}  // namespace vessa
