// Random events (arbitrary text bytes) and options through the encoder into the surface's 38-byte writer:
// nothing but NoSpaceLeft may fail, and the writer never holds more than its buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "input/key_encoder.h"

namespace {

// Takes fixed-size fields from the front of the input; zeros once it runs out.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;

    template <typename T>
    T take() {
        T value{};
        const std::size_t count = size < sizeof value ? size : sizeof value;
        std::memcpy(&value, data, count);
        data += count;
        size -= count;
        return value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader reader{data, size};
    vessa::KeyEncoder::Options options;
    const auto modes = reader.take<std::uint16_t>();
    options.optionAsAlt = static_cast<vessa::OptionAsAlt>(modes & 3);
    options.cursorKeyApplication = modes & 4;
    options.keypadKeyApplication = modes & 8;
    options.backarrowKeyMode = modes & 16;
    options.ignoreKeypadWithNumlock = modes & 32;
    options.altEscPrefix = modes & 64;
    options.modifyOtherKeysState2 = modes & 128;
    options.kittyFlags = static_cast<std::uint8_t>((modes >> 8) & 31);

    vessa::KeyEvent event;
    event.action = static_cast<vessa::KeyAction>(reader.take<std::uint8_t>() % 3);
    event.key = static_cast<vessa::PhysicalKey>(reader.take<std::uint8_t>() % vessa::kPhysicalKeyCount);
    event.unshiftedCodepoint = reader.take<std::uint32_t>() & 0x1FFFFF;
    event.mods.bits = reader.take<std::uint16_t>() & 0x3FF;
    event.consumedMods.bits = reader.take<std::uint16_t>() & 0x3FF;
    event.composing = reader.take<std::uint8_t>() & 1;
    event.text = std::string_view(reinterpret_cast<const char*>(reader.data), reader.size);

    char buffer[38];
    vessa::KeyWriter writer(buffer);
    const vessa::Error error = vessa::KeyEncoder::encode(writer, event, options);
    if (error != vessa::Error::None && error != vessa::Error::NoSpaceLeft) __builtin_trap();
    if (writer.written().size() > sizeof buffer) __builtin_trap();
    if (error == vessa::Error::NoSpaceLeft && writer.written().size() != sizeof buffer) __builtin_trap();
    return 0;
}
