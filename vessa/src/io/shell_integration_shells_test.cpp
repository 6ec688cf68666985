// Real shells in a real pseudo-terminal, started with the command line and environment that
// ExecBackend::init prepares from the resources the build lays out.

#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/exec_backend.h"
#include "io/io_test_support.h"
#include "io/terminal_io.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vessa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only a guard against a shell that never answers; no test measures time.
constexpr auto kPatience = 30s;

bool installed(const char* program) {
    return ::access(program, X_OK) == 0;
}

// A child started from a prepared ExecBackend in its own pseudo-terminal.
class ShellSession {
  public:
    explicit ShellSession(const ExecBackend& backend, unsigned short rows = 24, unsigned short cols = 100)
        : child_(wendlow::test_support::PtyCommand{backend.command.executable, backend.command.arguments,
                                              backend.environment.environmentBlock(),
                                              backend.workingDirectory.value_or(""), rows, cols}) {}

    // Reads until `text` appears after `from`; its position, or npos after the hang guard.
    std::size_t waitFor(std::string_view text, std::size_t from = 0) { return child_.find(text, kPatience, from); }
    void send(std::string_view text) { child_.write(text); }
    const std::string& output() const { return child_.output(); }
    // Reads whatever the shell writes within `wait`: no shell writes this text, so the search reads until
    // its time runs out.
    void readFor(std::chrono::milliseconds wait) {
        (void)child_.find("\x1b]133;never", wait, output().size());
    }

  private:
    wendlow::test_support::PtyChild child_;
};

// Prints, from a POSIX shell the tested shell starts, what its environment says: the start-up files that
// ran, the feature list, leftovers that must not reach programs, ZDOTDIR, and whether our terminfo entry
// works through TERMINFO. The quotes split "RESULT" so the echoed command line never matches.
constexpr std::string_view kProbe =
    "sh -c 'echo \"RE\"\"SULT [$MARKERS] [$VESSA_SHELL_FEATURES] [$(env | grep -c -e ^VESSA_BASH -e "
    "^VESSA_QUIET_LOGIN -e ^VTE_VERSION -e ^HISTFILE= -e ^VESSA_ZSH_ZDOTDIR -e "
    "^VESSA_SHELL_INTEGRATION_XDG_DIR)] [${ZDOTDIR-none}] [$(infocmp -x xterm-vessa >/dev/null 2>&1 && echo ok)] "
    "[$(tput colors)] END\"'\r";

struct ShellCase {
    std::string name;
    std::string program;  // skipped when not installed
    CommandSpec command;
    bool loginWrapper;    // with a user name, so the login wrapper runs the command
    std::string markers;  // the start-up files expected to have run
};

void PrintTo(const ShellCase& shell, std::ostream* out) {
    *out << shell.name;
}

class RealShellTest : public ::testing::TestWithParam<ShellCase> {
  protected:
    RealShellTest() {
        const fs::path home = temp_.path();
        const auto write = [&](const fs::path& file, const std::string& text) {
            fs::create_directories((home / file).parent_path());
            std::ofstream(home / file) << text;
        };
        write(".bash_profile", "export MARKERS=\"$MARKERS bash_profile\"\n");
        write(".bashrc", "export MARKERS=\"$MARKERS bashrc\"\n");
        write("x.rc", "export MARKERS=\"$MARKERS xrc\"\n");
        write(".zshenv", "export MARKERS=\"$MARKERS zshenv\"\n");
        write(".zprofile", "export MARKERS=\"$MARKERS zprofile\"\n");
        write(".zshrc", "export MARKERS=\"$MARKERS zshrc\"\n");
        write(".config/fish/config.fish", "set -gx MARKERS \"$MARKERS config\"\n");
        write(".config/elvish/rc.elv", "use vessa\nset-env MARKERS ' rc'\n");
    }

