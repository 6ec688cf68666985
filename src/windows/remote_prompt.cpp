/*
 * A small window in which the user types an SSH destination to add to the remotes file. open
 * centres it on the primary screen, shows it and focuses its line editor; the editor's events come
 * back through on_edit_event, which refreshes the layout, accepts or cancels. paintEvent draws the
 * title, the hint and the two buttons, and the mouse handlers hit-test against the same rectangles
 * from buttons(), so drawing and clicking always agree. accept trims and validates the text,
 * writes it through add_ssh_remote and hands the new list to the creator. Every close runs
 * closeEvent, which queues restore_creator so the creator takes the keyboard back after the
 * prompt's event ends.
 */
#include "windows/remote_prompt.h"

#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include "backend/ssh/destination.h"
#include "commands/shortcut.h"
#include "editor/line_edit.h"
#include "settings/ssh_remotes.h"
#include "text/white_space.h"
#include "ui/keystroke.h"
#include "ui/paint.h"
#include "ui/queued_call.h"
#include "ui/window_placement.h"
#include "windows/window_creator.h"

namespace wendlow::windows {
namespace {

// Spacing is given in rem units, while fonts and the editor height are given in pixels.
constexpr float kPromptPadding = 1.5F * ui::kRem;
constexpr float kPromptGap = 0.75F * ui::kRem;
constexpr float kButtonGap = 0.5F * ui::kRem;
constexpr float kButtonPaddingY = 0.5F * ui::kRem;
constexpr float kButtonPaddingX = 0.75F * ui::kRem;
constexpr float kButtonRadius = 0.375F * ui::kRem;
constexpr int kTitlePixels = 20;
constexpr int kHintPixels = 12;
constexpr int kButtonPixels = 14;
constexpr int kEditorHeight = 34;

const char* const kTitle = "Add SSH remote";
const char* const kHint = "Enter an SSH alias, user@host, or ssh://user@host:port.";

// The editor and the error row both use the Fennet window style.
WorkspaceGroupWindowStyle prompt_style() { return WorkspaceGroupWindowStyle::for_kind(BackendKind::Fennet); }

}  // namespace

RemotePrompt::RemotePrompt(WindowCreator* creator, std::filesystem::path remotes_file)
    : creator(creator), remotes_file_(std::move(remotes_file)) {
    // Closing deletes the prompt, which is how QPointers to it become null. The opaque flag
    // matches paintEvent filling the whole rect, and mouse tracking sends hover moves without a
    // button held.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setWindowTitle(QStringLiteral("Add SSH remote \u2014 Wendlow"));
    setMinimumSize(kPromptMinimumWidth, kPromptHeight);
    editor = new editor::LineEdit(std::string(), prompt_style(), this);
    // The weak pointer stops an editor event from reaching a prompt that has already been deleted.
    editor->on_event = [weak = QPointer<RemotePrompt>(this)](const editor::EditEvent& event) {
        if (weak) weak->on_edit_event(event);
    };
    editor->show();
}

std::expected<RemotePrompt*, std::string> RemotePrompt::open(WindowCreator* creator,
                                                             std::filesystem::path remotes_file) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen, this fails before any widget is created, so nothing is left to clean up.
    if (screen == nullptr) return std::unexpected(std::string("no screen"));
    auto* prompt = new RemotePrompt(creator, std::move(remotes_file));
    ui::place_centred(*prompt, QSize(kPromptWidth, kPromptHeight), *screen);
    prompt->show();
    prompt->activateWindow();
    prompt->focus_editor();
    return prompt;
}

void RemotePrompt::focus_editor() { editor->setFocus(); }

