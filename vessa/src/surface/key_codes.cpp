/*
 * Maps a macOS virtual key code to a physical key by scanning the shared key code table in order.
 */
#include "surface/key_codes.h"

namespace vessa {

PhysicalKey physicalKeyFromMacCode(std::uint32_t code) {
    for (const KeyCodeRow& row : kKeyCodeTable) {
        if (row.mac == code) return row.key;
    }
    return PhysicalKey::unidentified;
}

}  // namespace vessa
