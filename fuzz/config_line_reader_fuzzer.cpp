// Arbitrary bytes as a configuration file: every line becomes an input or a diagnostic.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "config/config_line_iterator.h"
#include "config/config_load.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream stream{std::string{reinterpret_cast<const char*>(data), size}};
    vessa::ConfigLineIterator iterator{stream, "fuzz.conf"};
    auto config = vessa::Config::initDefault();
    if (!config) return 0;
    if (config->loadIter(iterator) != vessa::Error::None) __builtin_trap();
    if (config->_diagnostics.records().size() != config->_diagnostics.texts().size()) __builtin_trap();
    return 0;
}
