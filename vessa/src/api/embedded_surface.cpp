/*
 * Builds and destroys the surfaces behind the C surface handle. surfaceConfig derives a surface's
 * configuration from a clone of the app's. It can take the focused surface's directory or a
 * checked requested directory, and it adds the host's command, environment, input and waiting.
 * create checks the platform tag and handle, registers the surface with the app and installs the
 * app's surface hooks the first time. It then builds the configuration and platform callbacks,
 * initializes the surface and applies the font size. Any failure after registration unregisters
 * and frees the surface. destroy unregisters and then calls teardown.
 */
#include "api/embedded_surface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "config/escapes.h"
#include "os/log.h"
#include "surface/surface_messages.h"

namespace vessa {

namespace {

// Every message of this file, creation errors included, is logged under this scope.
constexpr LogScope kEmbeddedSurfaceLog{"embedded_window"};

// An unknown context never inherits.
bool inheritsWorkingDirectory(const Config& config, std::uint32_t context) {
    switch (context) {
        case VESSA_SURFACE_CONTEXT_WINDOW: return config.window_inherit_working_directory;
        case VESSA_SURFACE_CONTEXT_TAB: return config.tab_inherit_working_directory;
        case VESSA_SURFACE_CONTEXT_SPLIT: return config.split_inherit_working_directory;
        default: return false;
    }
}

// The requested directory when it is one; every problem is logged and leaves the configuration as it was.
void applyRequestedDirectory(Config& copy, const char* path) {
    // O_PATH opens without reading, so a FIFO or a device never blocks here.
    const int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        kEmbeddedSurfaceLog.warning("error opening requested working directory dir={} err={}", path, errorFromErrno(errno));
        return;
    }
    struct stat status {};
    const bool statted = fstat(fd, &status) == 0;
    // errno is saved before close, which may overwrite it.
    const int statError = errno;
    // Closed before the result is checked, so no return path keeps the descriptor open.
    close(fd);
    if (!statted) {
        kEmbeddedSurfaceLog.warning("failed to stat requested working directory dir={} err={}", path, errorFromErrno(statError));
        return;
    }
    if (!S_ISDIR(status.st_mode)) {
        kEmbeddedSurfaceLog.warning("requested working directory is not a directory dir={}", path);
        return;
    }
    WorkingDirectory directory{WorkingDirectory::Kind::Path, path};
    if (const Error expanded = directory.expand(processGlobalState()); expanded != Error::None) {
        kEmbeddedSurfaceLog.warning("error finalizing working directory config dir={} err={}", path, expanded);
        return;
    }
    // The directory is replaced only after every check passes. So a missing requested path leaves
    // an inherited directory, such as the focused surface's, in place.
    copy.working_directory = std::move(directory);
}

// Replaces the value of an existing key or appends a new pair, keeping order: {A=1, KEEP=k} with
// A=2, B=3 gives {A=2, KEEP=k, B=3}.
void putEnvironment(EnvironmentMap& map, std::string_view key, std::string_view value) {
    for (auto& [name, existing] : map.entries) {
        if (name == key) {
            existing = value;
            return;
        }
    }
    map.entries.emplace_back(key, value);
}

void installHooks(App& app) {
    SurfaceHooks& hooks = app.surfaceHooks();
    // The hooks belong to the app: the first surface installs them, and a set handleMessage means
    // they are already in place.
    if (hooks.handleMessage) return;
    hooks.handleMessage = [](Surface& surface, SurfaceMessage& message) { return handleMessage(surface, message); };
    hooks.close = [](Surface& surface) { surface.close(); };
    // The cast requires every surface that reaches this hook to be an EmbeddedSurface.
    hooks.teardown = [](Surface& surface) { EmbeddedSurface::teardown(static_cast<EmbeddedSurface*>(&surface)); };
}

}  // namespace

// Built on first call and shared by every surface of the process.
DisplayRefreshRates& displayRefreshRates() {
    static DisplayRefreshRates rates;
    return rates;
}

