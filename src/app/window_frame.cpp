// The window frame: the root view's painting from one layout, the children placed on it (terminals,
// the search field, the copyable messages), and what the mouse does on its rows, tabs and dividers.
#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <QWindow>

#include <map>

#include "app/dialog_widget.h"
#include "app/shared_relay.h"
#include "app/workspace_group_view.h"
#include "editor/line_edit.h"
#include "ui/paint.h"
#include "ui/queued_call.h"

namespace wendlow::app {
namespace {

using Style = windows::WorkspaceGroupWindowStyle;
using model::Rect;

// Slots of the window style, as the frame names them.
enum Slot : std::size_t {
    // Each value indexes the window style through style[slot], alongside Style's own named slots
    // used below.
    kMuted = 18,
    kAccent = 19,
    kLine = 20,
    kErrorText = 21,
    kWarning = 22,
    kTabBar = 23,
    kInactiveTabTitle = 24,
    kActiveTabTitle = 25,
    kActiveTab = 26,
    kTabUnderline = 27,
    kTabHovered = 28,
    kBadge = 29,
    kBadgeText = 30,
    kSidebar = 31,
    kWideName = 32,
    kWideActiveName = 33,
    kActiveRow = 34,
    kRowHovered = 35,
    kActiveRowHovered = 36,
    kNarrowName = 37,
    kNarrowActiveName = 38,
    kNumber = 39,
    kActiveNumber = 40,
    kPaneArea = 41,
    kPaneBorder = 42,
    kFocusedPaneBorder = 43,
    kHeader = 44,
    kFocusedHeader = 45,
    kHeaderText = 46,
    kFocusedHeaderText = 47,
    kDividerHovered = 48,
    kSearchBar = 51,
};

// Fixed colours used only for the mobile button's tooltip, independent of the style.
constexpr std::uint32_t kTooltipBackground = 0x303743;
constexpr std::uint32_t kTooltipText = 0xcdd2dc;

// Passes the explicit length, so the view need not be null-terminated.
QString text_of(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The keys whose own events note_modifiers reads to track the held modifiers.
bool is_modifier(int key) {
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_AltGr;
}

// Elements that get the pointing-hand cursor and count as hovered targets in mouseMoveEvent.
bool pointing(const WindowElement& element) {
    switch (element.part) {
        case WindowPart::Tab:
        case WindowPart::WorkspaceRow:
        case WindowPart::MobileButton:
        case WindowPart::FindButton:
        case WindowPart::BannerButton:
            return true;
        case WindowPart::LauncherButton:
            return !element.active;  // "Starting…" reacts to nothing
        default:
            return false;
    }
}

// The text colour of a copyable message by its element id.
std::size_t message_colour(std::string_view id) {
    if (id == "copy-status-message" || id == "copy-readonly-message") return kWarning;
    if (id == "copy-empty-connection") return kMuted;
    return kErrorText;
}

// The fonts of one paint, made once per text size.
class PaintFonts {
public:
    const std::pair<QFont, QFontMetricsF>& at(float size) {
        auto found = fonts_.find(size);
        if (found == fonts_.end()) {
            const QFont font = ui::pixel_font(static_cast<int>(size));
            found = fonts_.emplace(size, std::pair<QFont, QFontMetricsF>(font, QFontMetricsF(font))).first;
        }
        return found->second;
    }

private:
    std::map<float, std::pair<QFont, QFontMetricsF>> fonts_;
};

void paint_text(QPainter& painter, PaintFonts& fonts, const WindowElement& element, QColor colour,
                int flags = Qt::AlignLeft, bool elide = true) {
    // Text is elided to the box width plus half a pixel, so rounding alone never elides it.
    // Wrapped text is never elided and is top-aligned, while single-line text is centred
    // vertically.
    const auto& [font, metrics] = fonts.at(element.text_size);
    painter.setFont(font);
    painter.setPen(colour);
    const QRectF box = ui::qt_rect(element.rect);
    QString text = text_of(element.text);
    if (elide && !(flags & Qt::TextWordWrap)) text = metrics.elidedText(text, Qt::ElideRight, box.width() + 0.5);
    painter.drawText(box, flags | (flags & Qt::TextWordWrap ? Qt::AlignTop : Qt::AlignVCenter), text);
}

void paint_mobile_icon(QPainter& painter, const Rect& button, QColor colour) {
    // A 20 by 20 box centred in the button: a screen with a prompt, its stand and its base.
    const QPointF origin(button.x + (button.width - 20) / 2, button.y + (button.height - 20) / 2);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(origin + QPointF(1.5, 2.5), QSizeF(17, 11)), 2, 2);
    painter.setFont(ui::pixel_font(10));
    painter.drawText(QRectF(origin + QPointF(1 + 3, 2 - 1), QSizeF(14, 10)), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("\u203a_"));
    painter.fillRect(QRectF(origin + QPointF(9, 14), QSizeF(2, 3)), colour);
    painter.fillRect(QRectF(origin + QPointF(5, 17), QSizeF(10, 1)), colour);
}

// The pane area a layout measured, as the view stores it.
std::array<float, 4> measured_pane_area(const WindowLayout& layout) {
    return {layout.pane_area.x, layout.pane_area.y, layout.pane_area.width, layout.pane_area.height};
}

const WindowElement* element_under(const WindowLayout& layout, QPointF at) {
    return window_element_at(layout, static_cast<float>(at.x()), static_cast<float>(at.y()));
}

}  // namespace

// Lays out in the pane area stored by the last apply_frame, which can lag one frame behind the
// widget's size.
WindowLayout WorkspaceGroupView::frame_layout() const { return layout_for_pane_area(pane_area_bounds); }

std::optional<QRect> WorkspaceGroupView::pane_body_geometry(std::uint64_t pane) const {
    // The panes are laid out in the pane area the previous frame measured; before the first frame, or after
    // a resize not painted yet, that is stale, so lay out again in the area measured now.
    WindowLayout layout = frame_layout();
    const std::array<float, 4> measured = measured_pane_area(layout);
    // A stale stored area is not written back here; only apply_frame stores it.
    if (measured != pane_area_bounds) layout = layout_for_pane_area(measured);
    const WindowElement* body = find_element(layout, "pane-body", pane);
    // A missing or zero-sized body gives no geometry, so no terminal is placed into an empty rect.
    if (body == nullptr || body->rect.width <= 0 || body->rect.height <= 0) return std::nullopt;
    return ui::qt_rect(body->rect).toAlignedRect();
}

// Snapshots every piece of view state the pure window_layout needs. The callbacks capture this, so
// they are valid only during the call.
WindowLayout WorkspaceGroupView::layout_for_pane_area(const std::array<float, 4>& bounds) const {
    WindowLayoutInput input;
    input.width = static_cast<float>(width());
    input.height = static_cast<float>(height());
    const QWidget* top = window();
    // Full screen counts only when the view sits inside a separate top-level window.
    input.full_screen = top != this && top->isFullScreen();
    input.window_active = isActiveWindow();
    input.control_held = modifiers_.testFlag(Qt::ControlModifier);
    input.overlay_open = overlay.has_value();
    input.editor = editor != nullptr;
    // Focus on any descendant of the editor counts as the editor being focused.
    input.editor_focused = editor != nullptr && QApplication::focusWidget() != nullptr &&
                           (QApplication::focusWidget() == editor || editor->isAncestorOf(QApplication::focusWidget()));
    input.searching = search_pane.has_value();
    if (relay) {
        input.relay = true;
        // The relay mutex is held only while its status is read; starting and ready both count as
        // active.
        std::lock_guard lock(relay->mutex);
        const relay::Status& now = relay->relay.status();
        input.relay_active =
            std::holds_alternative<relay::status::Starting>(now) || std::holds_alternative<relay::status::Ready>(now);
    }
    input.disconnected = disconnected;
    input.status = status;
    if (launcher) {
        input.launcher = launcher->running ? LauncherShown::Running : LauncherShown::Idle;
        input.launch_error = launcher->error;
    }
    input.pane_area_bounds = {bounds[0], bounds[1], bounds[2], bounds[3]};
    input.tab_scroll = tab_scroll;
    input.workspace_scroll = workspace_scroll;
    input.home = home_.value_or("/");
    input.readonly = [this](std::uint64_t pane) { return readonly(pane); };
    input.tab_title = [this](const model::Tab& tab) { return tab_title(tab); };
    input.has_terminal = [this](std::uint64_t pane) { return terminals.contains(pane); };
    input.terminal_titles = &terminal_titles;
    input.terminal_errors = &terminal_errors;
    return window_layout(model, input, widget_text_measure(*this));
}

// Paints each layout element by its part, then queues one apply_frame to place the child widgets
// against the same kind of layout.
void WorkspaceGroupView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ui::rgb_colour(style[Style::kWindowBackground]));
    const WindowLayout layout = frame_layout();
    auto colour = [this](std::size_t slot) { return ui::rgb_colour(style[slot]); };
    const bool narrow = model.sidebar == model::SidebarMode::Narrow;
    PaintFonts fonts;
    for (const WindowElement& element : layout.elements) {
        const QRectF box = ui::qt_rect(element.rect);
        // Rows scrolled out of their list are not drawn at all.
        if (element.clip && !ui::qt_rect(*element.clip).intersects(box)) continue;
        // Hover is matched on both the element id and its number, so rows sharing an id stay
        // distinct.
        const bool hovered = hovered_ && hovered_->first == element.id && hovered_->second == element.number;
        // Each element's clip, pen, brush and hints are undone by the restore below, so none leak
        // into the next element.
        painter.save();
        if (element.clip) painter.setClipRect(ui::qt_rect(*element.clip));
        switch (element.part) {
            case WindowPart::TabBar:
                painter.fillRect(box, colour(kTabBar));
                painter.fillRect(QRectF(box.x(), box.bottom() - 1, box.width(), 1), colour(kLine));
                break;
            case WindowPart::Tab:
                // Hover takes precedence over the active fill. The active tab gets a 4 pixel
                // underline, and every other tab gets a 1 pixel right separator.
                if (hovered) painter.fillRect(box, colour(kTabHovered));
                else if (element.active) painter.fillRect(box, colour(kActiveTab));
                if (element.active) {
                    painter.fillRect(QRectF(box.x(), box.bottom() - 4, box.width(), 4), colour(kTabUnderline));
                } else {
                    painter.fillRect(QRectF(box.right() - 1, box.y(), 1, box.height()), colour(kLine));
                }
                break;
            case WindowPart::TabTitle:
                paint_text(painter, fonts, element, colour(element.active ? kActiveTabTitle : kInactiveTabTitle));
                break;
            case WindowPart::TabPaneCount:
            case WindowPart::SearchLabel:
            case WindowPart::FindButton:
            case WindowPart::WorkspaceDirectory:
                paint_text(painter, fonts, element, colour(kMuted));
                break;
            case WindowPart::TabBadge:
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(colour(kBadge));
                painter.drawRoundedRect(box, 3, 3);
                paint_text(painter, fonts, element, colour(kBadgeText), Qt::AlignHCenter, false);
                break;
            case WindowPart::Sidebar:
                painter.fillRect(box, colour(kSidebar));
                painter.fillRect(QRectF(box.right() - 1, box.y(), 1, box.height()), colour(kLine));
                break;
            case WindowPart::SidebarHeader:
            case WindowPart::ShortcutHint: {
                // Header and hint text are inset 18 pixels on each side.
                WindowElement text = element;
                text.rect.x += 18;
                text.rect.width -= 36;
                paint_text(painter, fonts, text, colour(kMuted));
                break;
            }
            case WindowPart::WorkspaceRow: {
                std::optional<std::size_t> slot;
                if (hovered) slot = element.active ? kActiveRowHovered : kRowHovered;
                else if (element.active) slot = kActiveRow;
                if (slot) {
                    painter.setRenderHint(QPainter::Antialiasing);
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(colour(*slot));
                    painter.drawRoundedRect(box, 5, 5);
                }
                break;
            }
            case WindowPart::WorkspaceName:
                if (narrow) {
                    paint_text(painter, fonts, element, colour(element.active ? kNarrowActiveName : kNarrowName),
                               Qt::AlignHCenter);
                } else {
                    paint_text(painter, fonts, element, colour(element.active ? kWideActiveName : kWideName));
                }
                break;
            case WindowPart::WorkspaceHint:
                paint_text(painter, fonts, element, colour(kMuted), Qt::AlignRight, false);
                break;
            case WindowPart::WorkspaceNumber:
                paint_text(painter, fonts, element, colour(element.active ? kActiveNumber : kNumber), Qt::AlignHCenter);
                break;
            case WindowPart::MobileButton: {
                std::optional<std::size_t> slot;
                if (hovered) slot = Style::kButtonHovered;
                else if (element.active) slot = Style::kButtonBackground;
                painter.setRenderHint(QPainter::Antialiasing);
                if (slot) {
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(colour(*slot));
                    painter.drawRoundedRect(box, 6, 6);
                }
                paint_mobile_icon(painter, element.rect, colour(element.active ? kAccent : kMuted));
                break;
            }
            case WindowPart::SearchBar:
                painter.fillRect(box, colour(kSearchBar));
                painter.fillRect(QRectF(box.x(), box.bottom() - 1, box.width(), 1), colour(kLine));
                break;
            case WindowPart::BannerButton:
            case WindowPart::LauncherButton: {
                // A banner button is always live, while a launcher button is live only while idle.
                // A running launcher shows muted text and no hover.
                const bool live = element.part == WindowPart::BannerButton || !element.active;
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(Qt::NoPen);
                painter.setBrush(colour(hovered && live ? Style::kButtonHovered : Style::kButtonBackground));
                painter.drawRoundedRect(box, 6, 6);
                paint_text(painter, fonts, element, colour(live ? Style::kText : kMuted), Qt::AlignHCenter, false);
                break;
            }
            case WindowPart::PaneArea:
                // Every style gives it the window's colour, already there: filling again costs a full pass.
                if (style[kPaneArea] != style[Style::kWindowBackground]) painter.fillRect(box, colour(kPaneArea));
                break;
            case WindowPart::Pane:
                painter.setPen(QPen(colour(element.active ? kFocusedPaneBorder : kPaneBorder), 1));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
                break;
            case WindowPart::PaneHeader:
                painter.fillRect(box, colour(element.active ? kFocusedHeader : kHeader));
                break;
            case WindowPart::PaneMark:
            case WindowPart::PaneTitle:
                paint_text(painter, fonts, element, colour(element.active ? kFocusedHeaderText : kHeaderText));
                break;
            case WindowPart::PaneBody:
                // Only while an overlay is open are the frozen terminal images drawn into the pane
                // bodies.
                if (overlay && element.number) {
                    if (auto frame = frozen_frames.find(*element.number); frame != frozen_frames.end()) {
                        painter.setClipRect(box);
                        painter.drawImage(box, frame->second);
                    }
                }
                break;
            case WindowPart::PaneText:
                paint_text(painter, fonts, element, colour(kErrorText), Qt::AlignLeft | Qt::TextWordWrap);
                break;
            case WindowPart::Divider:
                // A divider stays highlighted while it is being dragged, even after the cursor
                // leaves it.
                if (hovered || (split_drag && split_drag->split_id == element.number)) {
                    painter.fillRect(box, colour(kDividerHovered));
                }
                break;
            case WindowPart::EmptyText:
                paint_text(painter, fonts, element, colour(kMuted), Qt::AlignLeft | Qt::TextWordWrap);
                break;
            default:
                break;
        }
        painter.restore();
    }
    painter.end();
    // At most one apply_frame is queued per burst of paints. The flag is cleared before applying,
    // so a repaint requested by apply_frame can queue again: a changed pane area repaints, and the
    // second apply then places the terminals.
    if (!frame_queued_) {
        frame_queued_ = true;
        ui::queue_call(this, [](WorkspaceGroupView& view) {
            view.frame_queued_ = false;
            view.apply_frame(view.frame_layout());
        });
    }
}

