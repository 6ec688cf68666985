// The program side by side with alacritty, kitty and xterm (run as black boxes, as installed) on one
// virtual X server, each in a window of about 100 x 30 cells at 13 pt, bash with the prompt "$ ":
//   echo   a steady cursor, the window focused: a key typed through the XTEST extension (as `xdotool key`
//          types, but from this process, so that the time starts as the key is sent) until the first
//          pixel of the window changes; 300 ms of quiet before each key;
//   idle   a blinking cursor, the window focused, nothing typed: CPU time of the program (its processes
//          but the shell), as % of a core, over 10 s windows;
//   still  a steady cursor, nothing changing on the screen: the program's CPU as above;
//   htop   htop refreshing every 1.5 s in the focused window: the program's CPU as above.
// Every round starts each program afresh, the programs in a rotated order, so that load from other work
// on the machine falls on all of them alike. Prints the median and the range of each measure, with the
// load average before and after.
// Run from the release build: window_peers [rounds (3)] [program and session names to run (all)].
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/temp_dir.h"
#include "support/xvfb_display.h"
#include "x_screen.h"

namespace {

using Clock = std::chrono::steady_clock;
using wendlow::bench::Screen;
using wendlow::test_support::BackgroundProgram;
using wendlow::test_support::TempDir;
using wendlow::test_support::XvfbDisplay;
namespace fs = std::filesystem;

enum class Session { Echo, Idle, Still, Htop };

struct Peer {
    std::string name;
    // The command line for a session, given the private directory and the command to run inside.
    std::function<std::vector<std::string>(Session, const fs::path&, const std::vector<std::string>&)> argv;
};

std::vector<std::string> inside(Session session) {
    if (session == Session::Htop) return {"/usr/bin/htop", "-d", "15"};
    return {"/bin/bash", "-l"};
}

std::vector<Peer> peers() {
    std::vector<Peer> all;
    all.push_back({"wendlow", [](Session session, const fs::path& dir, const std::vector<std::string>&) {
                       // The pane runs $SHELL as a login shell. The font size is the window's preference; its
                       // terminals add wendlow/vessa.conf to their configuration.
                       const fs::path config = dir / "config" / "wendlow";
                       fs::create_directories(config);
                       std::ofstream(config / "preferences.json") << "{\"font_size\":13}\n";
                       std::ofstream(config / "vessa.conf")
                           << "cursor-style-blink = " << (session == Session::Idle ? "true" : "false") << "\n";
                       return std::vector<std::string>{WENDLOW_EXECUTABLE, "--backend", "shell"};
                   }});
    all.push_back({"alacritty", [](Session session, const fs::path&, const std::vector<std::string>& command) {
                       std::vector<std::string> argv{"/usr/bin/alacritty",
                                                     "-o", "font.size=13",
                                                     "-o", "window.dimensions.columns=100",
                                                     "-o", "window.dimensions.lines=30",
                                                     "-o", "cursor.blink_timeout=0",
                                                     "-o",
                                                     std::string("cursor.style.blinking=") +
                                                         (session == Session::Idle ? "Always" : "Never"),
                                                     "-e"};
                       argv.insert(argv.end(), command.begin(), command.end());
                       return argv;
                   }});
    all.push_back({"kitty", [](Session session, const fs::path&, const std::vector<std::string>& command) {
                       std::vector<std::string> argv{"/usr/bin/kitty",
                                                     "--config=NONE",
                                                     "-o", "font_size=13",
                                                     "-o", "remember_window_size=no",
                                                     "-o", "initial_window_width=100c",
                                                     "-o", "initial_window_height=30c",
                                                     "-o", "cursor_stop_blinking_after=0",
                                                     "-o",
                                                     std::string("cursor_blink_interval=") +
                                                         (session == Session::Idle ? "0.6" : "0")};
                       argv.insert(argv.end(), command.begin(), command.end());
                       return argv;
                   }});
    all.push_back({"xterm", [](Session session, const fs::path&, const std::vector<std::string>& command) {
                       std::vector<std::string> argv{"/usr/bin/xterm", "-fa", "Monospace", "-fs", "13",
                                                     "-geometry", "100x30", session == Session::Idle ? "-bc" : "+bc",
                                                     "-e"};
                       argv.insert(argv.end(), command.begin(), command.end());
                       return argv;
                   }});
    return all;
}

// CPU ticks (user and system) of `root` and every process below it, but the shells and htop: the
// program's own cost, not its children's work.
long long program_ticks(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::pair<std::string, long long>> stat;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
        if (fields.size() < 13) continue;
        const pid_t pid = std::stoi(name);
        parent[pid] = std::stoi(fields[1]);
        // Fields 14 and 15 of the line: the third and fourth after the state (index 0 here is field 3).
        stat[pid] = {line.substr(open + 1, close - open - 1), std::stoll(fields[11]) + std::stoll(fields[12])};
    }
    const std::set<std::string> children{"bash", "htop", "sh"};
    long long ticks = 0;
    for (const auto& [pid, entry] : stat) {
        pid_t at = pid;
        while (at > 1 && at != root) at = parent.count(at) != 0 ? parent[at] : 0;
        if (at == root && children.count(entry.first) == 0) ticks += entry.second;
    }
    return ticks;
}