    ExecBackend prepare(const ShellCase& shell) {
        ExecBackendOptions options;
        options.command = shell.command;
        options.resourcesDir = VESSA_TEST_RESOURCES_DIR;
        options.workingDirectory = temp_.path().string();
        for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
                 {"HOME", temp_.path().string()},
                 {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                 {"LANG", "C.UTF-8"},
                 {"VTE_VERSION", "7600"},
                 {"VESSA_QUIET_LOGIN", "1"},
             }) {
            options.environment.put(name, value);
        }
        ExecSystem system = ExecSystem::process();
        const bool wrap = shell.loginWrapper;
        system.userEntry = [wrap]() -> std::expected<UserEntry, Error> {
            return UserEntry{std::nullopt, std::nullopt, wrap ? std::optional<std::string>("tester") : std::nullopt};
        };
        const std::string home = temp_.path().string();
        system.homeDir = [home]() -> std::expected<std::string, Error> { return home; };
        auto backend = ExecBackend::init(options, system);
        EXPECT_TRUE(backend);
        return std::move(*backend);
    }

    wendlow::test_support::TempDir temp_;
};

TEST_P(RealShellTest, MarksPromptsAndRunsTheUsersStartupFiles) {
    const ShellCase& shell = GetParam();
    if (!installed(shell.program.c_str())) GTEST_SKIP() << shell.program << " is not installed";
    const ExecBackend backend = prepare(shell);
    ShellSession session(backend);

    const auto prompt = session.waitFor("\x1b]133;A");
    ASSERT_NE(prompt, std::string::npos) << session.output();
    EXPECT_NE(session.waitFor("\x1b]7;file://"), std::string::npos) << session.output();

    session.send(kProbe);
    const auto result = session.waitFor("RESULT [", prompt);
    ASSERT_NE(result, std::string::npos) << session.output();
    const auto end = session.waitFor(" END", result);
    ASSERT_NE(end, std::string::npos) << session.output();
    EXPECT_EQ(session.output().substr(result, end - result),
              "RESULT [" + shell.markers + "] [cursor:blink,path,title] [0] [none] [ok] [256]");
    const auto commandEnd = session.waitFor("\x1b]133;D;0", end);
    EXPECT_NE(commandEnd, std::string::npos) << session.output();
    // The command's output sits between the start of output and the end mark; the bar cursor of the prompt
    // is back to the default shape while it runs.
    const auto outputStart = session.output().rfind("\x1b]133;C", result);
    ASSERT_NE(outputStart, std::string::npos) << session.output();
    EXPECT_GT(outputStart, prompt);
    EXPECT_NE(session.output().find("\x1b[5 q", prompt), std::string::npos);
    EXPECT_EQ(session.output().substr(outputStart + 8, 5), "\x1b[0 q") << session.output().substr(outputStart);

    // The end mark carries the exit status.
    session.send("false\r");
    EXPECT_NE(session.waitFor("\x1b]133;D;1", commandEnd), std::string::npos) << session.output().substr(end);
}

CommandSpec shellText(std::string text) {
    return CommandSpec{CommandSpec::Kind::Shell, {}, std::move(text)};
}

INSTANTIATE_TEST_SUITE_P(
    Shells, RealShellTest,
    ::testing::Values(
        // Under the login wrapper every shell is a login shell.
        ShellCase{"bash_login", "/bin/bash", shellText("bash"), true, " bash_profile"},
        ShellCase{"bin_bash_l", "/bin/bash", shellText("/bin/bash -l"), true, " bash_profile"},
        ShellCase{"bash_noprofile", "/bin/bash", shellText("bash --noprofile"), true, ""},
        ShellCase{"bash", "/bin/bash", shellText("bash"), false, " bashrc"},
        ShellCase{"bash_norc", "/bin/bash", shellText("bash --norc"), false, ""},
        ShellCase{"bash_rcfile", "/bin/bash", shellText("bash --rcfile ~/x.rc"), false, " xrc"},
        ShellCase{"zsh_login", "/usr/bin/zsh", shellText("zsh"), true, " zshenv zprofile zshrc"},
        ShellCase{"zsh", "/usr/bin/zsh", shellText("zsh"), false, " zshenv zshrc"},
        ShellCase{"fish", "/usr/bin/fish", shellText("fish"), true, " config"},
        ShellCase{"elvish", "/usr/bin/elvish", shellText("elvish"), true, " rc"}),
    [](const ::testing::TestParamInfo<ShellCase>& info) { return info.param.name; });

