#include "api/embedded_surface.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "config/escapes.h"
#include "os/log_capture.h"
#include "os/temp_dir.h"
#include "renderer/renderer.h"
#include "renderer/shader_records.h"
#include "screen/screen_formatter.h"
#include "simd/base64.h"
#include "surface/child_environment.h"
#include "surface/surface_test_support.h"
#include "api/session_keymap_test_support.h"
#include "terminal/terminal_state.h"

// fontconfig keeps its process-wide configuration, which the surfaces' font grids load, until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace vessa {
namespace {

// What the host of these tests was told, in order.
struct SurfaceHostLog {
    std::vector<vessa_target_s> targets;
    std::vector<vessa_action_s> actions;
    std::vector<bool> closes;
    bool answer = true;

    std::vector<std::uint32_t> presence() const {
        std::vector<std::uint32_t> values;
        for (const vessa_action_s& action : actions) {
            if (action.tag == VESSA_ACTION_SURFACE_PRESENCE) values.push_back(action.action.surface_presence);
        }
        return values;
    }
    const vessa_action_s* find(std::uint32_t tag) const {
        for (const vessa_action_s& action : actions) {
            if (action.tag == tag) return &action;
        }
        return nullptr;
    }
};
SurfaceHostLog* surfaceHostLog = nullptr;

bool surfaceHostAction(vessa_app_t, vessa_target_s target, vessa_action_s action) {
    surfaceHostLog->targets.push_back(target);
    surfaceHostLog->actions.push_back(action);
    return surfaceHostLog->answer;
}
void surfaceHostClose(void*, bool needsConfirm) { surfaceHostLog->closes.push_back(needsConfirm); }

// A view without a window: frames are counted and released at once.
struct CountingView {
    static void setContents(void* userdata, vessa_frame_t frame) {
        ++static_cast<CountingView*>(userdata)->frames;
        vessa_frame_release(frame);
    }
    static void dispatch(void*, void (*fn)(void*), void* arg) { fn(arg); }
    vessa_platform_view_s record() { return {this, &CountingView::setContents, &CountingView::dispatch}; }
    std::atomic<int> frames{0};  // counted on the renderer's threads
};

std::size_t entriesIn(const char* directory) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
    return count;
}

struct EmbeddedSurfaceFixture : ::testing::Test {
    EmbeddedSurfaceFixture() {
        surfaceHostLog = &host;
        auto defaults = Config::initDefault();
        EXPECT_TRUE(defaults);
        config = std::move(*defaults);
        config.shell_integration = config::ShellIntegration::none;
        config.command = CommandSpec{CommandSpec::Kind::Direct, {"/bin/bash", "--norc", "--noprofile"}, {}};
    }
    ~EmbeddedSurfaceFixture() override { surfaceHostLog = nullptr; }

    std::unique_ptr<EmbeddedApp> makeApp() {
        vessa_runtime_config_s runtime{};
        runtime.action_cb = surfaceHostAction;
        runtime.close_surface_cb = surfaceHostClose;
        auto app = EmbeddedApp::create(runtime, config);
        EXPECT_TRUE(app);
        return std::move(*app);
    }
    vessa_surface_config_s surfaceConfig(std::int32_t kind = VESSA_PLATFORM_MACOS) {
        vessa_surface_config_s surface{};
        surface.platform_tag = kind;
        surface.platform = kind == VESSA_PLATFORM_OPENGL ? reinterpret_cast<void*>(&surfaceHostClose) : &viewRecord;
        surface.scale_factor = 1.0;
        return surface;
    }

    SurfaceHostLog host;
    CountingView view;
    vessa_platform_view_s viewRecord = view.record();
    Config config;
};

TEST_F(EmbeddedSurfaceFixture, CreationErrors) {
    struct Case {
        const char* name;
        std::int32_t kind;
        bool handle;
        Error error;
        std::vector<std::uint32_t> presence;
    };
    const Case cases[] = {
        {"kind 0", VESSA_PLATFORM_INVALID, true, Error::InvalidEnumTag, {}},
        {"kind 7", 7, true, Error::InvalidEnumTag, {}},
        {"no view", VESSA_PLATFORM_MACOS, false, Error::NSViewMustBeSet, {}},
        {"no iOS view", VESSA_PLATFORM_IOS, false, Error::UIViewMustBeSet, {}},
        {"no GL loader", VESSA_PLATFORM_OPENGL, false, Error::OpenGLGetProcAddressMustBeSet, {}},
        {"GL reaches the renderer", VESSA_PLATFORM_OPENGL, true, Error::UnsupportedPlatform, {1, 0}},
    };
    for (const Case& c : cases) {
        host = {};
        auto app = makeApp();
        vessa_surface_config_s surface = surfaceConfig(c.kind);
        if (!c.handle) surface.platform = nullptr;
        LogCapture log;
        auto created = EmbeddedSurface::create(*app, surface);
        ASSERT_FALSE(created) << c.name;
        EXPECT_EQ(created.error(), c.error) << c.name;
        EXPECT_EQ(host.presence(), c.presence) << c.name;
        EXPECT_TRUE(app->app().surfaces().empty());
        // A failed creation leaves the next surface its initial command.
        EXPECT_TRUE(app->app().firstSurface()) << c.name;
        const auto entries = log.entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().message, fmt::format("error initializing surface err={}", c.error)) << c.name;
        EXPECT_EQ(entries.back().scope, "embedded_window");
    }
}

