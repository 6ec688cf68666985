#pragma once

#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/pane_terminal.h"
#include "app/window_layout.h"
#include "app/workspace_overlay.h"
#include "backend/backend.h"
#include "backend/backend_config.h"
#include "backend/fennet/fennet_backend.h"
#include "backend/fennet/fennet_launcher.h"
#include "backend/ssh/ssh_remote_backend.h"
#include "commands/shortcut.h"
#include "files/small_file.h"
#include "message/copyable_message.h"
#include "model/workspace.h"
#include "windows/style/window_style.h"

class QEvent;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class QTimer;

namespace wendlow::editor {
class LineEdit;
struct EditEvent;
}  // namespace wendlow::editor

namespace wendlow::app {

struct SharedRelay;
class DialogWidget;
class WorkspaceGroupView;

// The tab context menu's entries, by their action codes.
enum class TabMenuAction : std::uint8_t { ReorderLeft = 0, ReorderRight = 1, Close = 2 };

// Starting the local server on request: idle, or running with the channel its one report comes on.
struct FennetLauncherState {
    std::optional<backend::fennet::FennetLauncher> running;
    std::string socket_path;
    std::optional<std::string> error;
};

// What a view takes from its surroundings; tests replace the parts they watch.
struct ViewEnvironment {
    std::filesystem::path config_dir;
    std::optional<std::string> home;
    // A state file that exists but cannot be used.
    std::function<void(const std::string&)> warn;
    // An idle relay for a local server's API socket.
    std::function<std::shared_ptr<SharedRelay>(const std::string& api_socket_path)> make_relay;
    backend::fennet::FennetBackendOptions fennet;
    backend::ssh::SshRemoteOptions ssh;
    // Makes pane terminals; without one, panes wait for their terminal.
    TerminalFactory terminal_factory;
    // Opens the window creator; an error text on failure. Without one the new-window command does nothing.
    std::function<std::optional<std::string>()> open_creator;
    // Opens or brings forward the window's mobile-connection window. Without one the button does nothing.
    std::function<void(WorkspaceGroupView&)> open_mobile_connection;
    // Opens a window of local shells that restores nothing; an error text on failure.
    std::function<std::optional<std::string>()> open_local_shells;
    // Starts the local server's launcher thread; the server's own start when unset.
    std::function<std::expected<backend::fennet::FennetLauncher, std::string>(std::string socket_path)> start_launcher;

    static ViewEnvironment from_process();
};

// The root view of one workspace window: it owns the window's model, its backend, its relay handle, its
// terminals and its texts. Everything runs on the UI thread.
class WorkspaceGroupView final : public QWidget {
public:
    WorkspaceGroupView(backend::WorkspaceGroupBackendConfig config, bool restore,
                       const windows::WorkspaceGroupWindowStyle& style, ViewEnvironment environment,
                       QWidget* parent = nullptr);
    ~WorkspaceGroupView() override;
    WorkspaceGroupView(const WorkspaceGroupView&) = delete;
    WorkspaceGroupView& operator=(const WorkspaceGroupView&) = delete;

    // Saves this window's preferences or layout; a failure becomes `status`, and a success clears a
    // `status` that a failed save left.
    void save();
    // When the application quits: save, shut the relay down, then the backend.
    void on_app_quit();
    // Shuts the relay down, closes the mobile-connection window, drops the terminals and removes the
    // window without asking its close hook. Does not save.
    void close_window();
    // Closes these panes, or the whole window when `closing_window` is set, unless a terminal among them
    // needs confirmation.
    void request_close(std::vector<std::uint64_t> panes, bool closing_window);
    // Whether a terminal of this window would stop a running process when closed.
    bool needs_confirmation(std::uint64_t pane) const;
    // Closes panes through the backend: a local window drops their terminals first, then saves, or
    // closes itself (forgetting a saved layout) once its last workspace is gone.
    void close_terminals(backend::BackendCommand command, const std::vector<std::uint64_t>& panes);
    // Carries out what the open confirmation dialog asked, closing it.
    void confirm_close();
    // Closes the tab and its terminals; a tab that is gone only closes the dialog.
    void close_tab_now(std::uint64_t tab_id);
    // An enabled entry of the tab context menu was chosen.
    void tab_menu_action(std::uint64_t tab_id, TabMenuAction action);
    // Hands a model edit to the backend; a refusal or failure becomes `status`.
    void dispatch(backend::BackendCommand command);
    // The mobile-connection button: opens this window's mobile-connection window, or brings it forward.
    void open_mobile_connection();

