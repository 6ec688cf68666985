/*
 * Tests WorkspaceGroupView against real files in a temporary config directory. They cover
 * construction for each backend config, restore flag and file content, then saving and how it
 * treats `status`, closing the last pane, keeping a damaged layout aside, and the order of work on
 * quit. The `ViewTest` fixture builds a `ViewEnvironment` that collects warnings, points relays
 * and the ssh directory prefix into the temporary directory, and shortens the server wait. The
 * free helpers produce saved-layout documents. Every check reads only what a view exposes: model
 * fields, the warning count, file bytes, `status` and the relay's status.
 */
#include "app/workspace_group_view.h"

#include <gtest/gtest.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fstream>
#include <thread>

#include "app/shared_relay.h"
#include "model/workspace_json.h"
#include "support/fake_fennet_server.h"
#include "support/temp_dir.h"
#include "support/file_bytes.h"

namespace wendlow::app {
namespace {

using wendlow::test_support::read_bytes;
using wendlow::test_support::write_bytes;

namespace asio = boost::asio;
using model::SidebarMode;



// One workspace in "/srv" at font size 17, as the pretty writer saves it.
model::WorkspaceGroup saved_model(std::uint16_t font_size = 17) {
    // The sidebar is set to Off and the font to 17, away from the defaults of On and 14, so a case
    // can tell a restored layout from the defaults.
    model::WorkspaceGroup group;
    group.new_workspace("/srv");
    group.font_size = font_size;
    group.sidebar = SidebarMode::Off;
    return group;
}

// Takes the writer's result with `*` unchecked, so every caller relies on the writer accepting
// these models.
std::string document(const model::WorkspaceGroup& group) { return *model::write_workspace_group(group); }

// Pads the document with trailing spaces to exactly `size` bytes; `size` must be at least the
// document's length, since the unsigned subtraction would otherwise wrap. The cases pad to 999,999
// bytes, which restores, and to 1,000,000 bytes, which is ignored with one warning.
std::string padded(const model::WorkspaceGroup& group, std::size_t size) {
    std::string bytes = document(group);
    return bytes + std::string(size - bytes.size(), ' ');
}

// Two workspaces whose first tabs share one id: the document is well formed, and the view still
// refuses it with one warning and falls back to the defaults.
std::string duplicate_tab_ids() {
    model::WorkspaceGroup group = saved_model();
    group.new_workspace("/srv");
    group.workspaces[1].tabs[0].id = group.workspaces[0].tabs[0].id;
    return document(group);
}

// Each test gets a fresh temporary directory; `config` is its "wendlow" subdirectory, created
// before any view saves there.
class ViewTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    std::filesystem::path config = dir.path() / "wendlow";
    std::vector<std::string> warnings;

    void SetUp() override { std::filesystem::create_directories(config); }

    // `warn` appends to `warnings` so cases can count them. `make_relay` captures the options by
    // value with config and home set inside the temporary directory, so every relay a view makes
    // uses the test's run functions. A 10 ms server wait keeps connection attempts short.
    ViewEnvironment environment(relay::RelayOptions relay_options = {}) {
        ViewEnvironment environment;
        environment.config_dir = config;
        environment.home = (dir.path() / "home").string();
        environment.warn = [this](const std::string& line) { warnings.push_back(line); };
        relay_options.config_dir = config;
        relay_options.home_dir = dir.path();
        environment.make_relay = [relay_options](const std::string& socket) {
            return std::make_shared<SharedRelay>(socket, relay_options);
        };
        environment.fennet.wait = std::chrono::milliseconds(10);
        // The ssh directory prefix lies inside the temporary directory so a test can scan it for
        // directories the backend made.
        environment.ssh.directory_prefix = (dir.path() / "wl-ssh-fennet-").string();
        return environment;
    }