void WorkspaceGroupView::apply_frame(const WindowLayout& layout) {
    // The window title follows the model.
    if (QWidget* top = window(); top != this) {
        // Only a separate top-level gets the title, and it is set only when it differs.
        const QString title = text_of(window_title(model, backend ? backend->window_name() : "Wendlow"));
        if (top->windowTitle() != title) top->setWindowTitle(title);
    }
    // The measured pane area, stored only when it changed, lays the panes out on the next render.
    const std::array<float, 4> measured = measured_pane_area(layout);
    const bool panes_settled = measured == pane_area_bounds;
    // A new pane area is stored and repainted. Terminals wait for the next round, when the panes
    // are laid out in it.
    if (!panes_settled) {
        pane_area_bounds = measured;
        update();
    }
    // Terminals on their pane bodies, once these lie in the area measured now: a terminal placed in the
    // stale area would be resized twice, and its program would see a size it never has.
    for (const WindowElement& element : layout.elements) {
        // While an overlay is open, the terminals keep their geometry and their frozen images are
        // painted instead.
        if (!panes_settled || element.part != WindowPart::PaneBody || overlay || !element.number) continue;
        auto found = terminals.find(*element.number);
        if (found == terminals.end()) continue;
        PaneTerminal& terminal = *found->second;
        terminal.widget()->setGeometry(ui::qt_rect(element.rect).toAlignedRect());
        // A terminal's first placement applies the visibility it was waiting for, so it is never
        // shown before it has a geometry.
        if (!terminal.laid_out) {
            terminal.laid_out = true;
            if (terminal.wanted_visible) apply_visibility(terminal);
        }
    }
    // The search field's editor in its box.
    if (const WindowElement* field = find_element(layout, "search-field"); field && editor && search_pane) {
        editor->setGeometry(ui::qt_rect(field->rect).toAlignedRect());
        editor->raise();
    }
    // The copyable messages: kept by element id so that a message keeps its widget from render to render.
    std::map<std::string, QPointer<message::CopyableMessage>> shown;
    for (const WindowElement& element : layout.elements) {
        if (element.part != WindowPart::Message) continue;
        // Keys combine the id and the number: id "x" with number 4 becomes "x 4".
        std::string key(element.id);
        if (element.number) {
            key += ' ';
            key += std::to_string(*element.number);
        }
        QPointer<message::CopyableMessage> widget;
        // The QPointer may have been nulled if its widget was deleted, in which case a new one is
        // built.
        if (auto kept = messages_.find(key); kept != messages_.end() && kept->second) widget = kept->second;
        if (!widget) {
            message::ElementId id(std::string(element.id));
            if (element.number) id.number = *element.number;
            widget = message::copyable_message(std::move(id), element.text, style, copied_messages, this);
            QPalette palette = widget->text_box()->palette();
            palette.setColor(QPalette::WindowText, ui::rgb_colour(style[message_colour(element.id)]));
            widget->text_box()->setPalette(palette);
            widget->text_box()->setFont(ui::pixel_font(static_cast<int>(element.text_size)));
            widget->text_box()->setWordWrap(element.id.starts_with("copy-pane") || element.id.starts_with("copy-empty") ||
                                            element.id == "copy-launcher-error");
        } else if (widget->button()->message() != element.text) {
            // A kept widget only has its text replaced when the text changed.
            widget->set_message(element.text);
        }
        widget->setGeometry(ui::qt_rect(element.rect).toAlignedRect());
        widget->show();
        // Removing reused keys from the old map leaves only the messages absent from this layout.
        messages_.erase(key);
        shown[std::move(key)] = widget;
    }
    // The messages not in this layout are deleted; an already-nulled pointer deletes nothing.
    for (auto& [id, widget] : messages_) delete widget.data();
    messages_ = std::move(shown);
    // The dialog over everything the frame placed, and a rename dialog's field over its card.
    if (modal_) {
        modal_->raise();
        if (editor && overlay) editor->raise();
    }
}

