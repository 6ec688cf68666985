// Arbitrary bytes as a configuration file (a first byte of '!' adds a "-e" command after it):
// a record rebuilt from the recorded steps must hold the same steps and diagnostics.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "config/config_line_iterator.h"
#include "config/config_load.h"
#include "config/replay_iterator.h"

namespace {

struct CommandWords {
    std::size_t index = 0;
    std::optional<std::string_view> next() {
        static constexpr std::string_view words[] = {"-e", "vim", "--font-size=3"};
        if (index == std::size(words)) return std::nullopt;
        return words[index++];
    }
    vessa::DiagnosticLocation location() const { return std::monostate{}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vessa;
    std::string text{reinterpret_cast<const char*>(data), size};
    const bool command = !text.empty() && text.front() == '!';
    std::istringstream stream{text};
    ConfigLineIterator lines{stream, "/fuzz.conf"};
    auto source = Config::initDefault();
    auto target = Config::initDefault();
    if (!source || !target) return 0;
    if (source->loadIter(lines) != Error::None) __builtin_trap();
    // Relative paths meet a base that does not exist: the expansion error is no reason to stop.
    (void)source->expandPaths("/nonexistent-fuzz-dir");
    if (command) {
        CommandWords words;
        if (source->loadIter(words) != Error::None) __builtin_trap();
    }
    ReplayIterator replay{*target, source->_replay_steps};
    if (target->replay(replay) != Error::None) __builtin_trap();
    if (target->_replay_steps != source->_replay_steps) __builtin_trap();
    const auto& a = source->_diagnostics.records();
    const auto& b = target->_diagnostics.records();
    if (a.size() != b.size()) __builtin_trap();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || a[i].message != b[i].message) __builtin_trap();
    }
    return 0;
}
