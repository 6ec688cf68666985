#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace vessa {

// A terminal mode: the DEC private mode number, or the ANSI mode number with bit 15 set.
struct ModeTag {
    std::uint16_t value = 0;

    static constexpr std::uint16_t kAnsi = 0x8000;
    static constexpr ModeTag dec(std::uint16_t number) { return {number}; }
    static constexpr ModeTag ansi(std::uint16_t number) {
        return {static_cast<std::uint16_t>(number | kAnsi)};
    }

    // The tag of a mode that control sequences can reach; none for unknown modes (and 5522).
    static std::optional<ModeTag> fromNumber(std::uint16_t number, bool ansi);

    std::uint16_t number() const { return value & ~kAnsi; }
    bool isAnsi() const { return (value & kAnsi) != 0; }
    bool operator==(const ModeTag&) const = default;
};

namespace mode {
inline constexpr ModeTag keyboardAction = ModeTag::ansi(2);
inline constexpr ModeTag insert = ModeTag::ansi(4);
inline constexpr ModeTag sendReceive = ModeTag::ansi(12);
inline constexpr ModeTag lineFeedNewLine = ModeTag::ansi(20);
inline constexpr ModeTag cursorKeys = ModeTag::dec(1);
inline constexpr ModeTag columns132 = ModeTag::dec(3);
inline constexpr ModeTag smoothScroll = ModeTag::dec(4);
inline constexpr ModeTag reverseVideo = ModeTag::dec(5);
inline constexpr ModeTag origin = ModeTag::dec(6);
inline constexpr ModeTag wraparound = ModeTag::dec(7);
inline constexpr ModeTag autorepeat = ModeTag::dec(8);
inline constexpr ModeTag mouseX10 = ModeTag::dec(9);
inline constexpr ModeTag cursorBlinking = ModeTag::dec(12);
inline constexpr ModeTag cursorVisible = ModeTag::dec(25);
inline constexpr ModeTag allowColumnSwitch = ModeTag::dec(40);
inline constexpr ModeTag reverseWrap = ModeTag::dec(45);
inline constexpr ModeTag altScreenLegacy = ModeTag::dec(47);
inline constexpr ModeTag keypadApplication = ModeTag::dec(66);
inline constexpr ModeTag backarrowSendsBackspace = ModeTag::dec(67);
inline constexpr ModeTag leftRightMargins = ModeTag::dec(69);
inline constexpr ModeTag mouseNormal = ModeTag::dec(1000);
inline constexpr ModeTag mouseButton = ModeTag::dec(1002);
inline constexpr ModeTag mouseAny = ModeTag::dec(1003);
inline constexpr ModeTag focusEvents = ModeTag::dec(1004);
inline constexpr ModeTag mouseFormatUtf8 = ModeTag::dec(1005);
inline constexpr ModeTag mouseFormatSgr = ModeTag::dec(1006);
inline constexpr ModeTag mouseAlternateScroll = ModeTag::dec(1007);
inline constexpr ModeTag mouseFormatUrxvt = ModeTag::dec(1015);
inline constexpr ModeTag mouseFormatSgrPixels = ModeTag::dec(1016);
inline constexpr ModeTag numLockModifier = ModeTag::dec(1035);
inline constexpr ModeTag metaSendsEscape = ModeTag::dec(1036);
inline constexpr ModeTag altSendsEscape = ModeTag::dec(1039);
inline constexpr ModeTag reverseWrapExtended = ModeTag::dec(1045);
inline constexpr ModeTag altScreen = ModeTag::dec(1047);
inline constexpr ModeTag saveCursorMode = ModeTag::dec(1048);
inline constexpr ModeTag altScreenSaveCursor = ModeTag::dec(1049);
inline constexpr ModeTag bracketedPaste = ModeTag::dec(2004);
inline constexpr ModeTag synchronizedOutput = ModeTag::dec(2026);
inline constexpr ModeTag graphemeCluster = ModeTag::dec(2027);
inline constexpr ModeTag colorSchemeReports = ModeTag::dec(2031);
inline constexpr ModeTag statusReports = ModeTag::dec(2033);
inline constexpr ModeTag inBandSizeReports = ModeTag::dec(2048);
inline constexpr ModeTag mode5522 = ModeTag::dec(5522);
}  // namespace mode