    // Pane terminals (pane_terminals.cpp).
    // Creates the pane's terminal from its launch; the outcome is an entry in `terminals` or in
    // `terminal_errors`. Does not notify.
    void spawn_terminal(std::uint64_t pane, backend::TerminalLaunch launch);
    // Brings `terminals` in line with the model and the shown panes. Never moves the keyboard focus.
    void sync();
    // Gives the keyboard to the focused pane's terminal, else to the view.
    void focus_terminal();
    void dispose_terminal(std::uint64_t pane);
    // Replaces a read-only pane's terminal: a take-over launch, or a plain one.
    void reconnect_terminal(std::uint64_t pane, bool takeover);
    void confirm_take_control();
    // Sends a binding action to the searched pane, else to the focused pane.
    void terminal_action(std::string_view action);
    void clear_console(PaneTerminal& terminal);
    // The directory for a new workspace, tab or split.
    std::filesystem::path cwd() const;
    bool readonly(std::uint64_t pane) const;
    std::string tab_title(const model::Tab& tab) const;
    // The window's focus moved onto the pane's terminal.
    void on_terminal_focus(std::uint64_t pane);
    // Sends "end_search" to the searched pane, forgets it and drops the editor.
    void end_search();

    // Dialogs and the line editor (overlays.cpp).
    // Opens a dialog over frozen images of the shown terminals, ending a running search.
    void open_overlay(WorkspaceOverlay opened);
    // Closes the dialog and brings the terminals back.
    void dismiss();
    // Opens the line editor with the keyboard focus; it serves the search and the renames.
    void start_editor(std::string initial);
    void on_edit_event(const editor::EditEvent& event);
    // A paste that the pane's terminal holds for confirmation: the window asks the user, unless another
    // dialog is open, which drops the paste.
    void ask_paste(std::uint64_t pane);
    // The answer of the open paste question: closes it, then writes the held paste or drops it.
    void answer_paste(bool paste);
    // The window poll (window_poll.cpp): every 250 ms after the last poll ended, for as long as the view
    // lives and its window stays.
    void poll_once();

    // Window commands and keys (window_commands.cpp).
    void command(const commands::ShortcutCommand& command);
    // The capture-phase key handlers, ahead of the focused terminal or editor: true when the key is
    // consumed. `consumes_key_down` answers the same without acting, for Qt's shortcut override.
    bool capture_key_down(const ui::Keystroke& keystroke);
    bool consumes_key_down(const ui::Keystroke& keystroke) const;
    bool capture_key_up(const ui::Keystroke& keystroke) const;
    // A click on a sidebar row or a tab: the number of clicks, and whether it was a standard click (a
    // keyboard activation, or a left-button press and release).
    struct Click {
        bool mouse = true;
        bool standard = true;
        int count = 1;
    };
    void on_row_click(std::size_t row, Click click);
    void on_tab_click(std::size_t tab, Click click);

    // The window frame (window_frame.cpp).
    // Every element's place for the view's current state and size: painting and the mouse read it.
    WindowLayout frame_layout() const;
    // Where a shown pane's body lies with the pane area measured for the view's current size (the place
    // the next frame gives it), none when the pane is not shown or the view has no room for panes.
    std::optional<QRect> pane_body_geometry(std::uint64_t pane) const;
    // The waiting block's buttons: start the local server (once while it runs), or open local shells.
    void start_fennet();
    void start_local_terminal();
    // Scrolls the tab strip and the workspace list so the active tab and row are in view.
    void scroll_to_active();
    // Modifier presses and releases re-render: the tab badges follow Control.
    void note_modifiers(const QKeyEvent& event);

    // Shows the dialog widget over the view while `overlay` is present, and removes it after.
    void show_modal();
    // The widget that draws the open dialog, none without one.
    DialogWidget* modal() const;

