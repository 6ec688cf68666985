// Real terminals of our library in a workspace view: the configuration file each one keeps, and what the
// window's clipboard policy lets a program read and the user paste.
#include "app/embedded_terminal.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/workspace_view_fixture.h"
#include "tavo/vessa_shim.h"
#include "ui/keystroke.h"

// The library's start-up sets environment variables: it runs before the test's QApplication.
extern "C" void wendlow_test_before_application(void) { tavo_vessa_start_library(); }

namespace wendlow::test_support {
namespace {

std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// One tab with pane 3, whose terminal runs `command`.
class EmbeddedTerminalTest : public WorkspaceViewFixture {
protected:
    static constexpr std::uint64_t kPane = 3;

    void TearDown() override {
        view.reset();
        // Frames presented just before the terminal went are still queued for the UI thread.
        QCoreApplication::sendPostedEvents();
        WorkspaceViewFixture::TearDown();
    }

    void start(const std::string& command) {
        configure = [](app::ViewEnvironment& environment) {
            environment.terminal_factory = app::embedded_terminal_factory();
        };
        open(false);
        model::WorkspaceGroup group;
        group.workspaces.push_back(
            model::Workspace{1, "W", {model::Tab{2, std::nullopt, model::PaneTree::leaf(kPane), kPane, false}}, 0});
        group.panes = {{kPane, dir.path().string()}};
        group.next_id = 4;
        view->model = std::move(group);
        backend->launch = backend::TerminalLaunch{command, dir.path().string()};
        view->resize(640, 400);
        view->show();
        view->sync();
        view->focus_terminal();
        auto error = view->terminal_errors.find(kPane);
        ASSERT_EQ(error, view->terminal_errors.end()) << error->second;
        ASSERT_TRUE(view->terminals.contains(kPane));
    }

    // Runs `script` with sh in the pane; it writes what it read to "out" once it is done.
    void start_script(const std::string& script) {
        const auto file = dir.path() / "script.sh";
        std::ofstream(file) << script;
        start("/bin/sh " + file.string());
    }