    std::unique_ptr<WorkspaceGroupView> view(backend::WorkspaceGroupBackendConfig config, bool restore,
                                             ViewEnvironment env) {
        // The style is taken from the config before the config is moved into the constructor.
        const auto style = windows::WorkspaceGroupWindowStyle::for_config(config);
        return std::make_unique<WorkspaceGroupView>(std::move(config), restore, style, std::move(env));
    }
};

TEST_F(ViewTest, ConstructionByConfigurationRestoreFlagAndFiles) {
    const backend::ShellConfig shell;
    const backend::FennetConfig fennet{"/nonexistent/fennet.sock"};
    const std::string preferences_30 = R"({"font_size":30,"sidebar":"narrow"})";
    const std::string home_dir = (dir.path() / "home").string();
    // Each row gives the layout and preferences bytes and the expected model. A shell view with
    // `restore` reads only the layout; without it, only the preferences, and it does not persist
    // workspaces. A server config reads the preferences whatever the flag. Fonts of 100 and 65,535
    // come out as 40 and 2 as 8 with no warning, while -1 and 70,000 are refused with one warning
    // and give 14 and On.
    const struct {
        std::string name;
        backend::WorkspaceGroupBackendConfig config;
        bool restore;
        std::string layout;       // "shell-workspaces.json"; empty: no file
        std::string preferences;  // "preferences.json"; empty: no file
        std::size_t workspaces;
        std::string first_directory;  // of the first pane; empty: no pane
        std::uint16_t font_size;
        SidebarMode sidebar;
        bool persist;
        std::size_t warnings;
    } cases[] = {
        {"first shell, no files", shell, true, "", "", 1, home_dir, 14, SidebarMode::On, true, 0},
        {"first shell ignores preferences", shell, true, "", preferences_30, 1, home_dir, 14, SidebarMode::On, true, 0},
        {"999,999 bytes", shell, true, padded(saved_model(), 999'999), preferences_30, 1, "/srv", 17, SidebarMode::Off,
         true, 0},
        {"1,000,000 bytes", shell, true, padded(saved_model(), 1'000'000), "", 1, home_dir, 14, SidebarMode::On, true, 1},
        {"duplicate tab ids", shell, true, duplicate_tab_ids(), "", 1, home_dir, 14, SidebarMode::On, true, 1},
        {"layout font 41", shell, true, document(saved_model(41)), "", 1, home_dir, 14, SidebarMode::On, true, 1},
        {"layout trailing bytes", shell, true, document(saved_model()) + " {}", "", 1, home_dir, 14, SidebarMode::On,
         true, 1},
        {"layout array form", shell, true,
         R"([[{"id":1,"name":"W","tabs":[{"id":2,"name":null,"tree":{"Leaf":3},"focused_pane_id":3,"zoomed":false}],)"
         R"("active_tab_index":0}],0,[{"id":3,"directory":"/opt"}],15,"narrow",4])",
         "", 1, "/opt", 15, SidebarMode::Narrow, true, 0},
        {"layout legacy sidebar", shell, true, [] {
             // Swaps the first quoted "off" in the document, the sidebar value here, for the
             // boolean `false`; the case expects it to read as Off.
             std::string bytes = document(saved_model());
             return bytes.replace(bytes.find("\"off\""), 5, "false");
         }(), "", 1, "/srv", 17, SidebarMode::Off, true, 0},
        {"second shell reads preferences", shell, false, document(saved_model()), preferences_30, 1, home_dir, 30,
         SidebarMode::Narrow, false, 0},
        {"font 100", shell, false, "", R"({"font_size":100,"sidebar":"narrow"})", 1, home_dir, 40, SidebarMode::Narrow,
         false, 0},
        {"font 2", shell, false, "", R"({"font_size":2,"sidebar":"off"})", 1, home_dir, 8, SidebarMode::Off, false, 0},
        {"font 65535", shell, false, "", R"({"font_size":65535,"sidebar":"on"})", 1, home_dir, 40, SidebarMode::On,
         false, 0},
        {"font -1", shell, false, "", R"({"font_size":-1,"sidebar":"off"})", 1, home_dir, 14, SidebarMode::On, false, 1},
        {"font 70000", shell, false, "", R"({"font_size":70000,"sidebar":"off"})", 1, home_dir, 14, SidebarMode::On,
         false, 1},
        {"legacy true", shell, false, "", R"({"font_size":12,"sidebar":true})", 1, home_dir, 12, SidebarMode::On, false,
         0},
        {"legacy false", shell, false, "", R"({"sidebar":false,"font_size":12})", 1, home_dir, 12, SidebarMode::Off,
         false, 0},
        {"one key", shell, false, "", R"({"font_size":12})", 1, home_dir, 14, SidebarMode::On, false, 1},
        {"duplicate key", shell, false, "", R"({"font_size":12,"sidebar":"off","sidebar":"on"})", 1, home_dir, 14,
         SidebarMode::On, false, 1},
        {"trailing bytes", shell, false, "", R"({"font_size":12,"sidebar":"off"}x)", 1, home_dir, 14, SidebarMode::On,
         false, 1},
        {"array form", shell, false, "", R"([20, "off"])", 1, home_dir, 20, SidebarMode::Off, false, 0},
        {"fennet ignores the restore flag", fennet, true, document(saved_model()), R"({"font_size":16,"sidebar":"off"})",
         0, "", 16, SidebarMode::Off, false, 0},
    };
    // Both files are removed each round so a case sees only what it writes; an empty string in the
    // row means no file at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        std::filesystem::remove(config / "shell-workspaces.json");
        std::filesystem::remove(config / "preferences.json");
        if (!c.layout.empty()) write_bytes(config / "shell-workspaces.json", c.layout);
        if (!c.preferences.empty()) write_bytes(config / "preferences.json", c.preferences);
        const auto v = view(c.config, c.restore, environment());
        EXPECT_EQ(v->model.workspaces.size(), c.workspaces);
        if (c.first_directory.empty()) {
            EXPECT_TRUE(v->model.panes.empty());
        } else {
            ASSERT_FALSE(v->model.panes.empty());
            EXPECT_EQ(v->model.panes[0].directory, c.first_directory);
        }
        EXPECT_EQ(v->model.font_size, c.font_size);
        EXPECT_EQ(v->model.sidebar, c.sidebar);
        EXPECT_EQ(v->persist_workspaces, c.persist);
        EXPECT_EQ(warnings.size(), c.warnings);
        EXPECT_FALSE(v->status);
        // Only a server config gives an external backend that starts disconnected with a relay and
        // a launcher; shell views have none of these.
        const bool server = std::holds_alternative<backend::FennetConfig>(c.config);
        EXPECT_EQ(v->backend->external(), server);
        EXPECT_EQ(v->disconnected.has_value(), server);
        EXPECT_EQ(v->relay != nullptr, server);
        EXPECT_EQ(v->launcher.has_value(), server);
        // A damaged file keeps its bytes: the view never writes while it starts.
        if (!c.layout.empty()) {
            EXPECT_EQ(read_bytes(config / "shell-workspaces.json"), c.layout);
        }
        if (!c.preferences.empty()) {
            EXPECT_EQ(read_bytes(config / "preferences.json"), c.preferences);
        }
    }
}

TEST_F(ViewTest, ServerViewsStartDisconnectedWithAnIdleRelayAndLauncher) {
    // Nothing listens on this socket, so the view stays disconnected with a stopped relay that has
    // no worker and an idle launcher holding the socket path.
    const auto local = view(backend::FennetConfig{dir.file("fennet.sock")}, true, environment());
    EXPECT_EQ(local->disconnected, "Connecting to local Fennet\u2026");
    ASSERT_TRUE(local->relay);
    EXPECT_TRUE(std::holds_alternative<relay::status::Stopped>(local->relay->relay.status()));
    EXPECT_FALSE(local->relay->relay.has_worker());
    ASSERT_TRUE(local->launcher);
    EXPECT_FALSE(local->launcher->running);
    EXPECT_EQ(local->launcher->socket_path, dir.file("fennet.sock"));
    EXPECT_FALSE(local->launcher->error);
    EXPECT_FALSE(local->relay_active);
    EXPECT_TRUE(local->terminals.empty());
    EXPECT_FALSE(local->overlay);

    // A destination that reads as an option is refused before any directory is made.
    const auto refused = view(backend::SshRemoteFennetConfig{"-x"}, false, environment());
    EXPECT_EQ(refused->disconnected, "Connecting to ssh-remote-fennet-backend (-x)\u2026");
    EXPECT_FALSE(refused->relay);
    EXPECT_FALSE(refused->launcher);
    EXPECT_TRUE(refused->model.workspaces.empty());
    const auto* ssh = dynamic_cast<backend::ssh::SshRemoteFennetBackend*>(refused->backend.get());
    ASSERT_NE(ssh, nullptr);
    ASSERT_NE(ssh->error(), nullptr);
    // `rfind(prefix, 0)` is npos exactly when a name does not start with the prefix, so any
    // directory the ssh backend made would fail here.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind("wl-ssh-fennet-", 0), std::string::npos) << entry.path();
    }
}