// Buttons are placed right to left from the right padding edge: "Add remote" first, then "Cancel"
// to its left with kButtonGap between them. Each width is the label's advance plus padding on both
// sides. The returned order stays Cancel then Add remote, and the tests rely on front() being
// Cancel.
std::vector<PromptButton> RemotePrompt::buttons() const {
    const QFontMetricsF metrics(ui::pixel_font(kButtonPixels));
    const float height = 2 * kButtonPaddingY + static_cast<float>(metrics.height());
    const float top = static_cast<float>(this->height()) - kPromptPadding - height;
    std::vector<PromptButton> placed{{"cancel-remote", "Cancel", {}}, {"save-remote", "Add remote", {}}};
    float right = static_cast<float>(width()) - kPromptPadding;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        const float width = 2 * kButtonPaddingX +
                            static_cast<float>(metrics.horizontalAdvance(QString::fromUtf8(it->label.data(),
                                                                                            static_cast<int>(it->label.size()))));
        it->rect = {right - width, top, width, height};
        right -= width + kButtonGap;
    }
    return placed;
}

void RemotePrompt::refresh() {
    // error_message_ follows error: after an edit clears error, no message child remains on the
    // prompt.
    message::show_optional_message(error_message_, error, message::ElementId("copy-remote-error"), prompt_style(),
                                   copied_messages_, *this, kHintPixels, chooser_colour::kError);
    // The column: title, hint, editor, then the error under the editor.
    const float inner = static_cast<float>(width()) - 2 * kPromptPadding;
    // This uses the same sum as paintEvent (padding, title, gap, hint, gap), so the editor sits
    // directly under the drawn hint.
    float y = kPromptPadding + static_cast<float>(QFontMetricsF(ui::pixel_font(kTitlePixels)).height()) + kPromptGap +
              static_cast<float>(QFontMetricsF(ui::pixel_font(kHintPixels)).height()) + kPromptGap;
    editor->setGeometry(QRectF(kPromptPadding, y, inner, kEditorHeight).toRect());
    y += kEditorHeight + kPromptGap;
    // The box height comes from heightForWidth at the inner width, so every wrapped line fits; the
    // tests check that it ends above the buttons.
    if (error_message_) {
        // The error tells the user what to type: it wraps, and gets every line it wraps to.
        error_message_->text_box()->setWordWrap(true);
        const int width = static_cast<int>(inner);
        error_message_->setGeometry(QRect(static_cast<int>(kPromptPadding), static_cast<int>(y), width,
                                          error_message_->heightForWidth(width)));
    }
    update();
}

// Every resize recomputes the editor and error geometry from the new width.
void RemotePrompt::resizeEvent(QResizeEvent*) { refresh(); }

void RemotePrompt::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), ui::rgb_colour(chooser_colour::kBackground));
    // The title and hint rows repeat refresh's vertical sums, so they line up with the editor it
    // placed.
    const float inner = static_cast<float>(width()) - 2 * kPromptPadding;
    const float title_height = static_cast<float>(QFontMetricsF(ui::pixel_font(kTitlePixels)).height());
    painter.setPen(ui::rgb_colour(chooser_colour::kText));
    painter.setFont(ui::pixel_font(kTitlePixels));
    painter.drawText(QRectF(kPromptPadding, kPromptPadding, inner, title_height), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromUtf8(kTitle));
    painter.setPen(ui::rgb_colour(chooser_colour::kQuiet));
    painter.setFont(ui::pixel_font(kHintPixels));
    painter.drawText(QRectF(kPromptPadding, kPromptPadding + title_height + kPromptGap, inner,
                            QFontMetricsF(ui::pixel_font(kHintPixels)).height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(kHint));
    painter.setFont(ui::pixel_font(kButtonPixels));
    for (const PromptButton& button : buttons()) {
        // Hover takes priority over the fill; otherwise "Add remote" gets the selected colour and
        // Cancel gets the row colour.
        const std::uint32_t fill = hovered_ == button.id                 ? chooser_colour::kHovered
                                   : button.id == std::string_view("save-remote") ? chooser_colour::kSelected
                                                                          : chooser_colour::kRow;
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::rgb_colour(fill));
        painter.drawRoundedRect(ui::qt_rect(button.rect), kButtonRadius, kButtonRadius);
        painter.setPen(ui::rgb_colour(chooser_colour::kText));
        painter.drawText(ui::qt_rect(button.rect), Qt::AlignCenter,
                         QString::fromUtf8(button.label.data(), static_cast<int>(button.label.size())));
    }
}

