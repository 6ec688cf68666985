// Random terminal operation sequences: no crash, and every page stays sound after each step.
#include <cstdio>
#include <cstdlib>

#include "terminal/terminal_ops_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto violations = vessa::testing::runOperationBytes({data, size});
    if (!violations.empty()) {
        for (const std::string& violation : violations) std::fprintf(stderr, "%s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
