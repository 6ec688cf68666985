/*
 * Recognises the number of an OSC string one digit at a time and then collects its payload and
 * turns it into a command. `afterDigit` moves between the states of `OscParserState`, and the
 * `kStates` table, indexed by state, gives each state its log name and what a ';' does.
 * `startPayload` then picks the fixed buffer or a doubling heap buffer. `next` and `nextSlice`
 * append payload bytes, and `end` hands the payload to the parser for the recognised number
 * through `dispatch`. The calls run `reset`, then bytes, then `end`, and the command `end` returns
 * stays valid only until the next `reset`.
 */
#include "stream/osc/osc_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "os/log.h"
#include "stream/osc/clipboard.h"
#include "stream/osc/hyperlink.h"
#include "stream/osc/iterm2.h"
#include "stream/osc/notification.h"
#include "stream/osc/semantic_prompt.h"

namespace vessa {
namespace {

constexpr LogScope kOscParserLog{"osc"};

using S = OscParserState;

// What a ';' after the number does: nothing known ends there, the payload goes to the fixed
// buffer, the command needs the allocator (the colour commands build request lists), or it
// carries bulk data and prefers the growable buffer.
enum class PayloadMode : std::uint8_t { none, plain, allocator_required, growable_preferred };

// One row per parser state: `name` is what `oscParserStateName` and the log lines show, and `mode`
// is read by `startPayload` when the ';' arrives.
struct StateInfo {
    std::string_view name;
    PayloadMode mode;
};

constexpr PayloadMode kNone = PayloadMode::none;
constexpr PayloadMode kPlain = PayloadMode::plain;
constexpr PayloadMode kAlloc = PayloadMode::allocator_required;
constexpr PayloadMode kGrow = PayloadMode::growable_preferred;

// In the order of OscParserState.
constexpr std::array<StateInfo, 49> kStates{{
    {"start", kNone},  {"invalid", kNone}, {"0", kPlain},     {"1", kPlain},     {"2", kPlain},
    {"3", kNone},      {"4", kAlloc},      {"5", kAlloc},     {"6", kNone},      {"7", kPlain},
    {"8", kPlain},     {"9", kPlain},      {"30", kNone},     {"300", kNone},    {"3008", kPlain},
    {"10", kAlloc},    {"11", kAlloc},     {"12", kAlloc},    {"13", kAlloc},    {"14", kAlloc},
    {"15", kAlloc},    {"16", kAlloc},     {"17", kAlloc},    {"18", kAlloc},    {"19", kAlloc},
    {"21", kAlloc},    {"22", kPlain},     {"52", kGrow},     {"55", kNone},     {"66", kGrow},
    {"72", kGrow},     {"77", kNone},      {"99", kGrow},     {"104", kAlloc},   {"110", kAlloc},
    {"111", kAlloc},   {"112", kAlloc},    {"113", kAlloc},   {"114", kAlloc},   {"115", kAlloc},
    {"116", kAlloc},   {"117", kAlloc},    {"118", kAlloc},   {"119", kAlloc},   {"133", kPlain},
    {"552", kNone},    {"777", kPlain},    {"1337", kPlain},  {"5522", kGrow},
}};
// The table is indexed by the integer value of the state, so its rows must follow the enum order
// and it must end exactly at the last enumerator.
static_assert(static_cast<std::size_t>(S::osc_5522) + 1 == kStates.size(), "one entry per state");

// The state must be a real enumerator; there is no bounds check here, unlike `oscParserStateName`.
const StateInfo& info(S state) { return kStates[static_cast<std::size_t>(state)]; }

// Steps through a run of consecutive states, e.g. offset(osc_1, 4) gives osc_5; this relies on the
// contiguity checked by the static_assert below.
S offset(S first, std::uint8_t digit) { return static_cast<S>(static_cast<std::uint8_t>(first) + digit); }

// The state after one more digit of the number.
S afterDigit(S state, std::uint8_t byte) {
    // `next` only calls this for '0'..'9', so d is 0..9.
    const std::uint8_t d = byte - '0';
    switch (state) {
        // '0' gives osc_0 and '1'..'9' give osc_1..osc_9, e.g. '5' gives osc_1 + 4 = osc_5; a
        // leading zero such as "02" falls to the default case on its second digit and becomes
        // invalid.
        case S::start: return d == 0 ? S::osc_0 : offset(S::osc_1, d - 1);
        // Every digit after a leading 1 names a known command, 10 through 19.
        case S::osc_1: return offset(S::osc_10, d);
        case S::osc_2: return d == 1 ? S::osc_21 : d == 2 ? S::osc_22 : S::invalid;
        case S::osc_3: return d == 0 ? S::osc_30 : S::invalid;
        case S::osc_5: return d == 2 ? S::osc_52 : d == 5 ? S::osc_55 : S::invalid;
        case S::osc_6: return d == 6 ? S::osc_66 : S::invalid;
        case S::osc_7: return d == 2 ? S::osc_72 : d == 7 ? S::osc_77 : S::invalid;
        case S::osc_9: return d == 9 ? S::osc_99 : S::invalid;
        case S::osc_30: return d == 0 ? S::osc_300 : S::invalid;
        case S::osc_300: return d == 8 ? S::osc_3008 : S::invalid;
        case S::osc_10: return d == 4 ? S::osc_104 : S::invalid;
        // Likewise 110 through 119 after "11".
        case S::osc_11: return offset(S::osc_110, d);
        case S::osc_13: return d == 3 ? S::osc_133 : S::invalid;
        case S::osc_55: return d == 2 ? S::osc_552 : S::invalid;
        case S::osc_552: return d == 2 ? S::osc_5522 : S::invalid;
        case S::osc_77: return d == 7 ? S::osc_777 : S::invalid;
        case S::osc_133: return d == 7 ? S::osc_1337 : S::invalid;
        // Covers complete numbers with no longer form (osc_4, osc_12, osc_104, ...) and invalid
        // itself, so an extra digit such as "105" makes the string invalid.
        default: return S::invalid;
    }
}

static_assert(static_cast<int>(S::osc_9) - static_cast<int>(S::osc_1) == 8 &&
                  static_cast<int>(S::osc_19) - static_cast<int>(S::osc_10) == 9 &&
                  static_cast<int>(S::osc_119) - static_cast<int>(S::osc_110) == 9,
              "digit runs of states are contiguous");

}  // namespace

std::string_view oscCommandKindName(OscCommand::Kind kind) {
    static constexpr std::array<std::string_view, std::variant_size_v<OscCommand::Payload>> kNames{
        "invalid", "change_window_title", "change_window_icon", "semantic_prompt", "clipboard_contents",
        "report_pwd", "mouse_shape", "color_operation", "kitty_color_protocol", "show_desktop_notification",
        "hyperlink_start", "hyperlink_end", "conemu_sleep", "conemu_show_message_box", "conemu_change_tab_title",
        "conemu_progress_report", "conemu_wait_input", "conemu_guimacro", "conemu_run_process",
        "conemu_output_environment_variable", "conemu_xterm_emulation", "conemu_comment", "kitty_text_sizing",
        "kitty_clipboard_protocol", "kitty_dnd_protocol", "context_signal", "kitty_desktop_notification",
    };
    // Kinds past the end of the name table print as "?" rather than reading out of bounds.
    const auto index = static_cast<std::size_t>(kind);
    return index < kNames.size() ? kNames[index] : std::string_view("?");
}

std::string_view oscParserStateName(OscParserState state) {
    const auto index = static_cast<std::size_t>(state);
    return index < kStates.size() ? kStates[index].name : std::string_view("?");
}

// A heap block is always allocated with `capacity_` bytes, so that is the size returned; heap_ is
// cleared even without an allocator.
void OscParser::releaseHeap() {
    if (heap_ != nullptr && alloc != nullptr) alloc->deallocate(heap_, capacity_);
    heap_ = nullptr;
}

void OscParser::reset() {
    // Only the colour commands' request lists own memory besides the payload.
    color_requests_.clear();
    kitty_color_requests_.clear();
    // Only a growable capture can own a heap block; in the fixed case heap_ is already null.
    if (capturing_ && growable_) releaseHeap();
    heap_ = nullptr;
    capacity_ = 0;
    fill_ = 0;
    growable_ = false;
    limit_ = 0;
    capturing_ = false;
    // Clearing the stored command ends the life of the pointer that `end` returned.
    command_ = OscCommand{};
    state_ = OscParserState::start;
}

void OscParser::startPayload() {
    switch (info(state_).mode) {
        // A number with no known payload form, e.g. "3;payload", loses the whole string.
        case PayloadMode::none: state_ = OscParserState::invalid; return;
        case PayloadMode::allocator_required:
            // Logged once here, which is why `colorOperation` returns nothing silently later on.
            if (alloc == nullptr) {
                kOscParserLog.warning("An allocator is required to process OSC {} but none was provided.", state_);
                state_ = OscParserState::invalid;
                return;
            }
            break;
        case PayloadMode::growable_preferred:
            if (alloc != nullptr) {
                // The first block is 2,048 bytes or the limit if that is smaller, e.g. max_bytes
                // 8192 gives 2048. With max_bytes 0 no block is taken: capacity and limit are 0,
                // so any payload byte invalidates the string but an empty payload still captures.
                const std::size_t first = std::min(max_bytes, kFixedCapacity);
                char* block = first == 0 ? nullptr : static_cast<char*>(alloc->allocate(first));
                // When the first allocation fails, control falls through to the fixed buffer with
                // its 2,048-byte limit.
                if (first == 0 || block != nullptr) {
                    heap_ = block;
                    capacity_ = first;
                    fill_ = 0;
                    growable_ = true;
                    limit_ = max_bytes;
                    capturing_ = true;
                    return;
                }
            }
            break;
        case PayloadMode::plain: break;
    }
    // Plain, allocator-backed and fallback payloads all use the in-object array, whose capacity
    // equals its limit.
    capacity_ = kFixedCapacity;
    fill_ = 0;
    growable_ = false;
    limit_ = kFixedCapacity;
    capturing_ = true;
}

// Doubles the growable buffer, up to the limit. False when it cannot grow.
bool OscParser::grow() {
    // Returns false at the limit, so the buffer never exceeds `limit_`.
    if (capacity_ >= limit_) return false;
    std::size_t next = capacity_ == 0 ? 1 : capacity_;
    // Doubling saturates instead of wrapping on overflow, and the clamp then caps it at the limit,
    // e.g. a capacity of 4096 with a limit of 5000 gives 5000.
    next = next > std::numeric_limits<std::size_t>::max() / 2 ? std::numeric_limits<std::size_t>::max() : next * 2;
    next = std::min(next, limit_);
    // `growable_` is only set when an allocator was present, so `alloc` is non-null here.
    auto* block = static_cast<char*>(alloc->allocate(next));
    // On failure the old block and its bytes stay in place; the caller invalidates the string.
    if (block == nullptr) return false;
    if (heap_ != nullptr) {
        // Only the `fill_` bytes in use are copied before the old block is returned with its own
        // size.
        std::memcpy(block, heap_, fill_);
        alloc->deallocate(heap_, capacity_);
    }
    heap_ = block;
    capacity_ = next;
    return true;
}

void OscParser::next(std::uint8_t byte) {
    // Invalid is sticky: every later byte is ignored until `reset`.
    if (state_ == OscParserState::invalid) return;
    if (!capturing_) {
        // A ';' before any digit (";x") has no number to act on and invalidates the string.
        if (byte == ';' && state_ != OscParserState::start) {
            startPayload();
        } else if (byte >= '0' && byte <= '9') {
            state_ = afterDigit(state_, byte);
        } else {
            // Any other byte in the number, such as the ':' of "1:x", ends recognition.
            state_ = OscParserState::invalid;
        }
        return;
    }
    // An overlong payload loses the whole command: a cut one could mean something else.
    if (fill_ >= limit_) {
        state_ = OscParserState::invalid;
        return;
    }
    // In the fixed buffer, capacity equals the limit, so the check above catches it first; this
    // check only triggers for a growable buffer that cannot grow.
    if (fill_ == capacity_ && (!growable_ || !grow())) {
        state_ = OscParserState::invalid;
        return;
    }
    // `data()` is re-read after `grow`, which may have moved the heap block.
    data()[fill_++] = static_cast<char>(byte);
}

void OscParser::nextSlice(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && !capturing_ && state_ != OscParserState::invalid) next(bytes[i++]);
    if (state_ == OscParserState::invalid || i == bytes.size()) return;
    const std::size_t count = bytes.size() - i;
    // Byte by byte, the payload would pass its limit or fail to grow somewhere in this run.
    if (fill_ >= limit_ || count > limit_ - fill_) {
        state_ = OscParserState::invalid;
        return;
    }
    // May grow several times for one run, e.g. fill 0, capacity 2048 and count 5000 grow to 4096
    // and then 8192.
    while (capacity_ - fill_ < count) {
        if (!growable_ || !grow()) {
            state_ = OscParserState::invalid;
            return;
        }
    }
    std::memcpy(data() + fill_, bytes.data() + i, count);
    fill_ += count;
}

