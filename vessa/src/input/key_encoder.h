#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "input/key.h"
#include "os/errors.h"

namespace vessa {

// The bytes of one encoded key go into a buffer the caller owns. A write that does not fit keeps what fits
// and fails with NoSpaceLeft; the failure sticks, so later writes add nothing and report it again, and
// everything written before it stays in place.
class KeyWriter {
  public:
    explicit KeyWriter(std::span<char> buffer) : buffer_(buffer) {}

    Error write(std::string_view bytes);
    Error writeByte(std::uint8_t byte);
    Error writeDecimal(std::uint32_t value);

    Error error() const { return error_; }
    std::string_view written() const { return std::string_view(buffer_.data(), length_); }

  private:
    std::span<char> buffer_;
    std::size_t length_ = 0;
    Error error_ = Error::None;
};

// Whether the option key counts as alt: never, always, only the left one, only the right one.
enum class OptionAsAlt : std::uint8_t { false_ = 0, true_ = 1, left = 2, right = 3 };

// Turns key events that no binding took into the bytes the application expects.
class KeyEncoder {
  public:
    // Filled by the surface from the terminal's modes and the configuration.
    struct Options {
        OptionAsAlt optionAsAlt = OptionAsAlt::false_;
        bool cursorKeyApplication = false;     // DEC private mode 1
        bool keypadKeyApplication = false;     // DEC private mode 66
        bool backarrowKeyMode = false;         // DEC private mode 67: backspace sends BS
        bool ignoreKeypadWithNumlock = false;  // DEC private mode 1035
        bool altEscPrefix = false;             // DEC private mode 1036
        bool modifyOtherKeysState2 = false;
        std::uint8_t kittyFlags = 0;  // extended keyboard protocol flags, 5 bits
    };

    // Extended keyboard protocol flags.
    static constexpr std::uint8_t kDisambiguate = 1;
    static constexpr std::uint8_t kReportEventTypes = 2;
    static constexpr std::uint8_t kReportAlternateKeys = 4;
    static constexpr std::uint8_t kReportAllKeys = 8;
    static constexpr std::uint8_t kReportAssociatedText = 16;

    // The extended protocol when any of its flags is on, the legacy encodings otherwise. Writes nothing for
    // keys that send nothing; the only errors are the writer's. Never allocates.
    static Error encode(KeyWriter& writer, const KeyEvent& event, const Options& options);
    static Error encodeLegacy(KeyWriter& writer, const KeyEvent& event, const Options& options);

  private:
    static Error encodeExtended(KeyWriter& writer, const KeyEvent& event, const Options& options);
};

// The US-layout character of a key (key_a gives 'a', numpad_add '+'); none for keys that type nothing.
std::optional<std::uint32_t> keyToAscii(PhysicalKey key);

// Whether the alt held acts as alt under the option-as-alt setting (the side comes from Mods::kRightAlt).
bool altActsAsAlt(OptionAsAlt optionAsAlt, Mods mods);

// The byte to send after ESC for alt: none unless alt is unconsumed, the ESC prefix is on and alt acts as alt.
std::optional<std::uint8_t> altPrefixByte(const KeyEvent& event, Mods unconsumed, Mods mods, OptionAsAlt optionAsAlt,
                                          bool altEscPrefix);

// ESC [ code ; modifier u
Error writeCsiU(KeyWriter& writer, std::uint32_t codePoint, std::uint32_t modifier);
// ESC [ 27 ; p ; code ~
Error writeModifyOtherKeys(KeyWriter& writer, std::uint32_t p, std::uint32_t codePoint);
// ESC and the byte
Error writeEscPrefixed(KeyWriter& writer, std::uint8_t byte);
// ':' and the code point in decimal
Error writeColonCodepoint(KeyWriter& writer, std::uint32_t codePoint);

}  // namespace vessa
