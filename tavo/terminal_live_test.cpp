// Terminals running real programs in a real X11 window (a virtual X server, Mesa's software renderer).
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "tavo/surface_view.h"
#include "tavo/terminal.h"
#include "tavo/vessa_shim_internal.h"

// A recording stand-in for xdg-open, first on PATH: it appends its arguments to `opened` beside it.
static std::filesystem::path live_opener_directory() {
    return std::filesystem::temp_directory_path() / fmt::format("wendlow-live-opener-{}", getpid());
}

// Library start-up and PATH are set before Qt runs any thread.
extern "C" void wendlow_test_before_application(void) {
    const std::filesystem::path bin = live_opener_directory() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/../opened\"\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(live_opener_directory(), ignored);
    });
    tavo_vessa_start_library();
}

namespace tavo {
namespace {

// Waits with the event loop running (ticks and repaints happen meanwhile).
bool live_wait(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        QTest::qWait(20);
    }
    return done();
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t live_entries(const char* directory) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                                  std::filesystem::directory_iterator()));
}

// Writes `script` into the directory and gives the command that runs it with bash.
std::string script_command(const std::filesystem::path& directory, const std::string& script) {
    const std::filesystem::path file = directory / "script.sh";
    std::ofstream(file) << script;
    return "/bin/bash --norc --noprofile " + file.string();
}

// A 640×400 window whose only content is one terminal running `command`, quiet login on, with the
// window's clipboard policy (pastes go ahead, a program's reads and writes do not).
class LiveTerminalWindow {
public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 400;

    LiveTerminalWindow(const std::filesystem::path& directory, const std::string& command) {
        auto theme = TerminalThemeState::create("font-size = 12\ncursor-style-blink = false\n", directory);
        EXPECT_TRUE(theme.has_value());
        const std::string config = theme ? theme->path() : std::string();
        // The child starts at the window's size, as the app's panes do: a script that reads its size at once
        // must not see a grid that the window's placement is about to replace.
        auto native = NativeSurface::create(vessa_shim_functions(), &window, directory.string(), command, false,
                                            config.empty() ? nullptr : config.c_str(), true, kWidth, kHeight);
        EXPECT_TRUE(native.has_value()) << (native ? "" : native.error());
        if (!native) return;
        (*native)->set_clipboard_approval([](const ClipboardApproval& request) { return request.kind == 0; });
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        terminal = new Terminal(std::move(*native), std::move(*theme), &window);
        layout->addWidget(terminal);
        window.resize(kWidth, kHeight);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    ~LiveTerminalWindow() {
        delete terminal;
        // Frames finished while the terminal went were queued for this thread: they run, and find no view.
        QCoreApplication::processEvents();
    }

    tavo_vessa_surface* record() const { return terminal->native().record(); }
    SurfaceView& view() const { return *record()->view; }

    // The screen as plain text, through the terminal's own screen file (its path arrives on the clipboard).
    std::string screen_text() const {
        QGuiApplication::clipboard()->clear();
        if (!wendlow_surface_action(record(), "write_screen_file:copy,plain")) return {};
        const std::string path = QGuiApplication::clipboard()->text().toStdString();
        if (path.empty()) return {};
        std::string text = read_text(path);
        // Each screen file has a private directory of its own.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ignored);
        return text;
    }

    QWidget window;
    Terminal* terminal = nullptr;
};

// The largest difference of one channel between the view's own drawing and a snapshot.
int largest_difference(const QImage& grab, const NativeFrame& frame) {
    int largest = 0;
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(grab.constScanLine(static_cast<int>(y)));
        for (std::uint32_t x = 0; x < frame.width; ++x) {
            const std::uint8_t* bgra = &frame.bgra[(std::size_t{y} * frame.width + x) * 4];
            const QRgb pixel = line[x];
            largest = std::max({largest, std::abs(qBlue(pixel) - bgra[0]), std::abs(qGreen(pixel) - bgra[1]),
                                std::abs(qRed(pixel) - bgra[2])});
        }
    }
    return largest;
}

