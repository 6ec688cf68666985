#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "os/errors.h"
#include "os/integer_text.h"

namespace vessa {

// Boolean text: exactly "true", "1", "t", "T" or "false", "0", "f", "F".
std::optional<bool> parseBoolText(std::string_view text);
// The same as a configuration value parser: anything else is InvalidValue.
std::expected<bool, Error> parseBool(std::string_view text);

// Float text: optional sign, decimal fraction and exponent (also "inf" and "nan").
template <std::floating_point T>
std::expected<T, Error> parseFloat(std::string_view text);

extern template std::expected<float, Error> parseFloat<float>(std::string_view);
extern template std::expected<double, Error> parseFloat<double>(std::string_view);

}  // namespace vessa
