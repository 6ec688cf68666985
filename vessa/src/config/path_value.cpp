#include "config/path_value.h"

namespace vessa {

std::optional<PathValue> PathValue::parse(std::string_view text) {
    PathValue value;
    if (!text.empty() && text.front() == '?') {
        value.required = false;
        text.remove_prefix(1);
    }
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    if (text.empty()) return std::nullopt;
    value.path = text;
    return value;
}

Error RepeatablePath::parse(std::optional<std::string_view> text) {
    if (!text) return Error::ValueRequired;
    if (text->empty()) {
        paths.clear();
    } else if (auto value = PathValue::parse(*text)) {
        paths.push_back(std::move(*value));
    }
    return Error::None;
}

}  // namespace vessa
