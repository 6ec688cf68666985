#include "config/config_clone.h"

#include "config/config.h"

namespace vessa {

std::expected<Config, Error> Config::clone(const Config& source) {
    // Every kind copies deeply: the palette's C forms and the bindings' texts are rebuilt to point
    // into the copy's own storage.
    return cloneValue(source);
}

std::expected<RepeatablePath, Error> RepeatablePath::clone() const {
    return cloneValue(*this);
}

std::expected<KeyRemapSet, Error> KeyRemapSet::clone() const {
    return cloneValue(*this);
}

std::expected<CodepointReplacementMap, Error> CodepointReplacementMap::clone() const {
    return cloneValue(*this);
}

}  // namespace vessa
