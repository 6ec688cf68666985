/*
 * Builds diagnostic texts that end with the valid values listed in a key's table entry, so "value
 * required" and "invalid value" messages tell the user what the key accepts.
 */
#include "config/value_messages.h"

#include "config/config.h"

namespace vessa {

// Appends nothing for an unknown key or a key without listed values; with names {a, b} it appends
// ", valid values are: a, b".
void Config::writeValidValues(std::string_view key, std::string& out) {
    const ConfigKey* entry = findConfigKey(key);
    if (entry == nullptr || entry->validValues.empty()) return;
    out += ", valid values are: ";
    for (std::size_t index = 0; index < entry->validValues.size(); ++index) {
        if (index > 0) out += ", ";
        out += entry->validValues[index];
    }
}

std::string valueRequiredMessage(std::string_view key) {
    std::string message = "value required";
    Config::writeValidValues(key, message);
    return message;
}

std::string invalidValueMessage(std::string_view key, std::optional<std::string_view> value) {
    std::string message = "invalid value \"";
    // An absent value is written as null, giving "invalid value \"null\"".
    message += value.value_or("null");
    message += '"';
    Config::writeValidValues(key, message);
    return message;
}

}  // namespace vessa
