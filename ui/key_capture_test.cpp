/*
 * Checks that a KeyCapture on one window sees each key press there ahead of its focused widget and
 * of application-wide shortcuts, and stops the keys its callback returns true for, while presses
 * in another window never reach it. Each window holds a KeyRecorder, and the second also carries
 * an application-wide Ctrl+K action, so the recorded lists and the action count show where each
 * press ended up.
 */
#include "ui/key_capture.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/keystroke.h"

namespace ui {
namespace {

// Keeps the name keystroke_of gives each press that reaches it; a lone modifier gives none and is
// not kept.
class KeyRecorder final : public QWidget {
public:
    using QWidget::QWidget;
    std::vector<std::string> pressed;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (auto stroke = keystroke_of(*event)) pressed.push_back(stroke->key);
    }
};

TEST(KeyCapture, ConsumedKeysStopAheadOfTheFocusedWidgetAndTheShortcuts) {
    QWidget window;
    auto* focused = new KeyRecorder(&window);
    focused->setFocusPolicy(Qt::StrongFocus);
    QWidget other;
    auto* other_focused = new KeyRecorder(&other);
    other_focused->setFocusPolicy(Qt::StrongFocus);
    int actions = 0;
    QAction action(&other);
    action.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    action.setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(&action, &QAction::triggered, [&] { ++actions; });
    other.addAction(&action);

    std::vector<std::string> seen;
    // The callback records every press but returns true only for x and k.
    new KeyCapture(window, [&](const Keystroke& stroke, KeyPhase phase) {
        if (phase == KeyPhase::Press) seen.push_back(stroke.key);
        return stroke.key == "x" || stroke.key == "k";
    });
    window.show();
    other.show();
    focused->setFocus();
    other_focused->setFocus();

    const struct {
        QWidget* target;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } presses[] = {
        {focused, Qt::Key_X, Qt::NoModifier},       // consumed
        {focused, Qt::Key_Y, Qt::NoModifier},       // passes to the focused widget
        {focused, Qt::Key_K, Qt::ControlModifier},  // consumed ahead of the application's action
        {other_focused, Qt::Key_X, Qt::NoModifier}, // another window: not seen
        {other_focused, Qt::Key_K, Qt::ControlModifier},
    };
    for (const auto& press : presses) {
        // Each press goes to the window made active first.
        QApplication::setActiveWindow(press.target->window());
        QTest::keyClick(press.target, press.key, press.modifiers);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "y", "k"}));
    EXPECT_EQ(focused->pressed, std::vector<std::string>{"y"});
    EXPECT_EQ(other_focused->pressed, std::vector<std::string>{"x"});
    // Only the Ctrl+K pressed in the other window reaches the action; the captured window's one
    // stopped at the callback.
    EXPECT_EQ(actions, 1);
}

}  // namespace
}  // namespace ui
