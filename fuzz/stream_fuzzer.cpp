// Arbitrary output through the stream, whole and split into reads at points
// chosen by the input: both must survive and give the same operations.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stream/recording_handler.h"
#include "stream/stream.h"

namespace {

std::vector<std::string> trace(std::string_view input, std::uint8_t step) {
    vessa::LogOnceSet logOnce;
    vessa::Stream<vessa::test_support::RecordingHandler> stream(vessa::test_support::RecordingHandler{}, logOnce);
    if (step == 0) {
        stream.nextSlice(input);
    } else {
        for (std::size_t i = 0; i < input.size(); i += step) stream.nextSlice(input.substr(i, step));
    }
    return std::move(stream.handler().events);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t step = data[0];
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (trace(input, 0) != trace(input, step)) std::abort();
    return 0;
}
