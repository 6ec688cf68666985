/*
 * Keeps the app's registry of surface pointers and turns mailbox entries and app-scoped
 * key-binding actions into runtime actions on the host. Surfaces are only compared as addresses
 * until hooks are installed, and every mailbox entry naming a surface is checked against the
 * registry before a hook sees it. Registration and removal announce surface presence to the host,
 * and destroy empties the registry through deleteSurface so the same announcements happen. Apps
 * built without their own fontconfig share one font grid set for as long as any of them lives.
 */
#include "surface/app.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "font/grid/shared_grid_set.h"
#include "os/log.h"
#include "surface/app_host.h"

namespace vessa {

namespace {

constexpr LogScope kAppLog{"app"};
constexpr LogScope kEmbeddedLog{"embedded_window"};

struct AppScopedName {
    std::string_view name;
    AppScopedAction action;
};
// Thirteen names, one per AppScopedAction value; a name not listed here makes
// appScopedActionFromName return nothing, so the binding is taken as surface-scoped.
constexpr std::array<AppScopedName, 13> kAppScopedNames{{
    {"ignore", AppScopedAction::ignore},
    {"unbind", AppScopedAction::unbind},
    {"new_window", AppScopedAction::new_window},
    {"show_gtk_inspector", AppScopedAction::show_gtk_inspector},
    {"open_config", AppScopedAction::open_config},
    {"reload_config", AppScopedAction::reload_config},
    {"close_all_windows", AppScopedAction::close_all_windows},
    {"toggle_quick_terminal", AppScopedAction::toggle_quick_terminal},
    {"toggle_visibility", AppScopedAction::toggle_visibility},
    {"check_for_updates", AppScopedAction::check_for_updates},
    {"undo", AppScopedAction::undo},
    {"redo", AppScopedAction::redo},
    {"quit", AppScopedAction::quit},
}};

}  // namespace

std::optional<AppScopedAction> appScopedActionFromName(std::string_view bindingAction) {
    for (const AppScopedName& entry : kAppScopedNames) {
        if (entry.name == bindingAction) return entry.action;
    }
    return std::nullopt;
}

namespace {

// An embedding gives each terminal an app of its own, and grids are shared only within a set: a set per app
// would give every pane its own faces, shaping caches and atlases (more than a megabyte each). The set lives
// while an app holds it.
std::shared_ptr<font::SharedGridSet> processFontGridSet() {
    struct Shared {
        std::mutex mutex;
        std::weak_ptr<font::SharedGridSet> set;
    };
    // Never destroyed: an app may go after static destructors ran.
    static Shared* const shared = new Shared();
    std::lock_guard lock(shared->mutex);
    // The weak pointer does not keep the set alive: once the last app holding it is gone, the next
    // call builds a fresh one. The lock makes the check and the creation one step, so two apps
    // built at once cannot each make a set.
    std::shared_ptr<font::SharedGridSet> set = shared->set.lock();
    if (!set) {
        set = std::make_shared<font::SharedGridSet>();
        shared->set = set;
    }
    return set;
}

}  // namespace

// A null fontconfig joins the shared set; a given configuration gets a private set built from it.
App::App(AppHost& host, FcConfig* fontconfig)
    : host_(host),
      mailbox_(host),
      fontGridSet_(fontconfig == nullptr ? processFontGridSet() : std::make_shared<font::SharedGridSet>(fontconfig)) {}

App::~App() { destroy(); }

void App::addSurface(Surface* surface) {
    surfaces_.push_back(surface);
    // Every registration is announced, not only the first.
    performRuntimeAction(host_, InternalTarget::app(), RuntimeActionTag::surface_presence, std::uint32_t{1});
}

void App::deleteSurface(Surface* surface) {
    if (focusedSurface_ == surface) focusedSurface_ = nullptr;
    // Swap-remove: order is not kept, and i stays put after a match so the moved entry is checked
    // too. For [A, B, A], deleting A gives [A, B], then [B], so every duplicate goes.
    for (std::size_t i = 0; i < surfaces_.size();) {
        if (surfaces_[i] == surface) {
            surfaces_[i] = surfaces_.back();
            surfaces_.pop_back();
        } else {
            ++i;
        }
    }
    // Presence 0 is announced only when the last surface goes, while addSurface announces 1 on
    // every call.
    if (surfaces_.empty()) {
        performRuntimeAction(host_, InternalTarget::app(), RuntimeActionTag::surface_presence, std::uint32_t{0});
    }
}

bool App::hasSurface(const Surface* surface) const {
    return std::find(surfaces_.begin(), surfaces_.end(), surface) != surfaces_.end();
}

void App::setFocusedSurface(Surface* surface) {
    // An unregistered pointer leaves the focus as it was; focus is cleared only by deleteSurface.
    if (hasSurface(surface)) focusedSurface_ = surface;
}

InternalTarget App::newWindowTarget(Surface* parent) const {
    return parent != nullptr && hasSurface(parent) ? InternalTarget::of(parent) : InternalTarget::app();
}

void App::tick() {
    // Each entry is handled with the mailbox unlocked, so a handler may push again.
    while (std::optional<AppMessage> message = mailbox_.pop()) {
        // A false result leaves every later entry in the mailbox for the next tick.
        if (!handle(*message)) return;
    }
}

bool App::handle(AppMessage& message) {
    using namespace app_message;
    if (auto* entry = std::get_if<ForSurface>(&message)) {
        // A notice can outlive its surface in the mailbox; the freed surface is never touched.
        if (!hasSurface(entry->surface) || !hooks_.handleMessage) return true;
        // A failing hook is logged and ends the tick; a missing hook or an unregistered surface
        // drops the entry and the drain goes on.
        if (auto handled = hooks_.handleMessage(*entry->surface, entry->message); !handled) {
            kEmbeddedLog.error("error app tick err={}", handled.error());
            return false;
        }
        return true;
    }
    if (std::holds_alternative<Quit>(message)) {
        kAppLog.info("quit message received, short circuiting mailbox drain");
        performRuntimeAction(host_, InternalTarget::app(), RuntimeActionTag::quit);
        return false;
    }
    if (auto* entry = std::get_if<OpenConfig>(&message)) {
        performRuntimeAction(host_, InternalTarget::app(), RuntimeActionTag::open_config,
                             std::uint32_t{entry->flag ? 1u : 0u});
    } else if (auto* entry = std::get_if<NewWindow>(&message)) {
        performRuntimeAction(host_, newWindowTarget(entry->parent), RuntimeActionTag::new_window);
    } else if (auto* entry = std::get_if<CloseSurface>(&message)) {
        // Close requests for unregistered surfaces, or with no close hook set, are dropped.
        if (hasSurface(entry->surface) && hooks_.close) hooks_.close(*entry->surface);
    } else if (auto* entry = std::get_if<RedrawSurface>(&message)) {
        if (hasSurface(entry->surface)) {
            performRuntimeAction(host_, InternalTarget::of(entry->surface), RuntimeActionTag::render);
        }
    }
    // Any entry kind not matched above is dropped and the drain continues.
    return true;
}

bool App::performAppAction(AppScopedAction action, bool openConfigFlag) {
    const auto send = [this](RuntimeActionTag tag) { return performRuntimeAction(host_, InternalTarget::app(), tag); };
    switch (action) {
        // Neither calls the host; the binding counts as not handled.
        case AppScopedAction::ignore:
        case AppScopedAction::unbind:
            return false;
        case AppScopedAction::new_window:
            return send(RuntimeActionTag::new_window);
        case AppScopedAction::show_gtk_inspector:
            return send(RuntimeActionTag::show_gtk_inspector);
        case AppScopedAction::open_config:
            return performRuntimeAction(host_, InternalTarget::app(), RuntimeActionTag::open_config,
                                        std::uint32_t{openConfigFlag ? 1u : 0u});
        case AppScopedAction::reload_config:
            // Reload passes false as its argument, unlike open_config, which forwards the caller's
            // flag as 1 or 0.
            return performRuntimeAction(host_, InternalTarget::app(), RuntimeActionTag::reload_config, false);
        case AppScopedAction::close_all_windows:
            return send(RuntimeActionTag::close_all_windows);
        case AppScopedAction::toggle_quick_terminal:
            return send(RuntimeActionTag::toggle_quick_terminal);
        case AppScopedAction::toggle_visibility:
            return send(RuntimeActionTag::toggle_visibility);
        case AppScopedAction::check_for_updates:
            return send(RuntimeActionTag::check_for_updates);
        case AppScopedAction::undo:
            return send(RuntimeActionTag::undo);
        case AppScopedAction::redo:
            return send(RuntimeActionTag::redo);
        case AppScopedAction::quit:
            return send(RuntimeActionTag::quit);
    }
    // Reached only for a value outside the enumerators, such as one cast from a raw byte.
    return false;
}

void App::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    // The walk goes over the list as it was: removals only move later entries into visited slots.
    const std::vector<Surface*> registered = surfaces_;
    for (Surface* surface : registered) {
        deleteSurface(surface);
        // Teardown runs after the surface has left the registry, so the last removal has already
        // sent presence 0 and cleared the focus if it pointed there.
        if (hooks_.teardown) hooks_.teardown(*surface);
    }
    surfaces_.clear();
    // Releases the vector's storage as well as its entries.
    surfaces_.shrink_to_fit();
}

}  // namespace vessa
