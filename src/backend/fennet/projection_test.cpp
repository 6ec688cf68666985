/*
 * Tests Projection against a fake fennet server whose session each test edits directly. The
 * fixture's change() applies an edit through with_session. refresh() turns the session's snapshot
 * into JSON and projects it with the fake server's socket, so layout exports reach the fake server
 * and can be counted. local() reads the id a key was given. The tests pin the order in which ids
 * are handed out, layout caching by signature, ids that survive refreshes, the rules for titles,
 * labels and active indices, the snapshot reader's refusal messages and tree validation. A seeded
 * test feeds thousands of damaged snapshots.
 */
#include "backend/fennet/projection.h"

#include <gtest/gtest.h>

#include <random>

#include "backend/fennet/snapshot_reader.h"
#include "support/fake_fennet_server.h"
#include "support/temp_dir.h"

namespace wendlow::backend::fennet {
namespace {

using model::Axis;
using model::PaneTree;
using test_support::FakeSession;

class ProjectionTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    // Listens in the temporary directory, so each test gets its own socket and request log.
    test_support::FakeFennetServer server{dir.file("api.sock")};
    Projection projection;

    Json session_snapshot() {
        return Json(server.with_session([](FakeSession& session) { return session.snapshot(); }));
    }
    std::expected<model::WorkspaceGroup, std::string> refresh() {
        return projection.snapshot(server.socket_path(), session_snapshot());
    }
    template <typename Change>
    void change(Change change) {
        server.with_session([&](FakeSession& session) {
            change(session);
            // The returned 0 only gives with_session a result to hand back.
            return 0;
        });
    }
    // at() throws for a key never numbered, which fails the test.
    std::uint64_t local(const std::string& key) const { return projection.ids.at(key); }
};

TEST_F(ProjectionTest, HandsOutIdsPanesFirstThenWorkspaceSplitsTab) {
    // The fake numbers objects in one sequence, as in the comments: workspace w1, tab t2, pane p3.
    change([](FakeSession& s) { s.add_workspace(); });  // w1, t2, p3
    auto group = refresh();
    ASSERT_TRUE(group) << group.error();
    // Panes are numbered before workspaces: term-3 gets 1, w1 gets 2, t2 gets 3, and next_id is 4.
    EXPECT_EQ(local("terminal:term-3"), 1u);
    EXPECT_EQ(local("w1"), 2u);
    EXPECT_EQ(local("t2"), 3u);
    EXPECT_EQ(group->next_id, 4u);
    EXPECT_EQ(group->workspaces[0].tabs[0].tree, PaneTree::leaf(1));
    // Font size and sidebar come from the group's defaults; snapshot never sets them.
    EXPECT_EQ(group->font_size, 14);
    EXPECT_EQ(group->sidebar, model::SidebarMode::On);
    EXPECT_EQ(server.count("layout.export"), 0u);  // a tab without splits needs no request

    // A second workspace with a split tab: its panes first, then the workspace, its split, its tab.
    change([](FakeSession& s) {
        s.add_workspace("build");      // w4, t5, p6
        s.split("p6", "right", 0.25);  // s7, p8
    });
    group = refresh();
    ASSERT_TRUE(group) << group.error();
    // Known keys keep their numbers, and new ones go on from 4: term-6 is 4, term-8 is 5, w4 is 6,
    // the root split of t5 is 7 and t5 is 8.
    EXPECT_EQ(local("terminal:term-3"), 1u);
    EXPECT_EQ(local("terminal:term-6"), 4u);
    EXPECT_EQ(local("terminal:term-8"), 5u);
    EXPECT_EQ(local("w4"), 6u);
    EXPECT_EQ(local("split:t5:[]"), 7u);
    EXPECT_EQ(local("t5"), 8u);
    // "right" at 0.25 becomes a Horizontal split with ratio 0.25f whose first child is the
    // original pane.
    EXPECT_EQ(group->workspaces[1].tabs[0].tree, PaneTree::split_of(7, Axis::Horizontal, 0.25f, PaneTree::leaf(4),
                                                                    PaneTree::leaf(5)));
    EXPECT_EQ(group->workspaces[1].name, "build");
    // w1 was added without a label, so its name falls back to the id.
    EXPECT_EQ(group->workspaces[0].name, "w1");
    EXPECT_EQ(projection.split_paths.at(7), (SplitPath{"t5", {}}));
    EXPECT_EQ(projection.tab_workspaces.at(8), "w4");
    EXPECT_EQ(projection.terminals.at(5), "term-8");
    EXPECT_EQ(group->next_id, 9u);
}

TEST_F(ProjectionTest, ExportsALayoutOnlyWhenItsSignatureChanges) {
    change([](FakeSession& s) {
        s.add_workspace();
        s.split("p3", "right");
    });
    ASSERT_TRUE(refresh());
    ASSERT_TRUE(refresh());
    ASSERT_TRUE(refresh());
    // The signature did not change between the three refreshes, so only the first one exported.
    EXPECT_EQ(server.count("layout.export"), 1u);
    EXPECT_EQ(server.request_lines().front(), R"({"id":"wendlow","method":"layout.export","params":{"tab_id":"t2"}})");

    // Splitting p5 down changes the splits list, so the next refresh exports again.
    change([](FakeSession& s) { s.split("p5", "down", 0.3); });  // s6, p7 below p5
    auto group = refresh();
    ASSERT_TRUE(group) << group.error();
    EXPECT_EQ(server.count("layout.export"), 2u);
    const std::uint64_t root = local("split:t2:[]");
    const std::uint64_t lower = local("split:t2:[true]");
    // tree() visits a parent before its children, so the root split is numbered before the split
    // at [true].
    EXPECT_LT(root, lower);
    EXPECT_EQ(group->workspaces[0].tabs[0].tree,
              PaneTree::split_of(root, Axis::Horizontal, 0.5f, PaneTree::leaf(local("terminal:term-3")),
                                 PaneTree::split_of(lower, Axis::Vertical, 0.3f, PaneTree::leaf(local("terminal:term-5")),
                                                    PaneTree::leaf(local("terminal:term-7")))));

    // A closed tab leaves the cache; one of an unlisted workspace stays.
    change([](FakeSession& s) {
        s.add_workspace();  // w8 t9 p10
        s.split("p10", "right");
    });
    ASSERT_TRUE(refresh());
    EXPECT_TRUE(projection.layout_cache.contains("t9"));
    // Dropping workspace w8 leaves tab t9 in the tab list, so its cache entry survives; dropping
    // the tab itself removes it.
    change([](FakeSession& s) { s.workspaces.pop_back(); });
    ASSERT_TRUE(refresh());
    EXPECT_TRUE(projection.layout_cache.contains("t9"));
    change([](FakeSession& s) { s.tabs.pop_back(); });
    ASSERT_TRUE(refresh());
    EXPECT_FALSE(projection.layout_cache.contains("t9"));
    EXPECT_TRUE(projection.layout_cache.contains("t2"));
}

TEST_F(ProjectionTest, IdsStayStableAndFollowTheTerminal) {
    change([](FakeSession& s) {
        s.add_workspace();
        s.add_tab("w1");
    });
    const auto first = refresh();
    ASSERT_TRUE(first);
    const auto second = refresh();
    ASSERT_TRUE(second);
    // Two refreshes of an unchanged session give equal models, ids included.
    EXPECT_EQ(*first, *second);

    // The same terminal under a new pane id keeps its local id; its name follows the pane id.
    change([](FakeSession& s) {
        // All three references move to p99 together; leaving one behind would refuse the snapshot.
        s.panes[0].pane_id = "p99";
        s.tabs[0].root["pane_id"] = "p99";
        s.tabs[0].focused_pane_id = "p99";
    });
    const auto moved = refresh();
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->workspaces[0].tabs[0].tree, PaneTree::leaf(1));
    EXPECT_EQ(projection.name(1), "p99");
    // An id never handed out has no name.
    EXPECT_EQ(projection.name(77).error(), "Fennet item no longer exists");

