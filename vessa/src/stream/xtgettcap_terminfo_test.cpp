// ncurses as the judge of the capability table: written back as a terminfo entry, the table must
// compile with tic into exactly our shipped entry and expand its parameterised strings as
// expected; and for every capability, ncurses must read from the shipped entry the same bytes a
// client decodes from our XTGETTCAP reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "os/temp_dir.h"
#include "stream/xtgettcap.h"

namespace vessa {
namespace {

std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

struct Capability {
    std::string name;
    bool hasValue = false;
    std::string value;  // the bytes a client decodes from the reply
};

Capability decodeReply(const XtgettcapCapability& entry) {
    Capability capability{unhex(entry.name)};
    std::string_view rest = entry.reply.substr(5 + entry.name.size());
    rest.remove_suffix(2);
    if (!rest.empty()) {
        capability.hasValue = true;
        capability.value = unhex(rest.substr(1));
    }
    return capability;
}

bool isNumber(const Capability& capability) {
    static const std::set<std::string> kNumbers{"Co", "it", "RGB", "cols", "pairs", "lines", "colors"};
    return kNumbers.contains(capability.name);
}

// The value as terminfo source: every byte tic would read specially is escaped.
std::string terminfoSource(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0x1B) out += "\\E";
        else if (c == '\\' || c == ',' || c == ':' || c == '^') out += std::string("\\") + c;
        else if (byte < 0x20 || byte >= 0x7F) out += fmt::format("\\{:03o}", byte);
        else out += c;
    }
    return out;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

class CompiledTable : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = TempDir::init();
        ASSERT_TRUE(dir.has_value());
        dir_.emplace(std::move(*dir));
        const std::string source = dir_->path() + "/xterm-vessa.src";
        std::ofstream out(source);
        out << "xterm-vessa|table check,\n";
        for (const XtgettcapCapability& entry : XTGETTCAP_CAPABILITIES) {
            const Capability capability = decodeReply(entry);
            capabilities_.push_back(capability);
            out << "\t" << capability.name;
            if (capability.hasValue) out << (isNumber(capability) ? "#" : "=") << terminfoSource(capability.value);
            out << ",\n";
        }
        out.close();
        run("tic -x -o " + dir_->path() + "/table " + source + " 2>&1");
        run("tic -x -o " + dir_->path() + "/entry " + TERMINFO_SOURCE_FILE + " 2>&1");
        env_ = "TERMINFO=" + dir_->path() + "/table ";
        entryEnv_ = "TERMINFO=" + dir_->path() + "/entry ";
    }

    std::optional<TempDir> dir_;
    std::vector<Capability> capabilities_;
    // ncurses reading the table written back as an entry, and reading our shipped entry.
    std::string env_;
    std::string entryEnv_;
};

TEST_F(CompiledTable, NcursesReadsEveryCapabilityWithTheReplyBytes) {
    // name, then "-" (absent), "flag", "#<n>" or the string's bytes in hex, one line each.
    const std::string helper =
        "import curses,sys\n"
        "curses.setupterm('xterm-vessa', 1)\n"
        "for n in sys.argv[1:]:\n"
        "    s = curses.tigetstr(n)\n"
        "    if s is not None: print(n, 'str', s.hex()); continue\n"
        "    v = curses.tigetnum(n)\n"
        "    if v >= 0: print(n, 'num', v); continue\n"
        "    print(n, 'flag' if curses.tigetflag(n) > 0 else '-')\n";
    const std::string script = dir_->path() + "/tigetstr.py";
    std::ofstream(script) << helper;
    std::string command = entryEnv_ + "python3 " + script;
    for (const Capability& capability : capabilities_) command += " '" + capability.name + "'";
    const std::string output = run(command + " </dev/null 2>&1");
    std::map<std::string, std::string> got;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos) got[line.substr(0, space)] = line.substr(space + 1);
    }
    ASSERT_EQ(got.size(), capabilities_.size()) << output;
    for (const Capability& capability : capabilities_) {
        SCOPED_TRACE(capability.name);
        std::string expected;
        if (!capability.hasValue) expected = "flag";
        else if (isNumber(capability)) expected = "num " + capability.value;
        else {
            expected = "str ";
            for (const char c : capability.value) expected += fmt::format("{:02x}", static_cast<unsigned char>(c));
        }
        EXPECT_EQ(got[capability.name], expected);
    }
}

TEST_F(CompiledTable, TableSurvivesAsTheShippedEntry) {
    auto entries = [](const std::string& env) {
        std::string text = run(env + "infocmp -1 -x -q xterm-vessa");
        return text.substr(text.find('\n'));  // past the names line
    };
    const std::string table = entries(env_);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 274);
    EXPECT_EQ(table, entries(entryEnv_));
}

