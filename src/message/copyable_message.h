#pragma once

#include <QPointer>
#include <QWidget>

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "windows/style/window_style.h"

class QLabel;

namespace wendlow::message {

// A copy button's element id: a fixed name ("copy-status-message"), or a name with a number (a pane id)
// so that each pane's message has its own button and its own copied state.
struct ElementId {
    ElementId(std::string name) : name(std::move(name)) {}
    ElementId(std::string name, std::uint64_t number) : name(std::move(name)), number(number) {}

    std::string name;
    std::optional<std::uint64_t> number;
    auto operator<=>(const ElementId&) const = default;
};

// The text each copy button last copied, by element id. The window keeps one for all its buttons, so a
// button that is rebuilt under the same id still knows what it copied.
class CopiedMessages {
public:
    const std::string* copied(const ElementId& id) const;
    void set(const ElementId& id, std::string text);

private:
    std::map<ElementId, std::string> texts_;
};

// The 22-pixel button that copies its message: a copy icon, or "✓" once it copied the message it shows.
class CopyMessageButton final : public QWidget {
public:
    CopyMessageButton(ElementId id, CopiedMessages& copied, const windows::WorkspaceGroupWindowStyle& style,
                      QWidget* parent = nullptr);

    void set_message(std::string message);
    const std::string& message() const { return message_; }
    // True exactly while the stored copy equals the message byte for byte.
    bool is_copied() const;
    // Called after a click changed the copied state, so the owner can redraw what depends on it.
    std::function<void()> on_copied;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh();

    ElementId id_;
    CopiedMessages& copied_;
    windows::WorkspaceGroupWindowStyle style_;
    std::string message_;
    bool pressed_ = false;
};

// A status or error text with its copy button, the text clipped to the room it gets. The caller adds
// its own padding, text size and colours to the row. Unless it wraps, a line that does not fit ends in
// "…" and the whole text is its tooltip.
class CopyableMessage final : public QWidget {
public:
    CopyableMessage(ElementId id, CopiedMessages& copied, const windows::WorkspaceGroupWindowStyle& style,
                    QWidget* parent = nullptr);

    void set_message(std::string message);
    // The text box: its text is always the whole message, whatever it draws.
    QLabel* text_box() const { return text_; }
    // The text as the box draws it now.
    QString shown_text() const;
    CopyMessageButton* button() const { return button_; }

private:
    QLabel* text_;
    CopyMessageButton* button_;
};

CopyableMessage* copyable_message(ElementId id, std::string message, const windows::WorkspaceGroupWindowStyle& style,
                                  CopiedMessages& copied, QWidget* parent = nullptr);

// A window's one optional error row: made when a text appears, given each new text, deleted when the text
// goes. The text is drawn at `pixels` in the 0xRRGGBB `colour`. The caller places the row.
void show_optional_message(QPointer<CopyableMessage>& shown, const std::optional<std::string>& text, const ElementId& id,
                           const windows::WorkspaceGroupWindowStyle& style, CopiedMessages& copied, QWidget& parent,
                           int pixels, std::uint32_t colour);

}  // namespace wendlow::message
