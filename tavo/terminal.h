#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavo/native_surface.h"
#include "tavo/terminal_theme_state.h"

class QInputEvent;

namespace tavo {

// The widget that stands for one terminal in a window: it keeps the terminal's view placed over its own
// bounds, turns Qt's focus into the library's, forwards keys, input-method text, mouse and wheel to the
// shim, and ticks the library app after each wake-up. It paints nothing; the view shows the frames.
class Terminal : public QWidget {
public:
    // `native` was created with this widget's window as its host.
    Terminal(std::unique_ptr<NativeSurface> native, TerminalThemeState theme, QWidget* parent = nullptr);
    ~Terminal() override;

    NativeSurface& native() { return *native_; }

    // The window wants the terminal shown and allowed to hold focus, or not (a hidden tab).
    void show_terminal();
    void hide_terminal();
    bool active() const { return active_; }
    // Holds the keyboard focus in the active window.
    bool focused() const { return focused_; }

    // Places the view over the widget's bounds in window points; pushes nothing when they did not change.
    void layout_surface();
    // Sends the library the focus the terminal has now.
    void handle_focus_change();

    // The IME composition shown as preedit; empty when not composing.
    const std::string& marked_text() const { return marked_text_; }

    // The candidate window goes to the terminal's cursor.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void start_ticking();
    void tick();
    void send_position(const QPointF& position, const QInputEvent& event);
    void send_text(const std::string& text);
    void set_preedit(const std::string& text);

    std::unique_ptr<NativeSurface> native_;
    TerminalThemeState theme_;
    std::string marked_text_;
    // Left, middle and right buttons pressed in this terminal and not yet released.
    std::vector<Qt::MouseButton> pressed_buttons_;
    std::optional<NativeWakeup> wakeup_;
    QRectF bounds_;
    bool active_ = true;
    bool focused_ = false;
};

}  // namespace tavo