// 48 mode bits stored as a 32-bit and a 16-bit word.
struct ModeSet {
    std::uint32_t low = 0;
    std::uint16_t high = 0;

    bool getBit(unsigned bit) const { return bit < 32 ? (low >> bit) & 1 : (high >> (bit - 32)) & 1; }
    void setBit(unsigned bit, bool on);
    bool operator==(const ModeSet&) const = default;
};

namespace detail {
// Row i of the mode table has bit i.
inline constexpr std::array<ModeTag, 43> kModeTable = {
    mode::keyboardAction,
    mode::insert,
    mode::sendReceive,
    mode::lineFeedNewLine,
    mode::cursorKeys,
    mode::columns132,
    mode::smoothScroll,
    mode::reverseVideo,
    mode::origin,
    mode::wraparound,
    mode::autorepeat,
    mode::mouseX10,
    mode::cursorBlinking,
    mode::cursorVisible,
    mode::allowColumnSwitch,
    mode::reverseWrap,
    mode::altScreenLegacy,
    mode::keypadApplication,
    mode::backarrowSendsBackspace,
    mode::leftRightMargins,
    mode::mouseNormal,
    mode::mouseButton,
    mode::mouseAny,
    mode::focusEvents,
    mode::mouseFormatUtf8,
    mode::mouseFormatSgr,
    mode::mouseAlternateScroll,
    mode::mouseFormatUrxvt,
    mode::mouseFormatSgrPixels,
    mode::numLockModifier,
    mode::metaSendsEscape,
    mode::altSendsEscape,
    mode::reverseWrapExtended,
    mode::altScreen,
    mode::saveCursorMode,
    mode::altScreenSaveCursor,
    mode::bracketedPaste,
    mode::synchronizedOutput,
    mode::graphemeCluster,
    mode::colorSchemeReports,
    mode::statusReports,
    mode::inBandSizeReports,
    mode::mode5522,
};
}  // namespace detail

namespace detail {
// The smallest modulus under which every tag of the mode table has its own slot, so a tag's bit
// is found with one division instead of a scan (modes are read for every printed character).
constexpr unsigned findModeModulus() {
    for (unsigned m = kModeTable.size();; ++m) {
        std::array<bool, 4096> used{};
        bool distinct = true;
        for (const ModeTag tag : kModeTable) {
            bool& slot = used[tag.value % m];
            if (slot) distinct = false;
            slot = true;
        }
        if (distinct) return m;
    }
}
inline constexpr unsigned kModeModulus = findModeModulus();
inline constexpr auto kModeSlots = [] {
    std::array<std::uint8_t, kModeModulus> slots{};
    slots.fill(0xFF);
    for (unsigned bit = 0; bit < kModeTable.size(); ++bit) slots[kModeTable[bit].value % kModeModulus] = static_cast<std::uint8_t>(bit);
    return slots;
}();
}  // namespace detail

// Each mode's bit in a ModeSet; every tag of the mode table has one (others are a programming
// error and stop the process).
constexpr unsigned modeBit(ModeTag tag) {
    const std::uint8_t bit = detail::kModeSlots[tag.value % detail::kModeModulus];
    if (bit == 0xFF || detail::kModeTable[bit] != tag) std::abort();
    return bit;
}

// The built-in defaults (sendReceive, wraparound, cursorVisible, mouseAlternateScroll,
// numLockModifier, metaSendsEscape on).
inline constexpr ModeSet kDefaultModes{0x64002204, 0};

struct TerminalModes {
    ModeSet current;
    ModeSet saved = kDefaultModes;
    ModeSet defaults;

    bool get(ModeTag tag) const { return current.getBit(modeBit(tag)); }
    void set(ModeTag tag, bool value) { current.setBit(modeBit(tag), value); }
    // XTSAVE of one mode.
    void save(ModeTag tag) { saved.setBit(modeBit(tag), current.getBit(modeBit(tag))); }
    // XTRESTORE of one mode; the value restored (the built-in default when never saved).
    bool restore(ModeTag tag);
};

}  // namespace vessa
