#include "config/font_values.h"

#include "config/blanks.h"
#include "config/scalar_text.h"

namespace vessa {

Error StringList::parse(std::optional<std::string_view> text) {
    if (!text) return Error::ValueRequired;
    if (text->empty()) {
        items.clear();
    } else {
        items.emplace_back(*text);
    }
    return Error::None;
}

std::expected<FontStyleSetting, Error> FontStyleSetting::parse(std::optional<std::string_view> text) {
    if (!text) return std::unexpected(Error::ValueRequired);
    if (*text == "default") return FontStyleSetting{Kind::Default, {}};
    if (*text == "false") return FontStyleSetting{Kind::False, {}};
    return FontStyleSetting{Kind::Name, std::string{*text}};
}

Error FontVariationList::parse(std::optional<std::string_view> text) {
    if (!text) return Error::ValueRequired;
    auto equals = text->find('=');
    if (equals == std::string_view::npos) return Error::InvalidValue;
    std::string_view tag = trimBlanks(text->substr(0, equals));
    if (tag.size() != 4) return Error::InvalidValue;
    auto value = parseFloat<double>(trimBlanks(text->substr(equals + 1)));
    if (!value) return Error::InvalidValue;
    std::uint32_t packed = 0;
    for (char c : tag) packed = (packed << 8) | static_cast<std::uint8_t>(c);
    items.push_back({*value, packed});
    return Error::None;
}

}  // namespace vessa