// Adjusts both scroll offsets so the active tab and the active workspace row lie inside their
// lists.
void WorkspaceGroupView::scroll_to_active() {
    const WindowLayout layout = frame_layout();
    // The layout clamps the positions, so overshooting here only brings the row to the list's edge.
    auto reveal = [](const WindowElement* row, const WindowElement* list, float& scroll, bool across) {
        if (row == nullptr || list == nullptr) return;
        const float row_start = across ? row->rect.x : row->rect.y;
        const float row_length = across ? row->rect.width : row->rect.height;
        const float list_start = across ? list->rect.x : list->rect.y;
        const float list_length = across ? list->rect.width : list->rect.height;
        // For a row at y 250 with height 30 in a list at y 100 with height 160, the row ends at
        // 280, past 260, so the scroll grows by 20.
        if (row_start < list_start) scroll -= list_start - row_start;
        else if (row_start + row_length > list_start + list_length) {
            scroll += row_start + row_length - (list_start + list_length);
        }
        scroll = std::max(0.f, scroll);
    };
    const WindowElement* active_row = nullptr;
    const WindowElement* active_tab_row = nullptr;
    // If several elements of a part are active, the last one in the layout is used.
    for (const WindowElement& element : layout.elements) {
        if (!element.active) continue;
        if (element.part == WindowPart::WorkspaceRow) active_row = &element;
        if (element.part == WindowPart::Tab) active_tab_row = &element;
    }
    reveal(active_tab_row, find_element(layout, "tab-strip"), tab_scroll, true);
    reveal(active_row, find_element(layout, "workspaces"), workspace_scroll, false);
}

