#include "surface/child_environment.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace vessa {

namespace {

// Set by a development build's launcher for the process itself; a child given them would load the wrong
// libraries or claim the launcher's session.
constexpr std::array<std::string_view, 8> kLauncherVariables{
    "__XCODE_BUILT_PRODUCTS_DIR_PATHS", "__XPC_DYLD_LIBRARY_PATH", "DYLD_FRAMEWORK_PATH", "DYLD_INSERT_LIBRARIES",
    "DYLD_LIBRARY_PATH",                "LD_LIBRARY_PATH",         "SECURITYSESSIONID",   "XPC_SERVICE_NAME",
};

}  // namespace

std::string surfaceIdText(std::uint64_t surfaceId) { return fmt::format("0x{:016x}", surfaceId); }

EnvMap childEnvironment(const std::vector<std::string>& processEnvironment, pid_t parentProcessId,
                        std::uint64_t surfaceId) {
    EnvMap map;
    for (const std::string& entry : processEnvironment) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view name(entry.data(), equals);
        // The first of two entries with one name wins, as getenv does.
        if (!map.get(name)) map.put(name, std::string_view(entry).substr(equals + 1));
    }
    if (auto built = map.get("__XCODE_BUILT_PRODUCTS_DIR_PATHS"); built && !built->empty()) {
        for (std::string_view name : kLauncherVariables) map.remove(name);
    }
    const auto launchSource = map.get("VESSA_MAC_LAUNCH_SOURCE");
    const bool launchedAsApp = launchSource && *launchSource == "app";
    map.remove("VESSA_MAC_LAUNCH_SOURCE");
    if (launchedAsApp || parentProcessId == 1) map.remove("LANGUAGE");
    map.remove("VESSA_LOG");
    map.put("VESSA_SURFACE_ID", surfaceIdText(surfaceId));
    return map;
}

}  // namespace vessa
