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

namespace vessa {
namespace {

using namespace std::chrono_literals;
using wendlow::testing::PtyChild;
using enum PhysicalKey;

constexpr std::uint16_t S = Mods::kShift, C = Mods::kCtrl, A = Mods::kAlt;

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

}  // namespace
}  // namespace vessa
