// The C functions of vessa.h: thin wrappers that log failures instead of returning them.

#include <new>

#include "api/embedded_app.h"
#include "api/embedded_surface.h"
#include "api/global_state.h"
#include "api/session_keymap.h"
#include "os/locale_setup.h"
#include "os/log.h"
#include "surface/mouse_buttons.h"
#include "surface/surface_messages.h"
#include "surface/binding_actions.h"
#include "surface/warmup_threads.h"
#include "vessa.h"

// The process environment array; vessa_init hands it to the global state together with the
// arguments.
extern char** environ;

namespace {

using vessa::Config;
using vessa::EmbeddedApp;

// The unnamed scope logs process start-up, "config" logs the configuration functions, and
// "embedded_window" logs app and surface calls.
constexpr vessa::LogScope kCInterfaceLog{};
constexpr vessa::LogScope kConfigLog{"config"};
constexpr vessa::LogScope kEmbeddedLog{"embedded_window"};

// The C handles are opaque pointers that these helpers turn back into objects; surfaces go through
// EmbeddedSurface::from rather than a plain cast.
Config* asConfig(vessa_config_t config) { return static_cast<Config*>(config); }
EmbeddedApp* asApp(vessa_app_t app) { return static_cast<EmbeddedApp*>(app); }
vessa::EmbeddedSurface* asSurface(vessa_surface_t surface) { return vessa::EmbeddedSurface::from(surface); }

// Every value other than VESSA_COLOR_SCHEME_DARK maps to Light, so an unknown scheme from the host
// falls back to the light theme.
vessa::ConditionalState::Theme colorSchemeTheme(vessa_color_scheme_e scheme) {
    return scheme == VESSA_COLOR_SCHEME_DARK ? vessa::ConditionalState::Theme::Dark
                                             : vessa::ConditionalState::Theme::Light;
}

}  // namespace