// A terminal created at a size starts its child at that size, before anything places it: the grid that a
// terminal started at the library's own size (800 × 600) settles on once it is placed at that size.
TEST(LiveTerminal, ChildStartsAtTheSizeItsTerminalIsCreatedAt) {
    wendlow::test_support::TempDir dir;
    QWidget window;
    window.resize(640, 400);
    window.show();
    const auto sizes = [&](const char* name) {
        const std::filesystem::path directory = dir.path() / name;
        std::filesystem::create_directories(directory);
        const std::string loop = fmt::format(
            "while :; do stty size > {0}/size.tmp && mv {0}/size.tmp {0}/size; sleep 0.05; done\n", directory.string());
        return std::pair{directory / "size", script_command(directory, loop)};
    };
    const auto [placed_size, placed_command] = sizes("placed");
    auto placed = NativeSurface::create(vessa_shim_functions(), &window, dir.path().string(), placed_command, false,
                                        nullptr, true);
    ASSERT_TRUE(placed.has_value());
    ASSERT_TRUE(live_wait([&] { return !read_text(placed_size).empty(); }));
    const std::string unplaced_start = read_text(placed_size);
    (*placed)->place(0, 0, 400, 240, 1);
    std::string settled;
    ASSERT_TRUE(live_wait([&] {
        settled = read_text(placed_size);
        return !settled.empty() && settled != unplaced_start;
    })) << unplaced_start;

    const auto [created_size, created_command] = sizes("created");
    auto created = NativeSurface::create(vessa_shim_functions(), &window, dir.path().string(), created_command, false,
                                         nullptr, true, 400, 240);
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(live_wait([&] { return !read_text(created_size).empty(); }));
    EXPECT_EQ(read_text(created_size), settled);
}

