/*
 * Checks the display-free window layout with a fixed text measure and a small two-workspace model.
 * Each test builds a LayoutCase, changes the model or the input, runs window_layout and reads the
 * elements by id and number through find_element, or counts them by part. Panes and the empty
 * state appear only once a pane area has been stored in the input, so tests that need them either
 * set pane_area_bounds by hand or call settled, which lays out twice. The free helpers
 * (home_shortened, window_title, ratio, pane_area::collect, window_element_at) are checked
 * directly against tables of rows.
 */
#include "app/window_layout.h"

#include <gtest/gtest.h>

#include <set>

namespace wendlow::app {
namespace {

using model::Axis;
using model::PaneTree;
using model::Rect;
using model::SidebarMode;

// Every code point half the text size wide, lines four points taller than the size; wrapping ignored.
TextSize layout_measure(std::string_view text, float size, float) {
    float points = 0;
    // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so a two-byte character
    // adds 1; "ab" at size 12 measures 2 × 12 / 2 = 12 wide and 12 + 4 = 16 tall.
    for (const char byte : text) points += (static_cast<unsigned char>(byte) & 0xc0) != 0x80 ? 1 : 0;
    return {points * size / 2, size + 4};
}

// Workspace 1 "Main" with tab 2 (3 | (4 / 5), splits 10 and 11) and tab 6 (pane 7); workspace 8 "Other"
// with tab 9 (pane 12).
model::WorkspaceGroup layout_model() {
    model::WorkspaceGroup group;
    // Split 10 divides tab 2 across at 0.5, and split 11 divides its right half at 0.25 between
    // panes 4 and 5; the 3 after the tree is the pane a zoom shows and the pane marked active.
    model::Tab first{2, std::nullopt,
                     PaneTree::split_of(10, Axis::Horizontal, 0.5f, PaneTree::leaf(3),
                                        PaneTree::split_of(11, Axis::Vertical, 0.25f, PaneTree::leaf(4),
                                                           PaneTree::leaf(5))),
                     3, false};
    model::Tab second{6, std::nullopt, PaneTree::leaf(7), 7, false};
    group.workspaces.push_back(model::Workspace{1, "Main", {first, second}, 0});
    group.workspaces.push_back(model::Workspace{8, "Other", {model::Tab{9, std::nullopt, PaneTree::leaf(12), 12}}, 0});
    // The rows' directory lines come from these paths: workspace 1 reads ~/src through pane 3,
    // workspace 8 reads /tmp through pane 12.
    group.panes = {{3, "/home/u/src"}, {4, "/srv"}, {5, "/srv"}, {7, "/home/u"}, {12, "/tmp"}};
    // One above the largest id in the model.
    group.next_id = 13;
    return group;
}

// A fresh model and the input of a 1000 by 700 window whose home is /home/u, where every pane has
// a terminal and none is read-only; tests edit either before calling run.
struct LayoutCase {
    model::WorkspaceGroup group = layout_model();
    WindowLayoutInput input;

