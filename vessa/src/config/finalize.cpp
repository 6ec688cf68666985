#include <algorithm>
#include <cmath>
#include <new>

#include "config/config.h"
#include "config/path_value.h"
#include "config/themes.h"
#include "input/key.h"
#include "os/click_interval.h"
#include "os/log.h"
#include "os/passwd.h"

namespace vessa {

namespace {

constexpr LogScope kFinalizeLog{"config"};

enum class LaunchKind : std::uint8_t { Desktop, CommandLine };

LaunchKind launchKind(const GlobalState& state) {
    const std::vector<std::string>& environment = state.environment;
    if (auto source = envGetOwned(environment, "VESSA_MAC_LAUNCH_SOURCE"); source && *source == "app")
        return LaunchKind::Desktop;
    if (state.parent_process_id == 1) return LaunchKind::Desktop;
    if (auto program = envGetOwned(environment, "TERM_PROGRAM"); program && !program->empty())
        return LaunchKind::CommandLine;
    return state.argument_count > 1 ? LaunchKind::CommandLine : LaunchKind::Desktop;
}

void fillFontFamilies(Config& config) {
    if (config.font_family.items.empty()) return;
    for (StringList* list :
         {&config.font_family_bold, &config.font_family_italic, &config.font_family_bold_italic}) {
        if (list->items.empty()) *list = config.font_family;
    }
}

CommandSpec shellCommand(std::string shell) {
    return CommandSpec{CommandSpec::Kind::Shell, {}, std::move(shell)};
}

// Fills `command` and resolves a home working directory from the user database; after it the
// working directory is inherit or a path.
Error resolveShellAndHome(Config& config, WorkingDirectory& directory, LaunchKind launch,
                          const GlobalState& state) {
    const bool wantsHome = directory.kind == WorkingDirectory::Kind::Home;
    if (config.command) {
        if (!wantsHome) return Error::None;
        std::string text;
        config.command->formatDebug(text);
        kFinalizeLog.info("shell src=config value={}", text);
    } else if (launch == LaunchKind::CommandLine) {
        auto shell = envGetOwned(state.environment, "SHELL");
        if (!shell && shell.error() != Error::EnvironmentVariableMissing) return shell.error();
        if (shell) {
            kFinalizeLog.info("default shell source=env value={}", *shell);
            config.command = shellCommand(std::move(*shell));
            if (!wantsHome) return Error::None;
        }
    }

    auto entry = passwdLookup();
    if (!entry) return entry.error();
    if (!config.command && entry->shell) {
        kFinalizeLog.info("default shell src=passwd value={}", *entry->shell);
        config.command = shellCommand(*entry->shell);
    }
    if (wantsHome) {
        if (!entry->home) {
            directory = WorkingDirectory{WorkingDirectory::Kind::Inherit, {}};
        } else {
            kFinalizeLog.info("default working directory src=passwd value={}", *entry->home);
            directory = WorkingDirectory{WorkingDirectory::Kind::Path, *entry->home};
        }
    }
    if (!config.command) kFinalizeLog.warning("no default shell found, will default to using sh");
    return Error::None;
}

// Raised to the lower bound, then lowered to the upper one, so that NaN ends at the lower bound.
double clampLowFirst(double value, double low, double high) {
    if (std::isnan(value)) return low;
    return std::min(std::max(value, low), high);
}

// Right-sided sources go to the front, the one added last first, so they are matched before a
// remap of the same modifier on either side.
void reorderKeyRemaps(KeyRemapSet& remaps) {
    constexpr std::uint16_t kRightSides =
        Mods::kRightShift | Mods::kRightCtrl | Mods::kRightAlt | Mods::kRightSuper;
    auto& entries = remaps.map;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if ((entries[i].first & kRightSides) == 0) continue;
        std::rotate(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(i),
                    entries.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
}

}  // namespace

Error Config::finalize(const GlobalState& state) {
    try {
        // 1. The theme replaces the whole record when it loads; every later step works on the result.
        if (Error error = resolveTheme(*this, state); error != Error::None) return error;

        // 2-4.
        const LaunchKind launch = launchKind(state);
        fillFontFamilies(*this);
        if (term.empty()) term = "xterm-vessa";

        // 5-7.
        WorkingDirectory directory = working_directory.value_or(
            WorkingDirectory{launch == LaunchKind::CommandLine ? WorkingDirectory::Kind::Inherit
                                                               : WorkingDirectory::Kind::Home,
                             {}});
        if (Error error = resolveShellAndHome(*this, directory, launch, state); error != Error::None)
            return error;
        if (Error error = directory.expand(state); error != Error::None) return error;
        working_directory = std::move(directory);

        // 8. Linux desktops keep the double-click interval in toolkit settings the library does not read.
        if (click_repeat_interval == 0) click_repeat_interval = clickInterval().value_or(500);

        // 9-10.
        mouse_scroll_multiplier.precision = clampLowFirst(mouse_scroll_multiplier.precision, 0.01, 10000);
        mouse_scroll_multiplier.discrete = clampLowFirst(mouse_scroll_multiplier.discrete, 0.01, 10000);
        unfocused_split_opacity = clampLowFirst(unfocused_split_opacity, 0.15, 1.0);
        minimum_contrast = clampLowFirst(minimum_contrast, 1.0, 21.0);
        if (window_width != 0) window_width = std::max<std::uint32_t>(window_width, 10);
        if (window_height != 0) window_height = std::max<std::uint32_t>(window_height, 4);

        // 11. The first rule is the built-in URL rule.
        if (!link_url && !link.rules.empty()) link.rules.erase(link.rules.begin());

        // 12-13.
        if (quit_after_last_window_closed_delay && quit_after_last_window_closed_delay->ns < 5'000'000'000) {
            std::string text;
            quit_after_last_window_closed_delay->format(text);
            kFinalizeLog.warning(
                "quit-after-last-window-closed-delay is set to a very short value ({}), which might cause "
                "problems",
                text);
        }
        if (!auto_update_channel) auto_update_channel = config::AutoUpdateChannel::tip;

        // 14. Lowered first, then raised, so that NaN ends at the upper bound.
        faint_opacity = std::isnan(faint_opacity) ? 1.0 : std::max(std::min(faint_opacity, 1.0), 0.0);

        // 15.
        reorderKeyRemaps(key_remap);
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

}  // namespace vessa
