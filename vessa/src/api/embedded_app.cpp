/*
 * Implements the host side of the app core. Creation clones the caller's configuration so that the
 * app owns its own copy, the constructor installs a lazy keyboard-layout loader, and the
 * destructor tears things down in a fixed order. Actions, clipboard requests, close requests and
 * wake-ups go to the host's runtime callbacks. Any of those callbacks may be absent, and an absent
 * one turns the call into false or a no-op. A config update for the app target replaces the stored
 * copy before the host hears of the change.
 */
#include "api/embedded_app.h"

#include "api/runtime_action_record.h"
#include "api/session_keymap.h"
#include "os/log.h"

namespace vessa {

namespace {
constexpr LogScope kEmbeddedAppLog{"embedded_window"};
}  // namespace

std::expected<std::unique_ptr<EmbeddedApp>, Error> EmbeddedApp::create(const vessa_runtime_config_s& runtime,
                                                                      const Config& config, CloneConfig clone) {
    // A failed clone is returned as the error, so no app is ever built without its own
    // configuration.
    auto copy = clone(config);
    if (!copy) return std::unexpected(copy.error());
    return std::unique_ptr<EmbeddedApp>(new EmbeddedApp(runtime, std::move(*copy), std::move(clone)));
}

EmbeddedApp::EmbeddedApp(const vessa_runtime_config_s& runtime, Config config, CloneConfig clone)
    : runtime_(runtime), app_(std::make_unique<App>(*this)), config_(std::move(config)), clone_(std::move(clone)) {
    // The layout is loaded on the first key that asks, from the keymap the host handed over by then.
    app_->keyboardLayout = [this] {
        if (!keymap_) keymap_.emplace();
        if (!keymap_->loaded()) sessionKeymap().applyTo(*keymap_);
        return keymap_->loadCurrentLayout();
    };
}

EmbeddedApp::~EmbeddedApp() {
    // They finish their current step while the surfaces go; the member's destruction joins them.
    warmup_.requestStop();
    keymap_.reset();
    app_->destroy();
    app_.reset();
}

std::expected<bool, Error> EmbeddedApp::updateConfig(InternalTarget target, const Config* config) {
    if (target.isApp()) {
        // When the clone fails, the old copy stays, but the host is still notified with the new
        // config pointer.
        if (auto copy = clone_(*config)) {
            config_ = std::move(*copy);
        } else {
            kEmbeddedAppLog.error("error updating app config err={}", copy.error());
        }
    }
    return performRuntimeAction(*this, target, RuntimeActionTag::config_change, config);
}

bool EmbeddedApp::performAction(InternalTarget target, const InternalAction& action) {
    // A zero-initialised target stands for the app; only surface targets get the surface tag and a
    // handle.
    vessa_target_s cTarget{};
    if (!target.isApp()) {
        cTarget.tag = VESSA_TARGET_SURFACE;
        cTarget.surface = surfaceHandle(target.surface);
        // The surface keeps its own copy of the title before the host callback sees the action.
        if (action.tag == RuntimeActionTag::set_title && keepSurfaceTitle) {
            const auto title = action.as<action::Text>();
            keepSurfaceTitle(target.surface, std::string_view(title.ptr, title.len));
        }
    }
    // Without an action callback, every action reports false.
    if (runtime_.action_cb == nullptr) return false;
    return runtime_.action_cb(this, cTarget, runtimeActionFromInternal(action));
}

bool EmbeddedApp::readClipboard(void* surfaceUserdata, vessa_clipboard_e location, void* request) {
    return runtime_.read_clipboard_cb != nullptr && runtime_.read_clipboard_cb(surfaceUserdata, location, request);
}

void EmbeddedApp::confirmReadClipboard(void* surfaceUserdata, const char* text, void* request, int requestKind) {
    if (runtime_.confirm_read_clipboard_cb != nullptr) {
        runtime_.confirm_read_clipboard_cb(surfaceUserdata, text, request, requestKind);
    }
}

bool EmbeddedApp::writeClipboard(void* surfaceUserdata, vessa_clipboard_e location,
                                 std::span<const vessa_clipboard_content_s> content, bool confirm) {
    return runtime_.write_clipboard_cb != nullptr &&
           runtime_.write_clipboard_cb(surfaceUserdata, location, content.data(), content.size(), confirm);
}

bool EmbeddedApp::closeSurface(void* surfaceUserdata, bool needsConfirm) {
    if (runtime_.close_surface_cb == nullptr) {
        kEmbeddedAppLog.info("runtime embedder does not support closing a surface");
        return false;
    }
    // True only means the request was passed on to the host.
    runtime_.close_surface_cb(surfaceUserdata, needsConfirm);
    return true;
}

void EmbeddedApp::wakeup() {
    if (runtime_.wakeup_cb != nullptr) runtime_.wakeup_cb(runtime_.userdata);
}

}  // namespace vessa
