#include "simd/utf8_reference.h"

#include <string_view>

#include "unicode/utf8.h"

namespace vessa {

std::size_t decodeUtf8UntilControlSeqReference(const std::uint8_t* input, std::size_t length,
                                               std::uint32_t* output, std::size_t* count) {
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < length && input[i] != 0x1B) {
        const std::string_view rest(reinterpret_cast<const char*>(input + i), length - i);
        const DecodedCodepoint decoded = decodeUtf8Replacing(rest);
        // A valid beginning cut off by the end of the input waits for more.
        if (!decodeUtf8(rest) && decoded.length == rest.size() && decoded.length < utf8SequenceLength(input[i])) break;
        output[o++] = decoded.codePoint;
        i += decoded.length;
    }
    *count = o;
    return i;
}

}  // namespace vessa
