/*
 * Turns an already parsed CSI command whose final byte is one of h l m n c p q r s t u } into one
 * call on the SequenceHandler. The call is chosen from the intermediates, and then the parameter
 * count and ranges are checked. dispatchCsiSetting switches on the final and hands most finals to
 * one helper per final; h and l, and the '?' forms of r and s, share csiModeLoop, which treats
 * every parameter as a mode number. Malformed or unsupported forms produce a log line in the
 * stream scope and no handler call, and some of those lines are gated on LogOnceSet::claim with a
 * number from the command as the key. The helpers keep no state between calls; only the LogOnceSet
 * passed in is touched.
 */
#include "stream/csi_setting_dispatch.h"

#include <optional>
#include <string_view>

#include "os/log.h"
#include "stream/sgr_parser.h"

namespace vessa {

namespace {

// Every warning and error in this file is logged under this scope.
constexpr LogScope kCsiSettingLog{"stream"};

// Selects which handler call csiModeLoop makes for each recognized mode number, and how an
// unrecognized number is logged.
enum class ModeLoop : std::uint8_t { Set, Reset, Save, Restore };

// Each parameter is an independent mode number, so CSI ? 1 ; 25 h makes two setMode calls. `ansi`
// is true only for the form without '?' and selects the numbering fromNumber looks the number up
// in. An unknown number is skipped and the remaining numbers still run.
void csiModeLoop(SequenceHandler& h, const CsiCommand& command, ModeLoop loop, bool ansi, LogOnceSet& logOnce) {
    for (const std::uint16_t number : command.params) {
        const std::optional<ModeTag> tag = ModeTag::fromNumber(number, ansi);
        if (!tag) {
            switch (loop) {
                case ModeLoop::Set:
                case ModeLoop::Reset:
                    // Set and reset warnings are written only when claim returns true for that
                    // mode number; the save and restore warnings below are written every time.
                    if (logOnce.claim(number)) kCsiSettingLog.warning("unimplemented mode: {}", number);
                    break;
                case ModeLoop::Save: kCsiSettingLog.warning("unimplemented save mode: {}", number); break;
                case ModeLoop::Restore: kCsiSettingLog.warning("unimplemented restore mode: {}", number); break;
            }
            continue;
        }
        switch (loop) {
            case ModeLoop::Set: h.setMode(*tag); break;
            case ModeLoop::Reset: h.resetMode(*tag); break;
            case ModeLoop::Save: h.saveMode(*tag); break;
            case ModeLoop::Restore: h.restoreMode(*tag); break;
        }
    }
}

// SGR, or the key modifier format (CSI > Pp ; Pv m).
void csiSgr(SequenceHandler& h, const CsiCommand& command, LogOnceSet& logOnce) {
    // Empty intermediates mean plain SGR: the parser object is built over the parameter values
    // together with their separator list and handed to the handler whole.
    const std::string_view inter = command.intermediates;
    if (inter.empty()) {
        h.setAttributes(SgrParser{command.params, command.params_sep});
        return;
    }
    // Two or more intermediate bytes are never a supported form of CSI m.
    if (inter.size() >= 2) {
        kCsiSettingLog.warning("ignoring unimplemented CSI m with intermediates: {}", inter);
        return;
    }
    const auto byte = static_cast<std::uint8_t>(inter[0]);
    if (byte != '>') {
        // An unknown single intermediate is logged keyed on its byte value.
        if (logOnce.claim(byte)) kCsiSettingLog.warning("unknown CSI m with intermediate: {}", byte);
        return;
    }
    using Kind = ModifyKeyFormat::Kind;
    const auto& params = command.params;
    // Stays empty for any shape not matched below, which the check after the branch turns into one
    // warning.
    std::optional<ModifyKeyFormat> format;
    // CSI > m with no parameters gives the legacy format, the same as an explicit 0.
    if (params.empty()) {
        format = ModifyKeyFormat{Kind::Legacy};
    } else if (params.size() <= 2) {
        switch (params[0]) {
            case 0: format = ModifyKeyFormat{Kind::Legacy}; break;
            case 1: format = ModifyKeyFormat{Kind::CursorKeys}; break;
            case 2: format = ModifyKeyFormat{Kind::FunctionKeys}; break;
            case 4: {
                // Only a second parameter of exactly 2 selects numeric other-keys: CSI > 4 ; 2 m
                // gives Numeric, while CSI > 4 m and CSI > 4 ; 1 m give None. A first parameter of
                // 3 or above 4 falls to default and is rejected, as are three or more parameters.
                const bool numeric = params.size() == 2 && params[1] == 2;
                format = ModifyKeyFormat{Kind::OtherKeys, numeric ? ModifyKeyFormat::OtherKeys::Numeric
                                                                  : ModifyKeyFormat::OtherKeys::None};
                break;
            }
            default: break;
        }
    }
    if (!format) {
        kCsiSettingLog.warning("invalid setModifyKeyFormat: {}", command);
        return;
    }
    h.modifyKeyFormat(*format);
}

// Only single-parameter requests are answered: CSI 5 n and CSI 6 n pass the number through, and
// CSI ? 996 n and CSI ? 998 n pass it with the kPrivate bit set so they differ from the plain
// forms. Any other shape with no intermediate or with '?' falls out of the branches to the final
// warning.
void csiDeviceStatus(SequenceHandler& h, const CsiCommand& command) {
    const std::string_view inter = command.intermediates;
    const auto& params = command.params;
    const bool one = params.size() == 1;
    if (inter.empty()) {
        if (one && (params[0] == 5 || params[0] == 6)) {
            h.deviceStatus(DeviceStatusRequest{params[0]});
            return;
        }
    } else if (inter[0] == '?') {
        if (inter.size() == 1 && one && (params[0] == 996 || params[0] == 998)) {
            const auto request = static_cast<std::uint16_t>(DeviceStatusRequest::kPrivate | params[0]);
            h.deviceStatus(DeviceStatusRequest{request});
            return;
        }
    } else if (inter == ">") {
        h.modifyKeyFormat(ModifyKeyFormat{ModifyKeyFormat::Kind::OtherKeys, ModifyKeyFormat::OtherKeys::NumericExcept});
        return;
    } else if (inter.size() == 1) {
        kCsiSettingLog.warning("unknown CSI n with intermediate: {}", static_cast<std::uint8_t>(inter[0]));
        return;
    } else {
        kCsiSettingLog.warning("ignoring unimplemented CSI n with intermediates: {}", inter);
        return;
    }
    kCsiSettingLog.warning("invalid device status report command: {}", command);
}

void csiDeviceAttributes(SequenceHandler& h, const CsiCommand& command, LogOnceSet& logOnce) {
    const std::string_view inter = command.intermediates;
    std::optional<DeviceAttributesRequest> request;
    if (inter.empty()) request = DeviceAttributesRequest::Primary;
    else if (inter == ">") request = DeviceAttributesRequest::Secondary;
    else if (inter == "=") request = DeviceAttributesRequest::Tertiary;
    if (!request) {
        // The log-once key is the first parameter, or 0 when there is none, so repeats of the same
        // bad request share one key.
        const std::uint16_t key = command.params.empty() ? 0 : command.params[0];
        if (logOnce.claim(key)) kCsiSettingLog.warning("invalid device attributes command: {}", command);
        return;
    }
    h.deviceAttributes(*request);
}

// DECSCUSR, DECSCA and XTVERSION.
void csiQ(SequenceHandler& h, const CsiCommand& command) {
    const std::string_view inter = command.intermediates;
    const auto& params = command.params;
    const std::size_t n = params.size();
    // Anything other than exactly one of space, double quote or '>' is rejected here, which is why
    // the switch default can only be '>'.
    if (inter.size() != 1 || (inter[0] != ' ' && inter[0] != '"' && inter[0] != '>')) {
        kCsiSettingLog.warning("ignoring unimplemented CSI q with intermediates: {}", inter);
        return;
    }
    switch (inter[0]) {
        // DECSCUSR: a missing style means 0, and only 0 to 6 are accepted, so CSI 3 SP q passes 3
        // and CSI 7 SP q is rejected.
        case ' ':
            if (n >= 2) {
                kCsiSettingLog.warning("invalid set cursor style command: {}", command);
            } else if (n == 1 && params[0] >= 7) {
                kCsiSettingLog.warning("invalid cursor style value: {}", params[0]);
            } else {
                h.cursorStyle(static_cast<std::uint8_t>(n == 0 ? 0 : params[0]));
            }
            return;
        case '"':
            // DECSCA: no parameter, 0 and 2 all clear protection, 1 selects DEC protection, and
            // anything else or more than one parameter is rejected.
            if (n == 0 || (n == 1 && (params[0] == 0 || params[0] == 2))) {
                h.protectedMode(ProtectedMode::Off);
            } else if (n == 1 && params[0] == 1) {
                h.protectedMode(ProtectedMode::Dec);
            } else {
                kCsiSettingLog.warning("invalid set protected mode command: {}", command);
            }
            return;
        // XTVERSION; its parameters are not looked at.
        default: h.xtversion(); return;
    }
}

// DECSTBM and XTRESTORE.
void csiR(SequenceHandler& h, const CsiCommand& command, LogOnceSet& logOnce) {
    const std::string_view inter = command.intermediates;
    const auto& params = command.params;
    // CSI ? r restores the listed modes, always looked up in the DEC private numbering.
    if (inter == "?") return csiModeLoop(h, command, ModeLoop::Restore, false, logOnce);
    if (!inter.empty()) {
        kCsiSettingLog.warning("ignoring unimplemented CSI r with intermediates: {}", command);
        return;
    }
    if (params.size() > 2) {
        kCsiSettingLog.warning("invalid DECSTBM command: {}", command);
        return;
    }
    // Missing margins are passed as 0, so CSI r gives 0 and 0, and CSI 5 r gives top 5 and bottom
    // 0.
    const std::uint16_t top = params.empty() ? 0 : params[0];
    const std::uint16_t bottom = params.size() < 2 ? 0 : params[1];
    h.topAndBottomMargin(top, bottom);
}

// DECSLRM or save cursor, XTSHIFTESCAPE and XTSAVE.
void csiS(SequenceHandler& h, const CsiCommand& command, LogOnceSet& logOnce) {
    const std::string_view inter = command.intermediates;
    const auto& params = command.params;
    const std::size_t n = params.size();
    if (inter.empty()) {
        // With no parameters the form may mean either save cursor or DECSLRM, so the choice is
        // left to the handler through the ambiguous call.
        if (n == 0) {
            h.leftAndRightMarginAmbiguous();
        } else if (n <= 2) {
            // One parameter sets the left margin and passes the right one as 0.
            h.leftAndRightMargin(params[0], n == 2 ? params[1] : std::uint16_t{0});
        } else {
            kCsiSettingLog.warning("invalid DECSLRM command: {}", command);
        }
        return;
    }
    if (inter == "?") return csiModeLoop(h, command, ModeLoop::Save, false, logOnce);
    if (inter == ">") {
        // XTSHIFTESCAPE accepts no parameter, 0 or 1; only an explicit 1 turns capture on.
        if (n == 0 || (n == 1 && params[0] <= 1)) {
            h.mouseShiftCapture(n == 1 && params[0] == 1);
        } else {
            kCsiSettingLog.warning("invalid XTSHIFTESCAPE command: {}", command);
        }
        return;
    }
    if (inter.size() == 1) {
        kCsiSettingLog.warning("unknown CSI s with intermediate: {}", command);
    } else {
        kCsiSettingLog.warning("ignoring unimplemented CSI s with intermediates: {}", command);
    }
}

// Window operations: the size and title reports; the title stack is accepted and ignored.
void csiT(SequenceHandler& h, const CsiCommand& command, LogOnceSet& logOnce) {
    const auto& params = command.params;
    const std::size_t n = params.size();
    if (!command.intermediates.empty()) {
        kCsiSettingLog.warning("ignoring unimplemented CSI t with intermediates: {}", command);
        return;
    }
    if (n == 0) {
        kCsiSettingLog.error("ignoring CSI t with no parameters: {}", command);
        return;
    }
    const std::uint16_t p1 = params[0];
    std::optional<SizeReportKind> kind;
    // Only the four report numbers pick a kind; 22, 23 and any other number return inside the
    // switch without a handler call.
    switch (p1) {
        case 14: kind = SizeReportKind::TextAreaPixels; break;
        case 16: kind = SizeReportKind::CellPixels; break;
        case 18: kind = SizeReportKind::TextAreaCells; break;
        case 21: kind = SizeReportKind::Title; break;
        case 22:
        case 23:
            // 22 or 23 with two or three parameters and a second parameter of 0 or 2 is dropped
            // silently; other shapes are warned once per first parameter.
            if ((n == 2 || n == 3) && (params[1] == 0 || params[1] == 2)) return;
            if (logOnce.claim(p1)) kCsiSettingLog.warning("ignoring CSI 22/23 t with extra parameters: {}", command);
            return;
        default:
            if (logOnce.claim(p1)) kCsiSettingLog.warning("ignoring CSI t with unimplemented parameter: {}", command);
            return;
    }
    // A report request must have exactly one parameter: CSI 18 t is answered, CSI 18 ; 0 t is
    // rejected.
    if (n >= 2) {
        kCsiSettingLog.warning("ignoring CSI {} t with extra parameters: {}", p1, command);
        return;
    }
    h.sizeReport(*kind);
}

// SCORC and the keyboard-protocol flag stack.
void csiU(SequenceHandler& h, const CsiCommand& command) {
    const std::string_view inter = command.intermediates;
    const auto& params = command.params;
    const std::size_t n = params.size();
    // Without intermediates CSI u restores the cursor, whatever parameters follow.
    if (inter.empty()) {
        h.restoreCursor();
        return;
    }
    if (inter.size() >= 2) {
        kCsiSettingLog.warning("ignoring unimplemented CSI u: {}", command);
        return;
    }
    switch (inter[0]) {
        case '?': h.kittyKeyboardQuery(); return;
        case '>':
            // Flags must fit in five bits: CSI > 31 u pushes 31, CSI > 32 u is rejected, and no
            // parameter pushes 0.
            if (n == 1 && params[0] >= 32) {
                kCsiSettingLog.warning("invalid pushKittyKeyboard command: {}", command);
                return;
            }
            h.kittyKeyboardPush(static_cast<std::uint8_t>(n == 1 ? params[0] : 0));
            return;
        // The pop count defaults to 1 when no parameter is given.
        case '<': h.kittyKeyboardPop(n == 1 ? params[0] : std::uint16_t{1}); return;
        case '=': {
            if (n == 0) {
                h.kittyKeyboardSet(std::uint8_t{0}, KittyKeyboardSetMethod::Set);
                return;
            }
            std::optional<KittyKeyboardSetMethod> method;
            // The second parameter picks the method: missing or 1 gives Set, 2 gives Or and 3
            // gives Not. Any other value leaves the method empty, and the command is then
            // rejected, as it is for flags of 32 or more. For example, CSI = 5 ; 2 u calls
            // kittyKeyboardSet(5, Or).
            if (n == 1 || params[1] == 1) method = KittyKeyboardSetMethod::Set;
            else if (params[1] == 2) method = KittyKeyboardSetMethod::Or;
            else if (params[1] == 3) method = KittyKeyboardSetMethod::Not;
            if (params[0] >= 32 || !method) {
                kCsiSettingLog.warning("invalid setKittyKeyboard command: {}", command);
                return;
            }
            h.kittyKeyboardSet(static_cast<std::uint8_t>(params[0]), *method);
            return;
        }
        default: kCsiSettingLog.warning("ignoring unimplemented CSI u with intermediate: {}", command); return;
    }
}

}  // namespace

// The rows of the finals h l m n c p q r s t u }; false when the final has none of them.
bool dispatchCsiSetting(SequenceHandler& h, const CsiCommand& command, LogOnceSet& logOnce) {
    // Returns true for every listed final even when the command is rejected, so the caller stops
    // there; it returns false only for finals not handled in this file.
    const std::string_view inter = command.intermediates;
    switch (command.final) {
        case 'h':
        case 'l': {
            // h and l take no intermediate (ANSI modes) or '?' (DEC private modes); inter.empty()
            // becomes the `ansi` flag for the mode lookup.
            if (!inter.empty() && inter != "?") {
                kCsiSettingLog.warning("invalid set mode command: {}", command);
                return true;
            }
            const auto loop = command.final == 'h' ? ModeLoop::Set : ModeLoop::Reset;
            csiModeLoop(h, command, loop, inter.empty(), logOnce);
            return true;
        }
        case 'm': csiSgr(h, command, logOnce); return true;
        case 'n': csiDeviceStatus(h, command); return true;
        case 'c': csiDeviceAttributes(h, command, logOnce); return true;
        case 'p':
            // DECRQM; the ANSI form is not answered.
            if (inter != "?$") {
                kCsiSettingLog.warning("ignoring unimplemented CSI p with intermediates: {}", inter);
            } else if (command.params.size() != 1) {
                kCsiSettingLog.warning("invalid DECRQM command: {}", command);
            } else if (const std::optional<ModeTag> tag = ModeTag::fromNumber(command.params[0], false)) {
                h.requestMode(*tag);
            } else {
                h.requestModeUnknown(command.params[0], false);
            }
            return true;
        case 'q': csiQ(h, command); return true;
        case 'r': csiR(h, command, logOnce); return true;
        case 's': csiS(h, command, logOnce); return true;
        case 't': csiT(h, command, logOnce); return true;
        case 'u': csiU(h, command); return true;
        case '}':
            // DECSASD accepts only "$" with one parameter of 0 or 1, which is cast straight to
            // StatusDisplay.
            if (inter == "$" && command.params.size() == 1 && command.params[0] <= 1) {
                h.activeStatusDisplay(static_cast<StatusDisplay>(command.params[0]));
            } else {
                kCsiSettingLog.warning("unimplemented CSI callback: {}", command);
            }
            return true;
        default: return false;
    }
}

}  // namespace vessa
