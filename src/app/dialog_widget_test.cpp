/*
 * Tests the dialog widget inside a workspace view from the shared fixture. open_dialog opens the
 * view at 800 × 600, syncs it and opens an overlay, checking that the view made its dialog widget;
 * rect_of reads an element's rectangle from that widget's own layout, and click sends it a left
 * click. The tests check the painted colours of backdrop, card and confirm button, which clicks
 * send backend commands or close the dialog, and where the rename editor lands.
 */
#include "app/dialog_widget.h"

#include <gtest/gtest.h>

#include <QTest>

#include "editor/line_edit.h"
#include "support/workspace_view_fixture.h"
#include "ui/paint.h"

namespace wendlow::app {
namespace {

using Style = windows::WorkspaceGroupWindowStyle;

class DialogWidgetTest : public test_support::WorkspaceViewFixture {
protected:
    void open_dialog(WorkspaceOverlay opened, bool external = false) {
        open(external);
        view->resize(800, 600);
        view->sync();
        view->open_overlay(std::move(opened));
        // Everything after this reads view->modal(), which must exist once an overlay is open.
        ASSERT_NE(view->modal(), nullptr);
    }
    model::Rect rect_of(std::string_view id, int position = -1) {
        for (const DialogElement& element : view->modal()->elements()) {
            if (element.id == id && element.position == position) return element.rect;
        }
        ADD_FAILURE() << "no element " << id;
        return {};
    }
    static QPoint centre(const model::Rect& rect) {
        return QPoint(static_cast<int>(rect.x + rect.width / 2), static_cast<int>(rect.y + rect.height / 2));
    }
    void click(QPoint at) { QTest::mouseClick(view->modal(), Qt::LeftButton, {}, at); }
};

TEST_F(DialogWidgetTest, CardIsCentredOverTheDimmedWindow) {
    open_dialog(overlay::ConfirmClose{{3}, true});
    EXPECT_EQ(view->modal()->geometry(), view->rect());
    const QImage image = view->grab().toImage();
    const QColor background = ui::rgb_colour(view->style[Style::kWindowBackground]);
    const QColor backdrop = ui::rgba_colour(view->style[Style::kDialogBackdrop]);
    auto blended = [&](int channel_background, int channel_backdrop) {
        // One channel blended source-over: the backdrop weighted by its alpha on top of the
        // background.
        return (channel_backdrop * backdrop.alpha() + channel_background * (255 - backdrop.alpha())) / 255;
    };
    // The bottom-right pixel lies in the pane area's margin, which has the window's background colour.
    const QColor corner = image.pixelColor(image.width() - 1, image.height() - 1);
    // A tolerance of 2 absorbs the painter's rounding while blending.
    EXPECT_NEAR(corner.red(), blended(background.red(), backdrop.red()), 2);
    EXPECT_NEAR(corner.green(), blended(background.green(), backdrop.green()), 2);
    EXPECT_NEAR(corner.blue(), blended(background.blue(), backdrop.blue()), 2);

    const model::Rect card = rect_of("dialog-card");
    EXPECT_EQ(card.width, 440);
    // The card is centred across 800: (800 − 440) / 2 = 180.
    EXPECT_FLOAT_EQ(card.x, 180);
    EXPECT_NEAR(card.y + card.height / 2, 300, 1);
    // Six pixels in from the card's left edge, past its 1-pixel border, only the card's fill
    // shows.
    const QColor inside = image.pixelColor(static_cast<int>(card.x) + 6, static_cast<int>(card.y + card.height / 2));
    EXPECT_EQ(inside, ui::rgb_colour(view->style[55]));
    // The point (3, 3) from the button's corner lies inside its 6-pixel corner rounding.
    const QColor confirm = image.pixelColor(static_cast<int>(rect_of("confirm-close").x) + 3,
                                            static_cast<int>(rect_of("confirm-close").y) + 3);
    EXPECT_EQ(confirm, ui::rgb_colour(view->style[54]));
}

TEST_F(DialogWidgetTest, ClicksReachTheDialogsActions) {
    const struct {
        const char* name;
        WorkspaceOverlay opened;
        std::string_view target;  // an element id; "backdrop" presses the dimmed corner
        int position;
        bool stays_open;
        std::vector<backend::BackendCommand> dispatched;
    } cases[] = {
        {"cancel", overlay::ConfirmCloseTab{6}, "cancel-close", -1, false, {}},
        {"confirm tab close", overlay::ConfirmCloseTab{6}, "confirm-close", -1, false,
         {backend::BackendCommand::CloseTab{6}}},
        {"backdrop", overlay::ConfirmCloseTab{6}, "backdrop", -1, true, {}},
        {"card text", overlay::ConfirmCloseTab{6}, "dialog-title", -1, true, {}},
        {"reorder right", overlay::TabContextMenu{2, 40, 40}, "tab-context-action", 2, false,
         {backend::BackendCommand::MoveTab{2, true}}},
        {"disabled reorder left", overlay::TabContextMenu{2, 40, 40}, "tab-context-action", 1, true, {}},
        {"outside the menu", overlay::TabContextMenu{2, 40, 40}, "backdrop", -1, false, {}},
    };
    // The corner (790, 590) misses both card and menu: for a card the backdrop takes it and the
    // dialog stays open, while for the menu nothing is hit and it closes; tab 2 is first, so its
    // reorder-left entry is disabled and does nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_dialog(c.opened);
        const QPoint at = c.target == "backdrop" ? QPoint(790, 590) : centre(rect_of(c.target, c.position));
        click(at);
        EXPECT_EQ(view->overlay.has_value(), c.stays_open);
        EXPECT_EQ(backend->executed, c.dispatched);
        // The closed dialog is deleted later; running the deferred deletes lets modal() report it
        // gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(view->modal() != nullptr, c.stays_open);
        // Each case starts over with a fresh view.
        view.reset();
    }
}

TEST_F(DialogWidgetTest, RenameEditorSitsOnTheCard) {
    open_dialog(overlay::RenameWorkspace{1});
    // The editor exists only after start_editor, and only then does the layout give it a
    // rectangle.
    view->start_editor("W");
    const model::Rect place = rect_of("dialog-editor");
    const QRect at = view->editor->geometry();
    EXPECT_NEAR(at.x(), place.x, 1);
    EXPECT_NEAR(at.y(), place.y, 1);
    EXPECT_NEAR(at.width(), place.width, 1);
    // A one-pixel tolerance, since widget geometry is whole pixels and the layout uses floats.
    EXPECT_NEAR(at.height(), place.height, 1);
    // Above the dialog, so that it gets its clicks.
    const QObjectList& children = view->children();
    // Qt stacks later children above earlier ones, so a higher index puts the editor above the
    // dialog.
    EXPECT_GT(children.indexOf(static_cast<QObject*>(view->editor.data())), children.indexOf(view->modal()));
}

}  // namespace
}  // namespace wendlow::app