    LayoutCase() {
        input.width = 1000;
        input.height = 700;
        input.home = "/home/u";
        input.tab_title = [](const model::Tab& tab) { return "tab " + std::to_string(tab.id); };
        input.has_terminal = [](std::uint64_t) { return true; };
        input.readonly = [](std::uint64_t) { return false; };
    }
    // run never writes pane_area back, so repeated runs see the same stored bounds.
    WindowLayout run() const { return window_layout(group, input, layout_measure); }
    // Lays out once to learn the pane area, then again with it stored, as the window does.
    WindowLayout settled() {
        // The first layout sees the unset pane_area_bounds and draws no panes; copying its
        // pane_area in lets the second one draw them.
        input.pane_area_bounds = run().pane_area;
        return run();
    }
};

const WindowElement& element_of(const WindowLayout& layout, std::string_view id,
                                std::optional<std::uint64_t> number = std::nullopt) {
    const WindowElement* element = find_element(layout, id, number);
    // Throwing makes an absent element fail the test at once instead of dereferencing null.
    if (element == nullptr) throw std::runtime_error("no element " + std::string(id));
    return *element;
}

std::size_t count_of(const WindowLayout& layout, WindowPart part) {
    return static_cast<std::size_t>(std::count_if(layout.elements.begin(), layout.elements.end(),
                                                  [&](const WindowElement& element) { return element.part == part; }));
}

// Each sidebar mode and relay setting against where the main column starts and which sidebar
// extras appear; the relay adds the mobile-connection button in the On and Narrow modes only.
TEST(WindowLayout, SidebarModesPlaceTheMainColumn) {
    struct Row {
        SidebarMode mode;
        bool relay;
        float main_x;
        bool header, hint, mobile;
        float first_row_y;
    };
    // The list starts under the 42-point header when wide, after 8 points of padding when narrow.
    const Row rows[] = {
        {SidebarMode::On, false, 214, true, true, false, 39 + 42},
        {SidebarMode::On, true, 214, true, true, true, 39 + 42},
        {SidebarMode::Narrow, true, 80, false, false, true, 39 + 8},
        {SidebarMode::Narrow, false, 80, false, false, false, 39 + 8},
        {SidebarMode::Off, true, 0, false, false, false, 0},
    };
    for (const Row& row : rows) {
        LayoutCase layout_case;
        layout_case.group.sidebar = row.mode;
        layout_case.input.relay = row.relay;
        const WindowLayout layout = layout_case.run();
        SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(row.mode) << " relay " << row.relay);
        // The pane area takes the rest of the width: 1000 − 214 = 786 beside the wide sidebar, 920
        // beside the narrow one.
        EXPECT_EQ(layout.pane_area.x, row.main_x);
        EXPECT_EQ(layout.pane_area.width, 1000 - row.main_x);
        EXPECT_EQ(find_element(layout, "workspaces-header") != nullptr, row.header);
        EXPECT_EQ(find_element(layout, "shortcut-hint") != nullptr, row.hint);
        EXPECT_EQ(find_element(layout, "mobile-connection") != nullptr, row.mobile);
        // Without a sidebar there is no row, so the row checks below are skipped.
        if (row.mode == SidebarMode::Off) {
            EXPECT_EQ(find_element(layout, "sidebar"), nullptr);
            EXPECT_EQ(count_of(layout, WindowPart::WorkspaceRow), 0u);
            continue;
        }
        const WindowElement& sidebar = element_of(layout, "sidebar");
        // The sidebar starts under the 39-point tab bar and fills the remaining 700 − 39 = 661
        // points.
        EXPECT_EQ(sidebar.rect, (Rect{0, 39, row.main_x, 661}));
        // The right border lies inside the width: the rows end 8 points before it.
        const WindowElement& first = element_of(layout, "workspace", 1);
        EXPECT_EQ(first.rect.x, 8);
        // Rows are inset 8 on each side within the width less its 1-point border: 214 − 1 − 16 =
        // 197 wide, 63 when narrow.
        EXPECT_EQ(first.rect.width, row.main_x - 1 - 16);
        EXPECT_EQ(first.rect.y, row.first_row_y);
        if (row.mobile) {
            // 32 by 30 at the right end, 12 points from the border and from the bottom.
            EXPECT_EQ(element_of(layout, "mobile-connection").rect, (Rect{row.main_x - 1 - 12 - 32, 700 - 12 - 30, 32, 30}));
        }
    }
}

// The hint keeps to the 177 points inside the wide sidebar's padding: a shorter form, or fewer hints, but
// never a word cut.
TEST(WindowLayout, ShortcutHintFitsTheSidebar) {
    // glyph replaces the width of 11-point text only, which the hint is measured at; hint is the
    // form the layout must choose.
    struct Row {
        float glyph;  // the width of every character at 11 points
        std::string_view hint;
    };
    // The full form is 35 characters, the shorter one 30 and the single hint 18, so a width above
    // 177 falls to the next form, and when even the 18-character form is too wide the hint text is
    // empty.
    const Row rows[] = {
        {5, "Super+N  workspace     Super+T  tab"},  // 175
        {5.5f, "Super+N workspace  Super+T tab"},    // 192.5, then 165
        {6, "Super+N  workspace"},                   // 210, 180, then 108
        {10, ""},                                    // 180 for the shortest
    };
    for (const Row& row : rows) {
        const auto measure = [&](std::string_view text, float size, float wrap) {
            TextSize measured = layout_measure(text, size, wrap);
            // Widths go per byte here, which is per character because every hint is ASCII.
            if (size == 11) measured.width = static_cast<float>(text.size()) * row.glyph;
            return measured;
        };
        // The default model shows the wide sidebar, whose padding leaves the 177 points.
        const WindowLayout layout = window_layout(layout_model(), LayoutCase().input, measure);
        EXPECT_EQ(element_of(layout, "shortcut-hint").text, row.hint) << row.glyph;
    }
}

// The bar is 39 high; a tab is its title plus 16 on each side, at least 110 and at most 240.
TEST(WindowLayout, TabBarSpacersAndTabWidths) {
    struct Row {
        bool full_screen;
        std::string title;
        float strip_x;
        float tab_width;
    };
    const Row rows[] = {
        {false, "a", 80, 110},                   // short titles stay 110 wide
        {true, "a", 0, 110},                     // full screen drops the left spacer only
        {false, std::string(20, 'x'), 80, 152},  // 16 + 120 + 16
        {false, std::string(60, 'x'), 80, 240},  // capped
    };
    // 20 characters at 12 points measure 120, giving 152; 60 measure 360, and the resulting 392 is
    // capped to 240.
    for (const Row& row : rows) {
        LayoutCase layout_case;
        layout_case.input.full_screen = row.full_screen;
        layout_case.input.tab_title = [&](const model::Tab&) { return row.title; };
        // A single one-pane tab keeps a second tab and a pane count out of the strip.
        layout_case.group.workspaces[0].tabs.resize(1);
        layout_case.group.workspaces[0].tabs[0].tree = PaneTree::leaf(3);
        const WindowLayout layout = layout_case.run();
        SCOPED_TRACE(::testing::Message() << row.title);
        EXPECT_EQ(element_of(layout, "workspace-tab-bar").rect, (Rect{0, 0, 1000, 39}));
        const WindowElement& strip = element_of(layout, "tab-strip");
        EXPECT_EQ(strip.rect.x, row.strip_x);
        // The strip leaves 48 points at the right end of the bar in every row.
        EXPECT_EQ(strip.rect.width, 1000 - row.strip_x - 48);
        const WindowElement& tab = element_of(layout, "tab", 2);
        EXPECT_EQ(tab.rect.x, row.strip_x);
        EXPECT_EQ(tab.rect.width, row.tab_width);
        // The title stays inside the tab's 16-point margins, even when cut short.
        EXPECT_LE(element_of(layout, "tab-title", 2).rect.width, row.tab_width - 32);
        EXPECT_EQ(layout.pane_area.y, 39);
    }
}

TEST(WindowLayout, TabPaneCountShowsOnlyForSeveralPanes) {
    LayoutCase layout_case;
    const WindowLayout layout = layout_case.run();
    // Tab 2 has three leaves and shows 3; tab 6 has a single leaf and shows no count.
    EXPECT_EQ(element_of(layout, "tab-pane-count", 2).text, "3");
    EXPECT_EQ(find_element(layout, "tab-pane-count", 6), nullptr);
    // The second tab follows the first without a gap.
    EXPECT_EQ(element_of(layout, "tab", 6).rect.x,
              element_of(layout, "tab", 2).rect.x + element_of(layout, "tab", 2).rect.width);
    EXPECT_TRUE(element_of(layout, "tab", 2).active);
    EXPECT_FALSE(element_of(layout, "tab", 6).active);
}

// Walks tab_hints_shown's conditions: each row but the first and last sets one of them against
// showing.
TEST(WindowLayout, BadgesFollowTheHintFlag) {
    struct Row {
        bool active, control, overlay, editor, editor_focused;
        bool shown;
    };
    const Row rows[] = {
        {true, true, false, false, false, true},
        {true, false, false, false, false, false},  // Control released
        {false, true, false, false, false, false},  // another window is active
        {true, true, true, false, false, false},    // a dialog is open
        {true, true, false, true, true, false},     // the search field has the keyboard
        {true, true, false, true, false, true},     // an editor without the keyboard hides nothing
    };
    for (const Row& row : rows) {
        LayoutCase layout_case;
        model::Workspace& workspace = layout_case.group.workspaces[0];
        // Ten tabs, so the cap of nine badges can be seen.
        for (std::uint64_t id = 100; workspace.tabs.size() < 10; ++id) {
            workspace.tabs.push_back(model::Tab{id, std::nullopt, PaneTree::leaf(3), 3});
        }
        layout_case.input.window_active = row.active;
        layout_case.input.control_held = row.control;
        layout_case.input.overlay_open = row.overlay;
        layout_case.input.editor = row.editor;
        layout_case.input.editor_focused = row.editor_focused;
        // A 3000-point width keeps all ten tabs inside the strip.
        layout_case.input.width = 3000;
        const WindowLayout layout = layout_case.run();
        SCOPED_TRACE(::testing::Message() << row.active << row.control << row.overlay << row.editor
                                          << row.editor_focused);
        EXPECT_EQ(layout.hints, row.shown);
        std::vector<std::string> badges;
        for (const WindowElement& element : layout.elements) {
            if (element.part == WindowPart::TabBadge) badges.push_back(element.text);
        }
        if (!row.shown) {
            EXPECT_TRUE(badges.empty());
            continue;
        }
        // Only the first nine tabs get a badge, numbered ^1 to ^9 in tab order.
        ASSERT_EQ(badges.size(), 9u);
        EXPECT_EQ(badges.front(), "^1");
        EXPECT_EQ(badges.back(), "^9");
        // 2 from the top, 4 from the right edge of its tab.
        const WindowElement& tab = element_of(layout, "tab", 2);
        const WindowElement& badge = element_of(layout, "tab-badge", 2);
        EXPECT_EQ(badge.rect.y, 2);
        EXPECT_EQ(badge.rect.x + badge.rect.width, tab.rect.x + tab.rect.width - 4);
    }
}

// Ten workspaces, 1, 8, then 200 to 207, so 206 is the ninth row and 207 the tenth; the 3000-point
// height keeps every row in view.
TEST(WindowLayout, WorkspaceRowsByMode) {
    LayoutCase layout_case;
    model::WorkspaceGroup& group = layout_case.group;
    for (std::uint64_t id = 200; group.workspaces.size() < 10; ++id) {
        group.workspaces.push_back(model::Workspace{id, "W" + std::to_string(id), {}, 0});
    }
    layout_case.input.height = 3000;
    WindowLayout wide = layout_case.run();
    // Only the first nine rows get a Super+n hint.
    EXPECT_EQ(element_of(wide, "workspace-hint", 1).text, "Super+1");
    EXPECT_EQ(element_of(wide, "workspace-hint", 206).text, "Super+9");
    EXPECT_EQ(find_element(wide, "workspace-hint", 207), nullptr);  // the tenth row
    EXPECT_EQ(element_of(wide, "workspace-directory", 1).text, "~/src");
    EXPECT_EQ(element_of(wide, "workspace-directory", 8).text, "/tmp");
    // Workspace 207 has no tab and so no directory, giving an empty line.
    EXPECT_EQ(element_of(wide, "workspace-directory", 207).text, "");  // no tab
    EXPECT_TRUE(element_of(wide, "workspace", 1).active);
    // Rows stand 4 apart.
    const WindowElement& first = element_of(wide, "workspace", 1);
    // Rows follow in list order, 1 then 8.
    EXPECT_EQ(element_of(wide, "workspace", 8).rect.y, first.rect.y + first.rect.height + 4);

    group.sidebar = SidebarMode::Narrow;
    // Index 1 makes workspace 8 the active row.
    group.active_workspace_index = 1;
    const WindowLayout narrow = layout_case.run();
    // The narrow column has room for the bare key only.
    EXPECT_EQ(element_of(narrow, "workspace-number", 1).text, "1");
    EXPECT_EQ(element_of(narrow, "workspace-number", 206).text, "9");
    // The narrow number has no cap of nine: the tenth row reads 10.
    EXPECT_EQ(element_of(narrow, "workspace-number", 207).text, "10");
    EXPECT_EQ(element_of(narrow, "workspace", 1).rect.height, 60);
    EXPECT_TRUE(element_of(narrow, "workspace-number", 8).active);
    EXPECT_FALSE(element_of(narrow, "workspace-number", 1).active);
    EXPECT_EQ(find_element(narrow, "workspace-directory", 1), nullptr);
}

// home_shortened matches whole path components, ignores a trailing slash on either side, and
// replaces invalid bytes with the bytes the rows expect whether or not the path was shortened.
TEST(WindowLayout, HomeShortening) {
    struct Row {
        std::string_view directory, home, shown;
    };
    const Row rows[] = {
        {"/a/b", "/a/b", "~"},
        {"/a/b/", "/a/b", "~"},
        {"/a/b/x", "/a/b", "~/x"},
        {"/a/b/x/y", "/a/b/", "~/x/y"},
        {"/a/bc", "/a/b", "/a/bc"},
        {"/a", "/a/b", "/a"},
        {"/x", "/", "~/x"},
        {"/a/b/\xff", "/a/b", "~/\xef\xbf\xbd"},
        {"/q/\xfe", "/a", "/q/\xef\xbf\xbd"},
        {"", "/a", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(home_shortened(row.directory, row.home), row.shown) << row.directory << " against " << row.home;
    }
}

TEST(WindowLayout, Titles) {
    model::WorkspaceGroup group = layout_model();
    group.workspaces[0].name = "Workspace 1";
    EXPECT_EQ(window_title(group, "Local terminal \u2014 Wendlow"), "Workspace 1 \u2014 Local terminal \u2014 Wendlow");
    EXPECT_EQ(window_title(group, "Wendlow"), "Workspace 1 \u2014 Wendlow");
    EXPECT_EQ(window_title(group, "me@host \u2014 ssh-remote-fennet-backend \u2014 Wendlow"),
              "Workspace 1 \u2014 me@host \u2014 ssh-remote-fennet-backend \u2014 Wendlow");
    // Index 2 is past the two workspaces, so there is no active one and the window name stands
    // alone.
    group.active_workspace_index = 2;
    EXPECT_EQ(window_title(group, "Wendlow"), "Wendlow");
    EXPECT_EQ(window_title(model::WorkspaceGroup{}, "Local terminal \u2014 Wendlow"), "Local terminal \u2014 Wendlow");
}

// Rows pair the bar and banner inputs with the texts shown top down and the pane area's top: 44
// for the search bar, 38 for the status row, 40 per read-only banner.
TEST(WindowLayout, SearchBarStatusAndBanners) {
    struct Row {
        const char* name;
        bool searching, editor;
        std::optional<std::string> disconnected, status;
        std::set<std::uint64_t> readonly;
        bool zoomed;
        std::vector<std::string> shown;  // status and banner texts, top down
        float area_y;
    };
    const std::string one = "Read-only: another Fennet client holds control of this terminal.";
    // Banners number panes by place among the shown ones: read-only 3 and 5 of 3, 4, 5 become Pane
    // 1 and Pane 3. A zoomed tab shows only pane 3, which gets the single-pane text; read-only
    // pane 4 hidden by the zoom gets no banner. A disconnection text replaces both the status and
    // the banners.
    const Row rows[] = {
        {"search with editor", true, true, {}, {}, {}, false, {}, 39 + 44},
        {"search without editor", true, false, {}, {}, {}, false, {}, 39 + 44},
        {"status", false, false, {}, "saved?", {}, false, {"saved?"}, 39 + 38},
        {"disconnected wins", false, false, "Connecting", "saved?", {3, 5}, false, {"Connecting"}, 39 + 38},
        {"two of three",
         false,
         false,
         {},
         {},
         {3, 5},
         false,
         {"Pane 1 is read-only: another Fennet client holds control.",
          "Pane 3 is read-only: another Fennet client holds control."},
         39 + 2 * 40},
        {"zoomed", false, false, {}, {}, {3}, true, {one}, 39 + 40},
        {"hidden pane", false, false, {}, {}, {4}, true, {}, 39},
    };
    for (const Row& row : rows) {
        LayoutCase layout_case;
        layout_case.input.searching = row.searching;
        layout_case.input.editor = row.editor;
        layout_case.input.disconnected = row.disconnected;
        layout_case.input.status = row.status;
        layout_case.input.readonly = [&](std::uint64_t pane) { return row.readonly.contains(pane); };
        layout_case.group.workspaces[0].tabs[0].zoomed = row.zoomed;
        const WindowLayout layout = layout_case.run();
        SCOPED_TRACE(row.name);
        EXPECT_EQ(find_element(layout, "search-bar") != nullptr, row.searching);
        EXPECT_EQ(find_element(layout, "search-field") != nullptr, row.editor);
        if (row.editor) {
            // The search field is 300 wide whenever the editor is shown.
            EXPECT_EQ(element_of(layout, "search-field").rect.width, 300);
        }
        if (row.searching) {
            EXPECT_NE(find_element(layout, "find-close"), nullptr);
            EXPECT_EQ(element_of(layout, "find-close").text, "Esc to close");
        }
        std::vector<std::string> shown;
        for (const WindowElement& element : layout.elements) {
            // Status and read-only texts are both copyable messages; collecting them in element
            // order gives them top down.
            if (element.id == "copy-status-message" || element.id == "copy-readonly-message") {
                shown.push_back(element.text);
            }
        }
        EXPECT_EQ(shown, row.shown);
        EXPECT_EQ(layout.pane_area.y, row.area_y);
        for (const std::uint64_t pane : row.readonly) {
            // No take-control button shows when disconnected or when no banner is shown; otherwise
            // take-control ends 12 from the window's right edge and retry-control ends 12 to its
            // left.
            if (row.disconnected || row.shown.empty()) {
                EXPECT_EQ(find_element(layout, "take-control", pane), nullptr);
            } else {
                const WindowElement& retry = element_of(layout, "retry-control", pane);
                const WindowElement& take = element_of(layout, "take-control", pane);
                EXPECT_EQ(take.rect.x + take.rect.width, 1000 - 12);
                EXPECT_EQ(retry.rect.x + retry.rect.width + 12, take.rect.x);
            }
        }
    }
}

// The first layout has no stored pane area, so it places no pane but reports where the area is;
// the second, with that area stored, shows the three panes and their two splits.
TEST(WindowLayout, PanesWaitForMeasuredBounds) {
    LayoutCase layout_case;
    const WindowLayout first = layout_case.run();
    EXPECT_EQ(count_of(first, WindowPart::Pane), 0u);
    EXPECT_EQ(first.pane_area, (Rect{214, 39, 786, 661}));
    const WindowLayout second = layout_case.settled();
    EXPECT_EQ(count_of(second, WindowPart::Pane), 3u);
    EXPECT_EQ(count_of(second, WindowPart::Divider), 2u);
}

TEST(WindowLayout, TwoPanesSideBySide) {
    LayoutCase layout_case;
    model::Tab& tab = layout_case.group.workspaces[0].tabs[0];
    // Two panes split across at 0.5 in an 800 by 600 area stored at the origin, so one run is
    // enough.
    tab.tree = PaneTree::split_of(10, Axis::Horizontal, 0.5f, PaneTree::leaf(3), PaneTree::leaf(4));
    layout_case.input.pane_area_bounds = {0, 0, 800, 600};
    // Pane 4 has an empty terminal title; pane 3 has none in the map.
    const std::map<std::uint64_t, std::string> titles{{4, ""}};
    layout_case.input.terminal_titles = &titles;
    const WindowLayout layout = layout_case.run();
    // Each half is 400 wide; the 4-point divider covers 398 to 402 and each pane is inset 2 from
    // its cell, so 400 − 4 = 396.
    EXPECT_EQ(element_of(layout, "pane", 3).rect, (Rect{2, 2, 396, 596}));
    EXPECT_EQ(element_of(layout, "pane", 4).rect, (Rect{402, 2, 396, 596}));
    EXPECT_EQ(element_of(layout, "splitter", 10).rect, (Rect{398, 0, 4, 600}));
    // With several panes the focused one has the highlighted border and header.
    EXPECT_TRUE(element_of(layout, "pane", 3).active);
    EXPECT_FALSE(element_of(layout, "pane", 4).active);
    // The header is 1 inside the pane border and 23 tall; the body takes the rest: 596 − 2 − 23 =
    // 571.
    EXPECT_EQ(element_of(layout, "pane-header", 3).rect, (Rect{3, 3, 394, 23}));
    EXPECT_EQ(element_of(layout, "pane-mark", 3).text, "\u25cf");
    EXPECT_EQ(element_of(layout, "pane-mark", 4).text, "\u25cb");
    EXPECT_EQ(element_of(layout, "pane-title", 4).text, "Terminal");  // an empty title
    EXPECT_EQ(element_of(layout, "pane-body", 3).rect, (Rect{3, 26, 394, 571}));
}

// A zoomed three-pane tab and a one-pane tab both show a single pane without header, divider or
// active highlight.
TEST(WindowLayout, ZoomedAndSinglePanes) {
    for (const bool zoomed : {true, false}) {
        LayoutCase layout_case;
        model::Tab& tab = layout_case.group.workspaces[0].tabs[0];
        tab.zoomed = zoomed;
        if (!zoomed) tab.tree = PaneTree::leaf(3);
        layout_case.input.pane_area_bounds = {214, 39, 786, 661};
        const WindowLayout layout = layout_case.run();
        SCOPED_TRACE(zoomed ? "zoomed" : "one pane");
        EXPECT_EQ(count_of(layout, WindowPart::Pane), 1u);
        EXPECT_EQ(count_of(layout, WindowPart::PaneHeader), 0u);
        EXPECT_EQ(count_of(layout, WindowPart::Divider), 0u);
        const WindowElement& pane = element_of(layout, "pane", 3);
        EXPECT_FALSE(pane.active);
        // The area at 214, 39 inset 2 gives 786 − 4 = 782 by 661 − 4 = 657; the body lies 1
        // further in on each side.
        EXPECT_EQ(pane.rect, (Rect{216, 41, 782, 657}));
        EXPECT_EQ(element_of(layout, "pane-body", 3).rect, (Rect{217, 42, 780, 655}));
    }
}

TEST(WindowLayout, PaneBodies) {
    struct Row {
        const char* name;
        bool terminal, overlay;
        std::optional<std::string> error;
        std::string_view id;
        std::string text;
    };
    // A pane body shows nothing with a terminal or an open dialog, the starting text without
    // terminal or error, else the error as a copyable message.
    const Row rows[] = {
        {"terminal", true, false, {}, "", ""},
        {"starting", false, false, {}, "pane-text", "Starting terminal\u2026"},
        {"error", false, false, "Terminal connection ended.", "copy-pane-error", "Terminal connection ended."},
        {"overlay", false, true, "gone", "", ""},
    };
    for (const Row& row : rows) {
        LayoutCase layout_case;
        layout_case.group.workspaces[0].tabs[0].tree = PaneTree::leaf(3);
        layout_case.input.has_terminal = [&](std::uint64_t) { return row.terminal; };
        layout_case.input.overlay_open = row.overlay;
        // errors outlives settled, which reads it only through the input's pointer.
        std::map<std::uint64_t, std::string> errors;
        if (row.error) errors[3] = *row.error;
        layout_case.input.terminal_errors = &errors;
        const WindowLayout layout = layout_case.settled();
        SCOPED_TRACE(row.name);
        const bool text = find_element(layout, "pane-text", 3) || find_element(layout, "copy-pane-error", 3);
        EXPECT_EQ(text, !row.id.empty());
        if (row.id.empty()) continue;
        const WindowElement& shown = element_of(layout, row.id, 3);
        EXPECT_EQ(shown.text, row.text);
        const WindowElement& body = element_of(layout, "pane-body", 3);
        // Texts start 24 in from the body's top-left corner.
        EXPECT_EQ(shown.rect.x, body.rect.x + 24);
        EXPECT_EQ(shown.rect.y, body.rect.y + 24);
    }
}

// An empty group has no tab; the pane area then holds an empty state whose elements stack down its
// left side in the order ids lists.
TEST(WindowLayout, EmptyStates) {
    struct Row {
        const char* name;
        std::optional<std::string> disconnected, status;
        LauncherShown launcher;
        std::optional<std::string> error;
        std::vector<std::string> ids;
        std::string fennet_label;
    };
    const Row rows[] = {
        {"no server", {}, {}, LauncherShown::None, {}, {"empty-text"}, ""},
        {"ssh connecting", "Connecting to x\u2026", {}, LauncherShown::None, {}, {"copy-empty-connection"}, ""},
        {"waiting", "Connecting", {}, LauncherShown::Idle, {}, {"empty-text", "start-fennet", "start-local-terminal"},
         "start fennet"},
        {"starting with errors",
         "Connecting",
         "Could not open",
         LauncherShown::Running,
         "Fennet server exited (1).",
         {"empty-text", "start-fennet", "start-local-terminal", "copy-launcher-error", "copy-empty-status"},
         "Starting\u2026"},
    };
    for (const Row& row : rows) {
        LayoutCase layout_case;
        layout_case.group = model::WorkspaceGroup{};
        layout_case.input.disconnected = row.disconnected;
        layout_case.input.status = row.status;
        layout_case.input.launcher = row.launcher;
        layout_case.input.launch_error = row.error;
        const WindowLayout first = layout_case.run();
        // As with panes, the empty state waits for a stored pane area.
        EXPECT_EQ(find_element(first, "empty-state"), nullptr);
        const WindowLayout layout = layout_case.settled();
        SCOPED_TRACE(row.name);
        std::vector<std::string> ids;
        float last_y = 0;
        for (const WindowElement& element : layout.elements) {
            // Skips the sidebar, tab bar, containers and the status row's message, leaving only
            // the empty state's contents.
            if (element.rect.y < layout.pane_area.y || element.rect.x < layout.pane_area.x ||
                element.part == WindowPart::EmptyState ||
                element.part == WindowPart::PaneArea || element.id == "copy-status-message") {
                continue;
            }
            ids.emplace_back(element.id);
            // Each element lies strictly below the one before it and 24 in from the area's left
            // side.
            EXPECT_GT(element.rect.y, last_y) << element.id;
            last_y = element.rect.y;
            EXPECT_EQ(element.rect.x, layout.pane_area.x + 24);
        }
        EXPECT_EQ(ids, row.ids);
        EXPECT_EQ(count_of(layout, WindowPart::Tab), 0u);
        if (!row.fennet_label.empty()) {
            const WindowElement& button = element_of(layout, "start-fennet");
            EXPECT_EQ(button.text, row.fennet_label);
            // The launcher button is marked active only while running.
            EXPECT_EQ(button.active, row.launcher == LauncherShown::Running);
        }
        if (row.ids.front() == "empty-text" && row.launcher == LauncherShown::None) {
            EXPECT_EQ(element_of(layout, "empty-text").text,
                      "No workspaces. Create a workspace to start a Fennet shell.");
        }
    }
}

// collect cuts rectangles as the layout does and reports each split with its whole rectangle;
// ratio finds a split by id.
TEST(WindowLayout, DividersAndRatio) {
    const PaneTree tree = layout_model().workspaces[0].tabs[0].tree;
    std::vector<DividerEntry> dividers;
    pane_area::collect(tree, {0, 0, 800, 400}, dividers);
    const std::vector<DividerEntry> expected{{10, 0.5f, Axis::Horizontal, {0, 0, 800, 400}},
                                             {11, 0.25f, Axis::Vertical, {400, 0, 400, 400}}};
    EXPECT_EQ(dividers, expected);
    EXPECT_EQ(ratio(tree, 11), 0.25f);
    EXPECT_EQ(ratio(tree, 10), 0.5f);
    EXPECT_EQ(ratio(tree, 4), std::nullopt);  // a leaf's id is no split
    EXPECT_EQ(ratio(PaneTree::leaf(10), 10), std::nullopt);
    // The first subtree wins over a later split with the same id.
    const PaneTree doubled = PaneTree::split_of(
        1, Axis::Horizontal, 0.5f, PaneTree::split_of(7, Axis::Vertical, 0.3f, PaneTree::leaf(2), PaneTree::leaf(3)),
        PaneTree::split_of(7, Axis::Vertical, 0.6f, PaneTree::leaf(4), PaneTree::leaf(5)));
    EXPECT_EQ(ratio(doubled, 7), 0.3f);

    LayoutCase layout_case;
    layout_case.input.pane_area_bounds = {0, 39, 800, 400};
    const WindowLayout layout = layout_case.run();
    // Split 11 cuts its 400-point height at 0.25, 100 down; its 4-point divider is centred there,
    // 98 below the area's top at 39.
    EXPECT_EQ(element_of(layout, "splitter", 11).rect, (Rect{400, 39 + 98, 400, 4}));
    EXPECT_EQ(element_of(layout, "splitter", 11).axis, Axis::Vertical);
}

// Presses against a three-pane layout beside the wide sidebar, with the pane area already stored.
TEST(WindowLayout, PressTargets) {
    LayoutCase layout_case;
    layout_case.input.pane_area_bounds = {214, 39, 786, 661};
    const WindowLayout layout = layout_case.run();
    auto at = [&](float x, float y) -> std::string {
        const WindowElement* element = window_element_at(layout, x, y);
        if (element == nullptr) return "none";
        return std::string(element->id) + (element->number ? " " + std::to_string(*element->number) : "");
    };
    // Split 10 halves the 786-point area, 393 past its left edge at 214; the divider covers 2
    // points either side, so +1 lands on it and −3 on pane 3.
    const float divider_x = 214 + 393;
    EXPECT_EQ(at(divider_x + 1, 300), "splitter 10");
    EXPECT_EQ(at(divider_x - 3, 300), "pane 3");
    // At y 100 the point is above split 11, which sits about 165 below the area's top, so it lands
    // on pane 4.
    EXPECT_EQ(at(divider_x + 6, 100), "pane 4");
    // The strip starts at 80, so x 85 is inside the first tab.
    EXPECT_EQ(at(85, 10), "tab 2");
    EXPECT_EQ(at(40, 10), "workspace-tab-bar");  // the title-bar spacer
    EXPECT_EQ(at(20, 39 + 42 + 5), "workspace 1");
    EXPECT_EQ(at(100, 650), "none");  // the sidebar below its rows
}

// Twelve 110-point tabs make 1320 points in a strip 1000 − 80 − 48 = 872 wide, so scrolling stops
// at 448 and the first tab starts at 80 − 448 = −368.
TEST(WindowLayout, ScrolledRowsAreCutToTheirList) {
    LayoutCase layout_case;
    model::Workspace& workspace = layout_case.group.workspaces[0];
    for (std::uint64_t id = 100; workspace.tabs.size() < 12; ++id) {
        workspace.tabs.push_back(model::Tab{id, std::nullopt, PaneTree::leaf(3), 3});
    }
    layout_case.input.tab_scroll = 5000;  // past the end: stops at the last tab
    const WindowLayout layout = layout_case.run();
    EXPECT_EQ(layout.tab_content_width, 12 * 110);
    const WindowElement& last = element_of(layout, "tab", 109);
    EXPECT_EQ(last.rect.x + last.rect.width, 1000 - 48);
    // The first tab lies left of the strip: a press at the spacer reaches the bar, not the tab.
    EXPECT_LT(element_of(layout, "tab", 2).rect.x, 0);
    // The strip's clip keeps the scrolled first tab from taking the press over the spacer.
    EXPECT_EQ(window_element_at(layout, 40, 10)->id, "workspace-tab-bar");
}

}  // namespace
}  // namespace wendlow::app
