/*
 * Runs one Oniguruma search with a retry limit over a whole text and returns the engine's raw
 * status, allocating and freeing the match parameter and region around the call.
 */
#include "surface/onig_probe_test_support.h"

#include <oniguruma.h>

namespace vessa::test_support {

int onigSearchStatus(re_pattern_buffer* regex, std::string_view text, unsigned long retryLimit) {
    OnigMatchParam* param = onig_new_match_param();
    onig_set_retry_limit_in_search_of_match_param(param, retryLimit);
    OnigRegion* region = onig_region_new();
    const auto* start = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = start + text.size();
    // The search range is the whole text, from start to end.
    const int status = onig_search_with_param(regex, start, end, start, end, region, ONIG_OPTION_NONE, param);
    // The 1 frees the region object itself along with its storage.
    onig_region_free(region, 1);
    onig_free_match_param(param);
    return status;
}

int onigRetryLimitInSearchOver() { return ONIGERR_RETRY_LIMIT_IN_SEARCH_OVER; }

}  // namespace vessa::test_support
