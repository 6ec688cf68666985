// The key capabilities of our own xterm-vessa entry and of the system's xterm-256color entry, compared with what
// the encoder sends in the modes the entries assume (application cursor and keypad keys).
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "input/key_encoder.h"

namespace vessa {
namespace {

// Terminfo's string escapes: \E, ^X, \\, \, and the other backslash forms, octal included.
std::string unescapeTerminfo(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '^' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == '?' ? '\x7f' : static_cast<char>(next & 0x1F);
        } else if (c == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            switch (next) {
                case 'E': case 'e': out += '\x1b'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 's': out += ' '; break;
                default:
                    if (next >= '0' && next <= '7') {
                        int value = 0;
                        std::size_t digits = 0;
                        for (--i; digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++digits) {
                            value = value * 8 + (text[++i] - '0');
                        }
                        out += static_cast<char>(value == 0 ? 0x80 : value);  // \0 stands for NUL as 0200
                    } else {
                        out += next;
                    }
            }
        } else {
            out += c;
        }
    }
    return out;
}

// name -> value of every string capability whose name starts with k, as `command` (an infocmp) prints them.
std::map<std::string, std::string> keyCapabilities(const std::string& command) {
    std::map<std::string, std::string> capabilities;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return capabilities;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string_view text(line);
        while (!text.empty() && (text.front() == '\t' || text.front() == ' ')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.remove_suffix(1);
        const std::size_t equals = text.find('=');
        if (!text.starts_with('k') || equals == std::string_view::npos) continue;
        capabilities.emplace(std::string(text.substr(0, equals)), unescapeTerminfo(text.substr(equals + 1)));
    }
    pclose(pipe);
    return capabilities;
}

struct KeyPress {
    KeyPress(PhysicalKey key, std::uint16_t mods = 0, std::string_view text = {}) : key(key), mods(mods), text(text) {}
    PhysicalKey key;
    std::uint16_t mods;
    std::string_view text;
};

// Modifiers of an xterm parameter (2 shift, 3 alt, 5 ctrl, ...).
std::uint16_t modsOfParameter(int parameter) {
    const int bits = parameter - 1;
    return static_cast<std::uint16_t>((bits & 1 ? Mods::kShift : 0) | (bits & 2 ? Mods::kAlt : 0) |
                                      (bits & 4 ? Mods::kCtrl : 0) | (bits & 8 ? Mods::kSuper : 0));
}

std::optional<KeyPress> keyOfCapability(const std::string& name) {
    using enum PhysicalKey;
    static const std::map<std::string, KeyPress> fixed = {
        {"kcuu1", {arrow_up}}, {"kcud1", {arrow_down}}, {"kcuf1", {arrow_right}}, {"kcub1", {arrow_left}},
        {"khome", {home}}, {"kend", {end}}, {"kbeg", {numpad_begin}}, {"kp5", {numpad_begin}},
        {"kich1", {insert}}, {"kdch1", {delete_}}, {"knp", {page_down}}, {"kpp", {page_up}},
        {"kri", {arrow_up, Mods::kShift}}, {"kind", {arrow_down, Mods::kShift}},
        {"kcbt", {tab, Mods::kShift, "\t"}}, {"kbs", {backspace, 0, "\x7f"}}, {"kent", {numpad_enter, 0, "\r"}},
        {"ka1", {numpad_7, 0, "7"}}, {"ka2", {numpad_8, 0, "8"}}, {"ka3", {numpad_9, 0, "9"}},
        {"kb1", {numpad_4, 0, "4"}}, {"kb2", {numpad_5, 0, "5"}}, {"kb3", {numpad_6, 0, "6"}},
        {"kc1", {numpad_1, 0, "1"}}, {"kc2", {numpad_2, 0, "2"}}, {"kc3", {numpad_3, 0, "3"}},
        {"kpZRO", {numpad_0, 0, "0"}}, {"kpADD", {numpad_add, 0, "+"}}, {"kpSUB", {numpad_subtract, 0, "-"}},
        {"kpMUL", {numpad_multiply, 0, "*"}}, {"kpDIV", {numpad_divide, 0, "/"}}, {"kpDOT", {numpad_decimal, 0, "."}},
    };
    if (auto it = fixed.find(name); it != fixed.end()) return it->second;

    // kf1-kf63: twelve function keys per modifier set (none, shift, ctrl, ctrl+shift, alt, alt+shift).
    if (name.starts_with("kf") && name.size() > 2) {
        const int number = std::stoi(name.substr(2));
        constexpr std::uint16_t sets[] = {0, Mods::kShift, Mods::kCtrl, Mods::kCtrl | Mods::kShift, Mods::kAlt,
                                          Mods::kAlt | Mods::kShift};
        const auto key = static_cast<PhysicalKey>(static_cast<int>(f1) + (number - 1) % 12);
        return KeyPress{key, sets[(number - 1) / 12]};
    }

    // The modified editing and cursor keys: kUP is shift, kUP3 to kUP7 carry the xterm parameter.
    static const std::map<std::string, PhysicalKey> modified = {
        {"kUP", arrow_up}, {"kDN", arrow_down}, {"kLFT", arrow_left}, {"kRIT", arrow_right}, {"kHOM", home},
        {"kEND", end}, {"kIC", insert}, {"kDC", delete_}, {"kNXT", page_down}, {"kPRV", page_up}};
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    if (auto it = modified.find(name.substr(0, digits)); it != modified.end()) {
        const int parameter = digits == name.size() ? 2 : std::stoi(name.substr(digits));
        return KeyPress{it->second, modsOfParameter(parameter)};
    }
    return std::nullopt;
}

