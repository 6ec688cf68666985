#pragma once

#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "windows/style/window_style.h"

namespace ui {
struct Keystroke;
}

namespace wendlow::editor {

// What an editor tells its owner.
struct EditEvent {
    enum class Kind : std::uint8_t { Changed, Submitted, Cancelled };
    Kind kind = Kind::Changed;
    std::string text;  // Changed: the whole text after the change
    bool operator==(const EditEvent&) const = default;
};

// A range in UTF-16 code units, as input methods count.
struct Utf16Range {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Utf16Range&) const = default;
};

// The byte offset of the first code point at which `units` UTF-16 units are reached; the end of `text`
// for a count past it. `text` is valid UTF-8.
std::size_t byte_offset(std::string_view text, std::size_t units);
// The UTF-16 length of the first `bytes` bytes (a code point boundary).
std::size_t utf16_length(std::string_view text, std::size_t bytes);
// The text as valid UTF-8 without C0 controls, DEL and C1 controls (line feeds and tabs included).
std::string filter_text(std::string_view text);

// The program's single-line text field: its own text, caret and whole-text selection, editing keys and
// clipboard shortcuts (with Super or, as Linux fields take them, Ctrl: A, C, V, X and Z to undo), and typed
// or composed text through the input method. Offsets are bytes of `text`, always on code point boundaries.
class LineEdit final : public QWidget {
public:
    LineEdit(std::string initial, const windows::WorkspaceGroupWindowStyle& style, QWidget* parent = nullptr);

    // Replaces `range`, else the marked text, else everything when all is selected, else nothing at the
    // caret, by the filtered text. Emits nothing.
    void insert(std::string_view text, std::optional<Utf16Range> range);
    // Tells the owner the text changed and redraws.
    void changed();
    // The key table, by the key's name, else by the US letter it stands for; true when the key was handled
    // (and must go no further).
    bool handle_key(const ui::Keystroke& key);

    // The input method's operations.
    Utf16Range selected_range() const;
    std::optional<Utf16Range> marked_utf16_range() const;
    std::pair<std::string, Utf16Range> text_for_range(Utf16Range range) const;
    void replace_text(std::string_view text, std::optional<Utf16Range> range);
    void replace_and_mark(std::string_view text, std::optional<Utf16Range> range);
    void unmark();
    // The surrounding text, caret and anchor in UTF-16 units; the caret rectangle is the whole editor.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    std::string text;
    std::size_t cursor = 0;
    std::optional<std::pair<std::size_t, std::size_t>> marked_range;
    bool all_selected = false;
    windows::WorkspaceGroupWindowStyle style;
    // The owner's subscription.
    std::function<void(const EditEvent&)> on_event;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The field as it was before an edit, for undo.
    struct Snapshot {
        std::string text;
        std::size_t cursor = 0;
        bool all_selected = false;
    };
    Snapshot snapshot() const { return {text, cursor, all_selected}; }
    // Keeps `before` for undo when the text has changed since.
    void remember(Snapshot before);

    // The key table by the key's name alone.
    bool apply_key(const ui::Keystroke& key);
    void emit_event(EditEvent event);
    // Byte bounds of a UTF-16 range, clamped into the text; a reversed range is empty at its start.
    std::pair<std::size_t, std::size_t> byte_range(Utf16Range range) const;

    std::vector<Snapshot> undo_;
};

}  // namespace wendlow::editor
