#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vessa {

// The message texts that carry a key's valid values (Config::writeValidValues).

// "value required" followed by the key's valid values.
std::string valueRequiredMessage(std::string_view key);

// "invalid value \"VALUE\"" (null when there was no value) followed by the key's valid values.
std::string invalidValueMessage(std::string_view key, std::optional<std::string_view> value);

}  // namespace vessa
