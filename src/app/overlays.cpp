// The window's dialogs and its line editor: opening a dialog over frozen images of the terminals,
// closing it, and the editor's events for the scrollback search and the renames.
#include <map>
#include <utility>
#include <vector>

#include "app/dialog_widget.h"
#include "app/workspace_group_view.h"
#include "editor/line_edit.h"
#include "text/white_space.h"

namespace wendlow::app {

QImage frozen_image(TerminalFrame&& frame) {
    // Format_ARGB32 is blue, green, red, alpha in memory on a little-endian machine, as the frame is. The
    // image adopts the frame's bytes: a full HD frame is 8 MB, and a dialog freezes every shown pane.
    // An empty image would never call the clean-up that frees the bytes.
    if (frame.width == 0 || frame.height == 0) return QImage();
    auto* bytes = new std::vector<std::uint8_t>(std::move(frame.bgra));
    return QImage(
        bytes->data(), static_cast<int>(frame.width), static_cast<int>(frame.height),
        static_cast<qsizetype>(frame.width) * 4, QImage::Format_ARGB32,
        [](void* owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, bytes);
}

void WorkspaceGroupView::open_overlay(WorkspaceOverlay opened) {
    // 1, 2. A dialog that replaces another keeps the frames the first one froze: the terminals have been
    // hidden since, and a hidden terminal holds no frame of its own.
    end_search();
    std::map<std::uint64_t, QImage> earlier = std::exchange(frozen_frames, {});
    // 3. Only what is on screen is frozen; a failed snapshot leaves its pane blank.
    for (const std::uint64_t pane : shown_panes(model)) {
        auto found = terminals.find(pane);
        if (found == terminals.end()) continue;
        auto frame = found->second->snapshot_frame();
        if (frame && frame->bgra.size() == static_cast<std::size_t>(frame->width) * frame->height * 4) {
            frozen_frames[pane] = frozen_image(std::move(*frame));
        } else if (auto kept = earlier.find(pane); overlay && kept != earlier.end()) {
            frozen_frames[pane] = std::move(kept->second);
        }
    }
    // 4-6.
    overlay = std::move(opened);
    show_modal();
    setFocus();
    sync();
}

void WorkspaceGroupView::dismiss() {
    // A paste question closed any other way than by its answer drops the paste.
    if (overlay && std::holds_alternative<overlay::ConfirmPaste>(*overlay)) {
        answer_paste(false);
        return;
    }
    overlay.reset();
    frozen_frames.clear();
    drop_editor();
    show_modal();
    sync();
    focus_terminal();
}

void WorkspaceGroupView::ask_paste(std::uint64_t pane) {
    auto found = terminals.find(pane);
    // The terminal holds only its newest paste: a question for it already open asks about that one.
    if (found == terminals.end() || overlay == WorkspaceOverlay(overlay::ConfirmPaste{pane})) return;
    if (overlay) {
        found->second->answer_paste(false);
        return;
    }
    open_overlay(overlay::ConfirmPaste{pane});
}

void WorkspaceGroupView::answer_paste(bool paste) {
    const auto* asked = overlay ? std::get_if<overlay::ConfirmPaste>(&*overlay) : nullptr;
    if (asked == nullptr) return;
    const std::uint64_t pane = asked->pane_id;
    overlay.reset();
    dismiss();
    // After the terminals are back: the text goes to the terminal the user was looking at.
    if (auto found = terminals.find(pane); found != terminals.end()) found->second->answer_paste(paste);
}

void WorkspaceGroupView::drop_editor() {
    // Later: the editor may be the one reporting the event that closes it.
    if (QPointer<editor::LineEdit> dropped = std::exchange(editor, nullptr)) {
        dropped->hide();
        dropped->deleteLater();
    }
}

DialogWidget* WorkspaceGroupView::modal() const { return static_cast<DialogWidget*>(modal_.data()); }

void WorkspaceGroupView::show_modal() {
    if (!overlay) {
        // Later: the dialog may be the one reporting the click that closes it.
        if (QPointer<QWidget> closed = std::exchange(modal_, nullptr)) {
            closed->hide();
            closed->deleteLater();
        }
        return;
    }
    if (!modal_) {
        modal_ = new DialogWidget(*this);
        modal_->show();
    }
    modal_->setGeometry(rect());
    modal_->raise();
    // The rename dialogs' editor sits in its place on the card, above the dialog.
    if (editor) {
        for (const DialogElement& element : modal()->elements()) {
            if (element.part != DialogPart::Editor) continue;
            editor->setGeometry(QRectF(element.rect.x, element.rect.y, element.rect.width, element.rect.height)
                                    .toRect());
            editor->raise();
        }
    }
    modal_->update();
}

void WorkspaceGroupView::start_editor(std::string initial) {
    drop_editor();
    auto* created = new editor::LineEdit(std::move(initial), style, this);
    // A dropped editor that is still reporting its last key is no longer heard.
    created->on_event = [view = QPointer<WorkspaceGroupView>(this), created](const editor::EditEvent& event) {
        if (view && view->editor == created) view->on_edit_event(event);
    };
    editor = created;
    created->show();
    created->setFocus();
    if (overlay) show_modal();
    update();
}

void WorkspaceGroupView::on_edit_event(const editor::EditEvent& event) {
    using Kind = editor::EditEvent::Kind;
    if (search_pane) {
        if (event.kind == Kind::Changed) terminal_action("search:" + event.text);
        else if (event.kind == Kind::Submitted) terminal_action("navigate_search:next");
        else {
            end_search();
            dismiss();
        }
        return;
    }
    if (event.kind == Kind::Changed) return;
    if (event.kind == Kind::Cancelled) {
        end_search();
        dismiss();
        return;
    }
    const std::string name(text::trim_white_space(editor ? editor->text : std::string()));
    if (name.empty()) {
        dismiss();
        return;
    }
    if (const auto* rename = overlay ? std::get_if<overlay::RenameWorkspace>(&*overlay) : nullptr) {
        dispatch(backend::BackendCommand::RenameWorkspace{rename->workspace_id, name});
    } else if (const auto* tab = overlay ? std::get_if<overlay::RenameTab>(&*overlay) : nullptr) {
        dispatch(backend::BackendCommand::RenameTab{tab->tab_id, name});
    }
    save();
    dismiss();
}

}  // namespace wendlow::app