// Every move rebuilds the buttons and hit-tests them. The cursor becomes a pointing hand over a
// button, and the prompt repaints only when the hovered button changes.
void RemotePrompt::mouseMoveEvent(QMouseEvent* event) {
    std::string_view over;
    for (const PromptButton& button : buttons()) {
        if (ui::qt_rect(button.rect).contains(event->position())) over = button.id;
    }
    setCursor(over.empty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    if (over != hovered_) {
        hovered_ = over;
        update();
    }
}

// Leaving the window clears the hover, so no button stays highlighted.
void RemotePrompt::leaveEvent(QEvent*) {
    hovered_ = {};
    update();
}

// Only a left click on a button is accepted; a click elsewhere is left unaccepted.
void RemotePrompt::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    for (const PromptButton& button : buttons()) {
        if (!ui::qt_rect(button.rect).contains(event->position())) continue;
        event->accept();
        if (button.id == std::string_view("save-remote")) accept();
        else cancel();
        return;
    }
}

// Only the ClosePane shortcut (Super+W in the tests) cancels the prompt. Every other key is
// ignored so that it keeps propagating.
void RemotePrompt::keyPressEvent(QKeyEvent* event) {
    // Bubble phase: only what the editor left. The application's actions keep Super+Q and Super+Shift+N.
    const std::optional<ui::Keystroke> keystroke = ui::keystroke_of(*event);
    const auto command = keystroke ? commands::shortcut(*keystroke) : std::nullopt;
    if (command && std::holds_alternative<commands::shortcut_command::ClosePane>(*command)) {
        event->accept();
        cancel();
        return;
    }
    event->ignore();
}

// Closing is never refused; the hook only queues the creator's return.
void RemotePrompt::closeEvent(QCloseEvent* event) {
    remote_prompt_should_close(creator);
    event->accept();
}

// Any edit clears the stale error. Any kind other than Changed or Submitted, such as Escape in the
// tests, cancels.
void RemotePrompt::on_edit_event(const editor::EditEvent& event) {
    using Kind = editor::EditEvent::Kind;
    if (event.kind == Kind::Changed) {
        error.reset();
        refresh();
    } else if (event.kind == Kind::Submitted) {
        accept();
    } else {
        cancel();
    }
}

// Every way out goes through the close event, which brings the creator back once.
void RemotePrompt::cancel() { close(); }

void RemotePrompt::accept() {
    // 1, 2.
    const std::string destination(text::trim_white_space(editor->text));
    std::expected<settings::AddedRemote, std::string> added;
    // A validation failure is put into added, so both kinds of failure share the single error path
    // below.
    if (auto valid = backend::ssh::validate_destination(destination); !valid) {
        added = std::unexpected(valid.error());
    } else {
        // 3-7.
        added = settings::add_ssh_remote(remotes_file_, destination);
    }
    // On failure the prompt stays open with the typed text untouched, and the file is not written.
    if (!added) {
        error = "Could not add remote: " + added.error();
        refresh();
        return;
    }
    // 8. The creator may have closed meanwhile; the file was written all the same.
    if (creator) creator->take_remotes(std::move(added->remotes), added->index + 1);
    // 9.
    close();
}

// Clearing prompt lets add_remote open a new prompt later. Raising, activating and focusing return
// the keyboard to the creator, which the tests check through focusWidget.
void restore_creator(WindowCreator& creator) {
    creator.prompt = nullptr;
    creator.raise();
    creator.activateWindow();
    creator.setFocus();
    creator.update();
}

bool remote_prompt_should_close(QPointer<WindowCreator> creator) {
    // The call is queued so that it runs after the close event; it is skipped when the creator is
    // already gone.
    if (creator) ui::queue_call(creator.data(), [](WindowCreator& alive) { restore_creator(alive); });
    return true;
}

}  // namespace wendlow::windows