TEST_F(ViewTest, WithoutAHomeTheFirstShellStartsInRoot) {
    auto env = environment();
    env.home.reset();
    const auto v = view(backend::ShellConfig{}, true, std::move(env));
    ASSERT_EQ(v->model.panes.size(), 1u);
    EXPECT_EQ(v->model.panes[0].directory, "/");
}

TEST_F(ViewTest, SaveWritesTheWindowsFileOrReportsWhy) {
    // A restoring shell view saves its layout, not the preferences, and a fresh restoring view
    // reads back an equal model.
    const auto shell = view(backend::ShellConfig{}, true, environment());
    shell->model.font_size = 18;
    shell->save();
    EXPECT_FALSE(shell->status);
    EXPECT_FALSE(std::filesystem::exists(config / "preferences.json"));
    const auto restored = view(backend::ShellConfig{}, true, environment());
    EXPECT_EQ(restored->model, shell->model);

    // A view without `restore` saves only the preferences, in the compact form the expectation
    // spells out.
    const auto second = view(backend::ShellConfig{}, false, environment());
    second->model.sidebar = SidebarMode::Off;
    second->save();
    EXPECT_EQ(read_bytes(config / "preferences.json"), R"({"font_size":14,"sidebar":"off"})");

    // A regular file where the config directory should be makes every write beneath it fail.
    std::filesystem::remove_all(config);
    write_bytes(config, "not a directory");
    second->status = "earlier text";
    second->save();
    ASSERT_TRUE(second->status);
    EXPECT_EQ(second->status->rfind("Could not save workspace: ", 0), 0u) << *second->status;
}