// The configuration a new surface runs on, from the app's and the host's requests.
struct SurfaceConfigFixture : EmbeddedSurfaceFixture {
    SurfaceConfigFixture() {
        std::ofstream(dir.path() + "/file") << "x";
        EXPECT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
        std::filesystem::create_directory(dir.path() + "/requested");
    }
    TempDir dir = std::move(TempDir::init().value());
};

TEST_F(SurfaceConfigFixture, RequestedDirectoryInheritanceAndContext) {
    struct Case {
        const char* name;
        std::uint32_t context;
        bool splitInherits;
        std::string requested;  // relative to the test directory; empty: none
        std::string expected;   // empty: the configured directory stays
        const char* logLine;
    };
    const Case cases[] = {
        {"split inherits", VESSA_SURFACE_CONTEXT_SPLIT, true, "", "/focused/pwd", nullptr},
        {"split told not to", VESSA_SURFACE_CONTEXT_SPLIT, false, "", "", nullptr},
        {"window option decides a window", VESSA_SURFACE_CONTEXT_WINDOW, true, "", "", nullptr},
        {"requested wins", VESSA_SURFACE_CONTEXT_SPLIT, true, "requested", "requested", nullptr},
        {"a file", VESSA_SURFACE_CONTEXT_WINDOW, true, "file", "", "requested working directory is not a directory dir="},
        {"a FIFO never blocks", VESSA_SURFACE_CONTEXT_WINDOW, true, "fifo", "",
         "requested working directory is not a directory dir="},
        {"missing", VESSA_SURFACE_CONTEXT_SPLIT, true, "missing", "/focused/pwd", "error opening requested working directory dir="},
    };
    for (const Case& c : cases) {
        config.window_inherit_working_directory = false;
        config.split_inherit_working_directory = c.splitInherits;
        config.working_directory.reset();
        auto app = makeApp();
        // A focused surface whose shell reported where it is.
        Surface focused(app->app(), *app);
        TerminalOptions options;
        focused.terminal = std::move(TerminalState::init(PageMemory::system(), options).value());
        ASSERT_TRUE(focused.terminal->setPwd("/focused/pwd"));
        app->app().addSurface(&focused);
        app->app().setFocusedSurface(&focused);

        vessa_surface_config_s surface = surfaceConfig();
        surface.context = c.context;
        const std::string requested = dir.path() + "/" + c.requested;
        if (!c.requested.empty()) surface.working_directory = requested.c_str();
        LogCapture log;
        auto made = vessa::surfaceConfig(*app, surface);
        ASSERT_TRUE(made) << c.name;
        const std::string expected = c.expected.starts_with("/") || c.expected.empty() ? c.expected : dir.path() + "/" + c.expected;
        if (expected.empty()) {
            EXPECT_FALSE(made->working_directory.has_value()) << c.name;
        } else {
            ASSERT_TRUE(made->working_directory.has_value()) << c.name;
            EXPECT_EQ(made->working_directory->path, expected) << c.name;
        }
        if (c.logLine != nullptr) {
            bool found = false;
            for (const LogEntry& entry : log.entries()) found |= entry.message.starts_with(c.logLine + requested);
            EXPECT_TRUE(found) << c.name;
        }
        app->app().deleteSurface(&focused);
    }
}