extern "C" {

// Returns 0 on success and 1 when the global state fails to start; the error itself is only
// logged.
int vessa_init(uintptr_t argc, char** argv) {
    vessa::api::InitDependencies dependencies;
    dependencies.executablePath = vessa::api::processExecutablePath;
    dependencies.setupLocale = [] { vessa::setupLocale(); };
    // A null argv gives an empty span whatever argc says, so (5, nullptr) reads no arguments.
    const std::span<const char* const> arguments(const_cast<const char* const*>(argv),
                                                 argv == nullptr ? 0 : static_cast<std::size_t>(argc));
    if (auto started = vessa::api::processGlobalState().init(arguments, environ, dependencies); !started) {
        kCInterfaceLog.error("failed to initialize vessa error={}", started.error());
        return 1;
    }
    return 0;
}

// Allocating with nothrow means allocation failure comes back as null plus a log entry instead of
// throwing through a C caller.
vessa_config_t vessa_config_new(void) {
    auto* config = new (std::nothrow) Config;
    if (config == nullptr) {
        kConfigLog.error("error allocating config err={}", vessa::Error::OutOfMemory);
        return nullptr;
    }
    // The defaults are built separately and moved into the object already allocated. If building
    // them fails, the allocation is released, so the caller gets null and owns nothing.
    auto defaults = Config::initDefault();
    if (!defaults) {
        kConfigLog.error("error creating config err={}", defaults.error());
        delete config;
        return nullptr;
    }
    *config = std::move(*defaults);
    return config;
}

// Hands ownership back. An app made from this config keeps its own clone, so the config may be
// freed while the app lives.
void vessa_config_free(vessa_config_t config) {
    delete asConfig(config);
}

// The load and finalize functions share one pattern: the error is logged under "config", the
// function returns nothing, and the config stays usable.
void vessa_config_load_default_files(vessa_config_t config) {
    if (const auto error = asConfig(config)->loadDefaultFiles(); error != vessa::Error::None) {
        kConfigLog.error("error loading config err={}", error);
    }
}

void vessa_config_load_recursive_files(vessa_config_t config) {
    if (const auto error = asConfig(config)->loadRecursiveFiles(); error != vessa::Error::None) {
        kConfigLog.error("error loading config err={}", error);
    }
}

void vessa_config_load_file(vessa_config_t config, const char* path) {
    if (const auto error = asConfig(config)->loadFile(path); error != vessa::Error::None) {
        kConfigLog.error("error loading config from file path={} err={}", path, error);
    }
}

void vessa_config_finalize(vessa_config_t config) {
    if (const auto error = asConfig(config)->finalize(); error != vessa::Error::None) {
        kConfigLog.error("error finalizing config err={}", error);
    }
}

// Both pointers are dereferenced, so neither may be null. The config is cloned, so the caller
// still owns and frees its own.
vessa_app_t vessa_app_new(const vessa_runtime_config_s* runtime, vessa_config_t config) {
    // A failed creation joins them here.
    auto warmup = vessa::WarmupThreads::start();
    auto app = EmbeddedApp::create(*runtime, *asConfig(config));
    if (!app) {
        kEmbeddedLog.error("error initializing app err={}", app.error());
        return nullptr;
    }
    (*app)->keepWarmupThreads(std::move(warmup));
    return app->release();
}

void vessa_app_free(vessa_app_t app) { delete asApp(app); }

// Each tick also joins the warm-up threads that have finished, so they are not all left for
// vessa_app_free.
void vessa_app_tick(vessa_app_t app) {
    asApp(app)->app().tick();
    asApp(app)->joinFinishedWarmupThreads();
}

void vessa_app_set_focus(vessa_app_t app, bool focused) { asApp(app)->app().setFocus(focused); }

void vessa_app_set_color_scheme(vessa_app_t app, vessa_color_scheme_e scheme) {
    asApp(app)->app().setColorScheme(colorSchemeTheme(scheme));
}

// Zero-initialises every field and sets the scale to 1.0, so a default config describes an
// unscaled surface.
vessa_surface_config_s vessa_surface_config_new(void) {
    vessa_surface_config_s config{};
    config.scale_factor = 1.0;
    return config;
}

// Returns null when creation fails. The handle is the surface seen as its core Surface, which
// asSurface maps back through EmbeddedSurface::from.
vessa_surface_t vessa_surface_new(vessa_app_t app, const vessa_surface_config_s* config) {
    auto surface = vessa::EmbeddedSurface::create(*asApp(app), *config);
    if (!surface) return nullptr;
    return static_cast<vessa::Surface*>(*surface);
}

void vessa_surface_free(vessa_surface_t surface) { vessa::EmbeddedSurface::destroy(asSurface(surface)); }

void* vessa_surface_userdata(vessa_surface_t surface) { return asSurface(surface)->userdata; }

void vessa_surface_set_content_scale(vessa_surface_t surface, double x, double y) {
    asSurface(surface)->setContentScale(x, y);
}

void vessa_surface_set_size(vessa_surface_t surface, uint32_t width, uint32_t height) {
    asSurface(surface)->setSize(width, height);
}

// Without a renderer, draw, refresh and display changes do nothing; renderer errors are logged,
// not returned.
void vessa_surface_draw(vessa_surface_t surface) {
    vessa::SurfaceRenderer* renderer = asSurface(surface)->renderer;
    if (renderer == nullptr) return;
    if (auto drawn = renderer->draw(); !drawn) kEmbeddedLog.error("error in draw err={}", drawn.error());
}

void vessa_surface_refresh(vessa_surface_t surface) {
    vessa::SurfaceRenderer* renderer = asSurface(surface)->renderer;
    if (renderer == nullptr) return;
    if (auto woken = renderer->wake(); !woken) kEmbeddedLog.error("error in refresh callback err={}", woken.error());
}

void vessa_surface_set_display_id(vessa_surface_t surface, uint32_t display) {
    vessa::SurfaceRenderer* renderer = asSurface(surface)->renderer;
    if (renderer == nullptr) return;
    // After the display id changes the renderer is woken; the result of that wake is discarded
    // without logging.
    renderer->setDisplayId(display);
    (void)renderer->wake();
}

// Refresh rates live in a process-wide table keyed by display id, independent of any surface.
void vessa_display_set_refresh_rate(uint32_t display, double hz) { vessa::displayRefreshRates().set(display, hz); }

bool vessa_surface_process_exited(vessa_surface_t surface) { return asSurface(surface)->childExited; }

bool vessa_surface_needs_confirm_quit(vessa_surface_t surface) { return asSurface(surface)->needsConfirmQuit(); }

// Keyboard, text, IME, focus and visibility.
bool vessa_surface_key(vessa_surface_t surface, vessa_input_key_s key) {
    // Returns true for any effect other than ignored, and false when the key was ignored or
    // processing failed.
    auto effect = asSurface(surface)->keyCallback(vessa::keyEventFromHost(key));
    if (!effect) {
        kEmbeddedLog.warning("error processing key event err={}", effect.error());
        return false;
    }
    return *effect != vessa::InputEffect::ignored;
}

void vessa_surface_text(vessa_surface_t surface, const char* text, size_t length) {
    // A null pointer counts as empty text whatever the length says; preedit, keymap and
    // binding-action text follow the same rule.
    const std::string_view committed = text == nullptr ? std::string_view{} : std::string_view(text, length);
    if (auto pasted = asSurface(surface)->commitText(committed); !pasted) {
        kEmbeddedLog.error("error in key callback err={}", pasted.error());
    }
}

void vessa_surface_preedit(vessa_surface_t surface, const char* text, size_t length) {
    const std::string_view composition = text == nullptr ? std::string_view{} : std::string_view(text, length);
    if (auto changed = asSurface(surface)->setPreedit(composition); !changed) {
        kEmbeddedLog.error("error in preedit callback err={}", changed.error());
    }
}

// All four out-pointers must be valid, because every one is written.
void vessa_surface_ime_point(vessa_surface_t surface, double* x, double* y, double* width, double* height) {
    const vessa::ImeRectangle rectangle = asSurface(surface)->imePoint();
    *x = rectangle.x;
    *y = rectangle.y;
    *width = rectangle.width;
    *height = rectangle.height;
}

void vessa_surface_set_focus(vessa_surface_t surface, bool focused) { asSurface(surface)->setFocus(focused); }

void vessa_surface_set_occlusion(vessa_surface_t surface, bool visible) { asSurface(surface)->setOcclusion(visible); }

void vessa_surface_set_color_scheme(vessa_surface_t surface, vessa_color_scheme_e scheme) {
    vessa::EmbeddedSurface* embedded = asSurface(surface);
    // The surface gets the app's current configuration copy together with the new theme.
    if (auto changed = embedded->setColorScheme(colorSchemeTheme(scheme), embedded->embeddedApp.config()); !changed) {
        kEmbeddedLog.error("error in color scheme callback err={}", changed.error());
    }
}

// The text goes to a process-wide holder. An app's layout loader applies it only while that app's
// keymap is not yet loaded, so it must be set before the first key that loads a layout.
void vessa_set_keymap(const char* text, size_t length) {
    vessa::sessionKeymap().set(text == nullptr ? std::string_view{} : std::string_view(text, length));
}


// Unlike most surface functions, the mouse ones accept a null surface and do nothing. Returns
// whether the click was consumed, and false on errors too.
bool vessa_surface_mouse_button(vessa_surface_t surface, int state, int button, int mods) {
    if (surface == nullptr) return false;
    // Only the eleven buttons and the two states exist: anything else would write past the button slots.
    if (!vessa::validMouseButtonEvent(state, button)) return false;
    // The enum casts rely on the check above. Modifier bits outside mouse_mods::all are cleared
    // before narrowing to 16 bits.
    auto consumed = asSurface(surface)->mouseButtonCallback(static_cast<vessa::MouseButtonState>(state),
                                                            static_cast<vessa::MouseButton>(button),
                                                            static_cast<std::uint16_t>(mods & vessa::mouse_mods::all));
    if (!consumed) {
        kEmbeddedLog.error("error in mouse button callback err={}", consumed.error());
        return false;
    }
    return *consumed;
}

void vessa_surface_mouse_pos(vessa_surface_t surface, double x, double y, int mods) {
    if (surface == nullptr) return;
    auto moved = asSurface(surface)->mousePos(x, y, static_cast<std::uint16_t>(mods & vessa::mouse_mods::all));
    if (!moved) kEmbeddedLog.error("error in cursor pos callback err={}", moved.error());
}


// Wheel and clipboard.
void vessa_surface_mouse_scroll(vessa_surface_t surface, double dx, double dy, vessa_input_scroll_mods_t mods) {
    if (auto scrolled = asSurface(surface)->mouseScroll(dx, dy, mods); !scrolled) {
        kEmbeddedLog.error("error in scroll callback err={}", scrolled.error());
    }
}

void wendlow_surface_set_mouse_scroll_reporting(vessa_surface_t surface, bool enabled) {
    // Sets the surface's flag directly, with no check and no log entry.
    asSurface(surface)->forcedScrollReporting = enabled;
}

void vessa_surface_complete_clipboard_request(vessa_surface_t surface, const char* text, void* request,
                                              bool confirmed) {
    // A null request is ignored. Otherwise the pointer is taken as the ClipboardRequest the read
    // was started with, and the text and the confirmation are passed along with it.
    if (request == nullptr) return;
    asSurface(surface)->completeClipboardRequest(text, static_cast<vessa::ClipboardRequest*>(request), confirmed);
}


// Binding actions by name.
bool vessa_surface_binding_action(vessa_surface_t surface, const char* action, size_t length) {
    const std::string_view text = action == nullptr ? std::string_view{} : std::string_view(action, length);
    // Returns whatever performBindingActionText reports for the action text; a null action is sent
    // as empty text.
    return vessa::performBindingActionText(*asSurface(surface), text);
}

}  // extern "C"
