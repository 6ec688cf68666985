#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vessa {

// A pattern whose matches the surface turns into links. Rules cannot be written in configuration
// text; the only one is the built-in URL and path rule.
struct LinkRule {
    std::string regex;
    std::uint16_t highlight = 0;
    std::uint8_t highlightKind = 0;
    std::uint8_t action = 0;
    friend bool operator==(const LinkRule&, const LinkRule&) = default;
};

struct LinkList {
    std::vector<LinkRule> rules;
    friend bool operator==(const LinkList&, const LinkList&) = default;
};

// Matches URLs of the common schemes and file paths (relative, "~/", "$VAR/" and absolute).
extern const std::string_view kDefaultLinkRegex;
LinkRule defaultLinkRule();

}  // namespace vessa