TEST_F(SurfaceConfigFixture, CommandEnvironmentInputAndWaiting) {
    struct Case {
        const char* name;
        const char* command;
        bool wait;
        bool expectedWait;
    };
    const Case cases[] = {
        {"a command waits", "echo hi", false, true},
        {"an empty command changes nothing", "", false, false},
        {"asked to wait", nullptr, true, true},
    };
    for (const Case& c : cases) {
        config.env.entries = {{"A", "1"}, {"KEEP", "k"}};
        auto app = makeApp();
        const vessa_env_var_s pairs[] = {{"A", "2"}, {"B", "3"}};
        const char input[] = "ls\n\x1b[A\\ \xc3\xa9";
        vessa_surface_config_s surface = surfaceConfig();
        surface.command = c.command;
        surface.wait_after_command = c.wait;
        surface.env_vars = pairs;
        surface.env_var_count = 2;
        surface.initial_input = input;
        auto made = vessa::surfaceConfig(*app, surface);
        ASSERT_TRUE(made) << c.name;
        EXPECT_EQ(made->wait_after_command, c.expectedWait) << c.name;
        if (c.command != nullptr && c.command[0] != '\0') {
            ASSERT_TRUE(made->command.has_value());
            EXPECT_EQ(made->command->kind, CommandSpec::Kind::Shell);
            EXPECT_EQ(made->command->line, c.command);
        } else {
            EXPECT_EQ(made->command, config.command) << c.name;
        }
        const std::vector<std::pair<std::string, std::string>> env{{"A", "2"}, {"KEEP", "k"}, {"B", "3"}};
        EXPECT_EQ(made->env.entries, env);
        ASSERT_EQ(made->input.items.size(), 1u);
        const InputItem& item = made->input.items[0];
        EXPECT_EQ(item.kind, InputItem::Kind::Raw);
        std::vector<char> buffer(item.text.size());
        auto unescaped = unescapeText(buffer, item.text);
        ASSERT_TRUE(unescaped);
        EXPECT_EQ(*unescaped, std::string_view(input));
    }
}

// Real surfaces with a real child in a pseudo-terminal.
struct LiveSurfaceFixture : EmbeddedSurfaceFixture {
    static std::string screen(Surface& surface) { return test_support::screenText(surface); }
    static bool waitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static void type(Surface& surface, std::string_view keys) {
        surface.queueIo(ioWriteMessage(keys).value(), TerminalLock::unlocked);
    }
};