    // The script's output, once it has written it (the window's event loop runs meanwhile: the terminal's
    // clipboard requests are answered there).
    std::optional<std::string> output() {
        const auto out = dir.path() / "out";
        if (!QTest::qWaitFor([&] { return std::filesystem::exists(out); }, 20'000)) return std::nullopt;
        return file_bytes(out);
    }
};

TEST_F(EmbeddedTerminalTest, ConfigurationFileIsPrivateWhileItsTerminalLivesAndGoneAfter) {
    start("/bin/sh -c 'sleep 30'");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_NE(file_bytes(files[0]).find("clipboard-read = ask"), std::string::npos);

    view->dispose_terminal(kPane);
    EXPECT_FALSE(view->terminals.contains(kPane));
    EXPECT_FALSE(std::filesystem::exists(files[0]));
}

// "clipboard-read = ask" holds a program's read for the window, which refuses it: the program is answered,
// with nothing, and the clipboard's text never reaches it.
TEST_F(EmbeddedTerminalTest, ProgramsClipboardReadGetsAnEmptyReply) {
    QGuiApplication::clipboard()->setText(QStringLiteral("secret"));
    start_script(
        "stty raw -echo min 0 time 30\n"
        "printf '\\033]52;c;?\\007'\n"
        "head -c 9 > out.part\n"
        "mv out.part out\n");
    const std::optional<std::string> reply = output();
    ASSERT_TRUE(reply.has_value()) << "the program got no reply";
    EXPECT_EQ(*reply, "\x1b]52;c;\x1b\\");
}

// A paste of several lines into a program that has not asked for bracketed pastes could run as commands: the
// terminal holds it and the window asks. Escape drops it, so the program reads nothing of it; Enter on the
// next one writes that one. (The pty keeps order: had the first reached the program, it would read it first.)
TEST_F(EmbeddedTerminalTest, HeldMultiLinePasteAsksAndOnlyPasteWritesIt) {
    start_script(
        "IFS= read -r first\n"
        "IFS= read -r second\n"
        "printf '%s|%s' \"$first\" \"$second\" > out.part\n"
        "mv out.part out\n");
    const auto paste_and_answer = [&](const char* text, const char* answer) {
        QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
        ASSERT_TRUE(view->terminals.at(kPane)->action("paste_from_clipboard"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->overlay.has_value(); }, 10'000)) << "no question";
        ASSERT_EQ(view->overlay, app::WorkspaceOverlay(app::overlay::ConfirmPaste{kPane}));
        ui::Keystroke key;
        key.key = answer;
        EXPECT_TRUE(view->capture_key_down(key));
        EXPECT_FALSE(view->overlay.has_value());
    };
    paste_and_answer("echo one\necho two\n", "escape");
    paste_and_answer("echo three\necho four\n", "enter");
    const std::optional<std::string> pasted = output();
    ASSERT_TRUE(pasted.has_value()) << "the paste did not reach the program";
    EXPECT_EQ(*pasted, "echo three|echo four");
}

// A program that asked for bracketed pastes gets the same text unasked, marked as a paste.
TEST_F(EmbeddedTerminalTest, BracketedPasteGoesThroughUnasked) {
    start_script(
        "stty raw -echo\n"
        "printf '\\033[?2004h'\n"
        "head -c 30 > out.part\n"
        "mv out.part out\n");
    QGuiApplication::clipboard()->setText(QStringLiteral("echo one\necho two\n"));
    // Until the terminal has read the program's mode the paste is held and asked about: such a question is
    // cancelled, which writes nothing, and the paste tried again.
    bool sent = false;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (view->overlay) {
                view->dismiss();
                sent = false;
            }
            if (std::filesystem::exists(dir.path() / "out")) return true;
            if (!sent) sent = view->terminals.at(kPane)->action("paste_from_clipboard");
            return false;
        },
        20'000))
        << "the paste did not reach the program";
    EXPECT_FALSE(view->overlay.has_value());
    EXPECT_EQ(file_bytes(dir.path() / "out"), "\x1b[200~echo one\necho two\n\x1b[201~");
}

// The shell's view of its size: "rows columns", as `stty size` prints it.
std::string stty_size_of(const std::string& text) { return text.substr(0, text.find('\n')); }

// Tab 2 holds pane 3, tab 6 pane 7. Pane 3's terminal starts, and the user leaves its tab before the window
// has laid it out: the program in it must see its pane's size from the start, the size it keeps once its
// tab comes back, not the size of a widget nobody has placed yet.
TEST_F(EmbeddedTerminalTest, TerminalLeftBeforeItsFirstLayoutStartsAtItsPanesSize) {
    configure = [](app::ViewEnvironment& environment) {
        environment.terminal_factory = app::embedded_terminal_factory();
    };
    open(false);
    model::WorkspaceGroup group;
    group.workspaces.push_back(model::Workspace{1,
                                                "W",
                                                {model::Tab{2, std::nullopt, model::PaneTree::leaf(kPane), kPane, false},
                                                 model::Tab{6, std::nullopt, model::PaneTree::leaf(7), 7, false}},
                                                0});
    group.panes = {{kPane, dir.path().string()}, {7, dir.path().string()}};
    group.next_id = 8;
    view->model = std::move(group);
    // The first size is read at once: no resize may be needed to correct it. The second waits for the
    // test's word, after the window has laid the pane out again.
    const auto script = dir.path() / "script.sh";
    // Each shell writes a file of its own and renames it whole, so a reader never sees one half-written.
    std::ofstream(script) << "stty size > first.$$ && mv first.$$ first\n"
                             "while [ ! -e go ]; do sleep 0.05; done\n"
                             "stty size > out.$$ && mv out.$$ out\n";
    backend->launch = backend::TerminalLaunch{"/bin/sh " + script.string(), dir.path().string()};
    view->resize(640, 400);
    view->show();
    view->sync();
    ASSERT_TRUE(view->terminals.contains(kPane));
    // Tab 6, at once: pane 3's terminal is hidden before any paint has laid the window out.
    view->model.workspaces[0].active_tab_index = 1;
    view->sync();

    const auto first = dir.path() / "first";
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(first); }, 20'000)) << "no size was read";
    const std::string started = stty_size_of(file_bytes(first));

    // Back on tab 2 the window lays the pane out; the shell reads its size again.
    view->model.workspaces[0].active_tab_index = 0;
    view->sync();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->terminals.at(kPane)->laid_out; }, 5'000));
    std::ofstream(dir.path() / "go") << "";
    const std::optional<std::string> shown = output();
    ASSERT_TRUE(shown.has_value()) << "the script did not finish";
    EXPECT_EQ(started, stty_size_of(*shown)) << "the size it started at differs from its pane's";
    int rows = 0, columns = 0;
    ASSERT_EQ(std::sscanf(started.c_str(), "%d %d", &rows, &columns), 2) << started;
    EXPECT_GT(rows, 5);
    EXPECT_GT(columns, 20);
    // It fits the pane's body (a cell of the window's 14-point font is wider than 7 points and taller than
    // 14), where the library's 800 × 600 default would not.
    const std::optional<QRect> body = view->pane_body_geometry(kPane);
    ASSERT_TRUE(body.has_value());
    EXPECT_LE(columns * 7, body->width()) << started;
    EXPECT_LE(rows * 14, body->height()) << started;
}

}  // namespace
}  // namespace wendlow::test_support
