// Terminals running real programs in a real X11 window (a virtual X server, Mesa's software renderer).
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "tavo/surface_view.h"
#include "tavo/terminal.h"
#include "tavo/vessa_shim_internal.h"

// Library start-up sets environment variables: before Qt runs any thread.
extern "C" void wendlow_test_before_application(void) { tavo_vessa_start_library(); }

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

// A 640×400 window whose only content is one terminal running `script` with bash, quiet login on.
class LiveTerminalWindow {
public:
    LiveTerminalWindow(const std::filesystem::path& directory, const std::string& script) {
        const std::filesystem::path file = directory / "script.sh";
        std::ofstream(file) << script;
        auto theme = TerminalThemeState::create("font-size = 12\ncursor-style-blink = false\n", directory);
        EXPECT_TRUE(theme.has_value());
        const std::string config = theme ? theme->path() : std::string();
        auto native = NativeSurface::create(vessa_shim_functions(), &window, directory.string(),
                                            "/bin/bash --norc --noprofile " + file.string(), false,
                                            config.empty() ? nullptr : config.c_str(), true);
        EXPECT_TRUE(native.has_value()) << (native ? "" : native.error());
        if (!native) return;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        terminal = new Terminal(std::move(*native), std::move(*theme), &window);
        layout->addWidget(terminal);
        window.resize(640, 400);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    tavo_vessa_surface* record() const { return terminal->native().record(); }
    SurfaceView& view() const { return *record()->view; }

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

// One terminal shows what it draws, reports its title and environment, follows window resizes, and
// when it goes takes its child's process group, its threads and its descriptors with it.
TEST(LiveTerminal, ShowsFramesFollowsResizesAndLeavesNothingBehind) {
    wendlow::testing::TempDir dir;
    const std::filesystem::path directory = dir.path();
    const std::string script = fmt::format(
        "printf '\\033]0;live title\\007\\033[41m RED \\033[0m hello\\n'\n"
        "echo $$ > {0}/pid\n"
        "env > {0}/env\n"
        "while :; do stty size > {0}/size.tmp && mv {0}/size.tmp {0}/size; sleep 0.05; done\n",
        directory.string());

    // The first terminal of a process also starts what stays for the process (fonts, the GPU driver).
    {
        LiveTerminalWindow first(directory, script);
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
            compared = true;
            return true;
        })) << "waiting for " << waiting;
        EXPECT_TRUE(compared);
        EXPECT_GT(first.record()->presented_frames.load(), 0u);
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
        LiveTerminalWindow second(directory, script);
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
    // library's detached helpers end on their own: a bounded wait).
    EXPECT_TRUE(live_wait([&] { return ::kill(-child, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(5)));
    EXPECT_TRUE(live_wait([&] { return live_entries("/proc/self/task") == tasks; }, std::chrono::seconds(5)))
        << live_entries("/proc/self/task") << " threads, " << tasks << " before";
    EXPECT_TRUE(live_wait([&] { return live_entries("/proc/self/fd") == fds; }, std::chrono::seconds(5)))
        << live_entries("/proc/self/fd") << " descriptors, " << fds << " before";
    // Frames finished while the terminal went were queued for this thread: they run, and find no view.
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace tavo