// One terminal shows what it draws, reports its title and environment, follows window resizes, and
// when it goes takes its child's process group, its threads and its descriptors with it.
TEST(LiveTerminal, ShowsFramesFollowsResizesAndLeavesNothingBehind) {
    wendlow::test_support::TempDir dir;
    const std::filesystem::path directory = dir.path();
    const std::string script = fmt::format(
        "printf '\\033]0;live title\\007\\033[41m RED \\033[0m hello\\n'\n"
        "echo $$ > {0}/pid\n"
        "env > {0}/env.tmp && mv {0}/env.tmp {0}/env\n"
        "while :; do stty size > {0}/size.tmp && mv {0}/size.tmp {0}/size; sleep 0.05; done\n",
        directory.string());

    // The first terminal of a process also starts what stays for the process (fonts, the GPU driver).
    {
        LiveTerminalWindow first(directory, script_command(directory, script));
        ASSERT_NE(first.terminal, nullptr);
        // The title travels from the child through a wake-up and a tick.
        EXPECT_TRUE(live_wait([&] { return std::string(wendlow_surface_title(first.record())) == "live title"; }))
            << wendlow_surface_title(first.record());
        EXPECT_EQ(wendlow_surface_directory(first.record()), directory.string());
        EXPECT_TRUE(tavo_vessa_surface_is_alive(first.record()));
        // What the view paints is the frame a snapshot copies.
        bool compared = false;
        std::string waiting;
        ASSERT_TRUE(live_wait([&] {
            auto before = first.terminal->native().snapshot_frame();
            waiting = before ? "" : before.error();
            if (!before) return false;
            const QImage grab = first.view().grab().toImage().convertToFormat(QImage::Format_RGB32);
            auto after = first.terminal->native().snapshot_frame();
            // A frame that changed meanwhile proves nothing: try again.
            waiting = "a frame that stays";
            if (!after || after->bgra != before->bgra) return false;
            waiting = fmt::format("a grab of {}x{} for a frame of {}x{}", grab.width(), grab.height(), before->width,
                                  before->height);
            if (grab.width() < static_cast<int>(before->width) || grab.height() < static_cast<int>(before->height)) {
                return false;
            }
            EXPECT_LE(largest_difference(grab, *before), 2);
            // The red cell and the text are drawn: the frame holds more than one colour.
            const auto first_pixel = before->bgra.begin();
            bool uniform = true;
            for (std::size_t i = 0; uniform && i < before->bgra.size(); i += 4) {
                uniform = std::equal(first_pixel, first_pixel + 3, before->bgra.begin() + static_cast<std::ptrdiff_t>(i));
            }
            EXPECT_FALSE(uniform);
            compared = true;
            return true;
        })) << "waiting for " << waiting;
        EXPECT_TRUE(compared);
        EXPECT_GT(first.record()->presented_frames.load(), 0u);
        // The child writes its environment after the title and the frame, whole under its name.
        ASSERT_TRUE(live_wait([&] { return std::filesystem::exists(directory / "env"); }));
        const std::string environment = read_text(directory / "env");
        EXPECT_NE(environment.find("TERM_PROGRAM=wendlow\n"), std::string::npos) << environment;
        EXPECT_NE(environment.find("COLORTERM=truecolor\n"), std::string::npos) << environment;
        EXPECT_NE(environment.find("TERM=xterm-256color\n"), std::string::npos) << environment;
    }

    QTest::qWait(50);
    const std::size_t tasks = live_entries("/proc/self/task");
    const std::size_t fds = live_entries("/proc/self/fd");
    std::filesystem::remove(directory / "pid");
    std::filesystem::remove(directory / "size");
    pid_t child = 0;
    {
        LiveTerminalWindow second(directory, script_command(directory, script));
        ASSERT_NE(second.terminal, nullptr);
        ASSERT_TRUE(live_wait([&] { return !read_text(directory / "size").empty(); }));
        const std::string before = read_text(directory / "size");
        second.window.resize(900, 560);
        EXPECT_TRUE(live_wait([&] {
            const std::string now = read_text(directory / "size");
            return !now.empty() && now != before;
        }));
        int rows_before = 0, columns_before = 0, rows_after = 0, columns_after = 0;
        std::istringstream(before) >> rows_before >> columns_before;
        std::istringstream(read_text(directory / "size")) >> rows_after >> columns_after;
        EXPECT_GT(rows_after, rows_before);
        EXPECT_GT(columns_after, columns_before);
        child = std::stoi(read_text(directory / "pid"));
        EXPECT_EQ(::getpgid(child), child);
        second.terminal->hide_terminal();
    }
    // The child's whole group is gone, and so is every thread and descriptor the terminal had (the
    // library's detached helpers end on their own: a bounded wait). The first terminal's may still have been
    // ending when they were counted.
    EXPECT_TRUE(live_wait([&] { return ::kill(-child, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(20)));
    EXPECT_TRUE(live_wait([&] { return live_entries("/proc/self/task") <= tasks; }, std::chrono::seconds(20)))
        << live_entries("/proc/self/task") << " threads, " << tasks << " before";
    EXPECT_TRUE(live_wait([&] { return live_entries("/proc/self/fd") <= fds; }, std::chrono::seconds(20)))
        << live_entries("/proc/self/fd") << " descriptors, " << fds << " before";
}

bool uniform(const NativeFrame& frame) {
    for (std::size_t i = 4; i < frame.bgra.size(); i += 4) {
        if (!std::equal(frame.bgra.begin(), frame.bgra.begin() + 3, frame.bgra.begin() + static_cast<std::ptrdiff_t>(i))) {
            return false;
        }
    }
    return true;
}

// A hidden terminal lets go of its frame, and its renderer draws the next one a little after it is shown
// again. A snapshot taken right after showing it (a dialog opened as its tab appears) still gets the frame
// the terminal showed, not nothing.
TEST(LiveTerminal, ASnapshotRightAfterShowingAgainGetsTheLastFrame) {
    wendlow::test_support::TempDir dir;
    LiveTerminalWindow w(dir.path(), script_command(dir.path(), "printf '\\033[41m RED \\033[0m hello'; sleep 60\n"));
    ASSERT_NE(w.terminal, nullptr);
    std::optional<NativeFrame> drawn;
    ASSERT_TRUE(live_wait([&] {
        auto frame = w.terminal->native().snapshot_frame();
        if (frame && !uniform(*frame)) drawn = std::move(*frame);
        return drawn.has_value();
    }));
    w.terminal->hide_terminal();
    ASSERT_TRUE(live_wait([&] { return !w.terminal->native().snapshot_frame().has_value(); }))
        << "a hidden terminal holds no frame";

    w.terminal->show_terminal();
    auto again = w.terminal->native().snapshot_frame();
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->width, drawn->width);
    EXPECT_EQ(again->height, drawn->height);
    EXPECT_FALSE(uniform(*again));
}

bool has_line(const std::string& text, std::string_view line) {
    std::istringstream lines(text);
    for (std::string each; std::getline(lines, each);) {
        while (!each.empty() && each.back() == ' ') each.pop_back();
        if (each == line) return true;
    }
    return false;
}

// Keys typed into the widget reach bash's line editor, and the command's output comes back on the screen.
TEST(LiveTerminalKeys, TypedCommandsRunInBash) {
    wendlow::test_support::TempDir dir;
    LiveTerminalWindow w(dir.path(), "/bin/bash --norc --noprofile");
    ASSERT_NE(w.terminal, nullptr);
    w.window.activateWindow();
    w.terminal->setFocus();
    ASSERT_TRUE(live_wait([&] { return w.screen_text().find_first_not_of(" \n") != std::string::npos; }));
    QTest::keyClicks(w.terminal, "echo hello");
    QTest::keyClick(w.terminal, Qt::Key_Return);
    std::string screen;
    EXPECT_TRUE(live_wait([&] {
        screen = w.screen_text();
        return has_line(screen, "hello");
    })) << screen;
}

// A paste from the clipboard reaches a program in bracketed paste mode whole, between the two markers.
TEST(LiveTerminalClipboard, PasteReachesTheProgramBracketed) {
    wendlow::test_support::TempDir dir;
    const std::filesystem::path received = dir.path() / "received";
    const std::string script = fmt::format(
        "printf '\\033[?2004h'; stty raw -echo; echo ready; head -c 15 > {0}.tmp; mv {0}.tmp {0}; sleep 60\n",
        received.string());
    LiveTerminalWindow w(dir.path(), script_command(dir.path(), script));
    ASSERT_NE(w.terminal, nullptr);
    ASSERT_TRUE(live_wait([&] { return has_line(w.screen_text(), "ready"); }));
    QGuiApplication::clipboard()->setText("a\nb");
    EXPECT_TRUE(wendlow_surface_action(w.record(), "paste_from_clipboard"));
    EXPECT_TRUE(live_wait([&] { return std::filesystem::exists(received); }));
    EXPECT_EQ(read_text(received), "\x1b[200~a\nb\x1b[201~");
}

// The size of a cell in points, from where the cursor stands after `columns` characters on the first row.
QSizeF cell_size(const LiveTerminalWindow& w, int columns) {
    double x = 0, y = 0, width = 0, height = 0;
    wendlow_surface_ime_point(w.record(), &x, &y, &width, &height);
    return QSizeF(x / columns, height);
}

void send_mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers modifiers) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, modifiers);
    QCoreApplication::sendEvent(widget, &event);
}