// One app's two surfaces: the first runs the initial command (and loads what a process loads once), the
// second runs bash through its whole life; the process is left as it was before the second.
TEST_F(LiveSurfaceFixture, FirstSurfaceRunsTheInitialCommandSecondRunsBashThroughItsLife) {
    config.initial_command = CommandSpec{CommandSpec::Kind::Direct, {"/bin/cat"}, {}};
    // However quickly bash gets through its script, its exit is a normal one.
    config.abnormal_command_exit_runtime = 0;
    auto app = makeApp();
    GlobalState global;
    global.environment = {"VESSA_LOG=stderr", "HOME=/home/test", "PATH=/usr/bin:/bin"};
    global.parent_process_id = 4242;
    SurfaceProcess process;
    process.global = &global;
    const auto childEnvironment = [](EmbeddedSurface& surface) {
        std::string environ;
        EXPECT_TRUE(waitFor([&] {
            if (!surface.io->backend.child || !surface.io->backend.child->pid) return false;
            std::ifstream file(fmt::format("/proc/{}/environ", *surface.io->backend.child->pid));
            environ.assign(std::istreambuf_iterator<char>(file), {});
            return environ.find("VESSA_SURFACE_ID=") != std::string::npos;
        }));
        return environ;
    };

    auto first = EmbeddedSurface::create(*app, surfaceConfig(), process);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)->commandArguments, std::vector<std::string>{"/bin/cat"});
    const std::string environ = childEnvironment(**first);
    EXPECT_NE(environ.find(std::string("VESSA_SURFACE_ID=") + surfaceIdText((*first)->id) + '\0'), std::string::npos);
    EXPECT_EQ(environ.find("VESSA_LOG="), std::string::npos);
    EXPECT_NE(environ.find(std::string("HOME=/home/test") + '\0'), std::string::npos);
    const std::uint64_t firstId = (*first)->id;
    EmbeddedSurface::destroy(*first);
    EXPECT_EQ(host.presence(), (std::vector<std::uint32_t>{1, 0}));

    const std::size_t tasks = entriesIn("/proc/self/task");
    const std::size_t fds = entriesIn("/proc/self/fd");
    host = {};
    auto created = EmbeddedSurface::create(*app, surfaceConfig(), process);
    ASSERT_TRUE(created);
    EmbeddedSurface* surface = *created;
    EXPECT_EQ(surface->commandArguments, (std::vector<std::string>{"/bin/bash", "--norc", "--noprofile"}));
    EXPECT_NE(surface->id, firstId);
    // Creation tells the host the cell size first, then the size limit of 10 × 4 cells.
    ASSERT_GE(host.actions.size(), 3u);
    EXPECT_EQ(host.actions[1].tag, VESSA_ACTION_CELL_SIZE);
    EXPECT_EQ(host.actions[2].tag, VESSA_ACTION_SIZE_LIMIT);
    EXPECT_EQ(host.actions[2].action.size_limit.min_width, 10 * surface->size.cellWidth);

    vessa_surface_set_size(surface, 900, 500);
    const GridSize grid = gridSize(surface->size);
    // The io thread hands a resize to the pty after a short coalescing window: the command is typed once
    // the child can see the new size, which is what it then must print.
    ASSERT_TRUE(waitFor([&] {
        winsize held{};
        const int master = surface->io->backend.pty.master;
        return master >= 0 && ::ioctl(master, TIOCGWINSZ, &held) == 0 && held.ws_row == grid.rows &&
               held.ws_col == grid.cols;
    }));
    type(*surface, "stty size\r");
    const std::string expected = fmt::format("{} {}", grid.rows, grid.cols);
    ASSERT_TRUE(waitFor([&] { return screen(*surface).find(expected) != std::string::npos; })) << screen(*surface);
    // The renderer's frames reach the host's view.
    EXPECT_TRUE(waitFor([&] { return view.frames.load() > 0; }));

    ASSERT_TRUE(surface->io->backend.child && surface->io->backend.child->pid);
    const pid_t child = *surface->io->backend.child->pid;
    type(*surface, "exit 3\r");
    ASSERT_TRUE(waitFor([&] {
        vessa_app_tick(app.get());
        return host.find(VESSA_ACTION_CHILD_EXITED) != nullptr;
    }));
    EXPECT_EQ(host.find(VESSA_ACTION_CHILD_EXITED)->action.child_exited.exit_code, 3u);
    EXPECT_TRUE(vessa_surface_process_exited(surface));
    // The host showed the exit; the surface asks to be closed, without confirmation.
    EXPECT_EQ(host.closes, std::vector<bool>{false});

    vessa_surface_free(surface);
    EXPECT_EQ(host.presence(), (std::vector<std::uint32_t>{1, 0}));
    // Reaped (no zombie) and its whole group gone.
    EXPECT_EQ(kill(child, 0), -1);
    EXPECT_EQ(kill(-child, 0), -1);
    EXPECT_EQ(entriesIn("/proc/self/task"), tasks);
    EXPECT_EQ(entriesIn("/proc/self/fd"), fds);

    // A surface the host never freed is torn down, threads joined and object freed, with its app.
    host = {};
    ASSERT_TRUE(EmbeddedSurface::create(*app, surfaceConfig(), process));
    app.reset();
    EXPECT_EQ(host.presence(), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(entriesIn("/proc/self/task"), tasks);
}

// Keys typed through the C interface into bash: its line editor and job control see what a terminal sends.
// A surface's terminal draws with the configured colours and cursor from its first frame, not only after
// a configuration change.
TEST_F(LiveSurfaceFixture, TerminalStartsWithTheConfiguredColoursAndCursor) {
    config.initial_command = CommandSpec{CommandSpec::Kind::Direct, {"/bin/cat"}, {}};
    config.background = Rgb{0x10, 0x20, 0x30};
    config.foreground = Rgb{0xee, 0xdd, 0xcc};
    ASSERT_EQ(config.palette.parseEntry("1=#ff0000"), Error::None);
    config.cursor_style = config::CursorStyle::bar;
    config.cursor_style_blink = false;
    auto app = makeApp();
    auto created = EmbeddedSurface::create(*app, surfaceConfig());
    ASSERT_TRUE(created);
    {
        std::lock_guard lock((*created)->terminalMutex);
        const TerminalState& terminal = *(*created)->terminal;
        EXPECT_EQ(terminal.colors.background.effective(), (Rgb{0x10, 0x20, 0x30}));
        EXPECT_EQ(terminal.colors.foreground.effective(), (Rgb{0xee, 0xdd, 0xcc}));
        EXPECT_EQ(terminal.colors.palette[1], (Rgb{0xff, 0x00, 0x00}));
        EXPECT_EQ(terminal.colors.defaultPalette[1], (Rgb{0xff, 0x00, 0x00}));
        EXPECT_EQ(terminal.colors.palette[2], Palette::defaultColors()[2]);
        EXPECT_EQ(terminal.defaultCursorStyle, CursorStyle::Bar);
        EXPECT_EQ(terminal.defaultCursorBlink, std::optional<bool>(false));
    }
    EmbeddedSurface::destroy(*created);
}

