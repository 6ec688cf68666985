/*
 * LineEdit is a one-line text field that keeps its text as UTF-8, with a byte cursor, an
 * all-selected flag, an optional marked byte range for an input-method composition, and a stack of
 * undo snapshots. Keys go from keyPressEvent to handle_key and apply_key, and anything they refuse
 * may become typed text. Input-method events go through replace_text and replace_and_mark. Every
 * edit passes through insert, and changed then emits the new text and repaints. Qt and the input
 * method count positions in UTF-16 units, which byte_offset and utf16_length convert to and from
 * byte offsets.
 */
#include "editor/line_edit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "text/lossy_utf8.h"
#include "ui/keystroke.h"
#include "ui/paint.h"

namespace wendlow::editor {
namespace {

// Indices into the window style's colour table, read only by paintEvent.
constexpr std::size_t kBackground = 58;
constexpr std::size_t kTextColour = 59;
constexpr std::size_t kBorder = 60;
constexpr std::size_t kSelection = 61;
constexpr std::size_t kCaret = 62;

// A UTF-8 continuation byte has its top two bits set to 10.
bool continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The lead byte alone decides the length; é (C3 A9) gives 2. A stray continuation byte also reads
// as 2, so callers clamp to the text's end.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xe0) return 2;
    if (lead < 0xf0) return 3;
    return 4;
}

// Steps back over continuation bytes to the previous lead byte: in "aé" (61 C3 A9), from 3 it
// passes 2 (A9) and stops at 1.
std::size_t previous_boundary(std::string_view text, std::size_t at) {
    if (at == 0) return 0;
    --at;
    while (at > 0 && continuation(static_cast<unsigned char>(text[at]))) --at;
    return at;
}

// Clamped so a sequence cut off at the end of the text never steps past its size.
std::size_t next_boundary(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    return std::min(text.size(), at + sequence_length(static_cast<unsigned char>(text[at])));
}

// Decodes one code point of valid UTF-8 at `at`.
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // The masks keep the lead byte's payload bits (5, 4 or 3 for two, three or four bytes) and 6
    // bits from each continuation byte.
    switch (length) {
        case 1: return byte(0);
        case 2: return (char32_t(byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
        case 3: return (char32_t(byte(0) & 0x0f) << 12) | (char32_t(byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
        default:
            return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3f) << 12) |
                   (char32_t(byte(2) & 0x3f) << 6) | (byte(3) & 0x3f);
    }
}

// The explicit size is passed because a string_view need not end in a null byte.
QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// Converts a count of UTF-16 units to a byte offset. A four-byte sequence is a surrogate pair and
// counts as two units. A count that falls inside a pair rounds up past it: in "a😀", unit 2 gives
// byte 5. Counts past the end give the text's size.
std::size_t byte_offset(std::string_view text, std::size_t units) {
    std::size_t counted = 0;
    std::size_t at = 0;
    while (at < text.size() && counted < units) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
        counted += length == 4 ? 2 : 1;
        at = std::min(text.size(), at + length);
    }
    return at;
}

// The inverse of byte_offset: counts the UTF-16 units in the first `bytes` bytes, so "é" (2 bytes)
// is 1 unit.
std::size_t utf16_length(std::string_view text, std::size_t bytes) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < std::min(bytes, text.size());) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
        units += length == 4 ? 2 : 1;
        at += length;
    }
    return units;
}

// Drops C0 controls (below 32), DEL and the C1 range 127–159, so pasted tabs and newlines vanish
// while every printable code point is kept.
std::string filter_text(std::string_view bytes) {
    // Outside bytes may be anything; the editor's text stays valid UTF-8.
    const std::string text = text::lossy_utf8(bytes);
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // The min guards a sequence cut short at the end of the text.
        const std::size_t length = std::min(text.size() - at, sequence_length(static_cast<unsigned char>(text[at])));
        const char32_t code = decode(text, at, length);
        if (code >= 32 && !(code >= 127 && code <= 159)) kept.append(text.substr(at, length));
        at += length;
    }
    return kept;
}

LineEdit::LineEdit(std::string initial, const windows::WorkspaceGroupWindowStyle& style, QWidget* parent)
    : QWidget(parent), text(text::lossy_utf8(initial)), cursor(text.size()), all_selected(!text.empty()), style(style) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFixedHeight(32);
}

std::pair<std::size_t, std::size_t> LineEdit::byte_range(Utf16Range range) const {
    const std::size_t start = byte_offset(text, range.start);
    // A reversed range reads as empty at its start, never a slice of negative length.
    const std::size_t end = std::max(start, byte_offset(text, range.end));
    return {start, end};
}

void LineEdit::remember(Snapshot before) {
    // Enough to walk back through a typed name; the oldest steps go first.
    constexpr std::size_t kUndoSteps = 100;
    // A step that left the text unchanged is not recorded, so a backspace at position 0 or a caret
    // move adds nothing to undo.
    if (before.text == text) return;
    if (undo_.size() == kUndoSteps) undo_.erase(undo_.begin());
    undo_.push_back(std::move(before));
}

