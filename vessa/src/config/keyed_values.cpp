/*
 * Parses comma-separated "field:value" configuration values into a Theme or a
 * MouseScrollMultiplier. forEachField splits the text with a CommaSplitter, cuts each item at its
 * first colon, trims both parts and decodes a value quoted at both ends. It then hands each Field
 * to a visitor lambda that records it in local optionals. The parse methods write their result
 * only after the whole text is accepted.
 */
#include "config/keyed_values.h"

#include "os/ascii.h"
#include "config/comma_splitter.h"
#include "config/escapes.h"
#include "config/scalar_text.h"

namespace vessa {

namespace {

// The value is owned because a quoted value is decoded into new bytes; visitors may move it out.
struct Field {
    std::string_view name;
    std::string value;
};

// Splits the value into fields and hands each to the visitor, which answers whether it accepts
// it. A splitter error is returned as is; a bad item (no ':', a failed quoted decoding, a field
// the visitor refuses) is InvalidValue.
template <typename Visitor>
Error forEachField(std::string_view text, Visitor visit) {
    CommaSplitter splitter{text};
    while (true) {
        auto item = splitter.next();
        // Splitter errors such as UnclosedQuote pass through unchanged; an empty optional ends the
        // list.
        if (!item) return item.error();
        if (!*item) return Error::None;
        // The first colon splits the item, so "light:a:b" gives the value "a:b".
        auto colon = (*item)->find(':');
        if (colon == std::string_view::npos) return Error::InvalidValue;
        Field field{trimBlanks((*item)->substr(0, colon)), {}};
        std::string_view value = trimBlanks((*item)->substr(colon + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            if (!decodeQuotedField(value, field.value)) return Error::InvalidValue;
        } else {
            field.value = value;
        }
        if (!visit(field)) return Error::InvalidValue;
    }
}

}  // namespace

std::expected<Theme, Error> Theme::parse(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::unexpected(Error::ValueRequired);
    // Any of these marks a field list, so "a=b" is parsed as fields and fails with InvalidValue
    // because its item has no colon.
    if (text->find_first_of(":,=") == std::string_view::npos) {
        std::string name{trimBlanks(*text)};
        return Theme{name, name};
    }
    std::optional<std::string> light;
    std::optional<std::string> dark;
    Error error = forEachField(*text, [&](Field& field) {
        if (field.name == "light") {
            // A repeated field overwrites the earlier one: "light:A,dark:B,light:C" gives light C.
            light = std::move(field.value);
        } else if (field.name == "dark") {
            dark = std::move(field.value);
        } else {
            return false;
        }
        return true;
    });
    if (error != Error::None) return std::unexpected(error);
    // Both fields are required; "dark:B" alone is InvalidValue.
    if (!light || !dark) return std::unexpected(Error::InvalidValue);
    return Theme{std::move(*light), std::move(*dark)};
}

Error MouseScrollMultiplier::parse(std::optional<std::string_view> text) {
    if (!text) return Error::ValueRequired;
    std::optional<double> precisionValue;
    std::optional<double> discreteValue;
    Error error = forEachField(*text, [&](const Field& field) {
        std::optional<double>* target = nullptr;
        double fallback = 0;
        if (field.name == "precision") {
            target = &precisionValue, fallback = 1.0;
        } else if (field.name == "discrete") {
            target = &discreteValue, fallback = 3.0;
        } else {
            return false;
        }
        // An empty value resets the field to its default rather than keeping it, so "discrete:"
        // sets 3.
        if (field.value.empty()) {
            *target = fallback;
            return true;
        }
        auto number = parseFloat<double>(field.value);
        if (!number) return false;
        *target = *number;
        return true;
    });
    // Only InvalidValue gets the one-number fallback; splitter errors return at once and change
    // nothing.
    if (error != Error::None && error != Error::InvalidValue) return error;
    if (error == Error::InvalidValue) {
        // Not a list of fields: the whole text may still be one number for both.
        auto number = parseFloat<double>(*text);
        if (!number) return Error::InvalidValue;
        // For "2" the item has no colon, the field parse fails with InvalidValue, and both members
        // become 2.
        precision = discrete = *number;
        return Error::None;
    }
    if (precisionValue) precision = *precisionValue;
    if (discreteValue) discrete = *discreteValue;
    return Error::None;
}

}  // namespace vessa