std::expected<Config, Error> surfaceConfig(EmbeddedApp& app, const vessa_surface_config_s& config) {
    // Allocation failures while the copy is built become OutOfMemory instead of escaping to the C
    // caller.
    try {
        auto copy = Config::clone(app.config());
        if (!copy) return std::unexpected(copy.error());

        Surface* focused = app.app().focusedSurface();
        // The focused surface counts only while the app still has it registered and the context's
        // option allows inheriting.
        if (focused != nullptr && app.app().hasSurface(focused) && inheritsWorkingDirectory(*copy, config.context)) {
            auto pwd = focused->pwd();
            // A pwd error aborts. A surface that reported no directory leaves the configured one.
            if (!pwd) return std::unexpected(pwd.error());
            if (*pwd) copy->working_directory = WorkingDirectory{WorkingDirectory::Kind::Path, **pwd};
        }
        // Applied after inheritance, so a valid requested directory wins over the focused one.
        if (config.working_directory != nullptr && config.working_directory[0] != '\0') {
            applyRequestedDirectory(*copy, config.working_directory);
        }
        if (config.command != nullptr && config.command[0] != '\0') {
            // A command given by the host runs as a shell line and turns on waiting after it.
            copy->command = CommandSpec{CommandSpec::Kind::Shell, {}, config.command};
            copy->wait_after_command = true;
        }
        for (std::size_t i = 0; i < config.env_var_count; ++i) {
            const vessa_env_var_s& pair = config.env_vars[i];
            // Pairs with a null key or value are skipped, not treated as errors.
            if (pair.key == nullptr || pair.value == nullptr) continue;
            putEnvironment(copy->env, pair.key, pair.value);
        }
        if (config.initial_input != nullptr) {
            std::string escaped;
            // The text is stored escaped; unescapeText gives back the original bytes.
            writeStringEscaped(escaped, config.initial_input);
            copy->input.items.push_back({InputItem::Kind::Raw, std::move(escaped)});
        }
        // This can only turn waiting on. A command set above stays waiting even when this is
        // false.
        if (config.wait_after_command) copy->wait_after_command = true;
        return copy;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

std::expected<EmbeddedSurface*, Error> EmbeddedSurface::create(EmbeddedApp& app, const vessa_surface_config_s& config,
                                                               const SurfaceProcess& process) {
    const auto fail = [](Error error) {
        kEmbeddedSurfaceLog.error("error initializing surface err={}", error);
        return std::unexpected(error);
    };
    // Nothrow new, so running out of memory is reported through the error instead of thrown.
    auto* surface = new (std::nothrow) EmbeddedSurface(app);
    if (surface == nullptr) return fail(Error::OutOfMemory);

    Error invalid = Error::None;
    switch (config.platform_tag) {
        // Every known platform needs a non-null handle, and the error names which one. Any other
        // tag, 0 included, is InvalidEnumTag.
        case VESSA_PLATFORM_MACOS: invalid = config.platform == nullptr ? Error::NSViewMustBeSet : Error::None; break;
        case VESSA_PLATFORM_IOS: invalid = config.platform == nullptr ? Error::UIViewMustBeSet : Error::None; break;
        case VESSA_PLATFORM_OPENGL:
            invalid = config.platform == nullptr ? Error::OpenGLGetProcAddressMustBeSet : Error::None;
            break;
        default: invalid = Error::InvalidEnumTag; break;
    }
    if (invalid != Error::None) {
        // Not registered yet, so freeing is enough.
        delete surface;
        return fail(invalid);
    }

    surface->platformKind = static_cast<vessa_platform_e>(config.platform_tag);
    surface->platformHandle = config.platform;
    if (config.platform_tag != VESSA_PLATFORM_OPENGL) {
        // For the view platforms the handle points to a view record, which is copied. An OpenGL
        // handle is kept only in platformHandle.
        surface->view.emplace(*static_cast<const vessa_platform_view_s*>(config.platform));
    }
    surface->userdata = config.userdata;
    surface->contentScaleX = surface->contentScaleY = contentScale(config.scale_factor);
    // The child starts at this size: a program that reads its size at once must not see a default that a
    // resize corrects only later.
    if (config.width != 0 && config.height != 0) {
        surface->lastWidth = config.width;
        surface->lastHeight = config.height;
    }

    // Installed before the surface joins the app, so the app's hooks exist once it is registered.
    installHooks(app.app());
    app.app().addSurface(surface);
    // From here on a failure must unregister before freeing.
    const auto unregister = [&](Error error) {
        app.app().deleteSurface(surface);
        delete surface;
        return fail(error);
    };

    auto copy = surfaceConfig(app, config);
    if (!copy) return unregister(copy.error());

    SurfacePlatform platform;
    platform.kind = config.platform_tag;
    platform.refreshRates = &displayRefreshRates();
    if (surface->view) {
        const PlatformView* view = &*surface->view;
        // The task is boxed on the heap to pass as the C callback's argument. The trampoline takes
        // ownership and frees it once it has run.
        platform.dispatchToMain = [view](std::function<void()> task) {
            auto* boxed = new std::function<void()>(std::move(task));
            view->dispatch(
                [](void* arg) {
                    std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
                    (*run)();
                },
                boxed);
        };
        platform.attachLayer = [view](IOSurfaceLayer& layer) { view->attach(layer); };
    }
    // A failed init is only unregistered, with no deinit.
    if (auto initialized = surface->init(*copy, platform, process); !initialized) {
        return unregister(initialized.error());
    }
    // Zero keeps the configuration's font size.
    if (config.font_size != 0.0f) {
        font::DesiredSize size = surface->fontSize;
        size.points = config.font_size;
        if (auto applied = surface->setFontSize(size); !applied) {
            // Init succeeded here, so the surface is deinitialized before it is unregistered and
            // freed.
            surface->deinit();
            return unregister(applied.error());
        }
    }
    return surface;
}

void EmbeddedSurface::teardown(EmbeddedSurface* surface) {
    // The inspector goes first, then the title, then the core surface, before the memory is freed.
    deinitInspector(*surface, surface->inspector);
    surface->title.clear();
    surface->deinit();
    delete surface;
}

void EmbeddedSurface::destroy(EmbeddedSurface* surface) {
    // Unregistered first, so the app no longer lists a surface that is being freed.
    surface->app.deleteSurface(surface);
    teardown(surface);
}

}  // namespace vessa
