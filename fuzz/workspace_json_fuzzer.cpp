#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model/workspace_json.h"

// Arbitrary bytes as a saved workspace file and as a preferences file: an error or a value, never a
// crash; a value that reads must write and read back to itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto preferences = wendlow::model::read_preferences(bytes)) {
        auto again = wendlow::model::read_preferences(wendlow::model::write_preferences(*preferences));
        if (!again || !(*again == *preferences)) __builtin_trap();
    }
    auto group = wendlow::model::read_workspace_group(bytes);
    if (!group) return 0;
    if (!group->valid()) return 0;  // only valid models are written back
    if (auto written = wendlow::model::write_workspace_group(*group)) {
        auto again = wendlow::model::read_workspace_group(*written);
        if (!again || !(*again == *group)) __builtin_trap();
    }
    return 0;
}
