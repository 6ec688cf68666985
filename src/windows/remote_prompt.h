#pragma once

#include <QPointer>
#include <QWidget>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "message/copyable_message.h"
#include "model/workspace.h"

namespace wendlow::editor {
class LineEdit;
struct EditEvent;
}  // namespace wendlow::editor

namespace wendlow::windows {

class WindowCreator;

inline constexpr int kPromptWidth = 480;
inline constexpr int kPromptHeight = 300;
inline constexpr int kPromptMinimumWidth = 420;

// The prompt's buttons and where they go: right-aligned at the bottom of the column.
struct PromptButton {
    std::string_view id;
    std::string_view label;
    model::Rect rect;
};

// The small window in which the user types an SSH destination to add to the remotes file. It belongs to
// the creator that opened it; whenever it goes, that creator takes the keyboard back.
class RemotePrompt final : public QWidget {
public:
    // Opens the prompt for a creator; the reason when the window cannot open.
    static std::expected<RemotePrompt*, std::string> open(WindowCreator* creator,
                                                          std::filesystem::path remotes_file);

    // Checks and stores the typed destination, then hands the list to the creator and closes; a failure
    // stays in the prompt as "Could not add remote: …".
    void accept();
    // Closes without writing.
    void cancel();
    void on_edit_event(const editor::EditEvent& event);
    void focus_editor();

    std::vector<PromptButton> buttons() const;

    std::optional<std::string> error;
    QPointer<WindowCreator> creator;
    editor::LineEdit* editor = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    RemotePrompt(WindowCreator* creator, std::filesystem::path remotes_file);
    void refresh();

    std::filesystem::path remotes_file_;
    message::CopiedMessages copied_messages_;
    QPointer<message::CopyableMessage> error_message_;
    std::string_view hovered_;
};

// Runs after the prompt's closing event: the creator forgets its prompt and takes the keyboard again.
void restore_creator(WindowCreator& creator);

// The prompt's close control: the creator comes back after the event, and the prompt always closes.
bool remote_prompt_should_close(QPointer<WindowCreator> creator);

}  // namespace wendlow::windows