bool OscParser::terminateText() {
    // The NUL is not counted in `fill_` but must fit within the limit, so texts can be at most
    // limit - 1 bytes, e.g. 2047 in the fixed buffer.
    if (fill_ >= limit_) return false;
    if (fill_ == capacity_ && (!growable_ || !grow())) return false;
    data()[fill_] = '\0';
    return true;
}

namespace {

constexpr LogScope kColorLog{"osc_color"};

// The OSC number of an xterm colour state, or nothing for every other state.
std::optional<std::uint16_t> xtermColorNumber(S state) {
    // Distance of the state from the first state of its run, e.g. osc_13 from osc_10 is 3, giving
    // 13.
    const auto at = [state](S first) { return static_cast<std::uint16_t>(static_cast<int>(state) - static_cast<int>(first)); };
    if (state == S::osc_4) return 4;
    if (state == S::osc_5) return 5;
    if (state >= S::osc_10 && state <= S::osc_19) return 10 + at(S::osc_10);
    if (state == S::osc_104) return 104;
    if (state >= S::osc_110 && state <= S::osc_119) return 110 + at(S::osc_110);
    return std::nullopt;
}

osc::ColorOperationSource colorSource(std::uint16_t number) {
    using Source = osc::ColorOperationSource;
    if (number == 4) return Source::osc_4;
    if (number == 5) return Source::osc_5;
    if (number == 104) return Source::osc_104;
    // 110..119 map by offset from osc_110, e.g. 112 gives osc_110 + 2; the last line maps 10..19
    // the same way from osc_10.
    if (number >= 110) return static_cast<Source>(static_cast<int>(Source::osc_110) + number - 110);
    return static_cast<Source>(static_cast<int>(Source::osc_10) + number - 10);
}

}  // namespace

