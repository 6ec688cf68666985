#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "input/binding_action.h"
#include "input/keymap.h"
#include "os/errors.h"
#include "surface/app_mailbox.h"
#include "surface/runtime_action.h"

typedef struct _FcConfig FcConfig;

namespace vessa {

class AppHost;
namespace font {
class SharedGridSet;
}

// The last desktop notification the app passed on, shared by its surfaces' rate limit and duplicate check.
struct NotificationState {
    std::optional<std::int64_t> time;
    std::uint64_t digest = 0;
};

// The key-binding actions that act on the whole application.
enum class AppScopedAction : std::uint8_t {
    ignore = 0,
    unbind = 1,
    new_window = 2,
    show_gtk_inspector = 3,
    open_config = 4,
    reload_config = 5,
    close_all_windows = 6,
    toggle_quick_terminal = 7,
    toggle_visibility = 8,
    check_for_updates = 9,
    undo = 10,
    redo = 11,
    quit = 12,
};

// The app-scoped action a binding action names, or nothing when the binding acts on a surface.
std::optional<AppScopedAction> appScopedActionFromName(std::string_view bindingAction);

// What the app needs of its surfaces, which surface creation provides; until a surface kind exists these
// stay empty and the app treats every surface as an address it only compares.
struct SurfaceHooks {
    std::function<std::expected<void, Error>(Surface&, SurfaceMessage&)> handleMessage;
    std::function<void(Surface&)> close;
    // Everything of the surface but the object: its inspector, title copy and threads.
    std::function<void(Surface&)> teardown;
};

// The library's application object: its registered surfaces and the mailbox through which the library's
// threads reach the host's thread.
class App {
  public:
    // Fonts are discovered through `fontconfig`, or fontconfig's current configuration when null.
    explicit App(AppHost& host, FcConfig* fontconfig = nullptr);
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    AppMailbox& mailbox() { return mailbox_; }
    AppHost& host() { return host_; }
    SurfaceHooks& surfaceHooks() { return hooks_; }
    // The font grids the app's surfaces share.
    font::SharedGridSet& fontGridSet() { return *fontGridSet_; }
    NotificationState& notificationState() { return notification_; }
    const ConditionalState& conditionalState() const { return conditionalState_; }
    // The appearance new surfaces start under.
    void setColorScheme(ConditionalState::Theme theme) { conditionalState_.theme = theme; }

    void addSurface(Surface* surface);
    void deleteSurface(Surface* surface);
    bool hasSurface(const Surface* surface) const;
    const std::vector<Surface*>& surfaces() const { return surfaces_; }
    Surface* focusedSurface() const { return focusedSurface_; }
    void setFocusedSurface(Surface* surface);

    // Drains the mailbox on the host's thread until it is empty, a quit entry was handled or a surface
    // notice failed (the rest waits for the next tick).
    void tick();

    // Whether the host handled it; ignore never reaches the host.
    bool performAppAction(AppScopedAction action, bool openConfigFlag = false);

    // A new-window request goes to its parent while the parent is still registered, else to the app.
    InternalTarget newWindowTarget(Surface* parent) const;

    void setFocus(bool focused) {
        if (focused_ != focused) focused_ = focused;
    }
    bool focused() const { return focused_; }
    bool firstSurface() const { return firstSurface_; }
    void clearFirstSurface() { firstSurface_ = false; }

    // Tears every registered surface down (not the objects) and empties the app; runs once.
    void destroy();

    // The actions of an `all` or `global` binding: app actions once, the others on every surface.
    void performAllAction(std::span<const BindingAction> actions);
    // The session's keyboard layout as the key encoder asks for it; the embedding installs the keymap's
    // check. None: no layout could be read.
    std::function<std::optional<KeyboardLayoutKind>()> keyboardLayout = [] {
        return std::optional<KeyboardLayoutKind>{};
    };

  private:
    // False when the tick must end here.
    bool handle(AppMessage& message);

    AppHost& host_;
    NotificationState notification_;
    std::vector<Surface*> surfaces_;
    Surface* focusedSurface_ = nullptr;
    AppMailbox mailbox_;
    bool focused_ = true;
    ConditionalState conditionalState_{};
    bool firstSurface_ = true;
    SurfaceHooks hooks_;
    bool destroyed_ = false;
    // With the process's default fontconfig, the set every such app shares (see app.cpp); else its own.
    std::shared_ptr<font::SharedGridSet> fontGridSet_;
};

}  // namespace vessa
