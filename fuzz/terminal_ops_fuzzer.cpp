// Random terminal operation sequences: no crash, and every page stays sound after each step
// (the used rows of the active area's pages after each step, every page's whole block at the end). Pages are small, so that an input
// runs fast and its rows cross page boundaries often.
#include <cstdio>
#include <cstdlib>

#include "reused_page_blocks.h"
#include "terminal/terminal_ops_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzzing::ReusedPageBlocks memory;
    // A scrollback of a few small pages: the oldest page is dropped often, and an input that scrolls far
    // does not fill megabytes first.
    const auto violations = vessa::test_support::runOperationBytes({data, size}, memory, vessa::PageScan::UsedRows,
                                                               vessa::PageCapacity::small(), vessa::ScreenPages::ActiveArea,
                                                               std::uint64_t{64} << 10);
    if (!violations.empty()) {
        for (const std::string& violation : violations) std::fprintf(stderr, "%s\n", violation.c_str());
        std::abort();
    }
    return 0;
}
