#include "tavo/terminal.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <optional>
#include <string>

#include "ui/keystroke.h"

namespace tavo {
namespace {

// The library's numbering: left 1, right 2, middle 3; 0 for buttons a terminal does not listen to.
int terminal_button(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton: return 1;
        case Qt::RightButton: return 2;
        case Qt::MiddleButton: return 3;
        default: return 0;
    }
}

// The key's text when it is printable: X11 gives a Ctrl chord a control character as its text ("\x03" for
// Ctrl+C, "\r" for Return), where the encoder must make the key's bytes itself from the key and modifiers.
std::optional<std::string> printable_text(const QKeyEvent& event) {
    const QString text = event.text();
    if (text.isEmpty()) return std::nullopt;
    for (const char32_t code_point : text.toUcs4()) {
        if (code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f)) return std::nullopt;
    }
    return text.toStdString();
}

// The text a key gives the library: its own when printable. Ctrl+Shift has a control character from X11
// ("\x01" for Ctrl+Shift+A, "\x1b" for Ctrl+Shift+[), which the encoder could not tell from Ctrl alone; the
// character Shift made is what the chord means: the capital letter, or the symbol or digit the layout shifts
// to (2 on the French é key).
std::optional<std::string> key_text(const QKeyEvent& event, const ui::Keystroke& keystroke) {
    if (std::optional<std::string> text = printable_text(event)) return text;
    if (!keystroke.ctrl || !keystroke.shift || keystroke.cmd) return std::nullopt;
    const QString key = QString::fromStdString(keystroke.key);
    if (key.size() != 1) return std::nullopt;
    // Qt names a key by the symbol of the level Shift chose; only ASCII has control characters.
    const int shifted = event.key();
    const bool ascii = shifted > 0x20 && shifted < 0x7f && shifted != key[0].unicode();
    if (key[0].isLetter()) {
        if (ascii && !QChar(shifted).isLetter()) return std::string(1, static_cast<char>(shifted));
        if (key.toUpper() == key) return std::nullopt;
        return key.toUpper().toStdString();
    }
    if (!ascii) return std::nullopt;
    return std::string(1, static_cast<char>(shifted));
}

// The text of a key as the library gets it. While Ctrl is held on a keymap of several layouts, X11 gives a
// key whose level types a character outside ASCII the character another layout has there (; for ж in the
// Russian group of us,ru, a control character for х on the US [ key, # for № on its 3 key), so that Ctrl+C
// works on every layout; such a key goes by its own level's text instead, as it does on its layout alone. An
// ASCII level is never swapped: its text is the event's own.
std::optional<std::string> chord_text(const QKeyEvent& event, const ui::Keystroke& keystroke) {
    if (keystroke.ctrl) {
        std::optional<std::string> text = ui::level_text(event);
        if (text && static_cast<unsigned char>(text->front()) >= 0x80) return text;
    }
    return key_text(event, keystroke);
}

}  // namespace

Terminal::Terminal(std::unique_ptr<NativeSurface> native, TerminalThemeState theme, QWidget* parent)
    : QWidget(parent), native_(std::move(native)), theme_(std::move(theme)) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_InputMethodEnabled);
    focused_ = hasFocus() && isActiveWindow();
    native_->shim().set_focus(native_->record(), focused_);
}

Terminal::~Terminal() {
    // The terminal first (its threads end with it, so nothing wakes this widget any more), then its
    // configuration file.
    native_.reset();
    theme_ = TerminalThemeState();
}

void Terminal::show_terminal() {
    active_ = true;
    native_->set_shown(true);
    native_->shim().set_focus(native_->record(), focused_);
}

void Terminal::hide_terminal() {
    active_ = false;
    native_->set_shown(false);
    native_->shim().set_focus(native_->record(), false);
}

void Terminal::handle_focus_change() {
    focused_ = hasFocus() && isActiveWindow();
    native_->shim().set_focus(native_->record(), focused_ && active_);
}

void Terminal::layout_surface() {
    const QPoint origin = mapTo(window(), QPoint(0, 0));
    bounds_ = QRectF(origin, QSizeF(size()));
    native_->place(bounds_.x(), bounds_.y(), bounds_.width(), bounds_.height(), devicePixelRatioF());
}

void Terminal::start_ticking() {
    wakeup_.emplace(native_->wakeup());
    // Runs on a library thread: queue the tick onto this widget, which drops it if the widget is gone.
    wakeup_->on_message([this] { QMetaObject::invokeMethod(this, [this] { tick(); }, Qt::QueuedConnection); });
}

void Terminal::tick() {
    // The slot is emptied before the tick, so a wake-up during it causes exactly one more tick.
    if (wakeup_ && wakeup_->take()) native_->shim().tick(native_->record());
}

bool Terminal::event(QEvent* event) {
    // Tab and Shift+Tab belong to the terminal, not to Qt's focus chain.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void Terminal::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    handle_focus_change();
    if (!wakeup_) {
        native_->shim().tick(native_->record());
        start_ticking();
    }
    layout_surface();
}

void Terminal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible()) layout_surface();
}

void Terminal::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible()) layout_surface();
}

void Terminal::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    handle_focus_change();
}

void Terminal::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    handle_focus_change();
}

void Terminal::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) handle_focus_change();
}