std::optional<OscCommand> OscParser::colorOperation(std::string_view payload, OscTerminator terminator) {
    // Without an allocator a ';' already made the string invalid (and was logged then).
    if (alloc == nullptr) return std::nullopt;
    // `dispatch` only calls this when `xtermColorNumber` has a value, so the dereference has one.
    const std::uint16_t number = *xtermColorNumber(state_);
    color_requests_.clear();
    if (osc::color::parseColorRequests(*alloc, number, payload, color_requests_) ==
        osc::color::AppendResult::out_of_memory) {
        // The partially built list is dropped so no half-parsed requests outlive the failure.
        color_requests_.clear();
        kColorLog.info("failed to parse OSC {} color request err={} data={}", state_, Error::OutOfMemory, payload);
        return std::nullopt;
    }
    // The command points at the member list, so it lives only until the next reset or colour
    // parse.
    return OscCommand{osc::ColorOperation{colorSource(number), &color_requests_, terminator}};
}

std::optional<OscCommand> OscParser::kittyColorProtocol(std::string_view payload, OscTerminator terminator) {
    // Unlike the xterm colour commands, "21" without a ';' has nothing to parse.
    if (alloc == nullptr || !capturing_) return std::nullopt;
    kitty_color_requests_.clear();
    if (!osc::kitty_color::parseKittyColorRequests(*alloc, payload, kitty_color_requests_)) return std::nullopt;
    return OscCommand{osc::KittyColorProtocol{kitty_color_requests_.items(), terminator}};
}