TEST_F(CompiledTable, ParameterisedStringsExpandWithTput) {
    struct Case {
        std::string arguments;
        std::string output;
    };
    const Case cases[] = {
        {"setaf 196", "\x1b[38;5;196m"},
        {"setaf 3", "\x1b[33m"},
        {"setab 9", "\x1b[101m"},
        {"cup 4 9", "\x1b[5;10H"},
        {"csr 2 20", "\x1b[3;21r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(run(env_ + "tput -T xterm-vessa " + c.arguments), c.output);
    }
}

TEST_F(CompiledTable, KeysAgreeWithXterm256color) {
    // Every key both entries define sends the same bytes, since applications written against
    // xterm-256color must see the same keys from us; but F3 with modifiers, which is CSI 13 ; p ~ here so
    // that it can never be read as a cursor position report (CSI 1 ; p R).
    const std::set<std::string> modified_f3 = {"kf15", "kf27", "kf39", "kf51", "kf63"};
    auto keys = [&](const std::string& prefix) {
        std::map<std::string, std::string> out;
        std::istringstream lines(run(prefix + "infocmp -1 -x -q -T"));
        for (std::string line; std::getline(lines, line);) {
            const auto start = line.find_first_not_of('\t');
            if (start == std::string::npos || line[start] != 'k') continue;
            const auto equals = line.find('=', start);
            if (equals == std::string::npos) continue;
            out[line.substr(start, equals - start)] = line.substr(equals + 1);
        }
        return out;
    };
    const auto ours = keys(env_ + "TERM=xterm-vessa ");
    const auto xterm = keys("TERM=xterm-256color ");
    ASSERT_GT(ours.size(), 100u);
    std::size_t shared = 0;
    for (const auto& [name, value] : ours) {
        const auto other = xterm.find(name);
        if (other == xterm.end() || modified_f3.contains(name)) continue;
        ++shared;
        EXPECT_EQ(value, other->second) << name;
    }
    EXPECT_GT(shared, 100u);
}


// Where our replies differ from the values as a terminfo source stores them: a client gets the
// bytes the terminal sends, as tigetstr returns them, not the source's escapes. Each row is one
// kind of difference with the capabilities that show it.
TEST(XtgettcapTable, RepliesCarryDecodedBytesNotSourceEscapes) {
    struct Case {
        const char* name;
        const char* stored;  // as the terminfo source writes it
        std::string bytes;   // what the reply carries
        const char* reason;
    };
    const Case cases[] = {
        {"Ss", R"(\E[%p1%d q)", "\x1b[%p1%d q", "\\E is ESC; % codes stay for the client to expand"},
        {"initc", R"(\E]4;%p1%d;rgb\:%p2...%2.2X\E\\)",
         "\x1b]4;%p1%d;rgb:%p2%{255}%*%{1000}%/%2.2X/%p3%{255}%*%{1000}%/%2.2X/%p4%{255}%*%{1000}%/%2.2X\x1b\\",
         "\\: is a colon and \\\\ one backslash"},
        {"cr", R"(\r)", "\r", "\\r is the carriage-return byte"},
        {"ind", R"(\n)", "\n", "\\n is the line-feed byte"},
        {"Ms", R"(\E]52;%p1%s;%p2%s\007)", "\x1b]52;%p1%s;%p2%s\x07", "\\007 is BEL"},
        {"oc", R"(\E]104\007)", "\x1b]104\x07", "\\007 is BEL"},
        {"dsl", R"(\E]2;\007)", "\x1b]2;\x07", "\\007 is BEL"},
        {"rs1", R"(\E]\E\\\Ec)", "\x1b]\x1b\\\x1b" "c", "\\\\ is one backslash"},
        {"xr", R"(\EP>\\|[ -~]+a\E\\)", "\x1bP>\\|[ -~]+a\x1b\\", "\\\\ is one backslash"},
        {"rv", R"(\E\\[[0-9]+;[0-9]+;[0-9]+c)", "\x1b\\[[0-9]+;[0-9]+;[0-9]+c", "\\\\ is one backslash"},
        {"acsc", R"(++\,\,--..)", "++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~",
         "\\, is a comma"},
        {"flash", R"(\E[?5h$<100/>\E[?5l)", "\x1b[?5h$<100/>\x1b[?5l", "padding stays, as tigetstr keeps it"},
        {"kbs", R"(^?)", "\x7f", "^? is DEL"},
    };
    std::map<std::string, Capability> table;
    for (const XtgettcapCapability& entry : XTGETTCAP_CAPABILITIES) {
        Capability capability = decodeReply(entry);
        table[capability.name] = capability;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}={}: {}", c.name, c.stored, c.reason));
        ASSERT_TRUE(table.contains(c.name));
        EXPECT_EQ(table[c.name].value, c.bytes);
    }
}

}  // namespace
}  // namespace vessa