void Terminal::keyPressEvent(QKeyEvent* event) {
    const std::optional<ui::Keystroke> keystroke = ui::keystroke_of(*event);
    if (!keystroke) {
        // A key the layout names nothing for (a dead key's Shift level, ° on the German ^ key; a key code an
        // auto-type tool mapped for a moment and has already taken back) still types its text, as an input
        // method's commit would. Alt on it is a key known by that text, so it still prefixes ESC; Ctrl or
        // Super on it means nothing.
        const std::optional<std::string> text = printable_text(*event);
        if (!text || event->modifiers().testAnyFlags(Qt::ControlModifier | Qt::MetaModifier)) {
            event->ignore();
            return;
        }
        if (event->modifiers().testFlag(Qt::AltModifier)) {
            native_->send_key(event->isAutoRepeat() ? 2 : 1, *text, text, ui::modifier_bits(*event),
                              KeyNaming::layout);
        } else {
            send_text(*text);
        }
        event->accept();
        return;
    }
    // Super+` and Super+~ cycle the windows: left to the desktop.
    if (keystroke->cmd && keystroke->key == "`" && !keystroke->ctrl && !keystroke->alt && !keystroke->fn) {
        event->ignore();
        return;
    }
    // Qt delivers here only what the input method let through, so a printable key goes out at once with
    // its text, as every other key does.
    const std::optional<std::string> text = chord_text(*event, *keystroke);
    native_->send_key(keystroke->repeat ? 2 : 1, keystroke->key, text, ui::modifier_bits(*keystroke),
                      KeyNaming::layout, keystroke->us_letter, keystroke->place);
    event->accept();
}

void Terminal::keyReleaseEvent(QKeyEvent* event) {
    // X11 repeats a held key as release-press pairs; only the press of each repeat is a key event.
    if (event->isAutoRepeat()) return;
    const std::optional<ui::Keystroke> keystroke = ui::keystroke_of(*event);
    if (!keystroke) {
        event->ignore();
        return;
    }
    native_->send_key(0, keystroke->key, chord_text(*event, *keystroke), ui::modifier_bits(*keystroke),
                      KeyNaming::layout, keystroke->us_letter, keystroke->place);
    event->ignore();
}

void Terminal::send_text(const std::string& text) {
    // A text with a NUL byte is dropped whole.
    if (text.empty() || text.find('\0') != std::string::npos) return;
    native_->shim().text(native_->record(), text.data(), text.size());
}

void Terminal::set_preedit(const std::string& text) {
    marked_text_ = text;
    native_->shim().preedit(native_->record(), text.data(), text.size());
}

void Terminal::inputMethodEvent(QInputMethodEvent* event) {
    const std::string commit = event->commitString().toStdString();
    const std::string preedit = event->preeditString().toStdString();
    if (!commit.empty()) {
        // The composition ends with its result: the preedit goes before the text arrives.
        set_preedit({});
        send_text(commit);
    }
    if (!preedit.empty() || !marked_text_.empty()) set_preedit(preedit);
    event->accept();
}

QVariant Terminal::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImCursorRectangle) {
        double x = 0, y = 0, width = 0, height = 0;
        native_->shim().ime_point(native_->record(), &x, &y, &width, &height);
        // The view lies over this widget, so the terminal's top-left corner is the widget's origin.
        return QRectF(x, y, width, height);
    }
    if (query == Qt::ImEnabled) return true;
    return QWidget::inputMethodQuery(query);
}

void Terminal::send_position(const QPointF& position, const QInputEvent& event) {
    native_->shim().mouse_position(native_->record(), position.x(), position.y(), ui::modifier_bits(event));
}

void Terminal::mousePressEvent(QMouseEvent* event) {
    const int button = terminal_button(event->button());
    if (button == 0) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    handle_focus_change();
    if (std::find(pressed_buttons_.begin(), pressed_buttons_.end(), event->button()) == pressed_buttons_.end()) {
        pressed_buttons_.push_back(event->button());
    }
    send_position(event->position(), *event);
    native_->shim().mouse_button(native_->record(), 1, button, ui::modifier_bits(*event));
    event->accept();
}

// Qt grabs the mouse for the widget a button was pressed in, so the release and every move of a drag
// come here wherever the pointer is, and reach no other widget.
void Terminal::mouseReleaseEvent(QMouseEvent* event) {
    const auto pressed = std::find(pressed_buttons_.begin(), pressed_buttons_.end(), event->button());
    if (pressed == pressed_buttons_.end()) {
        event->ignore();
        return;
    }
    pressed_buttons_.erase(pressed);
    send_position(event->position(), *event);
    native_->shim().mouse_button(native_->record(), 0, terminal_button(event->button()),
                                 ui::modifier_bits(*event));
    event->accept();
}

void Terminal::mouseMoveEvent(QMouseEvent* event) {
    send_position(event->position(), *event);
    if (pressed_buttons_.empty()) {
        event->ignore();
    } else {
        event->accept();
    }
}

void Terminal::wheelEvent(QWheelEvent* event) {
    send_position(event->position(), *event);
    const QPoint pixels = event->pixelDelta();
    if (!pixels.isNull()) {
        native_->shim().mouse_scroll(native_->record(), pixels.x(), pixels.y(), 1);
    } else {
        const QPointF steps = QPointF(event->angleDelta()) / 120.0;
        native_->shim().mouse_scroll(native_->record(), steps.x(), steps.y(), 0);
    }
    event->ignore();
}

void Terminal::paintEvent(QPaintEvent*) {}

}  // namespace tavo