// A drag across a word selects it, and the selection lands in X11's primary selection.
TEST(LiveTerminalClipboard, DragSelectsIntoThePrimarySelection) {
    wendlow::test_support::TempDir dir;
    LiveTerminalWindow w(dir.path(), script_command(dir.path(), "clear; printf 'hello'; sleep 60\n"));
    ASSERT_NE(w.terminal, nullptr);
    ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
    ASSERT_TRUE(live_wait([&] { return has_line(w.screen_text(), "hello"); }));
    const QSizeF cell = cell_size(w, 5);
    const double row = cell.height() / 2;
    QGuiApplication::clipboard()->setText("before", QClipboard::Selection);
    send_mouse(w.terminal, QEvent::MouseButtonPress, {cell.width() * 0.3, row}, Qt::LeftButton, Qt::LeftButton,
               Qt::NoModifier);
    for (double column = 1; column <= 4.7; column += 0.5) {
        send_mouse(w.terminal, QEvent::MouseMove, {cell.width() * column, row}, Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
    }
    send_mouse(w.terminal, QEvent::MouseButtonRelease, {cell.width() * 4.7, row}, Qt::LeftButton, Qt::NoButton,
               Qt::NoModifier);
    EXPECT_TRUE(live_wait([&] { return QGuiApplication::clipboard()->text(QClipboard::Selection) == "hello"; }))
        << QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString();
}

// Super and a click on a URL open it with the system opener.
TEST(LiveTerminalLinks, SuperClickOpensAUrl) {
    wendlow::test_support::TempDir dir;
    const std::string url = "https://example.com/wendlow";
    LiveTerminalWindow w(dir.path(), script_command(dir.path(), fmt::format("clear; printf '{}'; sleep 60\n", url)));
    ASSERT_NE(w.terminal, nullptr);
    ASSERT_TRUE(live_wait([&] { return has_line(w.screen_text(), url); }));
    const QSizeF cell = cell_size(w, static_cast<int>(url.size()));
    const QPointF on_url(cell.width() * 10.5, cell.height() / 2);
    send_mouse(w.terminal, QEvent::MouseMove, on_url, Qt::NoButton, Qt::NoButton, Qt::MetaModifier);
    QTest::qWait(50);
    send_mouse(w.terminal, QEvent::MouseButtonPress, on_url, Qt::LeftButton, Qt::LeftButton, Qt::MetaModifier);
    send_mouse(w.terminal, QEvent::MouseButtonRelease, on_url, Qt::LeftButton, Qt::NoButton, Qt::MetaModifier);
    const std::filesystem::path opened = live_opener_directory() / "opened";
    EXPECT_TRUE(live_wait([&] { return read_text(opened) == url + "\n"; }))
        << read_text(opened) << " cell " << cell.width() << "x" << cell.height();
}

// The word at the top-left corner of the viewport, read by double-clicking it into the primary selection.
std::string top_left_word(LiveTerminalWindow& w, QSizeF cell) {
    QGuiApplication::clipboard()->setText("", QClipboard::Selection);
    const QPointF corner(cell.width() * 0.5, cell.height() * 0.5);
    for (int click = 0; click < 2; ++click) {
        send_mouse(w.terminal, QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        send_mouse(w.terminal, QEvent::MouseButtonRelease, corner, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    }
    std::string word;
    live_wait([&] {
        word = QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString();
        return !word.empty();
    }, std::chrono::seconds(5));
    // A click elsewhere ends the selection, so the next double-click starts a new series.
    QTest::qWait(600);
    return word;
}

// A wheel notch scrolls the viewport up by whole rows, to where scrolling by the same rows puts it.
TEST(LiveTerminalWheel, ANotchScrollsAsScrollingByTheSameRowsDoes) {
    wendlow::test_support::TempDir dir;
    LiveTerminalWindow w(dir.path(), script_command(dir.path(), "seq 300; printf end; sleep 60\n"));
    ASSERT_NE(w.terminal, nullptr);
    ASSERT_TRUE(live_wait([&] { return w.screen_text().find("\nend") != std::string::npos; }));
    const QSizeF cell = cell_size(w, 3);
    ASSERT_GT(cell.width(), 0);
    const int bottom = std::stoi(top_left_word(w, cell));
    const QPointF at(cell.width() * 4, cell.height() * 4);
    QWheelEvent notch(at, w.terminal->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w.terminal, &notch);
    const std::string scrolled = top_left_word(w, cell);
    const int rows = bottom - std::stoi(scrolled);
    EXPECT_GT(rows, 0) << bottom << " " << scrolled;
    ASSERT_TRUE(wendlow_surface_action(w.record(), "scroll_to_bottom"));
    std::string top;
    EXPECT_TRUE(live_wait([&] { return (top = top_left_word(w, cell)) == std::to_string(bottom); },
                          std::chrono::seconds(5)))
        << top << " for " << bottom;
    ASSERT_TRUE(wendlow_surface_action(w.record(), fmt::format("scroll_page_lines:-{}", rows).c_str()));
    EXPECT_TRUE(live_wait([&] { return (top = top_left_word(w, cell)) == scrolled; }, std::chrono::seconds(5)))
        << top << " for " << scrolled;
}

// The window is drawn dark, and its terminals tell a program that asks for the colour scheme so.
TEST(LiveTerminalReports, ColourSchemeIsTheWindowsDark) {
    wendlow::test_support::TempDir dir;
    const std::filesystem::path answer = dir.path() / "answer";
    const std::string script = fmt::format(
        "stty raw -echo; printf '\\033[?996n'; IFS= read -r -d n -t 10 reply\n"
        "printf '%s' \"$reply\" > {0}.tmp && mv {0}.tmp {0}; sleep 60\n",
        answer.string());
    LiveTerminalWindow w(dir.path(), script_command(dir.path(), script));
    ASSERT_NE(w.terminal, nullptr);
    EXPECT_TRUE(live_wait([&] { return std::filesystem::exists(answer); }));
    EXPECT_EQ(read_text(answer), "\x1b[?997;1");
}

}  // namespace
}  // namespace tavo
