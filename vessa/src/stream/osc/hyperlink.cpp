/*
 * Splits an OSC 8 payload in place at its first ';', turns the option separators into NULs, and
 * scans the key=value options for a non-empty id. It then decides between starting a link, ending
 * one or producing nothing.
 */
#include "stream/osc/hyperlink.h"

#include <algorithm>
#include <string_view>

#include "os/log.h"

namespace vessa::osc {
namespace {
constexpr LogScope kHyperlinkLog{"osc_hyperlink"};
}

std::optional<OscCommand> parseHyperlink(std::span<char> text) {
    const auto separator = std::find(text.begin(), text.end(), ';');
    if (separator == text.end()) return std::nullopt;
    *separator = '\0';
    std::span<char> options(text.begin(), separator);
    const std::string_view uri(&*separator + 1, static_cast<std::size_t>(text.end() - separator - 1));
    std::replace(options.begin(), options.end(), ':', '\0');

    std::optional<std::string_view> id;
    std::string_view rest(options.data(), options.size());
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        const std::string_view option = rest.substr(0, end);
        const std::size_t equals = option.find('=');
        // An option without a value ends the list: what follows cannot be trusted to be options.
        if (equals == std::string_view::npos) break;
        const std::string_view key = option.substr(0, equals);
        const std::string_view value = option.substr(equals + 1);
        if (key == "id") {
            if (!value.empty()) id = value;
        } else {
            kHyperlinkLog.warning("unknown hyperlink option: '{}'", key);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }

    // An empty URI that carries an id gives nothing, so "id=a;" neither starts nor ends a link.
    if (!uri.empty()) return OscCommand{HyperlinkStart{id, uri}};
    if (!id) return OscCommand{HyperlinkEnd{}};
    return std::nullopt;
}

}  // namespace vessa::osc