void WorkspaceGroupView::start_fennet() {
    // Acts only while disconnected with a launcher. An already running launcher is left alone and
    // the call only repaints.
    if (!disconnected || !launcher) return;
    if (!launcher->running) {
        launcher->error.reset();
        // The previous error is cleared before the attempt and replaced only if this start fails.
        auto started = start_launcher_(launcher->socket_path);
        if (started) launcher->running = std::move(*started);
        else launcher->error = started.error();
    }
    update();
}

void WorkspaceGroupView::start_local_terminal() {
    if (open_local_shells_) {
        // A returned error becomes the status, and a success clears any earlier status.
        if (std::optional<std::string> error = open_local_shells_()) status = std::move(*error);
        else status.reset();
    }
    update();
}

// Handles at once the presses that act immediately: divider drag or reset, pane focus, tab context
// menu, middle-click close and window move. Every other press is recorded for mouseReleaseEvent to
// turn into a click.
void WorkspaceGroupView::press(const WindowElement& target, QMouseEvent& event, int count) {
    const Qt::MouseButton button = event.button();
    // Cleared first, so a press handled here leaves no pending click for the release.
    pressed_.reset();
    switch (target.part) {
        case WindowPart::Divider: {
            if (button != Qt::LeftButton || !target.number) return;
            if (count == 2) {
                // A double click resets the split to an even ratio and saves at once.
                dispatch(backend::BackendCommand::SetSplitRatio{*target.number, 0.5f});
                save();
            } else if (const model::Tab* tab = active_tab(model)) {
                std::vector<DividerEntry> dividers;
                // The dividers are collected in coordinates relative to the pane area's origin;
                // mouseMoveEvent subtracts that origin to match.
                pane_area::collect(tab->tree, {0, 0, pane_area_bounds[2], pane_area_bounds[3]}, dividers);
                for (const DividerEntry& divider : dividers) {
                    if (divider.split_id == *target.number) {
                        split_drag = SplitDrag{divider.split_id, divider.rect, divider.axis};
                        break;
                    }
                }
            }
            update();
            return;
        }
        case WindowPart::Pane:
            if (button == Qt::LeftButton && target.number) {
                model.focus(*target.number);
                update();
            }
            return;
        case WindowPart::Tab:
            if (button == Qt::RightButton && target.number) {
                open_overlay(overlay::TabContextMenu{*target.number, static_cast<float>(event.position().x()),
                                                     static_cast<float>(event.position().y())});
                return;
            }
            if (button == Qt::MiddleButton) {
                const model::Workspace* workspace = active_workspace(model);
                // An index past the workspace's tabs closes nothing.
                if (workspace == nullptr || target.index >= workspace->tabs.size()) return;
                const std::vector<std::uint64_t> panes = workspace->tabs[target.index].tree.panes();
                close_terminals(backend::BackendCommand::ClosePanes{panes}, panes);
                return;
            }
            // Left presses on a tab fall through and are recorded, to select it on release.
            break;
        case WindowPart::TabBar: {
            if (button != Qt::LeftButton) return;
            QWidget* top = window();
            // A window move or maximize applies neither when the view is its own top-level nor in
            // full screen.
            if (top == this || top->isFullScreen()) return;
            if (count == 2) {
                if (top->isMaximized()) top->showNormal();
                else top->showMaximized();
            } else if (QWindow* handle = top->windowHandle()) {
                handle->startSystemMove();
            }
            return;
        }
        default:
            break;
    }
    pressed_ = PressedElement{target.part, target.id, target.number, target.index, button, count};
}

