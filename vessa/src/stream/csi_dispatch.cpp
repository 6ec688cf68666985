#include "stream/csi_dispatch.h"

namespace vessa::detail {

const char* csiCountRowWarning(std::uint8_t final) {
    switch (final) {
        case '@': return "invalid ICH command: ";
        case 'A':
        case 'k': return "invalid cursor up command: ";
        case 'B': return "invalid cursor down command: ";
        case 'C': return "invalid cursor right command: ";
        case 'D':
        case 'j': return "invalid cursor left command: ";
        case 'E': return "invalid cursor next line command: ";
        case 'F': return "invalid cursor previous line command: ";
        case 'G':
        case 0x60: return "invalid HPA command: ";
        case 'H':
        case 'f': return "invalid CUP command: ";
        case 'I': return "invalid horizontal tab command: ";
        case 'L': return "invalid IL command: ";
        case 'M': return "invalid DL command: ";
        case 'P': return "invalid delete characters command: ";
        case 'S': return "invalid scroll up command: ";
        case 'T': return "invalid scroll down command: ";
        case 'X': return "invalid erase characters command: ";
        case 'Z': return "invalid horizontal tab back command: ";
        case 'a': return "invalid HPR command: ";
        case 'b': return "invalid print repeat command: ";
        case 'd': return "invalid VPA command: ";
        case 'e': return "invalid VPR command: ";
        default: return nullptr;
    }
}

void logCsiCountRowIntermediates(const CsiCommand& command) {
    // Aliases are reported under their main form.
    char letter = static_cast<char>(command.final);
    switch (command.final) {
        case '@': kCsiLog.warning("ignoring unimplemented CSI @: {}", command); return;
        case 'k': letter = 'A'; break;
        case 'j': letter = 'D'; break;
        case 0x60: letter = 'G'; break;
        case 'f': letter = 'H'; break;
        default: break;
    }
    kCsiLog.warning("ignoring unimplemented CSI {} with intermediates: {}", letter, command.intermediates);
}

}  // namespace vessa::detail
