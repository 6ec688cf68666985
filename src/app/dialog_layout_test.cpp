/*
 * Tests dialog_layout and dialog_element_at against a fixed text measure, so every size follows
 * from character counts and point sizes rather than real fonts. lay_out builds the layout for the
 * two-tab group fixture at a chosen window size, and find looks an element up by id and position.
 * The cases check the card's centring and column spacing, the buttons at the end of their row,
 * help rows with keys at the right edge, the context menu kept inside the window, and which
 * element a point hits.
 */
#include "app/dialog_layout.h"

#include "app/dialog_content.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/workspace_view_fixture.h"

namespace wendlow::app {
namespace {

// Every character half its size wide (the default size counts as 14), lines 1.25 of the size high,
// wrapped by width alone.
TextSize fixed_measure(std::string_view text, float size, float wrap_width) {
    // A size of 0 stands for the default, counted here as 14 points, so "Quit" at the default size
    // is 4 × 7 = 28 wide.
    const float points = size > 0 ? size : 14;
    const float width = static_cast<float>(text.size()) * points / 2;
    // Line count comes from width alone: 100 wide at a wrap of 40 gives ceil(2.5) = 3 lines; an
    // empty text still counts one line, and a wrap width of 0 never wraps.
    const float lines = wrap_width > 0 ? std::max(1.f, std::ceil(width / wrap_width)) : 1;
    // A wrapped text is at most the wrap width wide; height is lines × size × 1.25, so one default
    // line is 17.5 high.
    return {wrap_width > 0 ? std::min(width, wrap_width) : width, lines * points * 1.25f};
}

std::vector<DialogElement> lay_out(const WorkspaceOverlay& overlay, float width = 1000, float height = 800,
                                   bool editor = false) {
    // Every case that asks for an editor gets one 30 high.
    return dialog_layout(overlay, test_support::two_tabs(), {width, height, editor, 30}, fixed_measure);
}

// Position −1 matches the elements that carry no position, such as titles and buttons; menu
// entries and help rows need their index.
const DialogElement& find(const std::vector<DialogElement>& elements, std::string_view id, int position = -1) {
    for (const DialogElement& element : elements) {
        if (element.id == id && element.position == position) return element;
    }
    ADD_FAILURE() << "no element " << id << " " << position;
    // A static empty element lets the caller keep reading after the recorded failure instead of
    // holding no reference at all.
    static const DialogElement none;
    return none;
}

float right(const model::Rect& rect) { return rect.x + rect.width; }
float bottom(const model::Rect& rect) { return rect.y + rect.height; }
// Edges may touch: an element flush with the card's border still counts as inside.
bool inside(const model::Rect& inner, const model::Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && right(inner) <= right(outer) && bottom(inner) <= bottom(outer);
}

TEST(DialogLayout, CardsAreCentredWithTheirChildrenInAColumn) {
    const struct {
        const char* name;
        WorkspaceOverlay overlay;
        bool editor;
        std::vector<std::string_view> column;  // the card's children from the top
    } cases[] = {
        {"close window", overlay::ConfirmClose{{3}, true}, false, {"dialog-title", "dialog-body", "confirm-close"}},
        {"take control", overlay::ConfirmTakeControl{3}, false,
         {"dialog-title", "dialog-body", "dialog-body", "confirm-take-control"}},
        {"rename with its editor", overlay::RenameTab{2}, true, {"dialog-title", "dialog-editor", "dialog-hint"}},
        {"rename before its editor", overlay::RenameTab{2}, false, {"dialog-title", "dialog-hint"}},
        {"help", overlay::Shortcuts{}, false, {"dialog-title", "shortcut-description", "dialog-hint"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto elements = lay_out(c.overlay, 1000, 800, c.editor);
        const DialogElement& backdrop = find(elements, "dialog-backdrop");
        EXPECT_EQ(backdrop.rect, (model::Rect{0, 0, 1000, 800}));
        const DialogElement& card = find(elements, "dialog-card");
        // At width 1000 the 440-wide card starts at (1000 − 440) / 2 = 280.
        EXPECT_EQ(card.rect.x, 280);
        EXPECT_EQ(card.rect.width, 440);
        EXPECT_FLOAT_EQ(card.rect.y, (800 - card.rect.height) / 2);
        // Padding 24 and a gap of 16 between children; the help rows count as one child.
        float y = card.rect.y + 24;
        std::vector<std::string_view> column;
        for (const DialogElement& element : elements) {
            if (element.part == DialogPart::Backdrop || element.part == DialogPart::Card) continue;
            // Only the first element of each row of the column is checked: help keys and help rows
            // after the first follow their own row, and cancel buttons share the row of the
            // confirm button that stands in the column.
            if (element.part == DialogPart::HelpKey || element.position > 0) continue;
            if (element.id == "cancel-close" || element.id == "cancel-take-control") continue;
            EXPECT_FLOAT_EQ(element.rect.y, y) << element.id;
            column.push_back(element.id);
            if (element.part == DialogPart::HelpDescription) {
                // The help rows count as one child, so the next child starts 16 below the last
                // row, position 16 of the 17.
                y = bottom(find(elements, "shortcut-description", 16).rect) + 16;
            } else {
                y = bottom(element.rect) + 16;
            }
            EXPECT_TRUE(inside(element.rect, card.rect)) << element.id;
        }
        EXPECT_EQ(column, c.column);
        // The last gap is taken back and the bottom padding of 24 added, so the card ends exactly
        // at its column.
        EXPECT_FLOAT_EQ(bottom(card.rect), y - 16 + 24);
    }
}

TEST(DialogLayout, ButtonsSitAtTheRowsEndInOrder) {
    const auto elements = lay_out(overlay::ConfirmQuit{});
    const DialogElement& cancel = find(elements, "cancel-close");
    const DialogElement& quit = find(elements, "confirm-close");
    EXPECT_EQ(quit.text, "Quit");
    EXPECT_EQ(cancel.text, "Cancel");
    // The row ends at the card's right padding: 280 + 440 − 24 = 696.
    EXPECT_FLOAT_EQ(right(quit.rect), 280 + 440 - 24);
    EXPECT_FLOAT_EQ(quit.rect.x - right(cancel.rect), 12);
    EXPECT_EQ(cancel.rect.y, quit.rect.y);
    // Label plus padding 12 across and 8 down: "Quit" is 4 characters of 7 points.
    EXPECT_FLOAT_EQ(quit.rect.width, 28 + 24);
    // One default line of 17.5 plus 8 above and 8 below.
    EXPECT_FLOAT_EQ(quit.rect.height, 17.5f + 16);
}

TEST(DialogLayout, HelpRowsPutTheKeyAtTheRightEnd) {
    const auto elements = lay_out(overlay::Shortcuts{});
    const auto& rows = shortcut_help_rows();
    // The layout is expected to give 17 help rows, one per entry of shortcut_help_rows.
    for (int row = 0; row < 17; ++row) {
        const DialogElement& key = find(elements, "shortcut-key", row);
        const DialogElement& description = find(elements, "shortcut-description", row);
        EXPECT_EQ(key.text, rows[static_cast<std::size_t>(row)].key);
        EXPECT_EQ(description.text, rows[static_cast<std::size_t>(row)].description);
        EXPECT_EQ(key.text_size, 12);
        // Keys end at the content edge: 280 + 24 padding + 392, the card's width less 2 × 24.
        EXPECT_FLOAT_EQ(right(key.rect), 280 + 24 + 392);
        EXPECT_EQ(description.rect.x, 280 + 24);
        // The description ends at least 16 before its key, with 0.01 of slack for float rounding.
        EXPECT_LE(right(description.rect) + 16, key.rect.x + 0.01f);
        if (row > 0) {
            EXPECT_GT(description.rect.y, find(elements, "shortcut-description", row - 1).rect.y);
        }
    }
}

TEST(DialogLayout, MenuStandsAtThePressAndStaysInTheWindow) {
    const struct {
        const char* name;
        overlay::TabContextMenu menu;
        float x, y;  // the menu's top-left corner
        std::array<bool, 3> enabled;
    } cases[] = {
        {"first tab", {2, 100, 50}, 100, 50, {true, false, true}},
        {"last tab", {6, 100, 50}, 100, 50, {true, true, false}},
        {"gone", {99, 100, 50}, 100, 50, {false, false, false}},
        {"near the right edge", {2, 950, 50}, 1000 - 190, 50, {true, false, true}},
        {"near the bottom", {2, 10, 790}, 10, 800 - (8 + 3 * (13 * 1.25f + 16)), {true, false, true}},
    };
    // Tab 2 is first and cannot move left, tab 6 is last and cannot move right, and tab 99 is
    // absent so every entry is off; from x 950 the 190-wide menu would pass 1000, so it moves to
    // 810, and near the bottom it rises by its full height, 8 of padding plus three entries of
    // 32.25.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto elements = lay_out(c.menu);
        const DialogElement& menu = find(elements, "tab-context-menu");
        EXPECT_FLOAT_EQ(menu.rect.x, c.x);
        EXPECT_FLOAT_EQ(menu.rect.y, c.y);
        EXPECT_EQ(menu.rect.width, 190);
        const char* labels[] = {"Close tab", "Reorder left", "Reorder right"};
        // Entries stack from 4 below the menu's top, each 4 in from its sides, so 190 − 8 = 182
        // wide.
        float y = menu.rect.y + 4;
        for (int position = 0; position < 3; ++position) {
            const DialogElement& entry = find(elements, "tab-context-action", position);
            EXPECT_EQ(entry.text, labels[position]);
            EXPECT_EQ(entry.enabled, c.enabled[static_cast<std::size_t>(position)]);
            EXPECT_EQ(entry.rect, (model::Rect{menu.rect.x + 4, y, 182, 13 * 1.25f + 16}));
            y += entry.rect.height;
        }
        EXPECT_FLOAT_EQ(bottom(menu.rect), y + 4);
        // The menu brings no backdrop, which is why a point outside it hits nothing.
        EXPECT_EQ(std::count_if(elements.begin(), elements.end(),
                                [](const DialogElement& e) { return e.part == DialogPart::Backdrop; }),
                  0);
    }
}

TEST(DialogLayout, PointsHitTheInnermostClickableElement) {
    const auto card = lay_out(overlay::ConfirmCloseTab{2});
    const model::Rect confirm = find(card, "confirm-close").rect;
    const model::Rect title = find(card, "dialog-title").rect;
    const auto menu = lay_out(overlay::TabContextMenu{2, 100, 50});
    const struct {
        const char* name;
        const std::vector<DialogElement>* elements;
        float x, y;
        std::string_view hit;  // empty: nothing
    } cases[] = {
        {"button", &card, confirm.x + 1, confirm.y + 1, "confirm-close"},
        {"text on the card", &card, title.x + 1, title.y + 1, "dialog-card"},
        {"backdrop", &card, 5, 5, "dialog-backdrop"},
        {"entry", &menu, 110, 60, "tab-context-action"},
        {"menu padding", &menu, 101, 51, "tab-context-menu"},
        {"outside the menu", &menu, 5, 5, ""},
    };
    // Text on the card is no target, so its point falls to the card; the point (101, 51) lies in
    // the menu at (100, 50) but above its first entry, which starts at y 54.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DialogElement* hit = dialog_element_at(*c.elements, c.x, c.y);
        // An empty expected id stands for a null hit.
        EXPECT_EQ(hit ? hit->id : std::string_view(), c.hit);
    }
}

}  // namespace
}  // namespace wendlow::app