void WorkspaceGroupView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    const WindowLayout layout = frame_layout();
    // Qt delivers a double click's first press here, with count 1.
    if (const WindowElement* target = element_under(layout, event->position())) press(*target, *event, 1);
}

// Qt sends the second press of a double click as its own event.
void WorkspaceGroupView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    const WindowLayout layout = frame_layout();
    if (const WindowElement* target = element_under(layout, event->position())) press(*target, *event, 2);
}

void WorkspaceGroupView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (split_drag) {
        const SplitDrag& drag = *split_drag;
        // The ratio is measured against the rect stored at press. For example, with the pane area
        // at x 200, a split rect at x 0 with width 600 and the cursor at x 500, (500 − 200 − 0) /
        // 600 = 0.5.
        const float moved = drag.axis == model::Axis::Horizontal
                                ? ((static_cast<float>(at.x()) - pane_area_bounds[0]) - drag.rect.x) / drag.rect.width
                                : ((static_cast<float>(at.y()) - pane_area_bounds[1]) - drag.rect.y) / drag.rect.height;
        // During a drag only the local tree changes; the backend is told once, on release.
        if (model::Tab* tab = active_tab(model)) tab->tree.set_ratio(drag.split_id, moved);
        update();
        return;
    }
    const WindowLayout layout = frame_layout();
    const WindowElement* target = element_under(layout, at);
    // The launcher button is tracked for hover while keeping the arrow cursor.
    std::optional<std::pair<std::string_view, std::optional<std::uint64_t>>> hovered;
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (target != nullptr && target->part == WindowPart::Divider) {
        shape = target->axis == model::Axis::Horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
        hovered.emplace(target->id, target->number);
    } else if (target != nullptr && pointing(*target)) {
        shape = Qt::PointingHandCursor;
        hovered.emplace(target->id, target->number);
    } else if (target != nullptr && target->part == WindowPart::LauncherButton) {
        hovered.emplace(target->id, target->number);
    }
    if (cursor().shape() != shape) setCursor(shape);
    // Repaints only when the hovered element changes, not on every move.
    if (hovered != hovered_) {
        hovered_ = hovered;
        update();
    }
}

