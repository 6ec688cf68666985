// Random rows searched with the default link patterns at random cells: the lookup never fails on screen
// content, ends on every row, and any link it finds covers the cell it was asked about.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "fuzz_surface.h"
#include "surface/link_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vessa;
    if (size < 2) return 0;
    const std::uint8_t column = data[0];
    const std::uint8_t row = data[1];
    const std::string_view output(reinterpret_cast<const char*>(data + 2), size - 2);

    fuzzing::FuzzSurface f(40, 4);
    f.feed(output);
    std::lock_guard lock(f.surface.terminalMutex);
    Screen& screen = f.surface.terminal->screen();
    const auto pin = screen.pages().pin({PointTag::Active, static_cast<std::uint16_t>(column % 40),
                                         static_cast<std::uint32_t>(row % 4)});
    if (!pin) std::abort();
    for (bool requireModifiers : {false, true}) {
        auto found = f.surface.linkAtPin(*pin, 0, requireModifiers);
        if (!found) std::abort();
        if (*found && !(*found)->selection.contains(screen.pages(), *pin)) std::abort();
    }
    return 0;
}