TEST_F(LiveSurfaceFixture, KeysReachBashAndReadline) {
    auto app = makeApp();
    const std::string keymap = test_support::keymapText("us");
    ASSERT_FALSE(keymap.empty());
    vessa_set_keymap(keymap.data(), keymap.size());
    auto created = EmbeddedSurface::create(*app, surfaceConfig());
    ASSERT_TRUE(created);
    EmbeddedSurface* surface = *created;
    const auto key = [&](std::uint32_t code, std::uint32_t mods, const char* text, std::uint32_t unshifted) {
        vessa_input_key_s record{};
        record.action = VESSA_ACTION_PRESS;
        record.mods = mods;
        record.keycode = code;
        record.text = text;
        record.unshifted_codepoint = unshifted;
        EXPECT_TRUE(vessa_surface_key(surface, record)) << code;
        record.action = VESSA_ACTION_RELEASE;
        record.text = nullptr;
        vessa_surface_key(surface, record);
    };
    // Printable characters as a layout without a key of their own for them would send them.
    const auto typeText = [&](std::string_view text) {
        for (char c : text) {
            const char bytes[2] = {c, 0};
            key(52, 0, bytes, static_cast<unsigned char>(c));
        }
    };
    const auto enter = [&] { key(36, 0, "\r", '\r'); };
    const auto shows = [&](std::string_view text) {
        return waitFor([&] { return screen(*surface).find(text) != std::string::npos; });
    };

    typeText("echo hel''lo");
    enter();
    ASSERT_TRUE(shows("\nhello")) << screen(*surface);

    // ctrl+c reaches sleep as SIGINT once it runs (input typed before would be flushed with it).
    ASSERT_TRUE(surface->io->backend.child && surface->io->backend.child->pid);
    const pid_t shell = *surface->io->backend.child->pid;
    const auto sleeping = [&] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string pid, name, state;
            pid_t parent = 0;
            if (stat >> pid >> name >> state >> parent && name == "(sleep)" && parent == shell) return true;
        }
        return false;
    };
    typeText("sleep 100");
    enter();
    ASSERT_TRUE(waitFor(sleeping));
    key(8, VESSA_MODS_CTRL, nullptr, 'c');
    ASSERT_TRUE(waitFor([&] { return !sleeping(); }));
    typeText("echo do''ne");
    enter();
    ASSERT_TRUE(shows("\ndone")) << screen(*surface);

    // alt+b moves back a word in readline; the text typed then lands before it.
    typeText("echo one two");
    key(11, VESSA_MODS_ALT, nullptr, 'b');
    typeText("X");
    enter();
    ASSERT_TRUE(shows("\none Xtwo")) << screen(*surface);
    vessa_surface_free(surface);
}

