/*
 * Sends the key events of the owner's window through an application-wide event filter. An optional
 * observer sees each press and release first. Then, for the widget where the key starts, the event
 * becomes a Keystroke with a phase and goes to the handler. Keys the handler consumes are accepted
 * and stopped.
 */
#include "ui/key_capture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "ui/keystroke.h"

namespace ui {

KeyCapture::KeyCapture(QWidget& owner, Handler handler, Observer observer)
    : QObject(&owner), owner_(owner), handler_(std::move(handler)), observer_(std::move(observer)) {
    // The filter sits on the whole application, not just the owner, so it sees keys before the
    // focused widget does. Parenting to the owner removes the filter when the owner goes.
    qApp->installEventFilter(this);
}

bool KeyCapture::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != owner_.window()) return false;
    if (observer_ && type != QEvent::ShortcutOverride) observer_(*static_cast<QKeyEvent*>(event));
    // Only where the key starts: one the focused widget ignores travels up through its parents, past
    // this filter again.
    QWidget* first = widget->window()->focusWidget();
    // A window with no focused widget receives keys itself, so the window then counts as the
    // starting widget.
    if (widget != (first != nullptr ? first : widget->window())) return false;
    const std::optional<Keystroke> keystroke = keystroke_of(*static_cast<QKeyEvent*>(event));
    if (!keystroke) return false;
    const KeyPhase phase = type == QEvent::ShortcutOverride ? KeyPhase::Override
                           : type == QEvent::KeyPress       ? KeyPhase::Press
                                                            : KeyPhase::Release;
    const bool consumed = handler_(*keystroke, phase);
    // For a ShortcutOverride, accepting tells Qt the key is taken, so a shortcut on the same chord
    // does not also fire.
    if (consumed) event->accept();
    return consumed;
}

}  // namespace ui
