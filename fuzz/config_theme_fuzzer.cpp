// Arbitrary bytes as a theme file under a user file made from the same bytes: the first byte picks
// the appearance and whether the theme differs by appearance, the rest is split at the first NUL
// into the user's lines and the theme's. Finalisation must succeed, and a rebuild for the other
// appearance must succeed too.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.h"
#include "config/config_line_iterator.h"
#include "config/config_load.h"

namespace {

// One private directory per process, holding the theme directory the record searches.
const std::string& fuzzHome() {
    static const std::string home = [] {
        std::string pattern = "/tmp/vessa-theme-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        for (const char* sub : {"/vessa", "/vessa/themes"}) {
            const std::string dir = pattern + sub;
            if (::mkdir(dir.c_str(), 0700) != 0) std::abort();
        }
        return pattern;
    }();
    return home;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vessa;
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string rest{reinterpret_cast<const char*>(data + 1), size - 1};
    const auto split = rest.find('\0');
    const std::string user = rest.substr(0, split);
    const std::string theme = split == std::string::npos ? std::string{} : rest.substr(split + 1);

    const std::string& home = fuzzHome();
    std::ofstream(home + "/vessa/themes/T", std::ios::binary | std::ios::trunc) << theme;

    GlobalState state{{"XDG_CONFIG_HOME=" + home, "HOME=" + home, "TERM_PROGRAM=fuzz", "SHELL=/bin/sh"},
                      std::nullopt};
    state.parent_process_id = 2;
    auto config = Config::initDefault();
    if (!config) return 0;
    config->_conditional_state.theme =
        (flags & 1) ? ConditionalState::Theme::Dark : ConditionalState::Theme::Light;
    std::istringstream stream{user};
    ConfigLineIterator lines{stream, "/fuzz.conf"};
    if (config->loadIter(lines) != Error::None) __builtin_trap();
    // Recorded like any input, so that the rebuild replays it after the user's own lines.
    if (config_load::applyInput(*config,
                                (flags & 2) ? "--theme=light:T,dark:T" : "--theme=light:T,dark:missing",
                                std::monostate{}) != Error::None)
        __builtin_trap();
    if (config->finalize(state) != Error::None) __builtin_trap();
    const ConditionalState other{(flags & 1) ? ConditionalState::Theme::Light
                                             : ConditionalState::Theme::Dark};
    ConditionalStateChange change = config->changeConditionalState(other, state);
    if (change.error != Error::None) __builtin_trap();
    if (change.config.has_value() == ((flags & 2) != 0)) __builtin_trap();
    return 0;
}
