#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vessa {

// Appends ", valid values are: " and the key's names separated by ", " when the key's kind is a
// plain enumeration; nothing for any other key or for a text that names no key.
void writeValidValues(std::string_view key, std::string& out);

// "value required" followed by the key's valid values.
std::string valueRequiredMessage(std::string_view key);

// "invalid value \"VALUE\"" (null when there was no value) followed by the key's valid values.
std::string invalidValueMessage(std::string_view key, std::optional<std::string_view> value);

}  // namespace vessa