    // Objects that vanish and return get their old ids back.
    const auto ids_before = projection.ids;
    change([](FakeSession& s) { s.close_pane("p5"); });
    ASSERT_TRUE(refresh());
    EXPECT_FALSE(projection.terminals.contains(local("terminal:term-5")));
    // Closing a pane drops its terminal from terminals, but ids keeps every key it has seen.
    EXPECT_EQ(projection.ids, ids_before);
}

TEST_F(ProjectionTest, TitlesLabelsAndActiveIndices) {
    change([](FakeSession& s) {
        s.add_workspace("");  // w1 t2 p3
        s.add_tab("w1");      // t4 p5
        s.add_tab("w1");      // t6 p7
        s.add_workspace();    // w8 t9 p10
        s.add_workspace();    // w11 t12 p13
        // pane 0 has an empty title ahead of "vim" and so gets no entry; pane 1's stripped title
        // beats its raw one; pane 2's title beats its stripped one; pane 3 has only a raw title.
        s.panes[0].title = "";
        s.panes[0].terminal_title = "vim";
        s.panes[1].terminal_title_stripped = "vim";
        s.panes[1].terminal_title = "[vim]";
        s.panes[2].title = "build";
        s.panes[2].terminal_title_stripped = "other";
        s.panes[3].terminal_title = "top";
        s.tabs[1].label = "";
        s.tabs[2].label = "logs";
        s.workspaces[0].active_tab_id = "t4";
        // t2 belongs to w1, so it is not among w8's tabs and the index stays 0, as it does for the
        // unknown t404.
        s.workspaces[1].active_tab_id = "t2";  // a tab of another workspace
        s.workspaces[2].active_tab_id = "t404";
        s.focused_workspace_id = "w8";
    });
    const auto group = refresh();
    ASSERT_TRUE(group) << group.error();
    EXPECT_FALSE(projection.titles.contains(local("terminal:term-3")));
    EXPECT_EQ(projection.titles.at(local("terminal:term-5")), "vim");
    EXPECT_EQ(projection.titles.at(local("terminal:term-7")), "build");
    EXPECT_EQ(projection.titles.at(local("terminal:term-10")), "top");
    EXPECT_EQ(group->workspaces[0].name, "w1");
    // Tab labels pass through as they are: absent stays nullopt and "" stays "", unlike workspace
    // labels.
    EXPECT_EQ(group->workspaces[0].tabs[0].name, std::nullopt);
    EXPECT_EQ(group->workspaces[0].tabs[1].name, "");
    EXPECT_EQ(group->workspaces[0].tabs[2].name, "logs");
    EXPECT_EQ(group->workspaces[0].active_tab_index, 1u);
    EXPECT_EQ(group->workspaces[1].active_tab_index, 0u);
    EXPECT_EQ(group->workspaces[2].active_tab_index, 0u);
    EXPECT_EQ(group->active_workspace_index, 1u);
    EXPECT_EQ(group->panes[0], (model::Pane{local("terminal:term-3"), "/tmp"}));

    change([](FakeSession& s) {
        s.focused_workspace_id.reset();
        // Tabs are t2, t4, t6, t9, t12, so index 3 is t9, w8's only tab.
        s.tabs.erase(s.tabs.begin() + 3);  // w8 keeps no tab
        s.panes[0].cwd.reset();
    });
    const auto later = refresh();
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(later->active_workspace_index, 0u);
    EXPECT_TRUE(later->workspaces[1].tabs.empty());
    EXPECT_EQ(later->panes[0].directory, "");
}

