/*
 * Routes a parsed CSI command to the SequenceHandler by its final byte. Erase (J, K) and tab (W,
 * g) finals get their own argument checks, and the count rows share dispatchCsiCount. Everything
 * else goes to dispatchCsiSetting and, if that does not take it, is logged as unimplemented.
 * Malformed commands are logged and not passed on. csiCountRowWarning both decides which finals
 * are count rows and supplies their too-many-parameters message, so a count final needs a case
 * there as well as in dispatchCsiCount's switch.
 */
#include "stream/csi_dispatch.h"

#include <optional>
#include <string_view>

#include "os/log.h"
#include "stream/csi_setting_dispatch.h"

namespace vessa {

namespace {

constexpr LogScope kCsiLog{"stream"};

// The warning for too many parameters of a count row, or null when the final has no such row.
const char* csiCountRowWarning(std::uint8_t final) {
    // Aliases share their main form's message; 0x60 is the backquote alias of G.
    switch (final) {
        case '@': return "invalid ICH command: ";
        case 'A':
        case 'k': return "invalid cursor up command: ";
        case 'B': return "invalid cursor down command: ";
        case 'C': return "invalid cursor right command: ";
        case 'D':
        case 'j': return "invalid cursor left command: ";
        // CNL and CPL are cursor down and up with a carriage return, and say so.
        case 'E': return "invalid cursor down command: ";
        case 'F': return "invalid cursor up command: ";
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

// Logs the warning for a count row that was given intermediates.
void logCsiCountRowIntermediates(const CsiCommand& command) {
    // Aliases are reported under their main form.
    char letter = static_cast<char>(command.final);
    // Only '@' logs the whole command; the aliases k, j, backquote and f are renamed to A, D, G
    // and H before the generic message.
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

// A count command: no parameter means 1, one is taken as it is (0 included), more are invalid.
std::optional<std::uint16_t> csiCount(const CsiCommand& command) {
    // CSI A gives 1, CSI 0 A gives 0, and CSI 1;2 A gives nullopt, which the caller reports as
    // invalid.
    if (command.params.empty()) return 1;
    if (command.params.size() == 1) return command.params[0];
    return std::nullopt;
}

// The mode and protected request of ED and EL: no intermediates, or exactly '?' (DECSED,
// DECSEL); at most one parameter, which must be a valid mode.
struct EraseArguments {
    std::uint16_t mode = 0;
    bool protectedRequest = false;
};

std::optional<EraseArguments> eraseArguments(const CsiCommand& command, bool (*validMode)(std::uint16_t)) {
    const std::string_view inter = command.intermediates;
    // The mode defaults to 0 without parameters; protectedRequest holds only when the
    // intermediates are exactly "?".
    const EraseArguments arguments{command.params.empty() ? std::uint16_t{0} : command.params[0], inter == "?"};
    // CSI ? 2 J gives mode 2, protected; CSI > 2 J (another intermediate), CSI 1;2 J (two
    // parameters) and a mode the predicate rejects all give nullopt.
    if ((!inter.empty() && !arguments.protectedRequest) || command.params.size() > 1 || !validMode(arguments.mode))
        return std::nullopt;
    return arguments;
}

void dispatchEraseDisplay(SequenceHandler& h, const CsiCommand& command) {
    // ED accepts modes 0 to 3 and 22; EL below accepts only 0 to 2.
    const auto arguments = eraseArguments(command, [](std::uint16_t mode) { return mode <= 3 || mode == 22; });
    if (!arguments) {
        kCsiLog.warning("invalid erase display command: {}", command);
        return;
    }
    h.eraseDisplay(static_cast<EraseDisplayMode>(arguments->mode), arguments->protectedRequest);
}

void dispatchEraseLine(SequenceHandler& h, const CsiCommand& command) {
    const auto arguments = eraseArguments(command, [](std::uint16_t mode) { return mode <= 2; });
    if (!arguments) {
        kCsiLog.warning("invalid erase line command: {}", command);
        return;
    }
    h.eraseLine(static_cast<EraseLineMode>(arguments->mode), arguments->protectedRequest);
}

// CTC and DECST8C.
void dispatchTabControl(SequenceHandler& h, const CsiCommand& command) {
    const std::string_view inter = command.intermediates;
    const auto& params = command.params;
    // Two or more intermediates are logged as unimplemented rather than invalid.
    if (inter.size() >= 2) {
        kCsiLog.warning("ignoring unimplemented CSI W with intermediates: {}", inter);
        return;
    }
    const bool one = params.size() == 1;
    if (inter.empty()) {
        // CSI W and CSI 0 W set a tab stop, CSI 2 W clears the current one, CSI 5 W clears all of
        // them; any other parameter form falls through to the invalid warning.
        if (params.empty() || (one && params[0] == 0)) {
            h.tabSet();
            return;
        }
        if (one && (params[0] == 2 || params[0] == 5)) {
            h.tabClear(params[0] == 2 ? TabClearMode::Current : TabClearMode::All);
            return;
        }
    } else if (inter == "?" && one && params[0] == 5) {
        h.tabReset();
        return;
    }
    kCsiLog.warning("invalid cursor tabulation control: {}", command);
}

// TBC.
void dispatchTabClear(SequenceHandler& h, const CsiCommand& command) {
    if (!command.intermediates.empty()) {
        kCsiLog.warning("ignoring unimplemented CSI g with intermediates: {}", command.intermediates);
        return;
    }
    // Exactly one parameter is required, so CSI g without one is logged as invalid here.
    if (command.params.size() != 1) {
        kCsiLog.warning("invalid tab clear command: {}", command);
        return;
    }
    const std::uint16_t mode = command.params[0];
    // 0 clears the current stop, 3 clears all; any other value is logged, with a separate message
    // for values above 255.
    if (mode == 0 || mode == 3) {
        h.tabClear(mode == 0 ? TabClearMode::Current : TabClearMode::All);
    } else if (mode > 255) {
        kCsiLog.warning("invalid tab clear mode: {}", mode);
    } else {
        kCsiLog.warning("unknown tab clear mode: @enumFromInt({})", mode);
    }
}

void dispatchCsiCount(SequenceHandler& h, const CsiCommand& command, const char* tooMany) {
    const std::uint8_t final = command.final;
    if (!command.intermediates.empty()) {
        logCsiCountRowIntermediates(command);
        return;
    }
    // CUP and its alias take up to two parameters, each 1 when absent and 0 passed through as is;
    // CSI 5 H moves to row 5, column 1.
    if (final == 'H' || final == 'f') {
        const auto& params = command.params;
        if (params.size() > 2) {
            kCsiLog.warning("{}{}", tooMany, command);
            return;
        }
        const std::uint16_t row = params.empty() ? 1 : params[0];
        const std::uint16_t column = params.size() < 2 ? 1 : params[1];
        h.cursorPos(row, column);
        return;
    }
    const std::optional<std::uint16_t> found = csiCount(command);
    if (!found) {
        kCsiLog.warning("{}{}", tooMany, command);
        return;
    }
    const std::uint16_t count = *found;
    switch (final) {
        // Only ICH turns a count of 0 into 1; every other row passes 0 to the handler unchanged.
        case '@': h.insertBlanks(count == 0 ? std::uint16_t{1} : count); return;
        case 'A':
        // The second argument is true only for E and F, the forms that also return the carriage.
        case 'k': h.cursorUp(count, false); return;
        case 'B': h.cursorDown(count, false); return;
        case 'C': h.cursorRight(count); return;
        case 'D':
        case 'j': h.cursorLeft(count); return;
        case 'E': h.cursorDown(count, true); return;
        case 'F': h.cursorUp(count, true); return;
        case 'G':
        case 0x60: h.cursorCol(count); return;
        case 'I': h.horizontalTab(count); return;
        case 'L': h.insertLines(count); return;
        case 'M': h.deleteLines(count); return;
        case 'P': h.deleteChars(count); return;
        case 'S': h.scrollUp(count); return;
        case 'T': h.scrollDown(count); return;
        case 'X': h.eraseChars(count); return;
        case 'Z': h.horizontalTabBack(count); return;
        case 'a': h.cursorColRelative(count); return;
        case 'b': h.printRepeat(count); return;
        case 'd': h.cursorRow(count); return;
        case 'e': h.cursorRowRelative(count); return;
        // Every count final except H and f, which returned above, has a case, so the default is
        // reached only by finals outside csiCountRowWarning.
        default: return;
    }
}

}  // namespace

void dispatchCsi(SequenceHandler& h, const CsiCommand& command, LogOnceSet& logOnce) {
    // These finals are checked before the count rows and the settings, and none of them appears in
    // csiCountRowWarning.
    switch (command.final) {
        case 'J': return dispatchEraseDisplay(h, command);
        case 'K': return dispatchEraseLine(h, command);
        case 'W': return dispatchTabControl(h, command);
        case 'g': return dispatchTabClear(h, command);
        default: break;
    }
    if (const char* tooMany = csiCountRowWarning(command.final)) {
        dispatchCsiCount(h, command, tooMany);
        return;
    }
    // dispatchCsiSetting returns whether it handled the command; only commands it declines reach
    // the unimplemented warning.
    if (dispatchCsiSetting(h, command, logOnce)) return;
    kCsiLog.warning("unimplemented CSI action: {}", command);
}

void SequenceHandler::csiDispatch(const CsiCommand& command, LogOnceSet& logOnce) { dispatchCsi(*this, command, logOnce); }

}  // namespace vessa
