#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

class QKeyEvent;
class QWidget;

namespace ui {

struct Keystroke;

// Which key event a capture handler sees: Qt's shortcut override (answer only: would the key be
// consumed?), a press, or a release.
enum class KeyPhase : std::uint8_t { Override, Press, Release };

// A window's capture-phase key handler: sees every key of the owner's window before the focused widget
// and before the application's shortcuts. Keys that the handler consumes (returns true for) go no
// further; accepting the override keeps an application-wide action with the same chord from also
// running. An observer, when given, sees every press and release in the window first, wherever it is
// delivered (modifier keys included). Lives as long as its owner.
class KeyCapture final : public QObject {
public:
    using Handler = std::function<bool(const Keystroke& keystroke, KeyPhase phase)>;
    using Observer = std::function<void(const QKeyEvent& event)>;
    KeyCapture(QWidget& owner, Handler handler, Observer observer = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& owner_;
    Handler handler_;
    Observer observer_;
};

}  // namespace ui
