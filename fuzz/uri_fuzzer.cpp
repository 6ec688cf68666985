// Arbitrary bytes as a working-directory URL: parsing never crashes, every part it returns is a
// slice of the input, and decoding never writes past its buffer or grows the text.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "io/uri.h"

namespace {

bool inside(std::string_view part, std::string_view text) {
    return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto uri = vessa::Uri::parse(text)) {
        if (!inside(uri->scheme, text) || !inside(uri->path, text)) std::abort();
        for (const auto& part : {uri->user, uri->password, uri->host, uri->query, uri->fragment}) {
            if (part && !inside(*part, text)) std::abort();
        }
        if (!uri->host && uri->port) std::abort();
    }
    std::array<char, 255> small;
    if (vessa::percentDecode(text, small).size() > std::min(text.size(), small.size())) std::abort();
    return 0;
}