// A bash kept its history file: HISTFILE is ~/.bash_history as a shell variable, never exported.
TEST_F(RealShellTest, BashKeepsItsHistoryFileUnexported) {
    if (!installed("/bin/bash")) GTEST_SKIP();
    const ExecBackend backend = prepare(ShellCase{"bash", "/bin/bash", shellText("bash"), true, ""});
    ShellSession session(backend);
    ASSERT_NE(session.waitFor("\x1b]133;A"), std::string::npos) << session.output();
    session.send("echo \"HI\"\"ST [$HISTFILE] [$(declare -p HISTFILE)] [$(env | grep -c ^HISTFILE=)]\"\r");
    const auto result = session.waitFor("HIST [");
    ASSERT_NE(result, std::string::npos) << session.output();
    ASSERT_NE(session.waitFor("]\r\n", result), std::string::npos);
    const std::string history = (temp_.path() / ".bash_history").string();
    EXPECT_EQ(session.output().substr(result, session.waitFor("]\r\n", result) + 1 - result),
              "HIST [" + history + "] [declare -- HISTFILE=\"" + history + "\"] [0]");
}

// The shell's output through a live surface's stream handler: the working directory it reports is stored
// decoded.
TEST_F(RealShellTest, BashReportsItsDirectoryToTheLiveTerminal) {
    if (!installed("/bin/bash")) GTEST_SKIP();
    const fs::path directory = temp_.path() / "a b";
    fs::create_directories(directory);
    const ExecBackend backend = prepare(ShellCase{"bash", "/bin/bash", shellText("bash"), false, ""});
    ShellSession session(backend);
    const auto prompt = session.waitFor("\x1b]133;A");
    ASSERT_NE(prompt, std::string::npos) << session.output();
    session.send("cd 'a b'\r");
    const auto report = session.waitFor("/a%20b\a", prompt);
    ASSERT_NE(report, std::string::npos) << session.output();

    TerminalOptions options;
    options.cols = 100;
    auto terminal = std::move(TerminalState::init(PageMemory::system(), options).value());
    std::mutex mutex;
    test_support::QueuedRendererSink renderer;
    LoopWakeup ioWakeup = std::move(LoopWakeup::init().value());
    LoopWakeup rendererWakeup = std::move(LoopWakeup::init().value());
    TerminalIo io(*terminal, mutex, renderer, ioWakeup, rendererWakeup);
    io.ptyWrite = [](std::string_view) {};
    const std::string_view output = std::string_view(session.output()).substr(0, report + 7);
    std::lock_guard lock(mutex);
    io.processOutput(std::span(reinterpret_cast<const std::uint8_t*>(output.data()), output.size()));
    EXPECT_EQ(terminal->pwd.view(), directory.string());
}

// A terminal of the shell's size, fed what the shell wrote through a live surface's stream handler.
class PromptWatchTerminal {
  public:
    PromptWatchTerminal(std::uint16_t rows, std::uint16_t cols)
        : terminal_(std::move(TerminalState::init(PageMemory::system(), options(rows, cols)).value())),
          ioWakeup_(std::move(LoopWakeup::init().value())),
          rendererWakeup_(std::move(LoopWakeup::init().value())),
          io_(*terminal_, mutex_, renderer_, ioWakeup_, rendererWakeup_) {
        io_.ptyWrite = [](std::string_view) {};
    }

    // What closing the shell's surface asks about: the cursor is in a command's output, off any prompt row.
    bool busy() const {
        const ScreenCursor& cursor = terminal_->cursor();
        return cursor.pageRow->semanticPrompt() == Row::SemanticPrompt::None &&
               cursor.semanticContent == Cell::SemanticContent::Output;
    }

    // Feeds the session's output as it comes until the terminal is busy or idle as `busy` says; false when
    // the shell never got there.
    bool settles(ShellSession& session, bool wanted) {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (true) {
            const std::string_view fresh = std::string_view(session.output()).substr(fed_);
            {
                std::lock_guard lock(mutex_);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(fresh.data());
                io_.processOutput(std::span(bytes, fresh.size()));
            }
            fed_ += fresh.size();
            if (busy() == wanted) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            session.readFor(100ms);
        }
    }