void LineEdit::insert(std::string_view inserted, std::optional<Utf16Range> range) {
    // A composition in progress is one step: what stood before it began.
    const bool composing = marked_range.has_value();
    Snapshot before = snapshot();
    // 1.
    std::pair<std::size_t, std::size_t> replaced{cursor, cursor};
    if (range) replaced = byte_range(*range);
    else if (marked_range) replaced = *marked_range;
    else if (all_selected) replaced = {0, text.size()};
    marked_range.reset();
    // 2.
    const std::string kept = filter_text(inserted);
    // 3.
    text.replace(replaced.first, replaced.second - replaced.first, kept);
    // The caret goes after the filtered text, not after `inserted`, because filtering may have
    // shortened it.
    cursor = replaced.first + kept.size();
    all_selected = false;
    // The first preedit of a composition is still remembered, because marked_range is set only
    // after that insert returns.
    if (!composing) remember(std::move(before));
}

void LineEdit::emit_event(EditEvent event) {
    if (on_event) on_event(event);
}

// Each mutation ends here, so listeners always receive the whole current text.
void LineEdit::changed() {
    emit_event({EditEvent::Kind::Changed, text});
    update();
}

bool LineEdit::handle_key(const ui::Keystroke& key) {
    if (apply_key(key)) return true;
    // Ctrl+C on a Russian keyboard copies, as in every text field: the chord also stands for its US letter.
    const std::optional<ui::Keystroke> us = ui::as_us_letter(key);
    return us && apply_key(*us);
}

// Returns false for keys it does not own, so keyPressEvent can still treat them as typed
// characters.
bool LineEdit::apply_key(const ui::Keystroke& key) {
    const std::string& name = key.key;
    // Linux fields take the clipboard and undo chords with Ctrl as well as with Super.
    const bool command = key.cmd || key.ctrl;
    // Both keys always report a change, even when the caret sits at the text's edge and nothing is
    // removed.
    if (name == "backspace" || name == "delete") {
        if (all_selected) {
            insert("", std::nullopt);
        } else {
            // A composition does not survive an edit of the text around it: its range would be stale.
            marked_range.reset();
            Snapshot before = snapshot();
            if (name == "backspace" && cursor > 0) {
                const std::size_t start = previous_boundary(text, cursor);
                text.erase(start, cursor - start);
                cursor = start;
            } else if (name == "delete" && cursor < text.size()) {
                text.erase(cursor, next_boundary(text, cursor) - cursor);
            }
            remember(std::move(before));
        }
        changed();
        return true;
    }
    if (name == "escape" || name == "enter") {
        emit_event({name == "escape" ? EditEvent::Kind::Cancelled : EditEvent::Kind::Submitted, {}});
    } else if (name == "left") {
        // Super+Left, or Left while everything is selected, goes to the start and drops the
        // selection.
        cursor = key.cmd || all_selected ? 0 : previous_boundary(text, cursor);
        all_selected = false;
    } else if (name == "right") {
        cursor = key.cmd || all_selected ? text.size() : next_boundary(text, cursor);
        all_selected = false;
    } else if (name == "home" || name == "end") {
        cursor = name == "home" ? 0 : text.size();
        all_selected = false;
    } else if (name == "a" && command) {
        all_selected = true;
    } else if ((name == "c" || name == "x") && command && all_selected) {
        QGuiApplication::clipboard()->setText(qt_text(text));
        if (name == "x") {
            insert("", std::nullopt);
            changed();
        }
    } else if (name == "z" && command && !undo_.empty()) {
        // Undo restores the caret and selection with the text, and any composition is discarded,
        // since its range refers to the replaced text.
        Snapshot before = std::move(undo_.back());
        undo_.pop_back();
        text = std::move(before.text);
        cursor = before.cursor;
        all_selected = before.all_selected;
        marked_range.reset();
        changed();
    } else if (name == "v" && command) {
        const QString pasted = QGuiApplication::clipboard()->text();
        // A null QString means the clipboard held no text, and then nothing changes.
        if (!pasted.isNull()) {
            const QByteArray bytes = pasted.toUtf8();
            insert(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), std::nullopt);
            changed();
        }
    } else {
        return false;
    }
    update();
    return true;
}

Utf16Range LineEdit::selected_range() const {
    // All selected covers the whole text in UTF-16 units; otherwise the range is empty at the
    // caret.
    if (all_selected) return {0, utf16_length(text, text.size())};
    const std::size_t at = utf16_length(text, cursor);
    return {at, at};
}

std::optional<Utf16Range> LineEdit::marked_utf16_range() const {
    if (!marked_range) return std::nullopt;
    return Utf16Range{utf16_length(text, marked_range->first), utf16_length(text, marked_range->second)};
}

std::pair<std::string, Utf16Range> LineEdit::text_for_range(Utf16Range range) const {
    const auto [start, end] = byte_range(range);
    return {text.substr(start, end - start), Utf16Range{utf16_length(text, start), utf16_length(text, end)}};
}