// The bytes keys put on a real pseudo-terminal, as a raw-mode child dumps them one per line.
TEST_F(LiveSurfaceFixture, KeysOnARawPtyAsADumperSeesThem) {
    for (std::string_view binding :
         {"ctrl+j=text:J", "unconsumed:ctrl+e=text:E", "performable:ctrl+f=scroll_to_selection", "ctrl+g=ignore",
          "global:ctrl+y=close_window", "ctrl+a>b=text:S", "ctrl+o=activate_key_table_once:one",
          "ctrl+p=activate_key_table:two", "one/x=text:1", "two/z=text:2", "two/ctrl+q=deactivate_all_key_tables"}) {
        ASSERT_EQ(config.keybind.parseValue(binding), Error::None) << binding;
    }
    auto app = makeApp();
    auto created = EmbeddedSurface::create(*app, surfaceConfig());
    ASSERT_TRUE(created);
    EmbeddedSurface* surface = *created;
    const auto screenHasLine = [&](std::string_view line) {
        return waitFor([&] { return screen(*surface).find(std::string("\n") + std::string(line)) != std::string::npos; });
    };
    // The dumped bytes after the marker line, as hex.
    const auto dumped = [&] {
        const std::string text = screen(*surface);
        const std::size_t start = text.find("\nREADY");
        std::string hex;
        if (start == std::string::npos) return hex;
        std::istringstream lines(text.substr(start + 6));
        std::string token;
        while (lines >> token) hex += token;
        return hex;
    };
    surface->queueIo(ioWriteMessage("stty raw -echo opost; echo READY; exec od -An -tx1 -w1 -v\r").value(),
                     TerminalLock::unlocked);
    ASSERT_TRUE(screenHasLine("READY")) << screen(*surface);

    struct Press {
        std::uint32_t code;
        std::uint32_t mods = 0;
        const char* text = nullptr;
        std::uint32_t unshifted = 0;
        std::uint32_t action = VESSA_ACTION_PRESS;
        bool consumed = true;
    };
    struct Case {
        std::string_view name;
        std::vector<Press> keys;
        std::string_view hex;
        std::function<void()> before = {};
        std::function<void()> after = {};
    };
    const std::uint32_t ctrl = VESSA_MODS_CTRL;
    const Case cases[] = {
        {"codes without a key still send their text",
         {{52, 0, "a", 'a'}, {200, 0, "b", 'b'}, {0xFFFF, 0, "c", 'c'}, {10, 0, "<", '<'}}, "61626 33c"},
        {"an unshifted code point out of range is none",
         {{52, ctrl, nullptr, 0x200000, VESSA_ACTION_PRESS, false}}, ""},
        {"a consumed press and its releases",
         {{38, ctrl, nullptr, 'j'}, {38, ctrl, nullptr, 'j', VESSA_ACTION_RELEASE}, {38, 0, nullptr, 'j', VESSA_ACTION_RELEASE, false}},
         "4a"},
        {"unconsumed", {{14, ctrl, nullptr, 'e'}}, "4505"},
        {"performable without a selection", {{3, ctrl, nullptr, 'f'}}, "06"},
        {"ignore", {{5, ctrl, nullptr, 'g', VESSA_ACTION_PRESS, false}}, ""},
        {"a global close", {{16, ctrl, nullptr, 'y'}}, ""},
        {"a sequence with shift between, then another key",
         {{0, ctrl, nullptr, 'a'}, {56, VESSA_MODS_SHIFT, nullptr, 0, VESSA_ACTION_PRESS, false}, {8, 0, "c", 'c'}},
         "0163"},
        {"a completed sequence", {{0, ctrl, nullptr, 'a'}, {11, 0, "b", 'b'}}, "53"},
        {"a once table below the top stays",
         {{31, ctrl, nullptr, 'o'}, {35, ctrl, nullptr, 'p'}, {7, 0, "x", 'x'}, {7, 0, "x", 'x'}, {12, ctrl, nullptr, 'q'}},
         "3131"},
        {"escape", {{53, 0, "\x1b", 0x1b}}, "1b"},
        {"read-only writes nothing", {{52, 0, "r", 'r'}}, "",
         [&] { ASSERT_TRUE(vessa_surface_binding_action(surface, "toggle_readonly", 15)); },
         [&] { ASSERT_TRUE(vessa_surface_binding_action(surface, "toggle_readonly", 15)); }},
        {"writable again", {{52, 0, "w", 'w'}}, "77"},
    };
    std::string expected;
    for (const Case& c : cases) {
        if (c.before) c.before();
        for (const Press& press : c.keys) {
            vessa_input_key_s record{};
            record.action = press.action;
            record.mods = press.mods;
            record.keycode = press.code;
            record.text = press.text;
            record.unshifted_codepoint = press.unshifted;
            EXPECT_EQ(vessa_surface_key(surface, record), press.consumed) << c.name << " key " << press.code;
        }
        if (c.after) c.after();
        std::string hex(c.hex);
        std::erase(hex, ' ');
        expected += hex;
        // A marker byte after every case: what the case wrote is everything before it.
        vessa_input_key_s marker{};
        marker.action = VESSA_ACTION_PRESS;
        marker.keycode = 52;
        marker.text = "~";
        EXPECT_TRUE(vessa_surface_key(surface, marker));
        expected += "7e";
        ASSERT_TRUE(waitFor([&] { return dumped().size() >= expected.size(); })) << c.name << "\n" << screen(*surface);
        EXPECT_EQ(dumped(), expected) << c.name;
        expected = dumped();
    }
    vessa_surface_free(surface);
}


// What the library's settings give a live terminal and its child, on surfaces made as the embedding makes
// them. Each surface runs a bash script that writes what it saw to a file of the test's directory.
struct LiveSurfaceSettings : LiveSurfaceFixture {
    LiveSurfaceSettings() : dir(std::move(TempDir::init().value())) { process.global = &global; }
    ~LiveSurfaceSettings() override {
        if (surface != nullptr) EmbeddedSurface::destroy(surface);
    }

