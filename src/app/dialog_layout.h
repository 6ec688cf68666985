#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "app/workspace_overlay.h"
#include "model/workspace.h"

// Where every element of the open dialog goes, computed without a display so that painting and mouse
// hits read one layout.
namespace wendlow::app {

enum class DialogPart : std::uint8_t {
    Backdrop,
    Card,
    Menu,
    Title,
    Body,
    Hint,
    HelpDescription,
    HelpKey,
    Editor,
    Button,
    MenuEntry,
};

struct DialogElement {
    DialogPart part = DialogPart::Backdrop;
    // The element id: "tab-context-menu", "tab-context-action", "cancel-close", "confirm-close", … and a
    // position for the menu's entries and the help rows.
    std::string_view id;
    int position = -1;
    model::Rect rect;
    std::string_view text;
    // Text size in points; 0 is the toolkit's default size (buttons set none).
    float text_size = 0;
    bool enabled = true;
};

struct TextSize {
    float width = 0;
    float height = 0;
};
// The size of a text at a size in points, wrapped at `wrap_width` (0: one line).
using MeasureText = std::function<TextSize(std::string_view text, float size, float wrap_width)>;

struct DialogLayoutInput {
    float window_width = 0;
    float window_height = 0;
    // The rename dialogs' editor, when one exists, and its height.
    bool editor = false;
    float editor_height = 0;
};

// The elements of the dialog in painting order (containers before their children).
std::vector<DialogElement> dialog_layout(const WorkspaceOverlay& overlay, const model::WorkspaceGroup& group,
                                         const DialogLayoutInput& input, const MeasureText& measure);

// The button or menu entry under a point, else the innermost container (card, menu, backdrop), else none.
const DialogElement* dialog_element_at(const std::vector<DialogElement>& elements, float x, float y);

}  // namespace wendlow::app
