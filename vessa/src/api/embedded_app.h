#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "config/config.h"
#include "input/keymap.h"
#include "surface/app.h"
#include "surface/app_host.h"
#include "surface/warmup_threads.h"
#include "vessa.h"

namespace vessa {

// The object behind the C app handle: the app core, the host's callback table, the keyboard layout and the
// app's own copy of the configuration. It is the app's host: actions and clipboard calls go to the
// callbacks on the host's thread, wake-ups from any thread.
class EmbeddedApp final : public AppHost {
  public:
    using CloneConfig = std::function<std::expected<Config, Error>(const Config&)>;

    // Null-free: the error says what failed; logged by the caller.
    static std::expected<std::unique_ptr<EmbeddedApp>, Error> create(const vessa_runtime_config_s& runtime,
                                                                    const Config& config,
                                                                    CloneConfig clone = Config::clone);
    ~EmbeddedApp();
    EmbeddedApp(const EmbeddedApp&) = delete;
    EmbeddedApp& operator=(const EmbeddedApp&) = delete;

    App& app() { return *app_; }
    const Config& config() const { return config_; }
    const vessa_runtime_config_s& runtime() const { return runtime_; }
    std::optional<Keymap>& keymap() { return keymap_; }
    // The app's warm-up threads, started before the app was made; stopped and joined when it is freed.
    void keepWarmupThreads(WarmupThreads threads) { warmup_ = std::move(threads); }
    // Joins the warm-up threads that are done, so that their stacks go as soon as they are.
    void joinFinishedWarmupThreads() { warmup_.joinFinished(); }

    // An app target keeps a clone (on failure the old copy stays, logged); either way the host hears
    // config_change with the given record. Returns the host's answer.
    std::expected<bool, Error> updateConfig(InternalTarget target, const Config* config);

    // The C handle of a core surface; surface creation installs the mapping.
    std::function<vessa_surface_t(Surface*)> surfaceHandle = [](Surface* surface) {
        return static_cast<vessa_surface_t>(surface);
    };

    // Keeps a surface's copy of its title before set_title reaches the host (which gets the sender's
    // pointer); the surface owns the copy and installs this.
    std::function<void(Surface*, std::string_view)> keepSurfaceTitle;

    bool performAction(InternalTarget target, const InternalAction& action) override;
    bool readClipboard(void* surfaceUserdata, vessa_clipboard_e location, void* request) override;
    void confirmReadClipboard(void* surfaceUserdata, const char* text, void* request, int requestKind) override;
    bool writeClipboard(void* surfaceUserdata, vessa_clipboard_e location,
                        std::span<const vessa_clipboard_content_s> content, bool confirm) override;
    bool closeSurface(void* surfaceUserdata, bool needsConfirm) override;
    void wakeup() override;
    bool supportsSelectionClipboard() const override { return runtime_.supports_selection_clipboard; }

  private:
    EmbeddedApp(const vessa_runtime_config_s& runtime, Config config, CloneConfig clone);

    // Declared first so it is destroyed last: surfaces reach the callbacks while the app tears down.
    vessa_runtime_config_s runtime_;
    std::unique_ptr<App> app_;
    std::optional<Keymap> keymap_;
    Config config_;
    CloneConfig clone_;
    WarmupThreads warmup_;
};

}  // namespace vessa