TEST_F(ProjectionTest, RefusedSnapshotsLeaveTheMapsAlone) {
    change([](FakeSession& s) { s.add_workspace(); });
    ASSERT_TRUE(refresh());
    // A copy to compare against after each refused snapshot.
    const Projection before = projection;
    const auto refused = [&](Json value) {
        auto result = projection.snapshot(server.socket_path(), value);
        EXPECT_EQ(projection.ids, before.ids);
        EXPECT_EQ(projection.terminals, before.terminals);
        return result ? std::string("accepted") : result.error();
    };
    Json snapshot = session_snapshot();
    // A wrong protocol is refused after reading and before any map changes.
    snapshot["protocol"] = 21;
    EXPECT_EQ(refused(snapshot), "Fennet protocol 21 is unsupported; this client supports 22");
    snapshot.erase("layouts");
    EXPECT_EQ(refused(snapshot), "Invalid Fennet snapshot: missing field `layouts`");

    // Each value is refused by the reader: array forms of the wrong length, wrong types, a
    // negative protocol, 4294967318, which is beyond the largest u32, a fractional protocol, a map
    // where a list belongs, and missing required fields in nested records.
    const std::pair<Json, std::string> cases[] = {
        {Json::array({22, Json::array(), Json::array()}),
         "invalid length 3, expected struct Snapshot with 6 elements"},
        {"text", "invalid type: string \"text\", expected struct Snapshot"},
        {Json{{"layouts", Json::array()}}, "missing field `protocol`"},
        {Json{{"protocol", 22}, {"panes", Json::array()}, {"layouts", Json::array()}}, "missing field `workspaces`"},
        {Json{{"protocol", "22"}, {"workspaces", Json::array()}, {"tabs", Json::array()}, {"panes", Json::array()},
              {"layouts", Json::array()}},
         "invalid type: string \"22\", expected u32"},
        {Json{{"protocol", -22}, {"workspaces", Json::array()}, {"tabs", Json::array()}, {"panes", Json::array()},
              {"layouts", Json::array()}},
         "invalid value: integer `-22`, expected u32"},
        {Json{{"protocol", 4294967318ull}, {"workspaces", Json::array()}, {"tabs", Json::array()},
              {"panes", Json::array()}, {"layouts", Json::array()}},
         "invalid value: integer `4294967318`, expected u32"},
        {Json{{"protocol", 22.5}, {"workspaces", Json::array()}, {"tabs", Json::array()}, {"panes", Json::array()},
              {"layouts", Json::array()}},
         "invalid type: floating point `22.5`, expected u32"},
        {Json{{"protocol", 22}, {"workspaces", Json::object()}, {"tabs", Json::array()}, {"panes", Json::array()},
              {"layouts", Json::array()}},
         "invalid type: map, expected a sequence"},
        {Json{{"protocol", 22}, {"workspaces", Json::array()}, {"tabs", Json::array()},
              {"panes", Json::array({Json{{"terminal_id", "x"}}})}, {"layouts", Json::array()}},
         "missing field `pane_id`"},
        {Json{{"protocol", 22}, {"workspaces", Json::array()}, {"tabs", Json::array()},
              {"panes", Json::array({Json{{"pane_id", 5}, {"terminal_id", "x"}}})}, {"layouts", Json::array()}},
         "invalid type: integer `5`, expected a string"},
        {Json{{"protocol", 22}, {"workspaces", Json::array()}, {"tabs", Json::array()},
              {"panes", Json::array({Json::array({nullptr, nullptr, nullptr, "p", "t"})})}, {"layouts", Json::array()}},
         "invalid length 5, expected struct FennetPane with 6 elements"},
        {Json{{"protocol", 22}, {"workspaces", Json::array({Json::array({"w"})})}, {"tabs", Json::array()},
              {"panes", Json::array()}, {"layouts", Json::array()}},
         "invalid length 1, expected struct FennetWorkspace with 3 elements"},
        {Json{{"protocol", 22}, {"workspaces", Json::array()}, {"tabs", Json::array({Json{{"workspace_id", "w"}}})},
              {"panes", Json::array()}, {"layouts", Json::array()}},
         "missing field `tab_id`"},
        {Json{{"protocol", 22}, {"workspaces", Json::array({Json{{"workspace_id", "w"}, {"label", true}}})},
              {"tabs", Json::array()}, {"panes", Json::array()}, {"layouts", Json::array()}},
         "invalid type: boolean `true`, expected a string"},
        {Json{{"protocol", 22}, {"workspaces", Json::array()}, {"tabs", Json::array()}, {"panes", Json::array()},
              {"layouts", Json::array()}, {"focused_workspace_id", 1}},
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [value, error] : cases) EXPECT_EQ(refused(value), "Invalid Fennet snapshot: " + error) << value;

    // The array form of every record reads like the object form.
    const Json arrays = Json::array(
        {22, Json::array({Json::array({"w1", nullptr, nullptr})}), Json::array({Json::array({"t2", "w1", "tab"})}),
         Json::array({Json::array({nullptr, "vim", nullptr, "p3", "term-3", "/"})}),
         Json::array({Json{{"tab_id", "t2"}, {"focused_pane_id", "p3"}, {"splits", Json::array()}}}), nullptr});
    const auto group = projection.snapshot(server.socket_path(), arrays);
    ASSERT_TRUE(group) << group.error();
    EXPECT_EQ(group->workspaces[0].tabs[0].name, "tab");
    EXPECT_EQ(projection.titles.at(1), "vim");
}

TEST_F(ProjectionTest, LayoutRecordsAndExportFailures) {
    change([](FakeSession& s) {
        s.add_workspace();
        s.split("p3", "right");
    });
    Json snapshot = session_snapshot();

    Json no_layout = snapshot;
    // A numeric tab_id and a bare string match no tab, so the tab has no layout.
    no_layout["layouts"] = Json::array({Json{{"tab_id", 2}}, "junk"});
    EXPECT_EQ(projection.snapshot(server.socket_path(), no_layout).error(), "Missing Fennet tab layout");

    Json unknown_focus = snapshot;
    unknown_focus["layouts"][0]["focused_pane_id"] = "p404";
    EXPECT_EQ(projection.snapshot(server.socket_path(), unknown_focus).error(), "Missing focused Fennet pane");

    // The export fails before the cache is written, so the next successful call still exports.
    server.fail("layout.export", "no such tab");
    EXPECT_EQ(projection.snapshot(server.socket_path(), snapshot).error(), "layout.export: no such tab");
    server.clear_script();

    // "splits" missing counts as not empty: the layout is exported.
    Json loose = snapshot;
    // Without "splits" the signature changes and the tab no longer counts as split-free, so the
    // layout is exported; without "zoomed" the tab is not zoomed.
    loose["layouts"][0].erase("splits");
    loose["layouts"][0].erase("zoomed");
    const auto group = projection.snapshot(server.socket_path(), loose);
    ASSERT_TRUE(group) << group.error();
    EXPECT_NE(group->workspaces[0].tabs[0].tree.as_split(), nullptr);
    EXPECT_FALSE(group->workspaces[0].tabs[0].zoomed);

    // An export whose root is missing is a bad node.
    server.reply_result("layout.export", Json{{"layout", Json::object()}});
    // A new ratio makes a new signature and forces the export, whose missing root reaches tree()
    // as null.
    snapshot["layouts"][0]["splits"][0]["ratio"] = 0.7;  // a new signature
    EXPECT_EQ(projection.snapshot(server.socket_path(), snapshot).error(), "Invalid Fennet layout node");
}

TEST_F(ProjectionTest, TreeNodes) {
    const Projection::PaneMap panes = {{"a", 1}, {"b", 2}};
    const auto pane = [](const char* id) { return Json{{"type", "pane"}, {"pane_id", id}}; };
    const auto split = [&](Json ratio, Json direction, Json first, Json second) {
        return Json{{"type", "split"}, {"ratio", ratio}, {"direction", direction}, {"first", first}, {"second", second}};
    };
    struct Case {
        Json node;
        std::string error;  // empty: accepted
    };
    // The ratio is open at both ends: 0.05 and the smallest positive double are accepted, while 0,
    // 1, negatives, the string "0.5" and NaN are refused. A pane id that is a number or unknown
    // reads as a changed layout.
    const Case cases[] = {
        {split(0.05, "right", pane("a"), pane("b")), ""},
        {split(5e-324, "down", pane("a"), pane("b")), ""},
        {split(1, "right", pane("a"), pane("b")), "Invalid Fennet split ratio"},
        {split(0, "right", pane("a"), pane("b")), "Invalid Fennet split ratio"},
        {split(-0.5, "right", pane("a"), pane("b")), "Invalid Fennet split ratio"},
        {split("0.5", "right", pane("a"), pane("b")), "Invalid Fennet split ratio"},
        {split(std::nan(""), "right", pane("a"), pane("b")), "Invalid Fennet split ratio"},
        {split(0.5, "left", pane("a"), pane("b")), "Unknown Fennet split direction"},
        {split(0.5, nullptr, pane("a"), pane("b")), "Unknown Fennet split direction"},
        {split(0.5, "right", pane("a"), pane("zz")), "Fennet layout changed during refresh"},
        {split(0.5, "right", pane("a"), nullptr), "Invalid Fennet layout node"},
        {Json{{"type", "leaf"}}, "Invalid Fennet layout node"},
        {Json{{"type", 1}}, "Invalid Fennet layout node"},
        {Json::array({"pane"}), "Invalid Fennet layout node"},
        {Json{{"type", "pane"}, {"pane_id", 1}}, "Fennet layout changed during refresh"},
    };
    for (const Case& c : cases) {
        // A fresh projection per case keeps ids from one case out of the next.
        Projection projection;
        std::vector<bool> path;
        const auto tree = projection.tree(c.node, "t", path, panes);
        if (c.error.empty()) {
            EXPECT_TRUE(tree) << c.node << " → " << tree.error();
        } else {
            ASSERT_FALSE(tree) << c.node;
            EXPECT_EQ(tree.error(), c.error) << c.node;
        }
        // On success or failure, tree() leaves the shared path as it found it.
        EXPECT_TRUE(path.empty());
    }

    // The deepest leaf may sit 32 turns below the root, no further.
    const auto chain = [&](int splits) {
        // Each round nests the previous node as the first child, so the deepest split has a path
        // of 31 falses and the deepest leaf sits 32 turns down.
        Json node = pane("a");
        for (int i = 0; i < splits; ++i) node = split(0.5, "down", node, pane("b"));
        return node;
    };
    Projection deep;
    std::vector<bool> path;
    const auto fits = deep.tree(chain(32), "t", path, panes);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->panes().size(), 33u);
    EXPECT_TRUE(deep.split_paths.contains(deep.ids.at(split_key("t", std::vector<bool>(31, false)))));
    // The path is empty again after the successful call, so it can be reused for the 33-split
    // chain.
    EXPECT_EQ(deep.tree(chain(33), "t", path, panes).error(), "Fennet split tree is too deep");
}

