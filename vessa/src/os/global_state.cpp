#include "os/global_state.h"

extern char** environ;

namespace vessa {

GlobalState GlobalState::capture(char* const* entries, std::optional<std::string> resourcesDir) {
    GlobalState state;
    for (; entries != nullptr && *entries != nullptr; ++entries) state.environment.emplace_back(*entries);
    state.resources_dir = std::move(resourcesDir);
    return state;
}

ProcessEnvironment GlobalState::environmentMap() const {
    ProcessEnvironment map;
    for (const std::string& entry : environment) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        map.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return map;
}

const GlobalState& processGlobalState() {
    static const GlobalState state = GlobalState::capture(environ, std::nullopt);
    return state;
}

}  // namespace vessa