void WorkspaceGroupView::leaveEvent(QEvent*) {
    // The hover is kept during a split drag, so the dragged divider stays highlighted.
    if (hovered_ && !split_drag) {
        hovered_.reset();
        update();
    }
}

void WorkspaceGroupView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && split_drag) {
        // The drag is cleared before dispatching. A split whose ratio can no longer be found
        // dispatches nothing but still saves.
        const SplitDrag drag = *std::exchange(split_drag, std::nullopt);
        if (const model::Tab* tab = active_tab(model)) {
            if (std::optional<float> now = ratio(tab->tree, drag.split_id)) {
                dispatch(backend::BackendCommand::SetSplitRatio{drag.split_id, *now});
            }
        }
        save();
        update();
    }
    // Every release consumes the recorded press, so a stale press never turns into a later click.
    const std::optional<PressedElement> pressed = std::exchange(pressed_, std::nullopt);
    if (!pressed) return;
    const WindowLayout layout = frame_layout();
    const WindowElement* target = element_under(layout, event->position());
    // A click requires the release to land on the element with the same id and number as the
    // press; otherwise nothing happens.
    if (target == nullptr || target->id != pressed->id || target->number != pressed->number) return;
    // Standard only when both the press and the release used the left button. Rows and tabs
    // receive non-standard clicks too, as Click fields.
    const bool standard = pressed->button == Qt::LeftButton && event->button() == Qt::LeftButton;
    const Click click{true, standard, pressed->count};
    if (target->part == WindowPart::WorkspaceRow) {
        on_row_click(target->index, click);
        return;
    }
    if (target->part == WindowPart::Tab) {
        on_tab_click(target->index, click);
        return;
    }
    // Every other element reacts only to standard clicks.
    if (!standard) return;
    const std::string_view id = target->id;
    if (id == "find-previous") {
        terminal_action("navigate_search:previous");
    } else if (id == "find-next") {
        terminal_action("navigate_search:next");
    } else if (id == "find-close") {
        // The search is ended in the terminal directly, then through the window's own ending.
        terminal_action("end_search");
        end_search();
        focus_terminal();
        update();
    } else if (id == "retry-control" && target->number) {
        reconnect_terminal(*target->number, false);
    } else if (id == "take-control" && target->number) {
        open_overlay(overlay::ConfirmTakeControl{*target->number});
    } else if (id == "mobile-connection") {
        open_mobile_connection();
    } else if (id == "start-fennet") {
        start_fennet();
    } else if (id == "start-local-terminal") {
        start_local_terminal();
    }
}

