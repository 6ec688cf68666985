/*
 * Translates one parsed ESC command into a single SequenceHandler call, chosen by the final byte
 * and checked against the intermediates. Most finals accept only a command without intermediates
 * and otherwise log a warning that names the command. Charset designation instead needs exactly
 * one intermediate. Finals with no action here, and ESC 8 with intermediates other than #, fall
 * through to a warning that the LogOnceSet lets out once per final byte.
 */
#include "stream/esc_dispatch.h"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "os/log.h"

namespace vessa {

namespace {

constexpr LogScope kEscLog{"stream"};

// "{ 40, 41 }": intermediates as decimal numbers.
std::string intermediatesAsNumbers(std::string_view intermediates) {
    std::vector<unsigned> numbers;
    // Each byte goes through unsigned char, so bytes above 0x7F print as 128 to 255 rather than as
    // negative numbers.
    for (const char c : intermediates) numbers.push_back(static_cast<unsigned char>(c));
    return fmt::format("{{ {} }}", fmt::join(numbers, ", "));
}

}  // namespace

void dispatchEsc(SequenceHandler& h, const EscCommand& command, LogOnceSet& logOnce) {
    const bool plain = command.intermediates.empty();
    // Returns void, so a case can write return invalid(...) to log and leave in one statement.
    auto invalid = [&](std::string_view text) { kEscLog.warning("{}{}", text, command); };
    switch (command.final) {
        case 'B':
        case 'A':
        case '0': {
            const std::string_view inter = command.intermediates;
            // The intermediate must be one of ( ) * +. Anything else, including no intermediate or
            // several, is logged and ignored.
            if (inter.size() != 1 || inter[0] < '(' || inter[0] > '+') {
                kEscLog.warning("invalid charset intermediate: {}", intermediatesAsNumbers(inter));
                return;
            }
            const Charset charset = command.final == 'B'   ? Charset::Ascii
                                    : command.final == 'A' ? Charset::British
                                                           : Charset::DecSpecial;
            // The low two bits of ( ) * + are 0, 1, 2 and 3, and that value is cast to the slot.
            h.configureCharset(static_cast<CharsetSlot>(inter[0] & 3), charset);
            return;
        }
        case '7':
            if (!plain) return invalid("invalid command: ");
            h.saveCursor();
            return;
        case '8':
            if (plain) {
                h.restoreCursor();
                return;
            }
            // ESC # 8 calls decaln. Any other intermediate with 8 leaves the switch and reaches
            // the once-only warning.
            if (command.intermediates == "#") {
                h.decaln();
                return;
            }
            break;
        case '=':
            if (!plain) return invalid("unimplemented setMode: ");
            h.setMode(mode::keypadApplication);
            return;
        case '>':
            if (!plain) return invalid("unimplemented setMode: ");
            h.resetMode(mode::keypadApplication);
            return;
        case 'D':
            if (!plain) return invalid("invalid index command: ");
            h.index();
            return;
        case 'E':
            if (!plain) return invalid("invalid next line command: ");
            h.nextLine();
            return;
        case 'H':
            if (!plain) return invalid("invalid tab set command: ");
            h.tabSet();
            return;
        case 'M':
            if (!plain) return invalid("invalid reverse index command: ");
            h.reverseIndex();
            return;
        case 'N':
            if (!plain) return invalid("invalid single shift 2 command: ");
            // The last argument is true for the single shifts N and O, and false for the locking
            // shifts n, o, ~, } and |.
            h.invokeCharset(CharsetBank::GL, CharsetSlot::G2, true);
            return;
        case 'O':
            if (!plain) return invalid("invalid single shift 3 command: ");
            h.invokeCharset(CharsetBank::GL, CharsetSlot::G3, true);
            return;
        case 'n':
            if (!plain) return invalid("invalid locking shift 2 command: ");
            h.invokeCharset(CharsetBank::GL, CharsetSlot::G2, false);
            return;
        case 'o':
            if (!plain) return invalid("invalid locking shift 3 command: ");
            h.invokeCharset(CharsetBank::GL, CharsetSlot::G3, false);
            return;
        case '~':
            if (!plain) return invalid("invalid locking shift 1 right command: ");
            h.invokeCharset(CharsetBank::GR, CharsetSlot::G1, false);
            return;
        case '}':
            if (!plain) return invalid("invalid locking shift 2 right command: ");
            h.invokeCharset(CharsetBank::GR, CharsetSlot::G2, false);
            return;
        case '|':
            if (!plain) return invalid("invalid locking shift 3 right command: ");
            h.invokeCharset(CharsetBank::GR, CharsetSlot::G3, false);
            return;
        case 'V':
            if (!plain) return invalid("unimplemented ESC callback: ");
            h.protectedMode(ProtectedMode::Iso);
            return;
        case 'W':
            if (!plain) return invalid("unimplemented ESC callback: ");
            h.protectedMode(ProtectedMode::Off);
            return;
        case 'Z':
            if (!plain) return invalid("unimplemented ESC callback: ");
            h.deviceAttributes(DeviceAttributesRequest::Primary);
            return;
        case 'c':
            if (!plain) return invalid("invalid full reset command: ");
            h.fullReset();
            return;
        // A bare ST does nothing and logs nothing.
        case '\\': return;  // ST: the string it ends was already closed by the ESC
        default: break;
    }
    // Keyed only by the final byte. After one warning for a final, later unimplemented commands
    // with that final stay silent whatever their intermediates, and once the set is full every
    // further one does.
    if (logOnce.claim(command.final)) kEscLog.warning("unimplemented ESC action: {}", command);
}

// The member only forwards to dispatchEsc with this handler.
void SequenceHandler::escDispatch(const EscCommand& command, LogOnceSet& logOnce) {
    dispatchEsc(*this, command, logOnce);
}

}  // namespace vessa
