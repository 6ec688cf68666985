/*
 * Drives a workspace-group view through its fixture with a fixed two-workspace model, and checks
 * the rendered pixels, the computed frame layout, the commands sent to the backend and the saved
 * state file. Most tests call open_frame, which loads frame_model into a 1000 by 700 view and
 * renders it settled. Helpers then find elements in frame_layout by id and number and send
 * synthetic mouse, key, wheel and help events to their centres. Layout and pixels are read only
 * after settle, because the view stores the measured pane area during one render and uses it in
 * the next. Tests that open the view more than once reset it at the end of each pass.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <QTest>

#include "app/dialog_widget.h"
#include "app/shared_relay.h"
#include "app/state_files.h"
#include "app/workspace_group_view.h"
#include "editor/line_edit.h"
#include "support/workspace_view_fixture.h"

namespace wendlow::app {
namespace {

using Command = backend::BackendCommand;
using model::Axis;
using model::PaneTree;

// Workspace 1 "Main": tab 2 (3 | (4 / 8), splits 5 at 0.3 and 9 at 0.7, pane 3 focused) and tab 6 (pane 7);
// workspace 20 "Two": tab 21 (pane 22).
model::WorkspaceGroup frame_model() {
    model::WorkspaceGroup group;
    model::Tab first{2, std::nullopt,
                     PaneTree::split_of(5, Axis::Horizontal, 0.3f, PaneTree::leaf(3),
                                        PaneTree::split_of(9, Axis::Vertical, 0.7f, PaneTree::leaf(4), PaneTree::leaf(8))),
                     3, false};
    model::Tab second{6, std::nullopt, PaneTree::leaf(7), 7, false};
    group.workspaces.push_back(model::Workspace{1, "Main", {first, second}, 0});
    group.workspaces.push_back(model::Workspace{20, "Two", {model::Tab{21, std::nullopt, PaneTree::leaf(22), 22}}, 0});
    // Every pane id that appears in the trees above has an entry here, each with the same
    // directory.
    group.panes = {{3, "/srv"}, {4, "/srv"}, {8, "/srv"}, {7, "/srv"}, {22, "/srv"}};
    // Set above every id used in the model (the largest is 22).
    group.next_id = 30;
    return group;
}

// QColor::fromRgb ignores the top byte, so the result is opaque and compares equal to pixels
// grabbed from the view.
QColor hex(std::uint32_t word) { return QColor::fromRgb(word); }

class WindowFrameTest : public test_support::WorkspaceViewFixture {
protected:
    // Replaces the model that open loads with frame_model and sets the size, so fixed coordinates
    // below, such as x 990 or y 600, fall inside the view.
    void open_frame(bool external = false) {
        open(external, false);
        view->model = frame_model();
        view->resize(1000, 700);
        settle();
    }
    // Renders, lets the measured pane area be stored, and renders again, as the window does.
    QImage settle() {
        // This first image is dropped: the render exists only so the pane area gets measured.
        view->grab();
        QCoreApplication::processEvents();
        // Only this second render is returned, so callers see the frame laid out with the stored
        // area.
        const QImage image = view->grab().toImage();
        QCoreApplication::processEvents();
        return image;
    }
    QPointF centre_of(std::string_view id, std::optional<std::uint64_t> number = std::nullopt) {
        // The layout is computed afresh on each call, so the centre follows any model change made
        // since the last one.
        const WindowLayout layout = view->frame_layout();
        const WindowElement* element = find_element(layout, id, number);
        // Throwing turns a missing element into a test failure that names its id, instead of a
        // null dereference.
        if (element == nullptr) throw std::runtime_error("no element " + std::string(id));
        return {element->rect.x + element->rect.width / 2, element->rect.y + element->rect.height / 2};
    }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        // Presses and double clicks hold their button, while releases and moves hold none, so a
        // drag must be followed from the view's own state, not from the buttons held.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
                                          ? Qt::MouseButtons(Qt::NoButton)
                                          : Qt::MouseButtons(button);
        QMouseEvent event(type, at, view->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                          Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    }
    void click(QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        mouse(QEvent::MouseButtonPress, at, button);
        mouse(QEvent::MouseButtonRelease, at, button);
    }
    // Sends the sequence Qt produces for a double click: press, release, double-click press,
    // release.
    void double_click(QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        click(at, button);
        mouse(QEvent::MouseButtonDblClick, at, button);
        mouse(QEvent::MouseButtonRelease, at, button);
    }
    // The state file's existence is the test's sign that the view saved.
    bool saved() const { return std::filesystem::exists(state_file(dir.path(), false)); }
    // Reads a split's ratio from the first tab of the first workspace only, dereferencing the
    // result without a check.
    float split_ratio(std::uint64_t split) { return *ratio(view->model.workspaces[0].tabs[0].tree, split); }
};

TEST_F(WindowFrameTest, TabBarColourByBackendKind) {
    struct Row {
        windows::BackendKind kind;
        std::uint32_t bar;
    };
    const Row rows[] = {{windows::BackendKind::Shell, 0x293238},
                        {windows::BackendKind::Fennet, 0x2d2d2d},
                        {windows::BackendKind::SshRemoteFennet, 0x3a3028}};
    open_frame();
    // The style is swapped on the open view, so settle renders each kind without reopening it.
    for (const Row& row : rows) {
        view->style = windows::WorkspaceGroupWindowStyle::for_kind(row.kind);
        const QImage image = settle();
        SCOPED_TRACE(static_cast<int>(row.kind));
        EXPECT_EQ(image.pixelColor(40, 10), hex(row.bar));  // the title-bar spacer
        EXPECT_EQ(image.pixelColor(990, 10), hex(row.bar));  // the right spacer
        // Row 38 is the bar's bottom border, in one colour for every kind, and row 39 already lies
        // below the bar.
        EXPECT_EQ(image.pixelColor(40, 38), hex(0x2a2d35));  // the bottom border
        EXPECT_NE(image.pixelColor(40, 39), hex(row.bar));
    }
}

TEST_F(WindowFrameTest, SidebarIsAsWideAsLaidOut) {
    struct Row {
        model::SidebarMode mode;
        int width;
    };
    open_frame();
    view->style = windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::SshRemoteFennet);
    // The wide sidebar is 214 px and the narrow one 80 px, so the pane area starts at exactly
    // those x values.
    for (const Row row : {Row{model::SidebarMode::On, 214}, Row{model::SidebarMode::Narrow, 80}}) {
        view->model.sidebar = row.mode;
        const QImage image = settle();
        SCOPED_TRACE(row.width);
        EXPECT_EQ(view->frame_layout().pane_area.x, row.width);
        EXPECT_EQ(image.pixelColor(0, 600), hex(0x201c19));
        EXPECT_EQ(image.pixelColor(row.width - 2, 600), hex(0x201c19));
        // Column width minus 1 is the sidebar's border, and column width is already the pane
        // area's margin.
        EXPECT_EQ(image.pixelColor(row.width - 1, 600), hex(0x2a2d35));  // the border inside the width
        EXPECT_EQ(image.pixelColor(row.width, 600), hex(0x15171b));      // the pane area's margin
    }
    view->model.sidebar = model::SidebarMode::Off;
    // With the sidebar off, column 0 belongs to the pane area's margin.
    EXPECT_EQ(settle().pixelColor(0, 600), hex(0x15171b));
}

// In the window's own font: the wide sidebar's hint fits inside its padding whole, and the narrow rows
// show the bare key.
TEST_F(WindowFrameTest, SidebarShortcutsFitTheirColumns) {
    open_frame();
    const MeasureText measure = widget_text_measure(*view);
    const WindowLayout wide = view->frame_layout();
    const WindowElement& hint = *find_element(wide, "shortcut-hint");
    EXPECT_FALSE(hint.text.empty());
    // The measured hint must fit within its rect less 18 px of padding on each side.
    EXPECT_LE(measure(hint.text, 11, 0).width, hint.rect.width - 2 * 18) << hint.text;
    // rfind from position 0 checks only that the hint begins with this key.
    EXPECT_EQ(hint.text.rfind("Super+N", 0), 0u) << hint.text;

    view->model.sidebar = model::SidebarMode::Narrow;
    settle();
    const WindowLayout narrow = view->frame_layout();
    EXPECT_EQ(find_element(narrow, "workspace-number", 1)->text, "1");
    // The narrow rows show the position in the list, not the id: workspace 20 is second, so it
    // shows 2.
    EXPECT_EQ(find_element(narrow, "workspace-number", 20)->text, "2");
}

TEST_F(WindowFrameTest, FocusedBorderOnlyWithSeveralPanes) {
    open_frame();
    QImage image = settle();
    const WindowLayout layout = view->frame_layout();
    // Pane 3 is the focused pane of tab 2 in frame_model.
    const WindowElement& focused = *find_element(layout, "pane", 3);
    const WindowElement& other = *find_element(layout, "pane", 4);
    const int middle = static_cast<int>(focused.rect.y + focused.rect.height / 2);
    EXPECT_EQ(image.pixelColor(static_cast<int>(focused.rect.x), middle), hex(0x596b86));
    // The unfocused pane's left edge, 40 px down, shows the margin colour, so only the focused
    // pane has a border.
    EXPECT_EQ(image.pixelColor(static_cast<int>(other.rect.x), static_cast<int>(other.rect.y) + 40), hex(0x15171b));
    // The focused header and its text colour.
    EXPECT_EQ(image.pixelColor(static_cast<int>(focused.rect.x + focused.rect.width) - 3,
                               static_cast<int>(focused.rect.y) + 5),
              hex(0x212631));

    // Tab 6 has a single pane, 7, so it gets neither a border nor a header.
    view->model.workspaces[0].active_tab_index = 1;
    image = settle();
    const WindowLayout zoomed_out = view->frame_layout();
    const WindowElement& single = *find_element(zoomed_out, "pane", 7);
    EXPECT_EQ(image.pixelColor(static_cast<int>(single.rect.x), static_cast<int>(single.rect.y) + 100), hex(0x15171b));
    EXPECT_EQ(find_element(view->frame_layout(), "pane-header", 7), nullptr);
}

TEST_F(WindowFrameTest, BadgesWhileControlIsHeld) {
    open_frame();
    view->show();
    view->activateWindow();
    // Key events reach the view only once its window is active, so the test waits for that first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    QTest::keyPress(view.get(), Qt::Key_Control, Qt::ControlModifier);
    QImage image = settle();
    const WindowLayout held = view->frame_layout();
    const WindowElement* badge = find_element(held, "tab-badge", 2);
    ASSERT_NE(badge, nullptr);
    // Badges number tabs by position: tab 2 is first and shows ^1, tab 6 second and shows ^2.
    EXPECT_EQ(badge->text, "^1");
    // One pixel inside the badge's left edge at mid-height; the same point is checked again after
    // the key is released.
    const QPoint inside(static_cast<int>(badge->rect.x) + 1, static_cast<int>(badge->rect.y + badge->rect.height / 2));
    EXPECT_EQ(image.pixelColor(inside), hex(0x8ca8d1));
    EXPECT_EQ(find_element(held, "tab-badge", 6)->text, "^2");

    QTest::keyRelease(view.get(), Qt::Key_Control);
    image = settle();
    EXPECT_EQ(find_element(view->frame_layout(), "tab-badge", 2), nullptr);
    EXPECT_EQ(image.pixelColor(inside), hex(0x15171b));  // the active tab's background
}

TEST_F(WindowFrameTest, DividerDragClampsAndSendsOnceOnRelease) {
    open_frame();
    const WindowLayout layout = view->frame_layout();
    // The drag starts from the centre of the horizontal divider of split 5.
    mouse(QEvent::MouseButtonPress, centre_of("splitter", 5));
    mouse(QEvent::MouseMove, {layout.pane_area.x + 1, 300});
    // A pointer at the pane area's left edge would give a ratio near 0; it is clamped up to 0.12.
    EXPECT_FLOAT_EQ(split_ratio(5), 0.12f);
    mouse(QEvent::MouseMove, {999, 300});
    // At x 999 the ratio would be near 1 and is clamped down to 0.88.
    EXPECT_FLOAT_EQ(split_ratio(5), 0.88f);
    EXPECT_TRUE(backend->executed.empty());  // nothing reaches the backend while the pointer moves
    EXPECT_FALSE(saved());
    mouse(QEvent::MouseButtonRelease, {999, 300});
    // The release sends one SetSplitRatio carrying the last, clamped ratio, and only then is the
    // state written.
    EXPECT_EQ(backend->executed, (std::vector<Command>{Command::SetSplitRatio{5, 0.88f}}));
    EXPECT_TRUE(saved());
    // Dragging split 5 leaves the nested split 9 at its own ratio.
    EXPECT_FLOAT_EQ(split_ratio(9), 0.7f);

    // The stacked divider follows the pointer's height.
    const WindowLayout moved = view->frame_layout();
    mouse(QEvent::MouseButtonPress, centre_of("splitter", 9));
    // Split 9 is the right side of split 5 and spans the pane area's full height, so the area's
    // vertical midpoint gives 0.5.
    mouse(QEvent::MouseMove, {900, moved.pane_area.y + moved.pane_area.height / 2});
    // The release at y 0 does not move the divider again: had it done so, the ratio would clamp to
    // 0.12 instead of staying 0.5.
    mouse(QEvent::MouseButtonRelease, {900, 0});
    EXPECT_FLOAT_EQ(split_ratio(9), 0.5f);
    EXPECT_EQ(backend->executed.back(), Command(Command::SetSplitRatio{9, 0.5f}));
}

TEST_F(WindowFrameTest, DoubleClickOnADividerResetsThatSplit) {
    open_frame();
    double_click(centre_of("splitter", 5));
    // The first press's drag ends with the unchanged ratio; the second press asks for the middle.
    EXPECT_EQ(backend->executed,
              (std::vector<Command>{Command::SetSplitRatio{5, 0.3f}, Command::SetSplitRatio{5, 0.5f}}));
    EXPECT_TRUE(saved());
    // The second release also ends the drag state.
    EXPECT_FALSE(view->split_drag);
}

TEST_F(WindowFrameTest, ReleaseWithoutDragDoesNothing) {
    open_frame();
    // A lone release with no press before it, then a click on the pane area's background.
    mouse(QEvent::MouseButtonRelease, centre_of("pane", 4));
    click(centre_of("pane-area"));
    EXPECT_TRUE(backend->executed.empty());
    EXPECT_FALSE(saved());
    // A press on a pane focuses it.
    click(centre_of("pane", 4));
    // Focus moves in the view's model from pane 3 to pane 4.
    EXPECT_EQ(view->model.workspaces[0].tabs[0].focused_pane_id, 4u);
}

TEST_F(WindowFrameTest, RowAndTabClicks) {
    open_frame();
    // A right click on a workspace row selects it.
    click(centre_of("workspace", 20), Qt::RightButton);
    // Index 1 is workspace 20.
    EXPECT_EQ(view->model.active_workspace_index, 1u);
    click(centre_of("workspace", 1));
    EXPECT_EQ(view->model.active_workspace_index, 0u);
    // Clicking a workspace row opens no overlay, unlike the right click on a tab below.
    EXPECT_FALSE(view->overlay);

    // A right press on a tab opens its menu at the pointer and selects nothing.
    const QPointF tab = centre_of("tab", 6);
    click(tab, Qt::RightButton);
    EXPECT_EQ(view->model.workspaces[0].active_tab_index, 0u);
    ASSERT_TRUE(view->overlay);
    // The menu records the tab id and the pointer position as floats, here the tab's centre.
    EXPECT_EQ(*view->overlay, WorkspaceOverlay(overlay::TabContextMenu{6, static_cast<float>(tab.x()),
                                                                       static_cast<float>(tab.y())}));
    // The overlay is cleared so the presses below start with none open.
    view->dismiss();

    // A press that ends on another element is no click.
    mouse(QEvent::MouseButtonPress, tab);
    mouse(QEvent::MouseButtonRelease, centre_of("tab", 2));
    EXPECT_EQ(view->model.workspaces[0].active_tab_index, 0u);

    // A double click on tab 6 selects it (index 1) and opens its rename overlay.
    double_click(tab);
    EXPECT_EQ(view->model.workspaces[0].active_tab_index, 1u);
    ASSERT_TRUE(view->overlay);
    EXPECT_TRUE(std::holds_alternative<overlay::RenameTab>(*view->overlay));
    view->dismiss();
    // Tab 2 is made active again and rendered, so the layout used by the middle press below is
    // current.
    view->model.workspaces[0].active_tab_index = 0;
    settle();

    // A middle press closes the tab's panes without asking.
    mouse(QEvent::MouseButtonPress, centre_of("tab", 2), Qt::MiddleButton);
    EXPECT_EQ(backend->executed, (std::vector<Command>{Command::ClosePanes{{3, 4, 8}}}));
    // No confirmation overlay is opened.
    EXPECT_FALSE(view->overlay);
}

// A rename field lies over its card: it opens holding the name shown, wholly selected, and stays visible
// while the window renders again and again as the user types.
TEST_F(WindowFrameTest, RenameFieldShowsOverItsCard) {
    const struct {
        const char* name;
        std::string_view id;
        std::uint64_t number;
        std::string shown;
    } cases[] = {{"tab", "tab", 6, "srv"}, {"workspace", "workspace", 20, "Two"}};
    const auto style = windows::WorkspaceGroupWindowStyle::for_kind(windows::BackendKind::Shell);
    // The two colours are read from the Shell style by index; the pixel counts below compare
    // against them.
    const QColor field_background = hex(style[58]);
    const QColor selection = hex(style[61]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens a fresh frame, since the previous one is reset at the end of the loop.
        open_frame();
        double_click(centre_of(c.id, c.number));
        ASSERT_TRUE(view->editor);
        EXPECT_EQ(view->editor->text, c.shown);
        QRect field;
        // The field's rect is taken from the modal's Editor element; if there were several, the
        // last would win.
        for (const DialogElement& element : view->modal()->elements()) {
            if (element.part == DialogPart::Editor) {
                field = QRectF(element.rect.x, element.rect.y, element.rect.width, element.rect.height).toRect();
            }
        }
        ASSERT_FALSE(field.isEmpty());
        // Pixels of the field in one colour, over two renders (the second follows the first one's frame).
        const auto count = [&](const QColor& colour) {
            settle();
            const QImage image = settle();
            int found = 0;
            for (int y = field.top(); y <= field.bottom(); ++y) {
                for (int x = field.left(); x <= field.right(); ++x) found += image.pixelColor(x, y) == colour;
            }
            return found;
        };
        // More than half the field's area must show the field background, so the field is drawn
        // over the card, not under it.
        EXPECT_GT(count(field_background), field.width() * field.height() / 2);
        EXPECT_GT(count(selection), 0) << "the name is selected";
        // After the text is replaced, the test expects no selected pixels, while the field still
        // covers more than half its area over two more renders.
        view->editor->replace_text("Build", std::nullopt);
        EXPECT_EQ(view->editor->text, "Build");
        EXPECT_GT(count(field_background), field.width() * field.height() / 2);
        EXPECT_EQ(count(selection), 0);
        // Destroys the view so the next case's open_frame starts from nothing.
        view.reset();
    }
}

TEST_F(WindowFrameTest, FindCloseEndsTheSearchTwice) {
    // open is called directly so a terminal can be spawned for pane 3 before the first render;
    // setting search_pane shows the search bar for it.
    open(false);
    view->model = frame_model();
    view->resize(1000, 700);
    view->spawn_terminal(3, {"/bin/sh", "/"});
    view->search_pane = 3;
    settle();
    // The result is dropped, so the log read below holds only what the two clicks cause.
    calls();
    click(centre_of("find-next"));
    click(centre_of("find-close"));
    const std::vector<std::string> log = calls();
    EXPECT_EQ(std::count(log.begin(), log.end(), "1 action navigate_search:next"), 1);
    // A single click on find-close logs end_search twice, and clears both the search pane and the
    // bar.
    EXPECT_EQ(std::count(log.begin(), log.end(), "1 action end_search"), 2);
    EXPECT_FALSE(view->search_pane);
    EXPECT_EQ(find_element(view->frame_layout(), "search-bar"), nullptr);
}

TEST_F(WindowFrameTest, StartFennetStartsOneLauncher) {
    struct Row {
        const char* name;
        bool fails;
    };
    for (const Row row : {Row{"starts", false}, Row{"cannot start", true}}) {
        int starts = 0;
        // The hook is set before open_frame, so the view's start_launcher counts calls and either
        // fails or starts a real launcher whose PATH finds nothing.
        configure = [&](ViewEnvironment& environment) {
            environment.start_launcher = [&](std::string socket)
                -> std::expected<backend::fennet::FennetLauncher, std::string> {
                ++starts;
                if (row.fails) return std::unexpected(std::string("Could not start Fennet: Resource temporarily unavailable"));
                return backend::fennet::FennetLauncher::start(
                    std::move(socket), backend::fennet::LauncherEnvironment{{"PATH=/nonexistent"}, std::nullopt, tmp.path()});
            };
        };
        open_frame(true);
        SCOPED_TRACE(row.name);
        // An empty model with a disconnected message shows the empty state with its start button.
        view->model = model::WorkspaceGroup{};
        view->disconnected = "Connecting to local Fennet\u2026";
        // No running launcher yet, a socket path, and an error left from an earlier attempt.
        view->launcher = FennetLauncherState{std::nullopt, (tmp.path() / "api.sock").string(), "earlier error"};
        settle();
        const QPointF button = centre_of("start-fennet");
        // Twice before a poll could see the first launcher's report.
        click(button);
        click(button);
        // On success the second click finds a launcher running and starts none, while each failed
        // click tries again, giving 2.
        EXPECT_EQ(starts, row.fails ? 2 : 1);
        EXPECT_EQ(view->launcher->running.has_value(), !row.fails);
        const WindowLayout layout = view->frame_layout();
        EXPECT_EQ(find_element(layout, "start-fennet")->text, row.fails ? "start fennet" : "Starting\u2026");
        if (row.fails) {
            // The new failure replaces the earlier error in the copyable message.
            EXPECT_EQ(find_element(layout, "copy-launcher-error")->text,
                      "Could not start Fennet: Resource temporarily unavailable");
        } else {
            EXPECT_EQ(find_element(layout, "copy-launcher-error"), nullptr);
        }
        view.reset();
    }
}

TEST_F(WindowFrameTest, StartLocalTerminalReportsItsFailure) {
    // A string is a failure message and nullopt means success, so the second click below succeeds.
    std::optional<std::string> outcome = "Could not open terminal window: no screen";
    int opened = 0;
    configure = [&](ViewEnvironment& environment) {
        environment.open_local_shells = [&] {
            ++opened;
            return outcome;
        };
    };
    open_frame(true);
    view->model = model::WorkspaceGroup{};
    view->disconnected = "Connecting";
    view->launcher = FennetLauncherState{std::nullopt, "/nonexistent/api.sock", std::nullopt};
    settle();
    click(centre_of("start-local-terminal"));
    // The failure message is kept as the view's status and is shown whole in the empty state.
    EXPECT_EQ(view->status, outcome);
    settle();
    const WindowLayout layout = view->frame_layout();
    EXPECT_EQ(find_element(layout, "copy-empty-status")->text, *outcome);
    outcome.reset();
    click(centre_of("start-local-terminal"));
    EXPECT_EQ(opened, 2);
    // A successful call clears the status left by the failed one.
    EXPECT_FALSE(view->status);
}

TEST_F(WindowFrameTest, MobileButtonOpensTheMobileConnectionWindow) {
    int opened = 0;
    configure = [&](app::ViewEnvironment& environment) {
        environment.open_mobile_connection = [&](app::WorkspaceGroupView&) { ++opened; };
    };
    open_frame(true);
    // The view is given a relay before the layout is read for the mobile button.
    view->relay = std::make_shared<SharedRelay>("/nonexistent/api.sock", relay::RelayOptions{});
    settle();
    const QPointF button = centre_of("mobile-connection");
    click(button);
    EXPECT_EQ(opened, 1);

    // Its tooltip names it; elsewhere there is none.
    QHelpEvent help(QEvent::ToolTip, button.toPoint(), view->mapToGlobal(button.toPoint()));
    QApplication::sendEvent(view.get(), &help);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "Mobile connection");
    // The tooltip palette is set by the view, not taken from Qt's default.
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), hex(0x303743));
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipText), hex(0xcdd2dc));
    // A help event over the pane area shows no tooltip, so the one shown for the button goes away.
    QHelpEvent elsewhere(QEvent::ToolTip, centre_of("pane-area").toPoint(),
                         view->mapToGlobal(centre_of("pane-area").toPoint()));
    QApplication::sendEvent(view.get(), &elsewhere);
    // Qt hides a tooltip after a short delay.
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
}

TEST_F(WindowFrameTest, PointerShapesAndWheel) {
    open_frame();
    struct Row {
        std::string_view id;
        std::optional<std::uint64_t> number;
        Qt::CursorShape shape;
    };
    const Row rows[] = {
        {"tab", 2, Qt::PointingHandCursor},      {"workspace", 20, Qt::PointingHandCursor},
        {"splitter", 5, Qt::SizeHorCursor},      {"splitter", 9, Qt::SizeVerCursor},
        {"pane", 3, Qt::ArrowCursor},            {"workspace-tab-bar", std::nullopt, Qt::ArrowCursor},
    };
    for (const Row& row : rows) {
        // Moves carry no button, so the shape depends only on the element under the pointer.
        mouse(QEvent::MouseMove, centre_of(row.id, row.number));
        EXPECT_EQ(view->cursor().shape(), row.shape) << row.id;
    }

    model::Workspace& workspace = view->model.workspaces[0];
    // Fills the first workspace to 14 tabs so the tab strip's content is wider than the strip and
    // can scroll.
    for (std::uint64_t id = 100; workspace.tabs.size() < 14; ++id) {
        workspace.tabs.push_back(model::Tab{id, std::nullopt, PaneTree::leaf(7), 7});
    }
    auto wheel = [&](QPointF at, QPoint angle) {
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(view.get(), &event);
    };
    const QPointF strip = centre_of("tab-strip");
    wheel(strip, {0, -120});  // one notch down scrolls right
    // One notch of 120 units moves the strip by 30 px.
    EXPECT_FLOAT_EQ(view->tab_scroll, 30);
    // 100 notches would be 3000 px; the scroll stops at the content width minus the strip width.
    wheel(strip, {0, -12000});
    const WindowLayout layout = view->frame_layout();
    EXPECT_FLOAT_EQ(view->tab_scroll, layout.tab_content_width - layout.tab_strip_width);
    // 200 notches back clamp at 0.
    wheel(strip, {0, 24000});
    EXPECT_FLOAT_EQ(view->tab_scroll, 0);
    // The two workspaces fit: the list does not move.
    wheel(centre_of("workspaces"), {0, -120});
    EXPECT_FLOAT_EQ(view->workspace_scroll, 0);
}

TEST_F(WindowFrameTest, MessagesAreChildWidgets) {
    open_frame();
    view->status = "Could not save workspace: disk full";
    view->terminal_errors[4] = "Terminal connection ended. Switch tabs to reconnect.";
    settle();
    // The message widgets declare no meta-object of their own, so they are told apart by their type.
    auto messages = [&] {
        std::vector<const message::CopyableMessage*> found;
        for (const QWidget* child : view->findChildren<QWidget*>()) {
            if (const auto* shown = dynamic_cast<const message::CopyableMessage*>(child)) found.push_back(shown);
        }
        return found;
    };
    std::vector<std::string> texts;
    // Each message's button carries the full text, which is what is compared.
    for (const message::CopyableMessage* shown : messages()) texts.push_back(shown->button()->message());
    // Sorted so the check does not depend on the order of the children.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Could not save workspace: disk full",
                                               "Terminal connection ended. Switch tabs to reconnect."}));
    view->status.reset();
    settle();
    // Only the terminal error's message remains once the status is cleared.
    EXPECT_EQ(messages().size(), 1u);
}

// An empty state's messages wrap in their boxes and are given the lines they wrap to: each is whole,
// and the next one starts below it.
TEST_F(WindowFrameTest, LongEmptyStateMessagesAreWhole) {
    const struct {
        const char* name;
        bool launcher;
    } cases[] = {{"remote", false}, {"local server", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_frame(true);
        // The narrower view forces the long messages to wrap.
        view->resize(620, 700);
        view->model = model::WorkspaceGroup{};
        view->disconnected =
            "Cannot connect to ssh-remote-fennet-backend (build@example.org): SSH bootstrap failed: ssh exited "
            "with status 255: Permission denied (publickey,password).";
        if (c.launcher) {
            view->launcher = FennetLauncherState{
                std::nullopt, "/run/fennet/api.sock",
                "Could not start Fennet: executable 'fennet' was not found on PATH "
                "(/usr/local/bin:/usr/bin:/bin); install it or start the window as local terminals."};
            view->status = "Could not open a window of local shells: the window creator is not available in this session, "
                           "and no other window of local shells could be made for it either.";
        }
        settle();
        // The empty state's messages, not the status row's one-line copy above the panes.
        std::vector<const message::CopyableMessage*> shown;
        for (const QWidget* child : view->findChildren<QWidget*>()) {
            const auto* message = dynamic_cast<const message::CopyableMessage*>(child);
            // Only word-wrapping labels count, which leaves out the status row's one-line copy.
            if (message != nullptr && message->text_box()->wordWrap()) shown.push_back(message);
        }
        // The launcher case adds the launcher error and the status to the disconnected message's
        // box.
        ASSERT_EQ(shown.size(), c.launcher ? 2u : 1u);
        // Sorted top to bottom so each can be checked against the next.
        std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const QLabel& text = *shown[i]->text_box();
            SCOPED_TRACE(text.text().toStdString());
            // Needing at least two font lines at its width shows the text wraps.
            EXPECT_GE(text.heightForWidth(text.width()), 2 * text.fontMetrics().height()) << "it wraps";
            // The label is tall enough for all of its wrapped lines.
            EXPECT_LE(text.heightForWidth(text.width()), text.height()) << "it is cut";
            EXPECT_LE(shown[i]->geometry().bottom(), shown[i]->parentWidget()->height());
            if (i + 1 < shown.size()) {
                EXPECT_LT(shown[i]->geometry().bottom(), shown[i + 1]->y());
            }
        }
        view.reset();
    }
}

TEST_F(WindowFrameTest, TitleFollowsTheActiveWorkspace) {
    // A parent window is used so the view's title can be read from the window it belongs to.
    auto window = std::make_unique<QWidget>();
    open_frame();
    view->setParent(window.get());
    settle();
    // The active workspace's name comes first, then the rest of the title.
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Main \u2014 Local terminal \u2014 Wendlow"));
    view->model.workspaces.clear();
    settle();
    // With no workspaces, the name and its separator are dropped.
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Local terminal \u2014 Wendlow"));
    // The view is destroyed while the window still exists, so the window does not delete it again
    // as a child.
    view.reset();
}

TEST_F(WindowFrameTest, SyncScrollsTheActiveTabAndRowIntoView) {
    open_frame();
    model::Workspace& workspace = view->model.workspaces[0];
    // Tabs 2 and 6 hold indices 0 and 1, so index 2 gets id 100 and index 13 gets id 111.
    for (std::uint64_t id = 100; workspace.tabs.size() < 14; ++id) {
        workspace.tabs.push_back(model::Tab{id, std::nullopt, PaneTree::leaf(7), 7});
    }
    // Workspaces 1 and 20 hold indices 0 and 1, so index 2 gets id 200 and index 27 gets id 225.
    for (std::uint64_t id = 200; view->model.workspaces.size() < 30; ++id) {
        view->model.workspaces.push_back(model::Workspace{id, "More", {model::Tab{id + 1000, std::nullopt, PaneTree::leaf(7), 7}}, 0});
    }
    // across compares horizontal extents for the tab strip, and otherwise vertical extents for the
    // workspace list.
    auto inside = [&](std::string_view row_id, std::uint64_t number, std::string_view list_id, bool across) {
        const WindowLayout layout = view->frame_layout();
        const model::Rect row = find_element(layout, row_id, number)->rect;
        const model::Rect list = find_element(layout, list_id)->rect;
        return across ? row.x >= list.x && row.x + row.width <= list.x + list.width
                      : row.y >= list.y && row.y + row.height <= list.y + list.height;
    };
    // Selecting index 13 scrolls tab 111 into the strip, scrolling tab 2 out; selecting index 0
    // scrolls back.
    view->command(commands::shortcut_command::SelectTab{13});
    EXPECT_TRUE(inside("tab", 111, "tab-strip", true));
    EXPECT_FALSE(inside("tab", 2, "tab-strip", true));
    view->command(commands::shortcut_command::SelectTab{0});
    EXPECT_TRUE(inside("tab", 2, "tab-strip", true));

    // Selecting index 27 scrolls workspace 225 into the list and workspace 1 out of it.
    view->command(commands::shortcut_command::SelectWorkspace{27});
    EXPECT_TRUE(inside("workspace", 225, "workspaces", false));
    EXPECT_FALSE(inside("workspace", 1, "workspaces", false));
    view->command(commands::shortcut_command::SelectWorkspace{0});
    EXPECT_TRUE(inside("workspace", 1, "workspaces", false));
}

}  // namespace
}  // namespace wendlow::app
