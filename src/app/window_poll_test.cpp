#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <fstream>

#include "app/state_files.h"
#include "app/workspace_group_view.h"
#include "editor/line_edit.h"
#include "support/fake_fennet_server.h"
#include "support/workspace_view_fixture.h"

namespace wendlow::app {
namespace {

using Command = backend::BackendCommand;
using Event = backend::BackendEvent;

class WindowPollTest : public test_support::WorkspaceViewFixture {
protected:
    int removed = 0;

    // Terminals for the shown panes 3 and 4 (numbers 1 and 2).
    void open_polled(bool external) {
        open(external);
        view->remove_window = [this] { ++removed; };
        view->sync();
        calls();
    }
    test_support::FakeTerminalState& terminal(int number) { return *fakes.terminals.at(static_cast<std::size_t>(number - 1)); }
    bool saved() const { return std::filesystem::exists(dir.path() / "preferences.json"); }
};

TEST_F(WindowPollTest, TitlesFollowTheTerminalUnlessTheServerNamesThePane) {
    const struct {
        const char* name;
        std::string terminal_title;
        std::optional<std::string> server_title;
        std::string shown;
    } cases[] = {
        {"terminal's own", "vim", std::nullopt, "vim"},
        {"server's wins", "vim", "build", "build"},
        {"read-only wins over the server's", "[Read-only: another client]", "build", "[Read-only: another client]"},
        {"not UTF-8", "a\xff", std::nullopt, "a\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes = test_support::FakeTerminalFactory();
        open_polled(true);
        terminal(1).title = c.terminal_title;
        if (c.server_title) backend->titles[3] = *c.server_title;
        view->poll_once();
        EXPECT_EQ(view->terminal_titles.at(3), c.shown);
        view.reset();
    }
}

TEST_F(WindowPollTest, ALocalShellsDirectoryIsStoredAndSaved) {
    const struct {
        const char* name;
        bool external;
        std::string reported;
        std::string stored;
        bool saves;
    } cases[] = {
        {"moved", false, "/var/log", "/var/log", true},
        {"same place with a slash", false, "/srv/", "/srv", false},
        {"nothing reported", false, "", "/srv", false},
        {"server panes keep theirs", true, "/var/log", "/srv", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes = test_support::FakeTerminalFactory();
        std::filesystem::remove(dir.path() / "preferences.json");
        open_polled(c.external);
        terminal(1).directory = c.reported;
        view->poll_once();
        EXPECT_EQ(view->model.panes[0].directory, c.stored);
        EXPECT_EQ(saved(), c.saves);
        view.reset();
    }
}

TEST_F(WindowPollTest, EndedTerminals) {
    // A server's pane stays, with a text until it is shown again.
    open_polled(true);
    terminal(2).alive = false;
    view->poll_once();
    EXPECT_FALSE(view->terminals.contains(4));
    EXPECT_EQ(view->terminal_errors.at(4), "Terminal connection ended. Switch tabs to reconnect.");
    EXPECT_TRUE(backend->executed.empty());
    view.reset();

    // A local shell that exited closes its pane; the last one closes the window and forgets the layout.
    fakes = test_support::FakeTerminalFactory();
    open_polled(false);
    backend->apply = [](const Command& command, model::WorkspaceGroup& group) {
        for (const std::uint64_t pane : std::get<Command::ClosePanes>(command.value).panes) group.close_pane(pane);
    };
    view->spawn_terminal(7, {"/bin/sh", "/"});  // number 3: a local shell lives while its tab is hidden
    view->persist_workspaces = true;
    const auto layout = state_file(dir.path(), true);
    terminal(2).alive = false;
    view->poll_once();
    EXPECT_EQ(backend->executed, (std::vector<Command>{Command::ClosePanes{{4}}}));
    EXPECT_TRUE(terminal(2).dropped);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(std::filesystem::exists(layout));
    terminal(1).alive = false;
    terminal(3).alive = false;
    view->poll_once();
    EXPECT_EQ(backend->executed.back(), (Command{Command::ClosePanes{{3, 7}}}));
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(std::filesystem::exists(layout));
}

TEST_F(WindowPollTest, BackendEventsReplaceTheModelAndTexts) {
    open_polled(true);
    view->search_pane = 4;
    view->model.font_size = 20;
    // The server dropped pane 4 and names a new focus in the second tab; it is connected again and reports
    // a failed command.
    model::WorkspaceGroup snapshot = test_support::two_tabs();
    snapshot.workspaces[0].tabs[0].tree = model::PaneTree::leaf(3);
    std::erase_if(snapshot.panes, [](const model::Pane& pane) { return pane.id == 4; });
    backend->events = {Event::Model{snapshot, 7}, Event::Connection{std::nullopt}, Event::Message{"no such tab"}};
    view->disconnected = "Connecting to local Fennet\u2026";
    view->poll_once();
    EXPECT_EQ(view->model.workspaces[0].active_tab_index, 1u);
    EXPECT_EQ(view->model.font_size, 20);
    EXPECT_FALSE(view->search_pane.has_value());
    EXPECT_FALSE(view->disconnected.has_value());
    EXPECT_EQ(view->status, std::optional<std::string>("no such tab"));
    // The first tab's terminals went with the tab switch; the shown pane got one.
    EXPECT_EQ(terminal_panes(), (std::set<std::uint64_t>{7}));
    EXPECT_TRUE(terminal(1).dropped && terminal(2).dropped);
    EXPECT_EQ(terminal(2).number, 2);
    const std::vector<std::string> log = calls();
    EXPECT_NE(std::find(log.begin(), log.end(), "2 action end_search"), log.end());
}

TEST_F(WindowPollTest, AMenuForAVanishedTabCloses) {
    open_polled(true);
    view->open_overlay(overlay::TabContextMenu{6, 10, 10});
    model::WorkspaceGroup kept = test_support::two_tabs();
    backend->events = {Event::Model{kept, std::nullopt}};
    view->poll_once();
    EXPECT_TRUE(view->overlay.has_value());
    model::WorkspaceGroup without = test_support::two_tabs();
    without.workspaces[0].tabs.pop_back();
    backend->events = {Event::Model{without, std::nullopt}};
    view->poll_once();
    EXPECT_FALSE(view->overlay.has_value());
}

TEST_F(WindowPollTest, LauncherReportShowsOnlyWhileDisconnected) {
    open_polled(true);
    backend::fennet::LauncherEnvironment environment;
    environment.variables = {"PATH=" + (dir.path() / "nowhere").string()};
    environment.home = dir.path().string();
    environment.temp_dir = tmp.path();
    auto started = backend::fennet::FennetLauncher::start((dir.path() / "api.sock").string(), environment);
    ASSERT_TRUE(started.has_value());
    view->launcher = FennetLauncherState{std::move(*started), (dir.path() / "api.sock").string(), std::nullopt};
    view->disconnected = "Connecting to local Fennet\u2026";
    // The launcher's thread reports on its own time: each poll looks.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            view->poll_once();
            return !view->launcher->running.has_value();
        },
        20'000));
    ASSERT_FALSE(view->launcher->running.has_value());
    ASSERT_TRUE(view->launcher->error.has_value());
    EXPECT_TRUE(view->launcher->error->starts_with("Could not start Fennet: executable 'fennet' was not found"));
    view->poll_once();
    EXPECT_TRUE(view->launcher->error.has_value());
    // Connected: the error goes at the next poll.
    backend->events = {Event::Connection{std::nullopt}};
    view->poll_once();
    EXPECT_FALSE(view->launcher->error.has_value());
}

// The real server backend against the fennet test double: the window connects, fills with the snapshot,
// names panes as the server does unless a terminal is read-only, and follows the server's edits.
TEST_F(WindowPollTest, AServerWindowFollowsTheServer) {
    test_support::FakeFennetServer server(dir.file("fennet.sock"));
    const std::string first = server.with_session([](test_support::FakeSession& session) {
        session.add_workspace();
        const std::string pane = session.tabs.back().focused_pane_id;
        session.split(pane, "right");
        session.pane(pane)->title = "build";
        return pane;
    });
    app::ViewEnvironment environment;
    environment.config_dir = dir.path();
    environment.warn = [](const std::string&) {};
    environment.terminal_factory = fakes.factory();
    environment.fennet.wait = std::chrono::milliseconds(20);
    environment.fennet.executable = [] { return std::expected<std::string, std::string>("/usr/bin/wendlow"); };
    environment.fennet.home = [this] { return std::optional<std::string>(dir.path().string()); };
    view = std::make_unique<app::WorkspaceGroupView>(
        backend::FennetConfig{server.socket_path()}, false,
        windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Fennet), std::move(environment));
    EXPECT_EQ(view->disconnected, std::optional<std::string>("Connecting to local Fennet\u2026"));
    auto poll_until = [this](auto done) {
        return QTest::qWaitFor(
            [&] {
                view->poll_once();
                return done();
            },
            5000);
    };

    ASSERT_TRUE(poll_until([&] { return !view->disconnected && view->terminals.size() == 2; }));
    const std::vector<std::uint64_t> shown = shown_panes(view->model);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(terminal(1).command.find("--terminal-bridge") != std::string::npos) << terminal(1).command;
    EXPECT_EQ(view->terminal_titles.at(shown[0]), "build");
    terminal(1).title = "[Read-only: another client]";
    view->poll_once();
    EXPECT_EQ(view->terminal_titles.at(shown[0]), "[Read-only: another client]");

    // The second pane's connection ends: its text shows, and it stays until the tab is shown again.
    terminal(2).alive = false;
    view->poll_once();
    EXPECT_FALSE(view->terminals.contains(shown[1]));
    EXPECT_EQ(view->terminal_errors.at(shown[1]), "Terminal connection ended. Switch tabs to reconnect.");

    // The server closes the first pane: its terminal goes with the next snapshot.
    server.with_session([&](test_support::FakeSession& session) { return session.close_pane(first); });
    ASSERT_TRUE(poll_until([&] { return terminal(1).dropped; }));
    EXPECT_EQ(shown_panes(view->model), std::vector<std::uint64_t>{shown[1]});
}

TEST_F(WindowPollTest, TheLoopPollsEvery250MsAfterConstruction) {
    const auto before = std::chrono::steady_clock::now();
    open_polled(true);
    backend->events = {Event::Message{"first"}};
    // The first poll comes 250 ms after construction, not at once: measured from before the view existed, a
    // slow machine only makes the time longer (and a coarse timer may fire up to 5% early).
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->status.has_value(); }, 20'000));
    EXPECT_EQ(view->status, std::optional<std::string>("first"));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(225));
    backend->events = {Event::Message{"second"}};
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->status == std::optional<std::string>("second"); }, 20'000));
    EXPECT_EQ(view->status, std::optional<std::string>("second"));
}

}  // namespace
}  // namespace wendlow::app
