/*
 * Gives window tests a WorkspaceGroupView whose backend and terminals are test doubles.
 * ScriptedBackend answers each backend call from public fields the test sets beforehand and
 * records every argument in public vectors the test reads afterwards. two_tabs builds the fixed
 * model that `open` installs; scripted_view builds a view with no fixture around it, while
 * WorkspaceViewFixture owns the view, two temporary directories and the fake terminals for one
 * gtest case. The fixture points TMPDIR at its own directory from SetUp until TearDown, and its
 * `backend` pointer aims at the ScriptedBackend the view owns, so it is usable only while `view`
 * holds it.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/workspace_group_view.h"
#include "support/fake_terminal.h"
#include "support/temp_dir.h"

namespace wendlow::test_support {

// A backend whose launches and titles the test scripts, recording the commands it is given.
class ScriptedBackend final : public backend::WorkspaceGroupBackend {
public:
    explicit ScriptedBackend(bool is_external) : external_(is_external) {}
    bool external() const override { return external_; }
    // Hands out the queued events and leaves the queue empty, so each event is delivered once; a
    // second poll with nothing queued in between returns an empty vector.
    std::vector<backend::BackendEvent> poll() override { return std::exchange(events, {}); }
    // apply runs before the command is recorded and before execute_error is checked, so a failing
    // command may still have edited the model and still appears in `executed`.
    std::expected<void, std::string> execute(backend::BackendCommand command, model::WorkspaceGroup& group) override {
        if (apply) apply(command, group);
        executed.push_back(std::move(command));
        if (execute_error) return std::unexpected(*execute_error);
        return {};
    }
    std::expected<backend::TerminalLaunch, std::string> terminal(std::uint64_t pane,
                                                                 const model::WorkspaceGroup&) override {
        // The pane is recorded even when the launch then fails, so `launches` lists every request
        // in order.
        launches.push_back(pane);
        // A pane with an entry in `failures` fails with that text; every other pane gets the
        // shared `launch`.
        if (auto failure = failures.find(pane); failure != failures.end()) return std::unexpected(failure->second);
        return launch;
    }
    std::expected<backend::TerminalLaunch, std::string> takeover_terminal(std::uint64_t pane,
                                                                          const model::WorkspaceGroup&) override {
        // Unlike `failures`, which is per pane, takeover_error makes every takeover fail.
        takeovers.push_back(pane);
        if (takeover_error) return std::unexpected(*takeover_error);
        return launch;
    }
    std::optional<std::string_view> title(std::uint64_t pane) const override {
        auto found = titles.find(pane);
        if (found == titles.end()) return std::nullopt;
        // The returned view points into the map's string, so it stays valid only while `titles`
        // keeps that entry unchanged.
        return found->second;
    }

    bool external_;
    // What the next poll hands the window.
    std::vector<backend::BackendEvent> events;
    // What the command does to the model, when a test needs the edit made.
    std::function<void(const backend::BackendCommand&, model::WorkspaceGroup&)> apply;
    // Shared by terminal and takeover_terminal for every pane that does not fail.
    backend::TerminalLaunch launch{"/bin/sh", "/"};
    std::vector<backend::BackendCommand> executed;
    // Error text per pane for `terminal`; a pane absent here launches.
    std::map<std::uint64_t, std::string> failures;
    // What every command fails with, when set.
    std::optional<std::string> execute_error;
    std::optional<std::string> takeover_error;
    std::map<std::uint64_t, std::string> titles;
    std::vector<std::uint64_t> launches;
    std::vector<std::uint64_t> takeovers;
};

// Workspace 1 with tab 2 (panes 3 | 4, split 5, pane 3 focused) and tab 6 (pane 7).
inline model::WorkspaceGroup two_tabs() {
    model::WorkspaceGroup group;
    model::Tab first{2, std::nullopt,
                     model::PaneTree::split_of(5, model::Axis::Horizontal, 0.5f, model::PaneTree::leaf(3),
                                               model::PaneTree::leaf(4)),
                     3, false};
    model::Tab second{6, std::nullopt, model::PaneTree::leaf(7), 7, false};
    group.workspaces.push_back(model::Workspace{1, "W", {first, second}, 0});
    group.panes = {{3, "/srv"}, {4, "/srv"}, {7, "/srv"}};
    // One past the largest id used in this model (7), so ids handed out later start at 8 and never
    // collide with 1 to 7.
    group.next_id = 8;
    return group;
}

// A local-shell view outside any window, on a scripted local backend, with terminals from `fakes`; it
// saves nowhere.
inline std::unique_ptr<app::WorkspaceGroupView> scripted_view(FakeTerminalFactory& fakes) {
    app::ViewEnvironment environment;
    environment.config_dir = "/nonexistent";
    environment.home = "/home/user";
    // Warnings from the view are dropped rather than printed.
    environment.warn = [](const std::string&) {};
    environment.terminal_factory = fakes.factory();
    auto view = std::make_unique<app::WorkspaceGroupView>(
        backend::ShellConfig{}, false, windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell),
        std::move(environment));
    // The backend is replaced after construction, discarding whatever the constructor made;
    // callers reach the ScriptedBackend only through view->backend.
    view->backend = std::make_unique<ScriptedBackend>(false);
    return view;
}

// A local-shell view over `two_tabs`, with fake terminals and TMPDIR in a private directory; `open`
// swaps in a scripted backend, local or a server.
class WorkspaceViewFixture : public ::testing::Test {
protected:
    // `dir` serves as both config directory and home in `open`; `tmp` becomes TMPDIR, and
    // temporary_files counts its entries.
    TempDir dir;
    TempDir tmp;
    // TMPDIR as it was before the test; empty when it was unset, in which case TearDown unsets it
    // instead of restoring it.
    std::optional<std::string> saved_tmpdir;
    FakeTerminalFactory fakes;
    ScriptedBackend* backend = nullptr;
    std::unique_ptr<app::WorkspaceGroupView> view;
    // Changes to the view's surroundings before `open` makes it.
    std::function<void(app::ViewEnvironment&)> configure;

    void SetUp() override {
        if (const char* value = std::getenv("TMPDIR")) saved_tmpdir = value;
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
    }
    void TearDown() override {
        // The view is destroyed while TMPDIR still names the test's directory, so anything it does
        // on destruction lands there; the TempDir members are removed after TearDown.
        view.reset();
        if (saved_tmpdir) ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    // with_factory false leaves the environment without a terminal factory; `configure` runs last,
    // so it can override any value set above.
    void open(bool external, bool with_factory = true) {
        app::ViewEnvironment environment;
        environment.config_dir = dir.path();
        environment.home = dir.path().string();
        environment.warn = [](const std::string&) {};
        if (with_factory) environment.terminal_factory = fakes.factory();
        if (configure) configure(environment);
        view = std::make_unique<app::WorkspaceGroupView>(
            backend::ShellConfig{}, false, windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell),
            std::move(environment));
        auto scripted = std::make_unique<ScriptedBackend>(external);
        // The raw pointer is kept while ownership moves to the view; once `view` is reset it
        // dangles.
        backend = scripted.get();
        view->backend = std::move(scripted);
        // Set after the backend swap, replacing whatever model the constructor made.
        view->model = two_tabs();
    }

    // The calls since the last look.
    std::vector<std::string> calls() { return std::exchange(*fakes.log, {}); }
    void lay_out_all() {
        // Marks only terminals that exist now; ones created later are not laid out.
        for (auto& [pane, terminal] : view->terminals) terminal->laid_out = true;
    }
    // Always workspace 0; the index is not checked.
    model::Tab& tab(std::size_t index) { return view->model.workspaces[0].tabs[index]; }
    std::set<std::uint64_t> terminal_panes() const {
        std::set<std::uint64_t> panes;
        for (const auto& [pane, terminal] : view->terminals) panes.insert(pane);
        return panes;
    }
    std::size_t temporary_files() const {
        // Counts only entries directly in tmp, not the contents of subdirectories.
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(tmp.path()), {}));
    }
};

}  // namespace wendlow::test_support
