/*
 * Finds the configured link whose match on the screen line under a pin covers that pin.
 * findLinkAtPin selects the line at the pin, stopping at semantic prompt boundaries. It renders
 * the line to text and fills a PinMap from byte offsets to pins, then runs each applicable pattern
 * over that text from left to right with searchLink. Each non-empty match becomes an untracked
 * Selection from its first byte's pin to its last byte's pin, and the first one that contains the
 * pin is returned. searchLink runs Oniguruma under a retry limit and treats a pattern that runs
 * out of a limit as not matching.
 */
#include "surface/link_scan.h"

#include <oniguruma.h>

#include <string>

#include "screen/screen_formatter.h"
#include "surface/surface.h"
#include "surface/surface_selection.h"
#include "terminal/terminal_state.h"

namespace vessa {

namespace {

// A match of one search: byte offsets of its start and end in the searched text.
struct LinkSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

// Owns one search's match parameter.
struct MatchParam {
    // Allocated on construction and may be null when allocation fails; searchLink checks for that
    // before use, and the destructor frees only a non-null value.
    OnigMatchParam* value = onig_new_match_param();
    ~MatchParam() {
        if (value != nullptr) onig_free_match_param(value);
    }
};

// The leftmost match in `text`, none when the pattern does not match or gives up at a limit.
std::expected<std::optional<LinkSpan>, Error> searchLink(const Regex& regex, std::string_view text) {
    MatchParam param;
    if (param.value == nullptr) return std::unexpected(Error::Memory);
    onig_initialize_match_param(param.value);
    // Bounds the backtracking of the whole search; a search that passes it returns
    // ONIGERR_RETRY_LIMIT_IN_SEARCH_OVER, which the switch below turns into no match.
    if (onig_set_retry_limit_in_search_of_match_param(param.value, kLinkSearchRetryLimit) != ONIG_NORMAL) {
        return std::unexpected(Error::Unknown);
    }
    // Nothing returns between this allocation and onig_region_free below, so the region is
    // released on every path that reaches here.
    OnigRegion* region = onig_region_new();
    if (region == nullptr) return std::unexpected(Error::Memory);
    const auto* start = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = start + text.size();
    const int status = onig_search_with_param(regex.value(), start, end, start, end, region,
                                              ONIG_OPTION_CHECK_VALIDITY_OF_STRING, param.value);
    LinkSpan span;
    // A non-negative status is a match; group 0's offsets are relative to `start` and must be
    // copied out before the region is freed.
    if (status >= 0) span = {static_cast<std::size_t>(region->beg[0]), static_cast<std::size_t>(region->end[0])};
    onig_region_free(region, 1);
    switch (status) {
    case ONIG_MISMATCH:
    case ONIGERR_MATCH_STACK_LIMIT_OVER:
    case ONIGERR_RETRY_LIMIT_IN_MATCH_OVER:
    case ONIGERR_RETRY_LIMIT_IN_SEARCH_OVER:
    case ONIGERR_SUBEXP_CALL_LIMIT_IN_SEARCH_OVER:
        return std::nullopt;
    default:
        break;
    }
    if (status < 0) return std::unexpected(regexStatusError(status));
    return span;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a byte that starts none).
std::size_t utf8SequenceLength(unsigned char lead) {
    // Example: 0xC3 gives 2, 0xE6 gives 3 and 0xF0 gives 4, while continuation bytes 0x80–0xBF and
    // bytes 0xF8 and above give 1, so the caller always moves forward.
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

bool patternApplies(const SurfaceLink& link, std::uint16_t mods, bool requireModifiers) {
    if (!requireModifiers) return true;
    // Only a pattern with the 2 bit set in highlightKind needs `mods`, and then an exact match:
    // with highlight 2, mods 3 is skipped.
    if ((link.highlightKind & 2) == 0) return true;
    return link.highlight == mods;
}

}  // namespace

std::expected<std::optional<LinkMatch>, Error> findLinkAtPin(Screen& screen, std::span<const SurfaceLink> links,
                                                             const Pin& pin, std::uint16_t mods,
                                                             bool requireModifiers) {
    if (links.empty()) return std::nullopt;
    const auto line = screen.selectLine({.pin = pin,
                                         .whitespace = std::span<const std::uint32_t>{},
                                         .semanticPromptBoundary = true});
    if (!line) return std::nullopt;
    PinMap map;
    auto text = selectionString(screen, *line, false, &map);
    if (!text) return std::unexpected(text.error());
    const std::string_view haystack = *text;
    const PageList& pages = screen.pages();

    for (const SurfaceLink& link : links) {
        if (!patternApplies(link, mods, requireModifiers)) continue;
        std::size_t offset = 0;
        while (offset <= haystack.size()) {
            auto found = searchLink(link.regex, haystack.substr(offset));
            if (!found) return std::unexpected(found.error());
            if (!*found) break;
            const std::size_t first = offset + (*found)->start;
            const std::size_t past = offset + (*found)->end;
            // Skips empty matches and any end beyond the map, since pinOf(past - 1) needs an
            // entry; a match of bytes 4 up to 7 spans the pins of bytes 4 and 6.
            if (past > first && past <= map.entries.size()) {
                const Selection match = Selection::untracked(map.pinOf(first), map.pinOf(past - 1));
                if (match.contains(pages, pin)) return LinkMatch{match, link.action};
            }
            if (past == first) {
                // An empty match moves on by one character, so the scan always ends.
                if (first >= haystack.size()) break;
                offset = first + utf8SequenceLength(static_cast<unsigned char>(haystack[first]));
            } else {
                // A non-empty match resumes after its end, so later matches never overlap it.
                offset = past;
            }
        }
    }
    return std::nullopt;
}

std::expected<std::optional<LinkMatch>, Error> Surface::linkAtPin(const Pin& pin, std::uint16_t mods,
                                                                  bool requireModifiers) {
    return findLinkAtPin(terminal->screen(), config.links, pin, mods, requireModifiers);
}

}  // namespace vessa
