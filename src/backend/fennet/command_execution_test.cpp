/*
 * Runs Projection::execute against a fake Fennet server with a scripted session and checks the
 * exact requests sent, the terminal reported and where failures stop. The fixture builds the
 * session, projects a fresh snapshot and clears the request log, so each check sees only the
 * requests of its own command. Table-driven tests rebuild or restore state between cases because
 * commands change the server's session and scripts change the projection.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "backend/fennet/projection.h"
#include "support/fake_fennet_server.h"
#include "support/temp_dir.h"

namespace wendlow::backend::fennet {
namespace {

using model::Axis;
using test_support::FakeSession;

// Workspace w1 with tabs t2 (panes p3, p15 | p11 over p13), t4 (p5), t6 (p7), t8 (p9), projected.
class CommandExecution : public ::testing::Test {
public:
    // Holds the socket file; the server below listens on api.sock inside it.
    test_support::TempDir dir;
    test_support::FakeFennetServer server{dir.file("api.sock")};
    // Filled by SetUp from the server's snapshot, the same way the worker fills its own.
    Projection projection;

    // The names in the fixture's comment follow the fake session's own numbering of items in
    // creation order.
    void SetUp() override {
        server.with_session([](FakeSession& s) {
            s.add_workspace();
            s.add_tab("w1");
            s.add_tab("w1");
            s.add_tab("w1");
            // The three splits all land in t2, which gives it three split paths, the root among
            // them, while t4, t6 and t8 keep one pane each.
            s.split("p3", "right");  // s10, p11
            s.split("p11", "down");  // s12, p13
            s.split("p3", "down");   // s14, p15
            return 0;
        });
        // The snapshot goes through the real call and projection, so local ids match what the
        // backend would use.
        const auto reply = call(server.socket_path(), "session.snapshot", OrderedJson::object());
        ASSERT_TRUE(reply);
        ASSERT_TRUE(projection.snapshot(server.socket_path(), (*reply)["snapshot"]));
        // Drops the snapshot request so the log holds only what the command sends.
        server.clear_requests();
    }

    // Throws on an unknown key, which would fail the test at the line that built the command.
    std::uint64_t local(const std::string& key) const { return projection.ids.at(key); }
    // A pane is told apart from workspaces and tabs by also having a terminal entry; an unknown
    // name throws.
    std::uint64_t pane(const std::string& pane_id) const {
        for (const auto& [id, name] : projection.names) {
            if (name == pane_id && projection.terminals.contains(id)) return id;
        }
        throw std::runtime_error("no pane " + pane_id);
    }
    // Renders each request as its method and compact params, one string per request, for readable
    // comparisons.
    std::vector<std::string> sent() const {
        std::vector<std::string> params;
        for (const auto& request : server.requests()) {
            params.push_back(request["method"].get<std::string>() + " " + request["params"].dump());
        }
        return params;
    }
};

TEST_F(CommandExecution, EveryVariantSendsItsRequests) {
    struct Case {
        const char* name;
        std::function<BackendCommand(CommandExecution&)> command;
        std::vector<std::string> requests;
        // Set only for commands whose reply names a created pane's terminal.
        bool creates_terminal = false;
    };
    const Case cases[] = {
        {"new workspace", [](auto&) { return BackendCommand::NewWorkspace{"/x", std::nullopt}; },
         {R"(workspace.create {"source_workspace_id":null,"focus":false})"}, true},
        {"new workspace from source", [](auto& t) { return BackendCommand::NewWorkspace{"/x", t.local("w1")}; },
         {R"(workspace.create {"source_workspace_id":"w1","focus":false})"}, true},
        {"new tab", [](auto& t) { return BackendCommand::NewTab{"/x", t.local("w1")}; },
         {R"(tab.create {"workspace_id":"w1","focus":false})"}, true},
        {"new tab without workspace", [](auto&) { return BackendCommand::NewTab{"/x", std::nullopt}; },
         {R"(workspace.create {"focus":false})"}, true},
        {"split right", [](auto& t) { return BackendCommand::SplitPane{t.pane("p3"), Axis::Horizontal, "/x"}; },
         {R"(pane.split {"target_pane_id":"p3","direction":"right","focus":false})"}, true},
        {"split down", [](auto& t) { return BackendCommand::SplitPane{t.pane("p13"), Axis::Vertical, "/x"}; },
         {R"(pane.split {"target_pane_id":"p13","direction":"down","focus":false})"}, true},
        {"close panes", [](auto& t) { return BackendCommand::ClosePanes{{t.pane("p5"), t.pane("p11")}}; },
         {R"(pane.close {"pane_id":"p5"})", R"(pane.close {"pane_id":"p11"})"}},
        {"close no panes", [](auto&) { return BackendCommand::ClosePanes{}; }, {}},
        {"close tab", [](auto& t) { return BackendCommand::CloseTab{t.local("t4")}; }, {R"(tab.close {"tab_id":"t4"})"}},
        {"move right from 1 of 4", [](auto& t) { return BackendCommand::MoveTab{t.local("t4"), true}; },
         {R"(tab.list {"workspace_id":"w1"})", R"(tab.move {"tab_id":"t4","insert_index":3})"}},
        {"move left from 1", [](auto& t) { return BackendCommand::MoveTab{t.local("t4"), false}; },
         {R"(tab.list {"workspace_id":"w1"})", R"(tab.move {"tab_id":"t4","insert_index":0})"}},
        {"move left from 0", [](auto& t) { return BackendCommand::MoveTab{t.local("t2"), false}; },
         {R"(tab.list {"workspace_id":"w1"})"}},
        {"move right from last", [](auto& t) { return BackendCommand::MoveTab{t.local("t8"), true}; },
         {R"(tab.list {"workspace_id":"w1"})"}},
        {"close workspace", [](auto& t) { return BackendCommand::CloseWorkspace{t.local("w1")}; },
         {R"(workspace.close {"workspace_id":"w1"})"}},
        {"rename workspace", [](auto& t) { return BackendCommand::RenameWorkspace{t.local("w1"), ""}; },
         {R"(workspace.rename {"workspace_id":"w1","label":""})"}},
        {"rename tab", [](auto& t) { return BackendCommand::RenameTab{t.local("t6"), "logs"}; },
         {R"(tab.rename {"tab_id":"t6","label":"logs"})"}},
        {"ratio of the root", [](auto& t) { return BackendCommand::SetSplitRatio{t.local("split:t2:[]"), 0.25f}; },
         {R"(layout.set_split_ratio {"tab_id":"t2","path":[],"ratio":0.25})"}},
        {"ratio sent unclamped",
         [](auto& t) { return BackendCommand::SetSplitRatio{t.local("split:t2:[true]"), 0.95f}; },
         {R"(layout.set_split_ratio {"tab_id":"t2","path":[true],"ratio":0.949999988079071})"}},
        {"equalize", [](auto& t) { return BackendCommand::EqualizeTab{t.local("t2")}; },
         {R"(layout.set_split_ratio {"tab_id":"t2","path":[],"ratio":0.5})",
          R"(layout.set_split_ratio {"tab_id":"t2","path":[false],"ratio":0.5})",
          R"(layout.set_split_ratio {"tab_id":"t2","path":[true],"ratio":0.5})"}},
        {"equalize without splits", [](auto& t) { return BackendCommand::EqualizeTab{t.local("t4")}; }, {}},
        {"zoom on", [](auto& t) { return BackendCommand::ZoomPane{t.pane("p13"), true}; },
         {R"(pane.zoom {"pane_id":"p13","mode":"on"})"}},
        {"zoom off", [](auto& t) { return BackendCommand::ZoomPane{t.pane("p3"), false}; },
         {R"(pane.zoom {"pane_id":"p3","mode":"off"})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        // The command is built after the previous case's rebuild, so its ids refer to the current
        // projection.
        const auto outcome = projection.execute(server.socket_path(), c.command(*this));
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(sent(), c.requests);
        // The inner optional holds a value only when a terminal came back.
        EXPECT_EQ(outcome->has_value(), c.creates_terminal);
        // Fresh state for the next case: the commands changed the server's session.
        server.with_session([](FakeSession& s) { return s = FakeSession{}, 0; });
        // Cleared before SetUp so the new snapshot is projected into empty state rather than
        // merged into the old one.
        projection = Projection{};
        SetUp();
    }
    // The request line itself is compact with members in order.
    server.clear_requests();
    ASSERT_TRUE(projection.execute(server.socket_path(), BackendCommand::SplitPane{pane("p9"), Axis::Vertical, "/"}));
    // Checks the raw line: the fixed "id" member comes first and params keep their insertion
    // order.
    EXPECT_EQ(server.request_lines(),
              (std::vector<std::string>{
                  R"({"id":"wendlow","method":"pane.split","params":{"target_pane_id":"p9","direction":"down","focus":false}})"}));
}

TEST_F(CommandExecution, NonFiniteRatioIsSentAsNull) {
    // The server refuses a null ratio; what matters is what was sent.
    (void)projection.execute(server.socket_path(), BackendCommand::SetSplitRatio{local("split:t2:[false]"), std::nanf("")});
    // The outcome is ignored; only the request matters here.
    EXPECT_EQ(sent(), (std::vector<std::string>{R"(layout.set_split_ratio {"tab_id":"t2","path":[false],"ratio":null})"}));
}

TEST_F(CommandExecution, CreatedTerminalComesFromRootPaneThenPane) {
    // Covers the precedence and shape rules: root_pane beats pane, a non-object root_pane gives
    // nothing, a non-string terminal_id gives nothing, and non-object results succeed with no
    // terminal.
    const std::pair<OrderedJson, std::optional<std::string>> cases[] = {
        {OrderedJson{{"pane", OrderedJson{{"pane_id", "p1"}, {"terminal_id", "term-x"}}}}, "term-x"},
        {OrderedJson{{"root_pane", OrderedJson{{"terminal_id", "r"}}}, {"pane", OrderedJson{{"terminal_id", "p"}}}}, "r"},
        {OrderedJson{{"root_pane", 5}, {"pane", OrderedJson{{"terminal_id", "p"}}}}, std::nullopt},
        {OrderedJson{{"pane", OrderedJson{{"terminal_id", 5}}}}, std::nullopt},
        {OrderedJson{{"other", 1}}, std::nullopt},
        {OrderedJson::array(), std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [result, terminal] : cases) {
        // Each iteration replaces the scripted pane.split reply, so every case sees only its own
        // result.
        server.reply_result("pane.split", result);
        const auto outcome = projection.execute(server.socket_path(), BackendCommand::SplitPane{pane("p3"), Axis::Horizontal, "/"});
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(*outcome, terminal) << result;
    }
}

TEST_F(CommandExecution, FailuresStopTheCommand) {
    struct Case {
        const char* name;
        std::function<void(CommandExecution&)> script;
        std::function<BackendCommand(CommandExecution&)> command;
        std::string error;
        // Counts the requests the server received, including the one that failed.
        std::size_t requests;
    };
    // Lookups of unknown ids fail with the projection's own message before any request; fail_after
    // lets the given number of calls succeed before refusing.
    const Case cases[] = {
        {"unknown tab", [](auto&) {}, [](auto&) { return BackendCommand::CloseTab{999}; },
         "Fennet item no longer exists", 0},
        {"unknown source workspace", [](auto&) {}, [](auto&) { return BackendCommand::NewWorkspace{"/", 999}; },
         "Fennet item no longer exists", 0},
        {"unknown split", [](auto&) {}, [](auto&) { return BackendCommand::SetSplitRatio{999, 0.5f}; },
         "Fennet split no longer exists", 0},
        {"split of an older snapshot", [](auto& t) { t.projection.split_paths.erase(t.local("split:t2:[]")); },
         [](auto& t) { return BackendCommand::SetSplitRatio{t.local("split:t2:[]"), 0.5f}; },
         "Fennet split no longer exists", 0},
        {"second pane fails", [](auto& t) { t.server.fail_after("pane.close", 1, "gone"); },
         [](auto& t) { return BackendCommand::ClosePanes{{t.pane("p5"), t.pane("p7")}}; }, "pane.close: gone", 2},
        {"second pane unknown", [](auto&) {},
         [](auto& t) { return BackendCommand::ClosePanes{{t.pane("p9"), 999, t.pane("p7")}}; },
         "Fennet item no longer exists", 1},
        {"equalize stops at the first failure", [](auto& t) { t.server.fail_after("layout.set_split_ratio", 1, "no"); },
         [](auto& t) { return BackendCommand::EqualizeTab{t.local("t2")}; }, "layout.set_split_ratio: no", 2},
        {"tab list without tabs", [](auto& t) { t.server.reply_result("tab.list", OrderedJson{{"tabs", 5}}); },
         [](auto& t) { return BackendCommand::MoveTab{t.local("t4"), true}; }, "Missing Fennet tab list", 1},
        {"tab missing from the list",
         [](auto& t) { t.server.reply_result("tab.list", OrderedJson{{"tabs", OrderedJson::array({OrderedJson{{"tab_id", "t2"}}})}}); },
         [](auto& t) { return BackendCommand::MoveTab{t.local("t4"), true}; }, "Fennet tab no longer exists", 1},
        {"tab of no workspace", [](auto& t) { t.projection.tab_workspaces.clear(); },
         [](auto& t) { return BackendCommand::MoveTab{t.local("t4"), true}; }, "Fennet tab no longer exists", 0},
        {"tab list fails", [](auto& t) { t.server.fail("tab.list", "busy"); },
         [](auto& t) { return BackendCommand::MoveTab{t.local("t4"), true}; }, "tab.list: busy", 1},
        {"server refuses", [](auto& t) { t.server.fail("pane.zoom", "nope"); },
         [](auto& t) { return BackendCommand::ZoomPane{t.pane("p3"), true}; }, "pane.zoom: nope", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts change the projection, so it is restored after each case; the server's session
        // is not, so the pane closes of earlier cases remain.
        const Projection saved = projection;
        c.script(*this);
        server.clear_requests();
        const auto outcome = projection.execute(server.socket_path(), c.command(*this));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
        EXPECT_EQ(server.requests().size(), c.requests);
        // Removes scripted failures and replies so the next case starts with a plain server.
        server.clear_script();
        projection = saved;
    }
    // The panes before a failure stay closed: p5 (first case) and p9 (second unknown case).
    EXPECT_TRUE(server.with_session([](FakeSession& s) { return s.pane("p5") == nullptr && s.pane("p9") == nullptr; }));
    // p7 is never closed: its close was refused in one case and the unknown id stopped the loop
    // before it in another.
    EXPECT_TRUE(server.with_session([](FakeSession& s) { return s.pane("p7") != nullptr; }));
}

}  // namespace
}  // namespace wendlow::backend::fennet
