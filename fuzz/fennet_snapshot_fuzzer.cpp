#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/fennet/projection.h"

// Arbitrary bytes as the "snapshot" value of a server reply: an error or a model, never a crash. The
// socket does not exist, so layout exports fail at once.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using wendlow::backend::fennet::Json;
    const Json value = Json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (value.is_discarded()) return 0;
    static wendlow::backend::fennet::Projection projection;  // kept across inputs, as the worker keeps it
    (void)projection.snapshot("/nonexistent/wendlow-fuzz.sock", value);
    return 0;
}
