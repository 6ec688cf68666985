/*
 * Builds the default configuration record and holds the out-of-line parts of its declared
 * interface: the special members, the OS name table that conditions compare against, the test for
 * one replay condition, and path expansion. initDefault fills in the lists whose defaults are not
 * empty and reports OutOfMemory instead of throwing. expandPaths first records an Expand replay
 * step, so a rebuild expands at the same point in its input order. It then walks the path-valued
 * keys in the header's key order.
 */
#include "config/config.h"

#include <array>
#include <new>

#include "config/path_value.h"

namespace vessa {

Config::Config() = default;
Config::Config(const Config&) = default;
Config::Config(Config&&) noexcept = default;
Config& Config::operator=(const Config&) = default;
Config& Config::operator=(Config&&) noexcept = default;
Config::~Config() = default;

// The whole build sits inside the try. An allocation failure in the push or in either default
// builder yields an error, so the caller gets either a complete record or nothing.
std::expected<Config, Error> Config::initDefault() {
    try {
        Config config;
        // Lists whose default is not empty.
        config.link.rules.push_back(defaultLinkRule());
        if (Error error = config.keybind.initDefault(); error != Error::None) return std::unexpected(error);
        if (Error error = CommandPaletteEntry::initDefaults(config.command_palette_entry); error != Error::None)
            return std::unexpected(error);
        return config;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

std::span<const std::string_view> conditionOsNames() {
    static constexpr std::array<std::string_view, 42> names{
        "freestanding", "other",   "contiki", "fuchsia",     "hermit",   "managarm",   "haiku",
        "hurd",         "illumos", "linux",   "plan9",       "rtems",    "serenity",   "dragonfly",
        "freebsd",      "netbsd",  "openbsd", "driverkit",   "ios",      "maccatalyst", "macos",
        "tvos",         "visionos", "watchos", "windows",    "uefi",     "3ds",        "ps3",
        "ps4",          "ps5",     "psp",     "vita",        "emscripten", "wasi",     "amdhsa",
        "amdpal",       "cuda",    "mesa3d",  "nvcl",        "opencl",   "opengl",     "vulkan"};
    return names;
}

std::string_view ConditionalState::osName() const {
    const auto names = conditionOsNames();
    // The mask keeps the six bits the field uses, giving indexes 0 to 63, but only 0 to 41 name an
    // entry. For example, os 9 (kLinux) gives "linux". os 50 passes the mask unchanged, falls past
    // the list and gives an empty name.
    const std::size_t index = os & 0x3f;
    return index < names.size() ? names[index] : std::string_view{};
}

bool ReplayCondition::holds(const ConditionalState& state) const {
    const std::string_view name = key == Key::theme ? state.themeName() : state.osName();
    // Whether the names match is compared with whether the operator is eq. For example, with state
    // dark, value "dark" and op ne, this is true == false, so the condition does not hold.
    return (name == value) == (op == Operator::eq);
}

Error Config::expandPaths(std::string_view base, const GlobalState& state) {
    try {
        // The step is pushed before any value is expanded, so it stays recorded even when a later
        // expansion fails and returns early. Values expanded before that failure stay expanded.
        _replay_steps.push_back({ReplayStep::Kind::Expand, std::string(base)});
        auto expand = [&](PathValue& value) { return value.expand(base, _diagnostics, state); };
        if (background_image) {
            if (Error error = expand(*background_image); error != Error::None) return error;
        }
        // These keys come between background-image and bell-audio-path, so the first error
        // returned belongs to the earliest key in key order.
        for (RepeatablePath* list : {&config_file, &custom_shader}) {
            for (PathValue& value : list->paths) {
                if (Error error = expand(value); error != Error::None) return error;
            }
        }
        if (bell_audio_path) {
            if (Error error = expand(*bell_audio_path); error != Error::None) return error;
        }
        for (PathValue& value : gtk_custom_css.paths) {
            if (Error error = expand(value); error != Error::None) return error;
        }
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

}  // namespace vessa