void WorkspaceGroupView::wheelEvent(QWheelEvent* event) {
    const WindowLayout layout = frame_layout();
    const QPointF at = event->position();
    // Without pixel deltas, the angle is divided by 4, so one 120-unit wheel notch scrolls 30
    // pixels.
    const QPoint delta = event->pixelDelta().isNull() ? event->angleDelta() / 4 : event->pixelDelta();
    const WindowElement* strip = find_element(layout, "tab-strip");
    const WindowElement* list = find_element(layout, "workspaces");
    auto inside = [&](const WindowElement* element) {
        return element != nullptr && ui::qt_rect(element->rect).contains(at);
    };
    if (inside(strip)) {
        // On the tab strip a horizontal delta is preferred, falling back to the vertical one.
        const float step = static_cast<float>(delta.x() != 0 ? delta.x() : delta.y());
        // With 900 pixels of tabs in a 600 pixel strip, the scroll stays within 0 to 300. Content
        // narrower than the strip pins it at 0.
        tab_scroll = std::clamp(tab_scroll - step, 0.f, std::max(0.f, layout.tab_content_width - layout.tab_strip_width));
    } else if (inside(list)) {
        workspace_scroll = std::clamp(workspace_scroll - static_cast<float>(delta.y()), 0.f,
                                      std::max(0.f, layout.workspace_content_height - layout.workspace_list_height));
    } else {
        // Ignored outside both lists so the event propagates to the parent.
        event->ignore();
        return;
    }
    event->accept();
    update();
}

