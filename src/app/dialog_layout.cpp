/*
 * Turns an open overlay into positioned elements for drawing and hit-testing, using a
 * caller-supplied text measurer. A tab context menu becomes a box with three entries placed near
 * the click, and kept inside the window where it fits. Every other overlay becomes a full-window
 * backdrop and a fixed-width card centered on it, with title, help rows, editor, body, hint and
 * buttons stacked downward. Both layouts place children relative to their box's origin first, and
 * shift them into place once the box's height is known. `dialog_element_at` searches that same
 * list from the end, so the element added last wins a click.
 */
#include "app/dialog_layout.h"

#include <algorithm>

#include "app/dialog_content.h"

namespace wendlow::app {
namespace {

// The inner width of the card is 440 − 2·24 = 392.
constexpr float kCardWidth = 440;
constexpr float kCardPadding = 24;
constexpr float kCardGap = 16;
constexpr float kTitleSize = 17;
constexpr float kBodySize = 13;
constexpr float kHintSize = 11;
constexpr float kHelpSize = 12;
constexpr float kHelpGap = 16;
// The help rows stand closer together than the card's children, so the 17 rows read as one list.
constexpr float kHelpRowGap = 4;
constexpr float kButtonGap = 12;
constexpr float kButtonPaddingX = 12;
constexpr float kButtonPaddingY = 8;
constexpr float kMenuWidth = 190;
constexpr float kMenuPadding = 4;
constexpr float kMenuTextSize = 13;
constexpr float kEntryPaddingX = 12;
constexpr float kEntryPaddingY = 8;

// Keeps a length starting at `at` inside 0…limit where it fits; a menu wider than the window starts at 0.
float clamp_start(float at, float length, float limit) { return std::max(0.f, std::min(at, limit - length)); }

std::vector<DialogElement> menu_layout(const overlay::TabContextMenu& menu, const model::WorkspaceGroup& group,
                                       const DialogLayoutInput& input, const MeasureText& measure) {
    static constexpr std::array<std::string_view, 3> kLabels{"Close tab", "Reorder left", "Reorder right"};
    const std::array<MenuEntry, 3> entries = tab_menu_entries(group, menu.tab_id);
    std::vector<DialogElement> elements;
    // The menu box comes first; its rect is filled in after the entries are measured.
    elements.push_back({DialogPart::Menu, "tab-context-menu", -1, {}, {}, kMenuTextSize, true});
    float y = kMenuPadding;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        // Each entry is as tall as its label plus 8 above and below; the entry's index is stored
        // so a hit maps back to its action.
        const float height = measure(kLabels[index], kMenuTextSize, 0).height + 2 * kEntryPaddingY;
        elements.push_back({DialogPart::MenuEntry, "tab-context-action", static_cast<int>(index),
                            {kMenuPadding, y, kMenuWidth - 2 * kMenuPadding, height}, kLabels[index], kMenuTextSize,
                            entries[index].enabled});
        y += height;
    }
    // Example: labels measuring 16 high give entries of 32, so the menu is 4 + 3·32 + 4 = 104
    // high.
    const float height = y + kMenuPadding;
    const float left = clamp_start(menu.x, kMenuWidth, input.window_width);
    const float top = clamp_start(menu.y, height, input.window_height);
    // The box starts at 0,0, so the shift below places it at (left, top) along with its entries.
    elements[0].rect = {0, 0, kMenuWidth, height};
    for (DialogElement& element : elements) {
        element.rect.x += left;
        element.rect.y += top;
    }
    return elements;
}

std::vector<DialogElement> card_layout(const WorkspaceOverlay& overlay, const DialogLayoutInput& input,
                                       const MeasureText& measure) {
    const DialogContent content = dialog_content(overlay);
    constexpr float kInner = kCardWidth - 2 * kCardPadding;
    std::vector<DialogElement> elements;
    // The backdrop spans the whole window and is never shifted; the loop below starts at index 1.
    elements.push_back({DialogPart::Backdrop, "dialog-backdrop", -1, {0, 0, input.window_width, input.window_height}});
    // Placeholder card; its height is known only after everything below it is stacked.
    elements.push_back({DialogPart::Card, "dialog-card", -1, {}});
    // Laid out from the card's top-left corner, moved into place once the card's height is known.
    float y = kCardPadding;
    // Each text block spans the inner width, and its measured height plus the gap advances `y`.
    auto add_text = [&](DialogPart part, std::string_view id, std::string_view text, float size) {
        const float height = measure(text, size, kInner).height;
        elements.push_back({part, id, -1, {kCardPadding, y, kInner, height}, text, size});
        y += height + kCardGap;
    };
    add_text(DialogPart::Title, "dialog-title", content.title, kTitleSize);
    if (std::holds_alternative<overlay::Shortcuts>(overlay)) {
        int position = 0;
        for (const ShortcutHelpRow& row : shortcut_help_rows()) {
            const TextSize key = measure(row.key, kHelpSize, 0);
            // The description gets what the key leaves, minus a 16 gap, and never less than zero.
            const float description_width = std::max(0.f, kInner - key.width - kHelpGap);
            const TextSize description = measure(row.description, kHelpSize, description_width);
            // A row is as tall as its taller side; the key is right-aligned to the inner edge.
            const float height = std::max(key.height, description.height);
            elements.push_back({DialogPart::HelpDescription, "shortcut-description", position,
                                {kCardPadding, y, description_width, height}, row.description, kHelpSize});
            elements.push_back({DialogPart::HelpKey, "shortcut-key", position,
                                {kCardPadding + kInner - key.width, y, key.width, height}, row.key, kHelpSize});
            y += height + kHelpRowGap;
            ++position;
        }
        // Swaps the last row's small gap for the normal card gap.
        y += kCardGap - kHelpRowGap;
    }
    const bool renaming =
        std::holds_alternative<overlay::RenameWorkspace>(overlay) || std::holds_alternative<overlay::RenameTab>(overlay);
    // The editor slot appears only while renaming and only if the caller supplied an editor.
    if (renaming && input.editor) {
        elements.push_back({DialogPart::Editor, "dialog-editor", -1, {kCardPadding, y, kInner, input.editor_height}});
        y += input.editor_height + kCardGap;
    }
    for (std::string_view paragraph : content.body) add_text(DialogPart::Body, "dialog-body", paragraph, kBodySize);
    if (!content.hint.empty()) add_text(DialogPart::Hint, "dialog-hint", content.hint, kHintSize);
    if (!content.buttons.empty()) {
        // Right-aligned: laid out from the last button back.
        float right = kCardPadding + kInner;
        float row_height = 0;
        std::vector<DialogElement> buttons;
        // Starting from the right edge of 416, example widths of 100 for the last button and 80
        // for the first give x = 316 and x = 224, with 12 between them.
        for (auto button = content.buttons.rbegin(); button != content.buttons.rend(); ++button) {
            const TextSize label = measure(button->label, 0, 0);
            const float width = label.width + 2 * kButtonPaddingX;
            const float height = label.height + 2 * kButtonPaddingY;
            right -= width;
            buttons.push_back({DialogPart::Button, button->id, -1, {right, y, width, height}, button->label, 0});
            right -= kButtonGap;
            row_height = std::max(row_height, height);
        }
        // Inserted in reverse to restore content order, so Cancel precedes the confirm button in
        // the list.
        elements.insert(elements.end(), buttons.rbegin(), buttons.rend());
        y += row_height + kCardGap;
    }
    // The last child has no gap after it.
    const float height = y - kCardGap + kCardPadding;
    // Centered horizontally; a window narrower than 440 gives a negative left.
    const float left = (input.window_width - kCardWidth) / 2;
    // A card taller than the window keeps its title in sight.
    const float top = std::max(0.f, (input.window_height - height) / 2);
    // The card keeps the full 440 width and the measured height, then shifts like its children.
    elements[1].rect = {0, 0, kCardWidth, height};
    for (std::size_t index = 1; index < elements.size(); ++index) {
        elements[index].rect.x += left;
        elements[index].rect.y += top;
    }
    return elements;
}

}  // namespace

std::vector<DialogElement> dialog_layout(const WorkspaceOverlay& overlay, const model::WorkspaceGroup& group,
                                         const DialogLayoutInput& input, const MeasureText& measure) {
    if (const auto* menu = std::get_if<overlay::TabContextMenu>(&overlay)) {
        return menu_layout(*menu, group, input, measure);
    }
    return card_layout(overlay, input, measure);
}

// Searches from the end so the element added later, which sits on top, wins. Only the backdrop,
// card, menu, buttons and menu entries can be hit. A click on a title or body therefore resolves
// to the card under it, and a click outside the menu box returns null.
const DialogElement* dialog_element_at(const std::vector<DialogElement>& elements, float x, float y) {
    for (auto element = elements.rbegin(); element != elements.rend(); ++element) {
        switch (element->part) {
            case DialogPart::Backdrop:
            case DialogPart::Card:
            case DialogPart::Menu:
            case DialogPart::Button:
            case DialogPart::MenuEntry:
                if (element->rect.contains(x, y)) return &*element;
                break;
            default:
                break;
        }
    }
    return nullptr;
}

}  // namespace wendlow::app
