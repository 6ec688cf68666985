#pragma once

// For tests: the engine's own answer, asked without the library's search in between. Kept out of the test
// files because Oniguruma's header clashes with the C library's <regex.h> that GoogleTest includes.

#include <string_view>

struct re_pattern_buffer;

namespace vessa::test_support {

// The status of one Oniguruma search over the whole of `text` with a retry limit in search.
int onigSearchStatus(re_pattern_buffer* regex, std::string_view text, unsigned long retryLimit);
// The engine's status for "retry limit in search over".
int onigRetryLimitInSearchOver();

}  // namespace vessa::test_support