void LineEdit::replace_text(std::string_view inserted, std::optional<Utf16Range> range) {
    insert(inserted, range);
    changed();
}

void LineEdit::replace_and_mark(std::string_view inserted, std::optional<Utf16Range> range) {
    insert(inserted, range);
    const std::size_t length = filter_text(inserted).size();
    // Marks the filtered text just inserted. With the caret at 5 and a preedit "ab", the marked
    // range is bytes 3 to 5. The min keeps the start from wrapping below zero.
    marked_range = std::pair{cursor - std::min(cursor, length), cursor};
    changed();
}

void LineEdit::unmark() { marked_range.reset(); }

void LineEdit::keyPressEvent(QKeyEvent* event) {
    if (auto key = ui::keystroke_of(*event); key && handle_key(*key)) {
        event->accept();
        return;
    }
    // Typed characters: a key's text without ctrl, alt or cmd is text input.
    const Qt::KeyboardModifiers commands = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    const QByteArray typed = event->text().toUtf8();
    // Any Ctrl, Alt or Super key that apply_key did not use is ignored, so it can reach the
    // window's shortcuts.
    if (!typed.isEmpty() && (event->modifiers() & commands) == 0) {
        replace_text(std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())), std::nullopt);
        event->accept();
        return;
    }
    event->ignore();
}

void LineEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A left click focuses the field and selects everything, with the caret at the end.
    setFocus(Qt::MouseFocusReason);
    cursor = text.size();
    all_selected = true;
    update();
    event->accept();
}

void LineEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Qt counts the replacement from the caret in UTF-16 units; it may reach before the text.
    std::optional<Utf16Range> range;
    if (event->replacementStart() != 0 || event->replacementLength() != 0) {
        const auto caret = static_cast<long long>(utf16_length(text, cursor));
        // With the caret at unit 3, a start of -5 and a length of 2, both ends clamp to 0, giving
        // an empty range at the text's start.
        const long long start = std::max(0LL, caret + event->replacementStart());
        const long long end = std::max(0LL, caret + event->replacementStart() + event->replacementLength());
        range = Utf16Range{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
    }
    const QByteArray commit = event->commitString().toUtf8();
    if (!commit.isEmpty() || range) {
        // A commit with no range replaces the composition, because insert prefers marked_range
        // over the caret.
        replace_text(std::string_view(commit.constData(), static_cast<std::size_t>(commit.size())), range);
    }
    const QByteArray preedit = event->preeditString().toUtf8();
    if (!preedit.isEmpty()) {
        // The commit's insert has already cleared marked_range, so the new preedit goes at the
        // caret and is then marked.
        replace_and_mark(std::string_view(preedit.constData(), static_cast<std::size_t>(preedit.size())), std::nullopt);
    } else {
        unmark();
    }
    event->accept();
}

QVariant LineEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImSurroundingText: return qt_text(text);
        case Qt::ImCursorPosition: return static_cast<int>(utf16_length(text, cursor));
        case Qt::ImAnchorPosition: {
            const Utf16Range selected = selected_range();
            // With everything selected the anchor is the selection's start; otherwise it equals
            // the caret and the selection is empty.
            return static_cast<int>(all_selected ? selected.start : selected.end);
        }
        case Qt::ImCursorRectangle: return QRectF(rect());
        case Qt::ImEnabled: return true;
        default: return QWidget::inputMethodQuery(query);
    }
}

void LineEdit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.fillPath(frame, ui::rgb_colour(style[kBackground]));
    painter.setPen(ui::rgb_colour(style[kBorder]));
    painter.drawPath(frame);
    painter.setClipPath(frame);

    painter.setFont(ui::pixel_font(13));
    const QFontMetrics metrics(painter.font());
    const QString before = qt_text(std::string_view(text).substr(0, cursor));
    const QString after = qt_text(std::string_view(text).substr(cursor));
    const int padding = 8;
    const int before_width = metrics.horizontalAdvance(before);
    const int middle = height() / 2;
    if (all_selected) {
        // The highlight spans only the text left of the caret, with the same width as `before`.
        painter.fillRect(QRect(padding, middle - metrics.height() / 2, before_width, metrics.height()),
                         ui::rgb_colour(style[kSelection]));
    }
    painter.setPen(ui::rgb_colour(style[kTextColour]));
    // Places the baseline so the line's ascent and descent are centred on the widget's middle.
    const int baseline = middle + (metrics.ascent() - metrics.descent()) / 2;
    painter.drawText(padding, baseline, before);
    // The caret is a 1-pixel bar 16 pixels tall, and the text after it starts one pixel further
    // right to leave it room.
    painter.fillRect(QRect(padding + before_width, middle - 8, 1, 16), ui::rgb_colour(style[kCaret]));
    painter.drawText(padding + before_width + 1, baseline, after);
}

}  // namespace wendlow::editor