// A save that succeeds retires the error a failed save left in the status, and no other text: a command's
// error, or one the status held before the failure, stays.
TEST_F(ViewTest, ASuccessfulSaveClearsOnlyASavesError) {
    // Each row sets `status` before a failed save, optionally overwrites it afterwards as a
    // command would, then saves successfully and checks whether the text was cleared.
    const struct {
        const char* name;
        std::optional<std::string> before;
        // Set after the failed save, as a failed command would.
        std::optional<std::string> after_failure;
        bool cleared;
    } cases[] = {
        {"the save's error", std::nullopt, std::nullopt, true},
        {"the save's error over an earlier text", "Fennet request failed: tab.create: timed out", std::nullopt, true},
        {"a command's error after it", std::nullopt, "Fennet request failed: tab.create: timed out", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = view(backend::ShellConfig{}, false, environment());
        v->status = c.before;
        std::filesystem::remove_all(config);
        write_bytes(config, "not a directory");
        v->save();
        ASSERT_TRUE(v->status);
        ASSERT_EQ(v->status->rfind("Could not save workspace: ", 0), 0u) << *v->status;
        if (c.after_failure) v->status = c.after_failure;
        const std::optional<std::string> shown = v->status;
        // Removing the blocking file lets the next save succeed; the expected preferences bytes
        // show that save creates the missing config directory itself.
        std::filesystem::remove(config);
        v->save();
        EXPECT_EQ(read_bytes(config / "preferences.json"), R"({"font_size":14,"sidebar":"on"})");
        EXPECT_EQ(v->status, c.cleared ? std::nullopt : shown);
    }
    // Without a failed save, a success leaves the status alone.
    const auto v = view(backend::ShellConfig{}, false, environment());
    v->status = "Fennet is disconnected; command was not sent";
    v->save();
    EXPECT_EQ(v->status, std::optional<std::string>("Fennet is disconnected; command was not sent"));
}

TEST_F(ViewTest, ClosingTheLastPaneForgetsTheSavedLayoutAndRemovesTheWindow) {
    // With no terminal factory no terminal asks for confirmation, so closing every pane of the
    // only tab removes the last workspace, deletes the saved layout and calls `remove_window`
    // once.
    const auto v = view(backend::ShellConfig{}, true, environment());
    int removed = 0;
    v->remove_window = [&] { ++removed; };
    v->save();
    ASSERT_TRUE(std::filesystem::exists(config / "shell-workspaces.json"));
    v->request_close(v->model.workspaces[0].tabs[0].tree.panes(), false);
    EXPECT_TRUE(v->model.workspaces.empty());
    EXPECT_FALSE(std::filesystem::exists(config / "shell-workspaces.json"));
    EXPECT_EQ(removed, 1);

    // Closing the whole window saves first, then removes it.
    const auto other = view(backend::ShellConfig{}, false, environment());
    // This view does not restore, so closing the whole window writes the preferences before
    // `remove_window` runs.
    other->remove_window = [&] { ++removed; };
    other->model.font_size = 21;
    other->request_close({}, true);
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(read_bytes(config / "preferences.json"), R"({"font_size":21,"sidebar":"on"})");
}

// A damaged layout is only ever ignored: the first save or the removal of the layout keeps it beside as
// "shell-workspaces.json.bad" (replacing an older one), as the start-up warning says; later saves leave it.
TEST_F(ViewTest, AnIgnoredLayoutIsKeptAsideBeforeItIsReplacedOrRemoved) {
    const std::string damaged = "{\"workspaces\": [";
    const auto layout = config / "shell-workspaces.json";
    const auto kept = config / "shell-workspaces.json.bad";
    // Both paths start from the same damaged layout and an older ".bad" file, which the first save
    // or the removal must replace with the damaged bytes.
    for (const bool close_last_pane : {false, true}) {
        SCOPED_TRACE(close_last_pane ? "closing the last pane" : "saving");
        warnings.clear();
        write_bytes(layout, damaged);
        write_bytes(kept, "an older damaged layout");
        const auto v = view(backend::ShellConfig{}, true, environment());
        ASSERT_EQ(warnings.size(), 1u);
        // The warning names the ignored file and promises the ".bad" copy; the layout still holds
        // the damaged bytes, since starting never writes.
        EXPECT_EQ(warnings[0].rfind("ignoring " + layout.string() + ": ", 0), 0u) << warnings[0];
        EXPECT_TRUE(warnings[0].ends_with("; the defaults apply, and the next save keeps the file as " + kept.string()))
            << warnings[0];
        EXPECT_EQ(read_bytes(layout), damaged);

        if (close_last_pane) {
            v->remove_window = [] {};
            v->request_close(v->model.workspaces[0].tabs[0].tree.panes(), false);
            EXPECT_FALSE(std::filesystem::exists(layout));
        } else {
            v->save();
            EXPECT_FALSE(v->status) << *v->status;
            // A new restoring view reads the saved model back, so the damaged layout was replaced
            // by a good one; the second save at font 19 shows later saves go on while ".bad" keeps
            // the first damaged bytes.
            EXPECT_EQ(view(backend::ShellConfig{}, true, environment())->model, v->model);
            v->model.font_size = 19;
            v->save();
            EXPECT_EQ(view(backend::ShellConfig{}, true, environment())->model.font_size, 19);
        }
        EXPECT_EQ(read_bytes(kept), damaged);
    }
}

// Two instances started on one damaged layout, each saving once: the damaged original stays in ".bad" and
// the layout file is the last save's good one.
TEST_F(ViewTest, TwoInstancesOnOneDamagedLayoutKeepTheDamagedOriginalAside) {
    const std::string damaged = "{\"workspaces\": [";
    const auto layout = config / "shell-workspaces.json";
    const auto kept = config / "shell-workspaces.json.bad";
    write_bytes(layout, damaged);
    // Both views ignore the same damaged file. The first save moves it aside; when the second
    // saves, the name no longer holds the file it ignored, so ".bad" keeps the damaged original.
    const auto first = view(backend::ShellConfig{}, true, environment());
    const auto second = view(backend::ShellConfig{}, true, environment());
    second->model.font_size = 19;
    first->save();
    EXPECT_FALSE(first->status) << *first->status;
    second->save();
    EXPECT_FALSE(second->status) << *second->status;
    EXPECT_EQ(read_bytes(kept), damaged);
    EXPECT_EQ(view(backend::ShellConfig{}, true, environment())->model, second->model);
}

// A relay run that is ready at once and, when stopped, notes what the rest of the window had done by then.
struct QuitWitness {
    std::filesystem::path preferences;
    test_support::FakeFennetServer* server = nullptr;
    // Atomic because the relay's thread writes these while the test thread reads them after
    // `on_app_quit` returns.
    std::atomic<bool> saved_before_relay_closed = false;
    std::atomic<bool> backend_alive_while_relay_closed = false;

    // The run reports Ready at once, then waits on a timer set to the latest time point until stop
    // cancels it. It then records whether the preferences file exists and watches the server's
    // request log for up to 20 seconds for a new request, which shows the backend still working
    // while the relay closes.
    relay::RunFunction run() {
        return [this](relay::RunInputs inputs) -> asio::awaitable<relay::RunResult> {
            inputs.status->send(relay::status::Ready{});
            auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                              asio::steady_timer::time_point::max());
            // Stopping cancels the timer on its own executor, which ends the wait with an error
            // code the run ignores.
            inputs.stop->attach(timer->get_executor(), [timer] { timer->cancel(); });
            boost::system::error_code ignored;
            co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            saved_before_relay_closed = std::filesystem::exists(preferences);
            // The backend's worker keeps asking the server while the relay closes.
            const std::size_t before = server->request_lines().size();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (server->request_lines().size() == before && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            backend_alive_while_relay_closed = server->request_lines().size() > before;
            co_return relay::RunResult{};
        };
    }
};

TEST_F(ViewTest, QuitSavesThenClosesTheRelayThenJoinsTheBackend) {
    // The fake server holds one workspace; the witness serves as both run functions so whichever
    // path the relay takes reports to it.
    test_support::FakeFennetServer server(dir.file("fennet.sock"));
    server.with_session([](test_support::FakeSession& session) { return session.add_workspace(); });
    QuitWitness witness;
    witness.preferences = config / "preferences.json";
    witness.server = &server;
    relay::RelayOptions options;
    options.tunnel_run = witness.run();
    options.direct_run = options.tunnel_run;
    const auto v = view(backend::FennetConfig{server.socket_path()}, false, environment(options));
    {
        // The relay is started under its mutex, the lock it shares with the view.
        std::lock_guard lock(v->relay->mutex);
        v->relay->relay.start();
    }
    v->on_app_quit();
    EXPECT_TRUE(witness.saved_before_relay_closed);
    EXPECT_TRUE(witness.backend_alive_while_relay_closed);
    EXPECT_TRUE(std::holds_alternative<relay::status::Closed>(v->relay->relay.status()));
    // No new request arrives for 100 ms after quit, so the backend's worker was joined before
    // `on_app_quit` returned.
    const std::size_t after_quit = server.request_lines().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.request_lines().size(), after_quit);  // the worker is gone
    EXPECT_EQ(read_bytes(config / "preferences.json"), R"({"font_size":14,"sidebar":"on"})");
}

TEST_F(ViewTest, DroppingTheViewShutsItsRelayDown) {
    // The test keeps its own handle to the relay so it can read the status after the view is gone;
    // dropping the view without a quit still closes the relay.
    auto v = view(backend::FennetConfig{dir.file("fennet.sock")}, false, environment());
    const std::shared_ptr<SharedRelay> relay = v->relay;
    v.reset();
    EXPECT_TRUE(std::holds_alternative<relay::status::Closed>(relay->relay.status()));
}

}  // namespace
}  // namespace wendlow::app
