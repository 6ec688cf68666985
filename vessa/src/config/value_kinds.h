#pragma once

// How setField reads a value of each kind: one overload of setValue per kind, taking the field
// (a copy that is stored only on success) and the value text, absent or non-empty. Empty values
// never get here: they reset the key (resetValue).

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/binding_values.h"
#include "config/codepoint_values.h"
#include "config/color_values.h"
#include "config/command_spec.h"
#include "config/duration.h"
#include "config/enum_value.h"
#include "config/enums.h"
#include "config/environment_map.h"
#include "config/fixed_values.h"
#include "config/flag_set.h"
#include "config/flag_sets.h"
#include "config/font_values.h"
#include "config/key_remap.h"
#include "config/keyed_values.h"
#include "config/link_rule.h"
#include "config/path_value.h"
#include "config/scalar_text.h"
#include "config/word_characters.h"
#include "os/errors.h"
#include "color/rgb.h"

namespace vessa::value_kinds {

using Text = std::optional<std::string_view>;

// A kind whose parser builds a whole new value.
template <typename T>
concept WholeValue = requires(Text text) {
    { T::parse(text) } -> std::same_as<std::expected<T, Error>>;
};

// A kind whose parser changes the value it is given (lists append, maps set one entry).
template <typename T>
concept EditedValue = requires(T value, Text text) {
    { value.parse(text) } -> std::same_as<Error>;
};

template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

inline Error setValue(bool& field, Text text) {
    // A bare boolean key means true.
    auto value = parseBool(text.value_or("t"));
    if (!value) return value.error();
    field = *value;
    return Error::None;
}

inline Error setValue(std::optional<bool>& field, Text text) {
    if (!text) {
        field = true;
        return Error::None;
    }
    auto value = parseBool(*text);
    if (!value) return value.error();
    field = *value;
    return Error::None;
}

template <Integer T>
Error setValue(T& field, Text text) {
    if (!text) return Error::ValueRequired;
    auto value = parseInteger<T>(*text);
    if (!value) return Error::InvalidValue;
    field = *value;
    return Error::None;
}

template <std::floating_point T>
Error setValue(T& field, Text text) {
    if (!text) return Error::ValueRequired;
    auto value = parseFloat<T>(*text);
    if (!value) return Error::InvalidValue;
    field = *value;
    return Error::None;
}

template <ConfigEnum E>
Error setValue(E& field, Text text) {
    if (!text) return Error::ValueRequired;
    auto value = parseEnumValue<E>(*text);
    if (!value) return Error::InvalidValue;
    field = *value;
    return Error::None;
}

inline Error setValue(config::WindowDecoration& field, Text text) {
    auto value = parseWindowDecoration(text);
    if (!value) return value.error();
    field = *value;
    return Error::None;
}

inline Error setValue(Rgb& field, Text text) {
    if (!text) return Error::ValueRequired;
    auto value = Rgb::parse(*text);
    if (!value) return Error::InvalidValue;
    field = *value;
    return Error::None;
}

inline Error setValue(std::string& field, Text text) {
    if (!text) return Error::ValueRequired;
    field = *text;
    return Error::None;
}

template <ConfigFlagSet T>
Error setValue(T& field, Text text) {
    auto value = parseFlagSet<T>(text);
    if (!value) return value.error();
    field = *value;
    return Error::None;
}

template <WholeValue T>
Error setValue(T& field, Text text) {
    auto value = T::parse(text);
    if (!value) return value.error();
    field = std::move(*value);
    return Error::None;
}

template <EditedValue T>
Error setValue(T& field, Text text) {
    return field.parse(text);
}

inline Error setValue(Palette& field, Text text) {
    return field.parseEntry(text);
}

inline Error setValue(LinkList&, Text) {
    // Link rules have no text form; only an empty value (which empties the list) is accepted.
    return Error::NotImplemented;
}

inline Error setValue(std::optional<PathValue>& field, Text text) {
    // No value, or a text that names no path, keeps the key as it is.
    if (!text) return Error::None;
    if (auto value = PathValue::parse(*text)) field = std::move(*value);
    return Error::None;
}

// Optional kinds read as their inner kind; an absent optional starts from the inner default.
template <typename T>
Error setValue(std::optional<T>& field, Text text) requires requires(T inner) {
    setValue(inner, text);
}
{
    T value = field.value_or(T{});
    if (Error error = setValue(value, text); error != Error::None) return error;
    field = std::move(value);
    return Error::None;
}

// An empty value puts the key's default back; the link list is emptied instead, so the built-in
// rule can be switched off.
template <typename T>
void resetValue(T& field, T defaultValue) {
    field = std::move(defaultValue);
}

inline void resetValue(LinkList& field, LinkList) {
    field.rules.clear();
}

// The names a key accepts, for the keys whose kind is a plain enumeration.
template <typename T>
constexpr std::span<const std::string_view> validValues() {
    if constexpr (ConfigEnum<T>) {
        return EnumNames<T>::names;
    } else {
        return {};
    }
}

}  // namespace vessa::value_kinds