TEST(SplitKey, WritesThePathAsAList) {
    // The root has an empty list; turns are written as true or false, separated by ", ".
    EXPECT_EQ(split_key("t1", {}), "split:t1:[]");
    EXPECT_EQ(split_key("t1", {false, true}), "split:t1:[false, true]");
}

}  // namespace
}  // namespace wendlow::backend::fennet

namespace wendlow::backend::fennet {
namespace {

// Damaged snapshots (bytes changed, dropped or inserted, then read as JSON when they still parse) give a
// model or an error, never a crash; the projection stays usable for the next one.
TEST(ProjectionRobustness, DamagedSnapshotsAreErrorsOrModels) {
    // Two workspaces, one with a second tab and two splits, give a snapshot with nested layouts to
    // damage.
    FakeSession session;
    session.add_workspace("one");
    session.add_tab("w1");
    session.split("p3", "right", 0.3);
    session.split("p6", "down");
    session.add_workspace();
    const std::string text = Json(session.snapshot()).dump();

    Projection projection;
    // A fixed seed makes each run apply the same damage.
    std::mt19937 random(11);
    int parsed = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string damaged = text;
        // One to three edits each: replace a byte with a JSON-like character, erase 1 to 6 bytes,
        // or insert a bracket, quote, colon, comma or digit.
        for (int edit = 0, edits = 1 + static_cast<int>(random() % 3); edit < edits; ++edit) {
            const std::size_t at = random() % damaged.size();
            switch (random() % 3) {
                case 0: damaged[at] = "{}[]\":,0-1.5etrufalsn "[random() % 23]; break;
                case 1: damaged.erase(at, 1 + random() % 6); break;
                case 2: damaged.insert(at, 1, "{}[]\":,0-9"[random() % 11]); break;
            }
            // Keeps the text non-empty so the next position modulo its size is defined.
            if (damaged.empty()) damaged = "0";
        }
        // Parsing without exceptions marks text that is no longer JSON as discarded, and that text
        // is skipped.
        const Json value = Json::parse(damaged, nullptr, false);
        if (value.is_discarded()) continue;
        ++parsed;
        // No server listens on this socket, so any tab that needs an export ends in an error; the
        // same projection is reused to show it stays usable.
        const auto group = projection.snapshot("/nonexistent/wendlow-test.sock", value);
        if (group) {
            // A model must carry the projection's current next_id.
            EXPECT_EQ(group->next_id, projection.next_id);
        }
    }
    // Ensures enough of the damaged texts still parse for the loop to exercise the projection.
    EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace wendlow::backend::fennet