    std::string path(std::string_view name) const { return dir.path() + "/" + std::string(name); }
    // The app and its surface, which runs `script`.
    void start(const std::string& script) {
        std::ofstream(path("script.sh")) << script;
        config.command = CommandSpec{CommandSpec::Kind::Direct, {"/bin/bash", "--norc", "--noprofile", path("script.sh")}, {}};
        app = makeApp();
        if (beforeSurface) beforeSurface(*app);
        vessa_surface_config_s settings = surfaceConfig();
        settings.width = startWidth;
        settings.height = startHeight;
        auto created = EmbeddedSurface::create(*app, settings, process);
        ASSERT_TRUE(created);
        surface = *created;
    }
    // The file's content once the script has moved it into place.
    std::string result(std::string_view name, std::chrono::seconds limit = std::chrono::seconds(20)) const {
        const std::string file = path(name);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Shell text that writes `value` to the file `name` whole.
    std::string save(std::string_view value, std::string_view name) const {
        return fmt::format("printf '%s' \"{}\" > {}.tmp && mv {}.tmp {}\n", value, path(name), path(name), path(name));
    }

    TempDir dir;
    GlobalState global = processGlobalState();
    SurfaceProcess process;
    std::function<void(EmbeddedApp&)> beforeSurface;
    // The pixels the surface starts at; none for the library's default.
    std::uint32_t startWidth = 0;
    std::uint32_t startHeight = 0;
    std::unique_ptr<EmbeddedApp> app;
    EmbeddedSurface* surface = nullptr;
};

std::string base64Text(std::string_view bytes) {
    std::string text(base64EncodedLength(bytes.size()), '\0');
    base64Encode(std::as_bytes(std::span(bytes.data(), bytes.size())), text.data());
    return text;
}

// A one-pixel image sent inline, from a file, from a temporary file and from shared memory: each is taken,
// and the temporary file and the shared-memory object are consumed.
TEST_F(LiveSurfaceSettings, EveryGraphicsMediumIsTaken) {
    const std::string pixel("\xff\x80\x00", 3);
    const std::string file = path("pixel.rgb");
    const std::string temporary = path("pixel-tty-graphics-protocol.rgb");
    const std::string shared = fmt::format("wendlow-medium-test-{}", ::getpid());
    std::ofstream(file, std::ios::binary) << pixel;
    std::ofstream(temporary, std::ios::binary) << pixel;
    const int object = ::shm_open(("/" + shared).c_str(), O_CREAT | O_RDWR | O_EXCL, 0600);
    ASSERT_GE(object, 0);
    ASSERT_EQ(::write(object, pixel.data(), pixel.size()), 3);
    ::close(object);
    global.tmp_dir = dir.path();

    struct Case {
        char medium;
        std::string payload;
    };
    const Case cases[] = {{'d', pixel}, {'f', file}, {'t', temporary}, {'s', "/" + shared}};
    std::string script = "stty raw -echo\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        script += fmt::format("printf '\\033_Ga=t,i={},f=24,s=1,v=1,t={};{}\\033\\\\'\n", i + 1, cases[i].medium,
                              base64Text(cases[i].payload));
        // The reply ends with ESC \: read up to the backslash.
        script += "IFS= read -r -d '\\' -t 10 reply; replies+=\"$reply\"$'\\n'\n";
    }
    script += save("$replies", "replies");
    start(script);
    std::string expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        expected += fmt::format("\x1b_Gi={};OK\x1b\n", i + 1);
    }
    EXPECT_EQ(result("replies"), expected);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + shared));
    ::shm_unlink(("/" + shared).c_str());
}

