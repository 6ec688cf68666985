#include "config/config.h"

#include <new>

namespace vessa {

std::expected<Config, Error> Config::initDefault() {
    try {
        Config config;
        // Lists whose default is not empty; the palette defaults arrive with the palette layer.
        config.link.rules.push_back(defaultLinkRule());
        if (Error error = config.keybind.initDefault(); error != Error::None) return std::unexpected(error);
        return config;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

void Config::deinit() {
    // Moving every value out and dropping it releases the record's memory without allocating.
    [[maybe_unused]] Config released = std::move(*this);
}

}  // namespace vessa