int run(const std::vector<std::string>& argv, const std::string& display) {
    BackgroundProgram program(argv, {{"DISPLAY", display}});
    return program.wait(std::chrono::seconds(10)).value_or(-1);
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Keys typed through XTEST, as xdotool does, with libX11 and libXtst loaded at run time.
class FakeKeys {
public:
    explicit FakeKeys(const std::string& display) {
        x11_ = ::dlopen("libX11.so.6", RTLD_NOW);
        xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (x11_ == nullptr || xtst_ == nullptr) return;
        open_ = reinterpret_cast<void* (*)(const char*)>(::dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XCloseDisplay"));
        keycode_ = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(::dlsym(x11_, "XKeysymToKeycode"));
        flush_ = reinterpret_cast<int (*)(void*)>(::dlsym(x11_, "XFlush"));
        fake_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(::dlsym(xtst_, "XTestFakeKeyEvent"));
        if (open_ && close_ && keycode_ && flush_ && fake_) connection_ = open_(display.c_str());
    }
    ~FakeKeys() {
        if (connection_ != nullptr) close_(connection_);
        if (xtst_ != nullptr) ::dlclose(xtst_);
        if (x11_ != nullptr) ::dlclose(x11_);
    }
    FakeKeys(const FakeKeys&) = delete;
    FakeKeys& operator=(const FakeKeys&) = delete;

    bool usable() const { return connection_ != nullptr; }
    // Press and release of the key with this keysym, sent at once.
    void type(unsigned long keysym) {
        const unsigned code = keycode_(connection_, keysym);
        fake_(connection_, code, 1, 0);
        fake_(connection_, code, 0, 0);
        flush_(connection_);
    }

private:
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    void* connection_ = nullptr;
    void* (*open_)(const char*) = nullptr;
    int (*close_)(void*) = nullptr;
    unsigned char (*keycode_)(void*, unsigned long) = nullptr;
    int (*flush_)(void*) = nullptr;
    int (*fake_)(void*, unsigned, int, unsigned long) = nullptr;
};

constexpr unsigned long kKeyX = 0x78;
constexpr unsigned long kKeyBackSpace = 0xff08;

struct Window {
    xcb_window_t id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// One program in one session: started with a private home, its window found and focused, its content
// settled. Empty when it did not get that far.
class Running {
public:
    Running(const Peer& peer, Session session, const std::string& display, Screen& screen) {
        const fs::path home = dir_.path() / "home";
        fs::create_directories(home);
        fs::create_directories(dir_.path() / "runtime");
        fs::permissions(dir_.path() / "runtime", fs::perms::owner_all);
        std::ofstream(home / ".bash_profile") << "PS1='$ '\n";
        const std::vector<std::string> command = inside(session);
        const fs::path shell = dir_.path() / "shell";
        // The program's own window size has no cell count: its pane's shell reports the grid (stty size) and
        // waits on a FIFO until the window has been sized to the peers' 100 x 30.
        const bool sized_here = peer.name == "wendlow";
        if (sized_here && ::mkfifo((dir_.path() / "go").c_str(), 0600) != 0) return;
        {
            std::ofstream script(shell);
            script << "#!/bin/sh\n";
            if (sized_here) {
                const std::string dir = dir_.path().string();
                script << "while :; do stty size > " << dir << "/size.part; mv " << dir << "/size.part " << dir
                       << "/size; read go < " << dir << "/go; [ \"$go\" = go ] && break; done\n";
            }
            script << "exec";
            for (const std::string& word : command) script << " " << word;
            script << "\n";
        }
        fs::permissions(shell, fs::perms::owner_all);
        const auto started = Clock::now();
        program_.emplace(peer.argv(session, dir_.path(), command),
                         std::map<std::string, std::string>{
                             {"DISPLAY", display},
                             {"HOME", home.string()},
                             {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                             {"XDG_RUNTIME_DIR", (dir_.path() / "runtime").string()},
                             {"SHELL", session == Session::Htop || sized_here ? shell.string() : std::string("/bin/bash")},
                             {"LANG", "C.UTF-8"},
                             {"TERM", "xterm-256color"},
                             {"QT_QPA_PLATFORM", ""},
                             {"WAYLAND_DISPLAY", ""},
                             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()}});
        const auto mapped = screen.next_mapped(started + std::chrono::seconds(30));
        if (!mapped) return;
        // The window may still be given its size: settle first.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto origin = screen.origin(*mapped);
        const auto size = screen.size(*mapped);
        if (!origin || !size) return;
        window_ = Window{*mapped, origin->first, origin->second, size->first, size->second};
        if (sized_here && !size_grid(display)) {
            window_.reset();
            return;
        }
        run({"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(*mapped)}, display);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const std::optional<Window>& window() const { return window_; }
    pid_t pid() const { return program_->pid(); }

private:
    // The grid the pane's shell reported next, as {columns, rows}.
    std::optional<std::pair<int, int>> next_grid(bool ask) {
        if (ask) std::ofstream(dir_.path() / "go") << "again\n";
        const fs::path file = dir_.path() / "size";
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(file);
            int rows = 0, columns = 0;
            if (in >> rows >> columns) {
                fs::remove(file);
                return std::pair{columns, rows};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return std::nullopt;
    }

    std::optional<std::pair<int, int>> grid_at(const std::string& display, int width, int height) {
        run({"/usr/bin/xdotool", "windowsize", "--sync", std::to_string(window_->id), std::to_string(width),
             std::to_string(height)},
            display);
        window_->width = width;
        window_->height = height;
        // The pane takes its new size through the window's layout and the terminal's own thread: the grid
        // counts once two reports half a second apart agree.
        std::optional<std::pair<int, int>> last;
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            auto grid = next_grid(true);
            if (!grid || grid == last) return grid;
            last = grid;
        }
        return std::nullopt;
    }

    // Sizes the window so that its pane has 100 x 30 cells, as the peers' windows, and lets the pane's
    // program start.
    bool size_grid(const std::string& display) {
        const auto first = next_grid(false);
        if (!first) return false;
        constexpr int kStep = 240;
        auto grid = grid_at(display, window_->width + kStep, window_->height + kStep);
        if (!grid || grid->first == first->first || grid->second == first->second) return false;
        const double cell_width = double(kStep) / (grid->first - first->first);
        const double cell_height = double(kStep) / (grid->second - first->second);
        for (int attempt = 0; attempt < 6 && *grid != std::pair{100, 30}; ++attempt) {
            // Unknown where within its last cell the edge is, aim at the middle of the wanted one.
            const auto step = [](int want, int have, double cell) {
                return static_cast<int>(std::lround((want - have) * cell));
            };
            grid = grid_at(display, window_->width + step(100, grid->first, cell_width),
                           window_->height + step(30, grid->second, cell_height));
            if (!grid) return false;
        }
        std::fprintf(stderr, "wendlow: %d x %d cells in a %d x %d window\n", grid->first, grid->second,
                     window_->width, window_->height);
        std::ofstream(dir_.path() / "go") << "go\n";
        return true;
    }

    TempDir dir_;
    std::optional<BackgroundProgram> program_;
    std::optional<Window> window_;
};

// Waits for the screen rectangle to differ from `before` (or, with `until_same`, to equal it again).
std::optional<Clock::time_point> wait_pixels(Screen& screen, const Window& area,
                                             const std::vector<std::uint32_t>& before, bool until_same,
                                             Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        const auto now = screen.pixels(area.x, area.y, area.width, area.height);
        if (!now.empty() && (now == before) == until_same) return Clock::now();
    }
    return std::nullopt;
}

// The smallest rectangle of `window` whose pixels differ between two reads of it, widened by a margin.
Window changed_area(const Window& window, const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    int left = window.width, top = window.height, right = -1, bottom = -1;
    for (int y = 0; y < window.height; ++y) {
        for (int x = 0; x < window.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * window.width + x;
            if (a[i] == b[i]) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return window;
    const int margin = 24;
    const int x0 = std::max(0, left - margin);
    const int y0 = std::max(0, top - margin);
    const int x1 = std::min(window.width, right + 1 + margin);
    const int y1 = std::min(window.height, bottom + 1 + margin);
    return Window{window.id, window.x + x0, window.y + y0, x1 - x0, y1 - y0};
}

// Key-to-echo samples, in milliseconds: the first key finds where the echo shows and is not counted.
std::vector<double> echo_samples(Screen& screen, FakeKeys& keys, const Window& window, int count) {
    std::vector<double> samples;
    const auto whole = screen.pixels(window.x, window.y, window.width, window.height);
    keys.type(kKeyX);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto typed = screen.pixels(window.x, window.y, window.width, window.height);
    if (whole.empty() || typed.size() != whole.size() || typed == whole) return samples;
    const Window area = changed_area(window, whole, typed);
    keys.type(kKeyBackSpace);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < count; ++i) {
        const auto before = screen.pixels(area.x, area.y, area.width, area.height);
        const auto sent = Clock::now();
        keys.type(kKeyX);
        const auto shown = wait_pixels(screen, area, before, false, std::chrono::seconds(2));
        if (shown) samples.push_back(std::chrono::duration<double, std::milli>(*shown - sent).count());
        keys.type(kKeyBackSpace);
        wait_pixels(screen, area, before, true, std::chrono::seconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return samples;
}

std::vector<double> cpu_samples(pid_t pid, int windows, std::chrono::seconds each) {
    std::vector<double> samples;
    const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (int i = 0; i < windows; ++i) {
        const long long before = program_ticks(pid);
        const auto start = Clock::now();
        std::this_thread::sleep_for(each);
        const long long after = program_ticks(pid);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        samples.push_back(100.0 * static_cast<double>(after - before) / ticks_per_second / seconds);
    }
    return samples;
}

std::string summary(std::vector<double> samples, const char* unit) {
    if (samples.empty()) return "no samples";
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const double median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return fmt::format("median {:.2f}{} (range {:.2f}-{:.2f}, n={}; {:.2f})", median, unit, samples.front(),
                       samples.back(), n, fmt::join(samples, " "));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::map<std::string, Session> session_names{
        {"echo", Session::Echo}, {"idle", Session::Idle}, {"still", Session::Still}, {"htop", Session::Htop}};
    std::set<std::string> wanted;
    std::vector<Session> sessions;
    for (int i = 2; i < argc; ++i) {
        if (auto named = session_names.find(argv[i]); named != session_names.end()) {
            sessions.push_back(named->second);
        } else {
            wanted.insert(argv[i]);
        }
    }
    if (sessions.empty()) sessions = {Session::Echo, Session::Idle, Session::Still, Session::Htop};
    std::vector<Peer> programs;
    for (Peer& peer : peers()) {
        if (wanted.empty() || wanted.count(peer.name) != 0) programs.push_back(std::move(peer));
    }
    XvfbDisplay display;
    if (display.name().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    std::printf("load average before: %s\n", load_average().c_str());
    std::map<std::string, std::map<Session, std::vector<double>>> results;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            const Peer& peer = programs[(k + static_cast<std::size_t>(round)) % programs.size()];
            for (Session session : sessions) {
                Screen screen(display.name());
                Running running(peer, session, display.name(), screen);
                if (!running.window()) {
                    std::fprintf(stderr, "%s: no window\n", peer.name.c_str());
                    continue;
                }
                std::vector<double> samples;
                if (session == Session::Echo) {
                    FakeKeys keys(display.name());
                    if (keys.usable()) samples = echo_samples(screen, keys, *running.window(), 15);
                } else if (session == Session::Idle || session == Session::Still) {
                    samples = cpu_samples(running.pid(), 2, std::chrono::seconds(10));
                } else {
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    samples = cpu_samples(running.pid(), 2, std::chrono::seconds(15));
                }
                auto& into = results[peer.name][session];
                into.insert(into.end(), samples.begin(), samples.end());
                std::fprintf(stderr, "round %d %s session %d: %zu samples\n", round, peer.name.c_str(),
                             static_cast<int>(session), samples.size());
            }
        }
    }
    for (const Peer& peer : programs) {
        auto& measures = results[peer.name];
        std::printf("%-10s key->echo %s\n%-10s idle, blinking %s\n%-10s still %s\n%-10s htop %s\n",
                    peer.name.c_str(), summary(measures[Session::Echo], " ms").c_str(), "",
                    summary(measures[Session::Idle], " %").c_str(), "", summary(measures[Session::Still], " %").c_str(),
                    "", summary(measures[Session::Htop], " %").c_str());
    }
    std::printf("load average after: %s\n", load_average().c_str());
    return 0;
}