void WorkspaceGroupView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) {
        // Modifier presses or releases sent while the window was inactive were not seen here, so
        // the state is read again from the system.
        modifiers_ = QGuiApplication::queryKeyboardModifiers();
        update();
    }
    QWidget::changeEvent(event);
}

bool WorkspaceGroupView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // Every tooltip event is handled here and the method returns true; elsewhere the tooltip
        // is hidden.
        auto* help = static_cast<QHelpEvent*>(event);
        const WindowLayout layout = frame_layout();
        const WindowElement* target = element_under(layout, help->pos());
        if (target != nullptr && target->part == WindowPart::MobileButton) {
            // The tooltip's own fixed colours, whatever the window's style.
            QPalette palette = QToolTip::palette();
            palette.setColor(QPalette::ToolTipBase, ui::rgb_colour(kTooltipBackground));
            palette.setColor(QPalette::ToolTipText, ui::rgb_colour(kTooltipText));
            QToolTip::setPalette(palette);
            QToolTip::setFont(ui::pixel_font(12));
            QToolTip::showText(help->globalPos(), QStringLiteral("Mobile connection"), this,
                               ui::qt_rect(target->rect).toAlignedRect());
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

void WorkspaceGroupView::note_modifiers(const QKeyEvent& event) {
    // Only a modifier key's own event updates the tracked modifiers, which feed the layout's
    // control_held.
    if (!is_modifier(event.key())) return;
    modifiers_ = event.modifiers();
    // Platforms differ on whether a modifier's own event carries it; its press and release decide.
    if (event.key() == Qt::Key_Control) modifiers_.setFlag(Qt::ControlModifier, event.type() == QEvent::KeyPress);
    update();
}

}  // namespace wendlow::app
