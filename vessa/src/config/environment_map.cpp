/*
 * Parsers for two list-valued settings. EnvironmentMap applies one "NAME=value" assignment per
 * call to an ordered vector of pairs. InputList appends one input item per call after checking the
 * text's escapes. For both, an absent text is ValueRequired and an empty text clears everything
 * set so far, so calls accumulate state and their order matters.
 */
#include "config/environment_map.h"

#include <algorithm>

#include "os/ascii.h"
#include "config/escapes.h"

namespace vessa {

Error EnvironmentMap::parse(std::optional<std::string_view> text) {
    if (!text) return Error::ValueRequired;
    if (text->empty()) {
        entries.clear();
        return Error::None;
    }
    // Splitting at the first '=' keeps any later '=' in the value ("B=x=y" gives "x=y"). Both
    // sides are trimmed at their ends only, so inner spaces are kept.
    auto equals = text->find('=');
    if (equals == std::string_view::npos) return Error::ValueRequired;
    std::string_view name = trimAsciiWhitespace(text->substr(0, equals));
    std::string_view value = trimAsciiWhitespace(text->substr(equals + 1));
    auto existing =
        std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == name; });
    if (value.empty()) {
        if (existing != entries.end()) entries.erase(existing);
    } else if (existing != entries.end()) {
        // Replacing in place keeps the name at the position where it was first set.
        existing->second = value;
    } else {
        entries.emplace_back(std::string{name}, std::string{value});
    }
    return Error::None;
}

// Linear search. The pointer aims into entries, so a later parse that erases or appends may leave
// it dangling.
const std::string* EnvironmentMap::find(std::string_view name) const {
    for (const auto& [entryName, value] : entries) {
        if (entryName == name) return &value;
    }
    return nullptr;
}

Error InputList::parse(std::optional<std::string_view> text) {
    if (!text) return Error::ValueRequired;
    if (text->empty()) {
        items.clear();
        return Error::None;
    }
    // Decoding here only validates, and the result is discarded. No escape decodes to more bytes
    // than its written form, so a buffer the size of the text is enough. On error nothing is
    // appended.
    std::string scratch(text->size(), '\0');
    if (auto decoded = unescapeText(scratch, *text); !decoded) return decoded.error();
    auto colon = text->find(':');
    // Without a colon the whole text is the prefix, so "path" alone gives an empty Path item. Only
    // the prefix is trimmed: " raw : x " keeps " x ".
    std::string_view prefix = trimBlanks(text->substr(0, colon));
    std::string_view rest = colon == std::string_view::npos ? std::string_view{} : text->substr(colon + 1);
    if (prefix == "path") {
        items.push_back({InputItem::Kind::Path, std::string{rest}});
    } else if (prefix == "raw") {
        items.push_back({InputItem::Kind::Raw, std::string{rest}});
    } else {
        // An unknown prefix keeps the whole text, colon included, as raw input.
        items.push_back({InputItem::Kind::Raw, std::string{*text}});
    }
    return Error::None;
}

}  // namespace vessa