// The child gets back the limits the process had before the library raised its own.
TEST_F(LiveSurfaceSettings, ChildStartsUnderTheLimitsFoundAtStartUp) {
    rlimit files{}, stack{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_EQ(::getrlimit(RLIMIT_STACK, &stack), 0);
    // Soft limits this process does not have, so only the recorded ones can explain them.
    files.rlim_cur = 321;
    stack.rlim_cur = 3000 * 1024;
    ASSERT_GE(files.rlim_max, files.rlim_cur);
    ASSERT_GE(stack.rlim_max, stack.rlim_cur);
    global.initial_open_files = files;
    global.initial_stack = stack;
    start(save("$(ulimit -Sn) $(ulimit -Ss)", "limits"));
    EXPECT_EQ(result("limits"), "321 3000");
}

// A program that reads its size as it starts sees its surface's, not the 80 × 24 of a pseudo-terminal
// nobody sized. The terminal is held meanwhile, as a long frame holds it on a loaded machine, so the
// surface's first resize cannot reach the pseudo-terminal before the child reads it.
TEST_F(LiveSurfaceSettings, ChildReadsItsSurfacesSizeFromTheStart) {
    startWidth = 500;
    startHeight = 300;
    start(save("$(stty size)", "size"));
    std::string read;
    {
        std::lock_guard held(surface->terminalMutex);
        read = result("size");
    }
    const GridSize grid = gridSize(surface->size);
    EXPECT_NE(grid.cols, 80u);
    EXPECT_EQ(read, fmt::format("{} {}", grid.rows, grid.cols));
}

// ENQ is answered with the configured text from the first byte the child writes.
TEST_F(LiveSurfaceSettings, EnquiryIsAnsweredFromTheStart) {
    config.enquiry_response = "wendlow answers";
    start("stty raw -echo\nprintf '\\005'\nIFS= read -r -n 15 -t 10 reply\n" + save("$reply", "answer"));
    EXPECT_EQ(result("answer"), "wendlow answers");
}

// The cells an emoji takes, as the terminal's cursor report tells the child: whole clusters by default,
// the sum of the code points' widths with legacy widths.
TEST_F(LiveSurfaceSettings, GraphemeWidthMethodDecidesHowManyCellsAnEmojiTakes) {
    const char* emoji[] = {
        "\U0001F1FA\U0001F1F8",                                      // a flag: two regional indicators
        "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",  // a family joined by ZWJ
        "\u2764\uFE0F",                                              // a heart with the emoji selector
    };
    struct Case {
        config::GraphemeWidthMethod method;
        const char* widths;
    };
    const Case cases[] = {
        {config::GraphemeWidthMethod::unicode, "2 2 2 "},
        {config::GraphemeWidthMethod::legacy, "4 8 1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        config.grapheme_width_method = c.method;
        std::string script = "stty raw -echo\n";
        for (const char* each : emoji) {
            script += fmt::format("printf '\\r\\033[2K%s\\033[6n' '{}'\n", each);
            script += "IFS= read -r -d R -t 10 reply; widths+=\"$(( ${reply##*;} - 1 )) \"\n";
        }
        start(script + save("$widths", "widths"));
        EXPECT_EQ(result("widths"), c.widths);
        EmbeddedSurface::destroy(surface);
        surface = nullptr;
        std::filesystem::remove(path("widths"));
    }
}

// A surface starts with the app's appearance and answers CSI ? 996 n with it; a change is reported
// unasked to a program that enabled the reports.
TEST_F(LiveSurfaceSettings, ColourSchemeReportsFollowTheHostsAppearance) {
    beforeSurface = [](EmbeddedApp& made) { vessa_app_set_color_scheme(&made, VESSA_COLOR_SCHEME_DARK); };
    start("stty raw -echo\nprintf '\\033[?2031h\\033[?996n'\n"
          "IFS= read -r -d n -t 10 first\n" + save("$first", "first") +
          "IFS= read -r -d n -t 20 second\n" + save("$second", "second"));
    EXPECT_EQ(result("first"), "\x1b[?997;1");
    vessa_surface_set_color_scheme(surface, VESSA_COLOR_SCHEME_LIGHT);
    EXPECT_EQ(result("second"), "\x1b[?997;2");
}

// A password prompt (bash's read -s turns echo off) shows the lock cursor, drawn over the text where the
// block cursor is drawn beneath it, and nothing is logged about a missing lock.
TEST_F(LiveSurfaceSettings, PasswordPromptShowsTheLockCursor) {
    config.cursor_style = config::CursorStyle::block;
    config.cursor_style_blink = false;
    LogCapture log;
    start("printf 'Password: '; read -rs secret\n");
    // The terminal's modes are watched while the surface has the focus; the host's tick delivers the change.
    vessa_app_set_focus(app.get(), true);
    vessa_surface_set_focus(surface, false);
    vessa_surface_set_focus(surface, true);
    Renderer& renderer = *surface->threadedRenderer->renderer;
    // Whether a frame comes with a cursor glyph beneath the text (block) or over it.
    const auto cursorIn = [&](bool over) {
        return waitFor([&] {
            vessa_app_tick(app.get());
            vessa_surface_refresh(surface);
            std::lock_guard lock(renderer.drawMutex);
            const auto& lists = renderer.cells.builder.lists.text;
            if (lists.empty()) return false;
            const auto& list = over ? lists.back() : lists.front();
            return std::any_of(list.begin(), list.end(),
                               [](const CellTextVertexIn& vertex) { return (vertex.bools & IS_CURSOR_GLYPH) != 0; });
        });
    };
    ASSERT_TRUE(waitFor([&] { return screen(*surface).find("Password:") != std::string::npos; }))
        << screen(*surface);
    EXPECT_TRUE(cursorIn(true));
    const std::vector<LogEntry> entries = log.entries();
    EXPECT_LE(std::count_if(entries.begin(), entries.end(),
                            [](const LogEntry& entry) { return entry.message.find("lock symbol") != std::string::npos; }),
              1);
}

}  // namespace
}  // namespace vessa
