#include <array>
#include <new>
#include <type_traits>

#include "config/config.h"

namespace vessa {

namespace {

// Reads the value into a copy of the field and stores it only on success, so a failed input
// never leaves a key half changed.
template <typename T>
Error setKey(T& field, std::optional<std::string_view> value, T (*makeDefault)()) {
    try {
        if constexpr (std::is_same_v<T, Keybinds>) {
            // Edited in place: a failed binding leaves the set as it was, and copying every binding
            // per line would make a long file quadratic. An empty value puts the defaults back.
            if (value && value->empty()) return field.initDefault();
            return field.parseValue(value);
        }
        if constexpr (std::is_same_v<T, CommandPaletteList>) {
            // Edited in place for the same reason; a failed entry leaves the list as it was.
            if (value && value->empty()) return CommandPaletteEntry::initDefaults(field);
            return field.parse(value);
        }
        if (value && value->empty()) {
            value_kinds::resetValue(field, makeDefault());
            return Error::None;
        }
        T candidate = field;
        if (Error error = value_kinds::setValue(candidate, value); error != Error::None) return error;
        field = std::move(candidate);
        return Error::None;
    } catch (const std::bad_alloc&) {
        return Error::OutOfMemory;
    }
}

#define VESSA_CONFIG_KEY_ENTRY(field, key, Type, ...)                                             \
    ConfigKey{key,                                                                                \
              [](Config& config, std::optional<std::string_view> value) {                         \
                  return setKey<Type>(config.field, value, []() -> Type { return __VA_ARGS__; }); \
              },                                                                                  \
              value_kinds::validValues<Type>()},

const std::array kConfigKeys{VESSA_CONFIG_KEYS(VESSA_CONFIG_KEY_ENTRY)};

#undef VESSA_CONFIG_KEY_ENTRY

}  // namespace

std::span<const ConfigKey> configKeys() {
    return kConfigKeys;
}

const ConfigKey* findConfigKey(std::string_view name) {
    for (const ConfigKey& key : kConfigKeys) {
        if (key.name == name) return &key;
    }
    return nullptr;
}

Error Config::setField(std::string_view key, std::optional<std::string_view> value) {
    const ConfigKey* entry = findConfigKey(key);
    if (entry == nullptr) return Error::InvalidField;
    return entry->set(*this, value);
}

}  // namespace vessa
