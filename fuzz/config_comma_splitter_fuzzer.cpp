// Arbitrary bytes through the comma splitter and the quoted-field decoding of each item.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/comma_splitter.h"
#include "config/escapes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value{reinterpret_cast<const char*>(data), size};
    vessa::CommaSplitter splitter{value};
    std::size_t covered = 0;
    while (true) {
        auto item = splitter.next();
        if (!item || !*item) break;
        // Items are views of the value, in order.
        if ((*item)->data() < value.data() + covered) __builtin_trap();
        covered = static_cast<std::size_t>((*item)->data() - value.data()) + (*item)->size();
        if (covered > size) __builtin_trap();
        if ((*item)->size() >= 2 && (*item)->front() == '"' && (*item)->back() == '"') {
            std::string decoded;
            vessa::decodeQuotedField(**item, decoded);
        }
    }
    return 0;
}
