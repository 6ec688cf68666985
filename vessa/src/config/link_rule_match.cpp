/*
 * Runs the default link pattern through Oniguruma. Each call initializes the library for UTF-8,
 * compiles the pattern, searches once and frees everything before returning.
 */
#include "config/link_rule_match.h"

#include <oniguruma.h>

#include "config/link_rule.h"

namespace vessa {

std::optional<std::string> firstDefaultLinkMatch(std::string_view text) {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    if (onig_initialize(encodings, 1) != ONIG_NORMAL) return std::nullopt;
    const auto* pattern = reinterpret_cast<const OnigUChar*>(kDefaultLinkRegex.data());
    OnigRegex regex = nullptr;
    OnigErrorInfo info{};
    if (onig_new(&regex, pattern, pattern + kDefaultLinkRegex.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                 ONIG_SYNTAX_DEFAULT, &info) != ONIG_NORMAL) {
        // The library is ended on the compile-failure path as well.
        onig_end();
        return std::nullopt;
    }
    OnigRegion* region = onig_region_new();
    const auto* start = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = start + text.size();
    std::string match;
    // A negative result means no match or a search error; either leaves the match empty.
    if (onig_search(regex, start, end, start, end, region, ONIG_OPTION_NONE) >= 0) {
        // Region slot 0 holds the whole match as byte offsets.
        match = std::string{text.substr(region->beg[0], region->end[0] - region->beg[0])};
    }
    onig_region_free(region, 1);
    onig_free(regex);
    onig_end();
    return match;
}

}  // namespace vessa