    model::WorkspaceGroup model;
    std::unique_ptr<backend::WorkspaceGroupBackend> backend;
    std::shared_ptr<SharedRelay> relay;
    bool relay_active = false;
    std::optional<FennetLauncherState> launcher;
    std::optional<std::string> disconnected;
    std::optional<std::string> status;
    bool persist_workspaces = false;
    std::map<std::uint64_t, std::unique_ptr<PaneTerminal>> terminals;
    std::map<std::uint64_t, QMetaObject::Connection> terminal_focus_subscriptions;
    std::map<std::uint64_t, std::string> terminal_titles;
    std::map<std::uint64_t, std::string> terminal_errors;
    std::map<std::uint64_t, QImage> frozen_frames;
    std::optional<WorkspaceOverlay> overlay;
    QPointer<editor::LineEdit> editor;
    std::optional<std::uint64_t> search_pane;
    std::optional<SplitDrag> split_drag;
    std::array<float, 4> pane_area_bounds{};
    // Scroll positions of the workspace list and the tab strip.
    float workspace_scroll = 0;
    float tab_scroll = 0;
    QPointer<QWidget> mobile_window;
    windows::WorkspaceGroupWindowStyle style;
    QMetaObject::Connection quit_subscription;
    // The copied state of every copy button in this window.
    message::CopiedMessages copied_messages;

    // How the window opener removes the window, bypassing its close hook.
    std::function<void()> remove_window;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // A press on a row, tab or button waits for its release on the same element to count as a click.
    struct PressedElement {
        WindowPart part;
        std::string_view id;
        std::optional<std::uint64_t> number;
        std::size_t index;
        Qt::MouseButton button;
        int count;
    };
    void press(const WindowElement& target, QMouseEvent& event, int count);
    // After a render: the title, the measured pane area, and the children on their rectangles.
    void apply_frame(const WindowLayout& layout);
    void shut_relay_down();
    void install_key_capture();
    void start_poll_loop();
    // Takes a model from the backend; true when the focused pane changed.
    bool take_model(model::WorkspaceGroup incoming, std::optional<std::uint64_t> focus);
    void broadcast_font_size();
    void drop_terminals();
    void drop_editor();
    // Sends the terminal its visibility as the layout wants it and its focus.
    static void apply_visibility(PaneTerminal& terminal);
    std::expected<std::unique_ptr<PaneTerminal>, std::string> create_terminal(std::uint64_t pane,
                                                                              backend::TerminalLaunch launch);
    WindowLayout layout_for_pane_area(const std::array<float, 4>& bounds) const;

    std::filesystem::path config_dir_;
    // The layout file start-up ignored, as it was read: kept aside before it is replaced, while the name
    // still holds it.
    std::optional<files::FileIdentity> ignored_layout_;
    // What the last failed save put in `status`, until a save succeeds.
    std::optional<std::string> save_error_;
    // Reports a user file the window will not use, one line each.
    std::function<void(const std::string&)> warn_;
    std::optional<std::string> home_;
    TerminalFactory terminal_factory_;
    QPointer<QWidget> modal_;  // a DialogWidget
    std::function<std::optional<std::string>()> open_creator_;
    std::function<void(WorkspaceGroupView&)> open_mobile_connection_;
    QPointer<QTimer> poll_timer_;
    // Set once the window is being removed: nothing polls or saves after that.
    bool closing_ = false;
    std::function<std::optional<std::string>()> open_local_shells_;
    std::function<std::expected<backend::fennet::FennetLauncher, std::string>(std::string)> start_launcher_;
    std::optional<PressedElement> pressed_;
    std::optional<std::pair<std::string_view, std::optional<std::uint64_t>>> hovered_;
    // The copyable messages on the frame, by element id and number.
    std::map<std::string, QPointer<message::CopyableMessage>> messages_;
    Qt::KeyboardModifiers modifiers_;
    bool frame_queued_ = false;
};

// A terminal's frame as an image to show while a dialog is open.
QImage frozen_image(TerminalFrame&& frame);

// Every workspace view of the application, in the order of its top-level windows.
std::vector<WorkspaceGroupView*> workspace_views();

// Quits the application unless a local-shell terminal needs confirmation. Callers defer it past the
// current event, since it reads and changes every window.
void request_quit();

}  // namespace wendlow::app
