// Random key=value texts through setField and the input loop. The first byte picks a key of
// the table (or, when it is 255, takes the key from the text itself), so every value parser runs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_load.h"

namespace {

struct OneInput {
    std::string input;
    bool done = false;
    std::optional<std::string_view> next() {
        if (done) return std::nullopt;
        done = true;
        return input;
    }
    vessa::DiagnosticLocation location() const { return std::monostate{}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto config = vessa::Config::initDefault();
    if (!config) return 0;
    std::string_view text{reinterpret_cast<const char*>(data) + 1, size - 1};
    auto keys = vessa::configKeys();
    std::string input = "--";
    if (data[0] != 255) {
        input += keys[data[0] % keys.size()].name;
        if (!text.empty() && text.front() == '=') {
            input += text;
        } else if (!text.empty()) {
            input += '=';
            input += text;
        }
    } else {
        input += text;
    }
    OneInput inputs{input};
    if (config->loadIter(inputs) != vessa::Error::None) __builtin_trap();
    // The same value once more straight through setField.
    auto equals = input.find('=');
    std::string_view key =
        std::string_view{input}.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    std::optional<std::string_view> value;
    if (equals != std::string::npos) value = std::string_view{input}.substr(equals + 1);
    config->setField(key, value);
    return 0;
}