  private:
    static TerminalOptions options(std::uint16_t rows, std::uint16_t cols) {
        TerminalOptions made;
        made.rows = rows;
        made.cols = cols;
        return made;
    }

    std::unique_ptr<TerminalState> terminal_;
    std::mutex mutex_;
    test_support::QueuedRendererSink renderer_;
    LoopWakeup ioWakeup_;
    LoopWakeup rendererWakeup_;
    TerminalIo io_;
    std::size_t fed_ = 0;
};

// An idle shell reads as idle and a running command as running, at every size a pane's terminal has: a
// pane waiting for its first layout is one row high and narrower than the prompt, and the line editor then
// draws none of the prompt, the marks it holds included.
TEST_F(RealShellTest, ShellAtItsPromptIsIdleAtEverySize) {
    // bash and zsh get a prompt 22 columns wide; fish and elvish keep their own.
    std::ofstream(temp_.path() / "prompt.rc") << "PS1='user@host:~/work/dir$ '\n";
    std::ofstream(temp_.path() / ".zshrc") << "PS1='user@host:~/work/dir$ '\n";
    struct Size {
        const char* name;
        unsigned short rows, cols;
    };
    for (const ShellCase& shell : {ShellCase{"bash", "/bin/bash", shellText("bash --rcfile ~/prompt.rc"), false, ""},
                                   ShellCase{"zsh", "/usr/bin/zsh", shellText("zsh"), false, ""},
                                   ShellCase{"fish", "/usr/bin/fish", shellText("fish"), true, ""},
                                   ShellCase{"elvish", "/usr/bin/elvish", shellText("elvish"), true, ""}}) {
        if (!installed(shell.program.c_str())) continue;
        for (const Size size : {Size{"24x100", 24, 100}, Size{"one row", 1, 100},
                                Size{"one row, narrower than the prompt", 1, 10},
                                Size{"narrower than the prompt", 6, 10}, Size{"one cell", 1, 1}}) {
            SCOPED_TRACE(shell.name + ", " + size.name);
            const ExecBackend backend = prepare(shell);
            ShellSession session(backend, size.rows, size.cols);
            PromptWatchTerminal terminal(size.rows, size.cols);
            ASSERT_TRUE(terminal.settles(session, false)) << session.output();
            session.send("sleep 30\r");
            EXPECT_TRUE(terminal.settles(session, true)) << session.output();
        }
    }
}

// The compiled entry holds every capability of its source, in both directory layouts, and a terminfo reader
// decodes the values the terminal reports for them.
TEST(TerminfoEntry, CompiledWithEveryCapability) {
    const std::string terminfo = fs::path(VESSA_TEST_RESOURCES_DIR).parent_path() / "terminfo";
    std::ifstream letter(terminfo + "/x/xterm-vessa", std::ios::binary);
    std::ifstream hashed(terminfo + "/78/xterm-vessa", std::ios::binary);
    const std::string letterBytes{std::istreambuf_iterator<char>(letter), {}};
    const std::string hashedBytes{std::istreambuf_iterator<char>(hashed), {}};
    ASSERT_FALSE(letterBytes.empty());
    EXPECT_EQ(letterBytes, hashedBytes);

    const auto result = wendlow::test_support::run_child({"/usr/bin/infocmp", "-x", "-1", "xterm-vessa"},
                                                    {{"TERMINFO", terminfo}, {"TERMINFO_DIRS", ""}});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> capabilities;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '\t') continue;
        capabilities.push_back(line.substr(1, line.size() - 2));  // without the tab and the comma
    }
    EXPECT_EQ(capabilities.size(), 273u);
    for (const std::string expected : {"am", "fullkbd", "Co#0x100", "colors#0x100", "RGB#8", "pairs#0x7fff", "kf13=\\E[1;2P",
                                       "kf29=\\E[15;5~", "kf63=\\E[13;4~", "kUP=\\E[1;2A", "kNXT7=\\E[6;7~",
                                       "TN=xterm-vessa", "Se=\\E[0 q", "kbs=^?", "cr=\\r"}) {
        EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), expected), capabilities.end()) << expected;
    }
}

}  // namespace
}  // namespace vessa