// The differences from an entry that are meant, with the reason.
using Differences = std::map<std::string, std::string_view>;

// Every key capability of the entry `command` prints is what the encoder sends, except `differences`.
void expectEncoderAgrees(const std::string& command, const Differences& differences) {
    const auto capabilities = keyCapabilities(command);
    ASSERT_GT(capabilities.size(), 100u) << command << " gave no key capabilities";

    KeyEncoder::Options options;
    options.cursorKeyApplication = true;
    options.keypadKeyApplication = true;
    int compared = 0;
    for (const auto& [name, value] : capabilities) {
        if (differences.contains(name)) continue;
        const auto press = keyOfCapability(name);
        if (!press) {
            ADD_FAILURE() << "key capability without a key here: " << name;
            continue;
        }
        KeyEvent event;
        event.key = press->key;
        event.mods = Mods{press->mods};
        event.text = press->text;
        char buffer[38];
        KeyWriter writer(buffer);
        ASSERT_EQ(KeyEncoder::encode(writer, event, options), Error::None);
        EXPECT_EQ(writer.written(), value) << name;
        ++compared;
    }
    EXPECT_GT(compared, 130);
}

// Not keys, or keys that type their character: left out of both comparisons.
const Differences kNotEncoded = {
    // The keypad separator has no application-keypad sequence: it always types its character.
    {"kpCMA", "keypad comma"},
    // Not keys: the mouse report prefix, the focus reports.
    {"kmous", "mouse"}, {"kxIN", "focus in"}, {"kxOUT", "focus out"},
};

TEST(KeyEncoder, AgreesWithItsOwnTerminfoEntry) {
    // What programs read from our entry (and through XTGETTCAP, generated from the same source) is what a key
    // sends, modified F3 included.
    std::string compiled = ::testing::TempDir() + "vessa-terminfo-XXXXXX";
    ASSERT_NE(mkdtemp(compiled.data()), nullptr);
    const std::string command = "tic -x -o " + compiled + " " VESSA_TERMINFO_SOURCE " && infocmp -1 -x -A " +
                                compiled + " xterm-vessa";
    expectEncoderAgrees(command, kNotEncoded);
    std::filesystem::remove_all(compiled);
}

TEST(KeyEncoder, AgreesWithXtermKeyCapabilities) {
    Differences differences = kNotEncoded;
    // f3 with modifiers is CSI 13 ; p ~ so that it can never be read as a cursor position report (CSI 1 ; p R).
    for (const char* name : {"kf15", "kf27", "kf39", "kf51", "kf63"}) differences.emplace(name, "modified f3");
    expectEncoderAgrees("infocmp -1 -x xterm-256color", differences);

    // The differences are what we mean them to be.
    KeyEncoder::Options options;
    options.cursorKeyApplication = true;
    options.keypadKeyApplication = true;
    for (const char* name : {"kf15", "kf27", "kf39", "kf51", "kf63"}) {
        const auto press = keyOfCapability(name);
        ASSERT_TRUE(press);
        KeyEvent event;
        event.key = press->key;
        event.mods = Mods{press->mods};
        char buffer[38];
        KeyWriter writer(buffer);
        KeyEncoder::encode(writer, event, options);
        EXPECT_TRUE(writer.written().starts_with("\x1b[13;")) << name;
    }
}

}  // namespace
}  // namespace vessa
