// A file's access control list attribute decides whether the user's terminal configuration is trusted:
// any bytes must give a list or nothing, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/access_control_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto list = wendlow::files::parse_access_control_list(bytes)) (void)list->writers();
    return 0;
}