std::optional<OscCommand> OscParser::dispatch(OscTerminator terminator) {
    // The xterm colour commands read a string without ';' as an empty payload; every other
    // kind needs its payload.
    if (xtermColorNumber(state_)) return colorOperation(capturing_ ? std::string_view(data(), fill_) : "", terminator);
    if (!capturing_) return std::nullopt;
    // The plain commands use the fixed buffer, which never moves, so these views stay valid after
    // `terminateText`; only the growable 52 and 66 cases must re-read `data()`.
    const std::string_view payload(data(), fill_);
    const std::span<char> text(data(), fill_);
    switch (state_) {
        case S::osc_0:
        case S::osc_2:
            if (!terminateText()) return std::nullopt;
            return OscCommand{osc::ChangeWindowTitle{payload}};
        case S::osc_1:
            if (!terminateText()) return std::nullopt;
            return OscCommand{osc::ChangeWindowIcon{payload}};
        case S::osc_7:
            if (!terminateText()) return std::nullopt;
            return OscCommand{osc::ReportPwd{payload}};
        case S::osc_22:
            if (!terminateText()) return std::nullopt;
            return OscCommand{osc::MouseShapeName{payload}};
        case S::osc_8:
            if (!terminateText()) return std::nullopt;
            return osc::parseHyperlink(text);
        case S::osc_52:
            if (!terminateText()) return std::nullopt;
            // The buffer may have moved while making room for the NUL.
            return osc::parseClipboard(std::span<const char>(data(), fill_), terminator);
        // 133, the kitty transfer commands, 99 and 3008 parse from the view's length and never ask
        // for the NUL.
        case S::osc_133: return osc::parseSemanticPrompt(payload);
        case S::osc_1337:
            if (!terminateText()) return std::nullopt;
            return osc::parseIterm2(text);
        case S::osc_21: return kittyColorProtocol(payload, terminator);
        case S::osc_72: return OscCommand{osc::parseKittyTransfer<osc::KittyDndProtocol>(payload, terminator)};
        case S::osc_5522:
            return OscCommand{osc::parseKittyTransfer<osc::KittyClipboardProtocol>(payload, terminator)};
        case S::osc_9: {
            // Only the forms with a text need the NUL; the others do without it.
            const bool terminated = terminateText();
            // `parseConemu` is told whether the NUL fit and gets the payload view either way.
            return osc::parseConemu(payload, terminated);
        }
        case S::osc_777:
            if (!terminateText()) return std::nullopt;
            return osc::parseRxvtExtension(text);
        case S::osc_99: return osc::parseKittyNotification(payload, terminator);
        case S::osc_66:
            if (!terminateText()) return std::nullopt;
            // The buffer may have moved while making room for the NUL.
            return osc::parseKittyTextSizing(std::string_view(data(), fill_));
        case S::osc_3008: return osc::parseContextSignal(payload);
        default:
            // Prefixes of longer numbers.
            return std::nullopt;
    }
}

const OscCommand* OscParser::end(std::optional<std::uint8_t> terminator) {
    // Only BEL maps to `bel`; any other byte, or no byte at all, gives `st`.
    const OscTerminator mapped = terminator == std::uint8_t{0x07} ? OscTerminator::bel : OscTerminator::st;
    std::optional<OscCommand> command = dispatch(mapped);
    if (!command) {
        // A failed command invalidates the parser, except for 1337, whose state is left as it was.
        if (state_ != OscParserState::osc_1337) state_ = OscParserState::invalid;
        return nullptr;
    }
    // The command is copied into the member so the returned pointer stays valid until `reset`
    // replaces it.
    command_ = *command;
    return &command_;
}

}  // namespace vessa
