/*
 * Parses the payloads of OSC 9, 777, 99, 66 and 3008 into OscCommand values whose views point into
 * the given payload, and logs each rejection under its own scope. OSC 9 is first tried against the
 * sub-commands that need no NUL after the payload. Only when a NUL could be placed is it tried
 * against the sub-commands that carry a text, and anything left over becomes a plain notification.
 * The kitty notification and text sizing parsers split the metadata from the body at the first ';'
 * and check the body with isEscapeCodeSafeUtf8. The rxvt parser is the only one that writes into
 * its input.
 */
#include "stream/osc/notification.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "os/errors.h"
#include "os/log.h"
#include "unicode/utf8.h"
#include "stream/osc/decimal.h"

namespace vessa::osc {
namespace {

// One log scope per protocol; the scope name is the prefix of each warning, as in "warning
// osc_rxvt_extension: ...".
constexpr LogScope kRxvtLog{"osc_rxvt_extension"};
constexpr LogScope kKittyNotificationLog{"kitty_desktop_notification"};
constexpr LogScope kTextSizingLog{"kitty_text_sizing"};
constexpr LogScope kContextLog{"osc_context_signal"};

// Used when the sleep argument is not a number parseDecimal accepts; kMaxSleepMs clamps the values
// it does accept.
constexpr std::uint16_t kDefaultSleepMs = 100;
constexpr std::uint16_t kMaxSleepMs = 10'000;
// Body limits for OSC 99: 2048 bytes by default, 4096 when the metadata's first well-formed e item
// is "1".
constexpr std::size_t kNotificationPayload = 2048;
constexpr std::size_t kLargeNotificationPayload = 4096;
constexpr std::size_t kMaxTextSizingText = 4096;
// Context IDs must be 1 to 64 bytes; only the first 10 bytes of an unrecognised OSC 3008 payload
// go into the warning.
constexpr std::size_t kMaxContextId = 64;
constexpr std::size_t kShownContextPrefix = 10;

// Bare OSC 9 text becomes a notification with an empty title and the whole payload as its body.
OscCommand notification(std::string_view body) { return OscCommand{ShowDesktopNotification{"", body}}; }

std::optional<OscCommand> sleep(std::string_view number) {
    // Values past 65535, and anything else parseDecimal rejects, give the default: "99999" sleeps
    // 100 ms, while "20000" is accepted and clamped to 10000.
    const std::optional<std::uint32_t> ms = parseDecimal(number, 65'535);
    return OscCommand{ConemuSleep{ms ? static_cast<std::uint16_t>(std::min<std::uint32_t>(*ms, kMaxSleepMs))
                                     : kDefaultSleepMs}};
}

// "4;S" with an optional ";value"; nothing when S is no state.
std::optional<OscCommand> progress(std::string_view payload) {
    // payload[2] is the state digit after "4;"; "4;" alone or a digit above 4 yields nothing, and
    // parseConemu then treats the payload as notification text.
    if (payload.size() < 3 || payload[2] < '0' || payload[2] > '4') return std::nullopt;
    // The digit maps straight onto ProgressState, 0 remove through 4 pause.
    ConemuProgressReport report{static_cast<ProgressState>(payload[2] - '0'), std::nullopt};
    // Set reports 0 when no value follows; the other states start with no value.
    if (report.state == ProgressState::set) report.progress = 0;
    // Remove and indeterminate ignore any ";value", so "4;0;50" still reports no value.
    const bool takesValue = report.state == ProgressState::set || report.state == ProgressState::error ||
                            report.state == ProgressState::pause;
    // Only a ';' right after the digit introduces a value; "4;1x" keeps set's 0.
    if (takesValue && payload.size() > 3 && payload[3] == ';') {
        // With the limit 255, "999" fails and clears the value, while "150" passes and is clamped
        // to 100.
        if (const std::optional<std::uint32_t> value = parseDecimal(payload.substr(4), 255)) {
            report.progress = static_cast<std::uint8_t>(std::min<std::uint32_t>(*value, 100));
        } else {
            report.progress = std::nullopt;
        }
    }
    return OscCommand{report};
}

// "10" alone, or "10;" with a mode digit 0-3.
std::optional<OscCommand> xtermEmulation(std::string_view payload) {
    // Bare "10" turns both keyboard and output on.
    if (payload == "10") return OscCommand{ConemuXtermEmulation{true, true}};
    // Anything else needs ';' and a mode byte at index 3; later bytes are ignored, so "10;3xyz"
    // reads as mode 3.
    if (payload.size() < 4 || payload[2] != ';') return std::nullopt;
    switch (payload[3]) {
        case '0': return OscCommand{ConemuXtermEmulation{false, false}};
        case '1': return OscCommand{ConemuXtermEmulation{true, true}};
        // Modes 2 and 3 leave the keyboard unset and set only the output.
        case '2': return OscCommand{ConemuXtermEmulation{std::nullopt, false}};
        case '3': return OscCommand{ConemuXtermEmulation{std::nullopt, true}};
        default: return std::nullopt;
    }
}

// The sub-commands that need no NUL, or nothing.
std::optional<OscCommand> conemuWithoutText(std::string_view payload) {
    // `after` is a plain prefix test, so "12xyz" and "5anything" still match.
    const auto after = [&](std::string_view prefix) { return payload.starts_with(prefix); };
    // "1;" needs its ';', so "1" and "1x" fall through and become notifications.
    if (after("1;")) return sleep(payload.substr(2));
    if (after("10")) return xtermEmulation(payload);
    if (after("12")) return OscCommand{SemanticPromptCommand{SemanticPromptAction::fresh_line_new_prompt, {}}};
    // Exactly "3;" resets the title; "3;abc" has a text and is left to conemuWithText.
    if (payload == "3;") return OscCommand{ConemuChangeTabTitle{std::nullopt}};
    if (after("4;")) return progress(payload);
    // Any payload beginning with 5 is wait-input; the rest of it is ignored.
    if (after("5")) return OscCommand{ConemuWaitInput{}};
    return std::nullopt;
}

// The sub-commands that carry a text T after their prefix, or nothing.
std::optional<OscCommand> conemuWithText(std::string_view payload) {
    if (payload.size() < 2) return std::nullopt;
    // "11;" is tested before the single-digit forms, because their check of payload[1] would
    // reject it.
    if (payload.starts_with("11;")) return OscCommand{ConemuComment{payload.substr(3)}};
    if (payload[1] != ';') return std::nullopt;
    const std::string_view text = payload.substr(2);
    // Digits without a case here yield nothing, so "0;x" becomes a notification.
    switch (payload[0]) {
        case '2': return OscCommand{ConemuShowMessageBox{text}};
        case '3': return OscCommand{ConemuChangeTabTitle{text}};
        case '6': return OscCommand{ConemuGuimacro{text}};
        case '7': return OscCommand{ConemuRunProcess{text}};
        case '8': return OscCommand{ConemuOutputEnvironmentVariable{text}};
        case '9': return OscCommand{ReportPwd{text}};
        default: return std::nullopt;
    }
}

// Space and the controls tab through carriage return (0x09-0x0D).
bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view strip(std::string_view text) {
    while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The bytes an `e` value may hold: letters, digits and these marks.
bool isValueByte(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The '\0' test is needed because strchr also finds the set's terminating NUL.
    return c != '\0' && std::strchr("-_+./,(){}[]*&^%$#@!`~=?", c) != nullptr;
}

// The first well-formed `e` item decides: "1" allows the larger payload.
std::size_t maxNotificationPayload(std::string_view metadata) {
    // Walks the ':'-separated items. Items without '=' are skipped, and so is an e whose stripped
    // value holds a byte outside isValueByte, such as '"'.
    while (true) {
        const std::size_t end = metadata.find(':');
        const std::string_view item = metadata.substr(0, end);
        const std::size_t equals = item.find('=');
        if (equals != std::string_view::npos) {
            const std::string_view key = strip(item.substr(0, equals));
            const std::string_view value = strip(item.substr(equals + 1));
            // An empty value passes all_of, so "e=" decides 2048.
            if (key == "e" && std::all_of(value.begin(), value.end(), isValueByte)) {
                // Only exactly "1" after stripping allows 4096: " e = 1 " counts, and "e=0" ahead
                // of "e=1" keeps 2048.
                return value == "1" ? kLargeNotificationPayload : kNotificationPayload;
            }
        }
        // Metadata without any well-formed e gets the default.
        if (end == std::string_view::npos) return kNotificationPayload;
        metadata.remove_prefix(end + 1);
    }
}

// One row of the OSC 66 key table: the accepted range [min, max] and the KittyTextSizing member
// the value is written to.
struct SizingKey {
    char key;
    std::uint8_t max;
    std::uint8_t min;
    std::uint8_t KittyTextSizing::*field;
};

// Scale must be 1-7, width 0-7, the fraction parts 0-15 and the alignments 0-2.
constexpr std::array<SizingKey, 6> kSizingKeys{{
    {'s', 7, 1, &KittyTextSizing::scale},
    {'w', 7, 0, &KittyTextSizing::width},
    {'n', 15, 0, &KittyTextSizing::numerator},
    {'d', 15, 0, &KittyTextSizing::denominator},
    {'v', 2, 0, &KittyTextSizing::valign},
    {'h', 2, 0, &KittyTextSizing::halign},
}};

// One "key=value" item of the metadata; problems skip the item only.
void readSizingItem(std::string_view item, KittyTextSizing& command) {
    const std::size_t equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    // Without '=' the key is the whole item, so "sc" and the empty item both fail here, before the
    // missing-value check.
    if (key.size() != 1) {
        kTextSizingLog.warning("key must be a single character");
        return;
    }
    if (equals == std::string_view::npos) {
        kTextSizingLog.warning("missing value");
        return;
    }
    const std::string_view rest = item.substr(equals + 1);
    // Bytes after a second '=' are dropped: "s=2=5" sets scale 2.
    const std::string_view valueText = rest.substr(0, rest.find('='));
    const auto* entry = std::find_if(kSizingKeys.begin(), kSizingKeys.end(),
                                     [&](const SizingKey& k) { return k.key == key[0]; });
    if (entry == kSizingKeys.end()) {
        kTextSizingLog.warning("unknown key: '{}'", key);
        return;
    }
    // The limit 15 is the widest range in the table; each row's own min and max then apply, so
    // "s=0" and "v=3" are rejected.
    const std::optional<std::uint32_t> value = parseDecimal(valueText, 15);
    if (!value || *value < entry->min || *value > entry->max) {
        kTextSizingLog.warning("invalid value for key '{}': {}", key, Error::InvalidValue);
        return;
    }
    // A repeated key overwrites the earlier one: "s=2:s=3" leaves 3.
    command.*(entry->field) = static_cast<std::uint8_t>(*value);
}

}  // namespace

std::optional<OscCommand> parseConemu(std::string_view payload, bool terminated) {
    // The forms without a text come first because they work even when no NUL could be added.
    if (std::optional<OscCommand> command = conemuWithoutText(payload)) return command;
    // Every other form names a text: the sub-command's or the notification body.
    if (!terminated) return std::nullopt;
    if (std::optional<OscCommand> command = conemuWithText(payload)) return command;
    // Whatever no sub-command claims, including an unknown digit, is the notification body.
    return notification(payload);
}

std::optional<OscCommand> parseRxvtExtension(std::span<char> text) {
    const std::string_view payload(text.data(), text.size());
    // A payload with no ';' at all, as in "notify" alone, fails without a warning.
    const std::size_t first = payload.find(';');
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view name = payload.substr(0, first);
    // The name is compared case-sensitively; an empty name is reported as unknown.
    if (name != "notify") {
        kRxvtLog.warning("unknown rxvt extension: {}", name);
        return std::nullopt;
    }
    const std::size_t second = payload.find(';', first + 1);
    if (second == std::string_view::npos) {
        kRxvtLog.warning("rxvt notify extension is missing the title");
        return std::nullopt;
    }
    // Ending the title with a NUL makes it a text view; the body already ends at the payload's
    // NUL.
    text[second] = '\0';
    // Only the second ';' splits, so "T;a;b" gives the body "a;b".
    return OscCommand{ShowDesktopNotification{payload.substr(first + 1, second - first - 1), payload.substr(second + 1)}};
}

std::optional<OscCommand> parseKittyNotification(std::string_view payload, OscTerminator terminator) {
    const std::size_t separator = payload.find(';');
    if (separator == std::string_view::npos) {
        kKittyNotificationLog.warning("missing semicolon before payload");
        return std::nullopt;
    }
    const std::string_view metadata = payload.substr(0, separator);
    const std::string_view body = payload.substr(separator + 1);
    // The metadata is only scanned for its e item; the metadata view itself is passed on
    // untouched, spaces included.
    const std::size_t max = maxNotificationPayload(metadata);
    // At the default limit, 2048 bytes pass and 2049 fail.
    if (body.size() > max) {
        kKittyNotificationLog.warning("payload is too large: size={} max={:04}", body.size(), max);
        return std::nullopt;
    }
    if (!isEscapeCodeSafeUtf8(body)) {
        kKittyNotificationLog.warning("payload is not escape code safe UTF-8");
        return std::nullopt;
    }
    return OscCommand{KittyDesktopNotification{metadata, body, terminator}};
}

std::optional<OscCommand> parseKittyTextSizing(std::string_view payload) {
    const std::size_t separator = payload.find(';');
    if (separator == std::string_view::npos) {
        kTextSizingLog.warning("missing semicolon before payload");
        return std::nullopt;
    }
    // Scale starts at 1, the table's minimum; the text runs to the payload's end and so keeps its
    // trailing NUL.
    KittyTextSizing command{.scale = 1, .text = payload.substr(separator + 1)};
    // 4096 bytes pass; 4097 do not.
    if (command.text.size() > kMaxTextSizingText) {
        kTextSizingLog.warning("payload is too long");
        return std::nullopt;
    }
    if (!isEscapeCodeSafeUtf8(command.text)) {
        kTextSizingLog.warning("payload is not escape code safe UTF-8");
        return std::nullopt;
    }
    // An empty metadata part reads no items and logs nothing.
    std::string_view metadata = payload.substr(0, separator);
    while (!metadata.empty()) {
        const std::size_t end = metadata.find(':');
        // With no ':' left, end is npos and substr takes the whole remainder.
        readSizingItem(metadata.substr(0, end), command);
        if (end == std::string_view::npos) break;
        metadata.remove_prefix(end + 1);
        // A trailing ':' leaves one more, empty, item.
        if (metadata.empty()) readSizingItem(metadata, command);
    }
    return OscCommand{command};
}

// An empty payload yields nothing, without a warning.
std::optional<OscCommand> parseContextSignal(std::string_view payload) {
    if (payload.empty()) return std::nullopt;
    ContextSignal signal;
    std::string_view rest;
    // The prefixes are case-sensitive: "Start=" is rejected.
    if (payload.starts_with("start=")) {
        signal.action = ContextSignalAction::start;
        rest = payload.substr(6);
    } else if (payload.starts_with("end=")) {
        signal.action = ContextSignalAction::end;
        rest = payload.substr(4);
    } else {
        kContextLog.warning("OSC 3008: expected 'start=' or 'end=' prefix, got: {}",
                            payload.substr(0, kShownContextPrefix));
        return std::nullopt;
    }
    // Checked before the split; "start=;x" passes this check and fails the length check instead.
    if (rest.empty()) {
        kContextLog.warning("OSC 3008: missing context ID");
        return std::nullopt;
    }
    const std::size_t separator = rest.find(';');
    signal.id = rest.substr(0, separator);
    // Without a ';' the metadata stays an empty view.
    if (separator != std::string_view::npos) signal.metadata = rest.substr(separator + 1);
    if (signal.id.empty() || signal.id.size() > kMaxContextId) {
        kContextLog.warning("OSC 3008: context ID length {} out of range (1-{})", signal.id.size(), kMaxContextId);
        return std::nullopt;
    }
    // Only printable ASCII 0x20-0x7E is allowed, space included; the first offending byte is
    // reported.
    const auto bad = std::find_if(signal.id.begin(), signal.id.end(), [](char c) { return c < 0x20 || c > 0x7E; });
    if (bad != signal.id.end()) {
        kContextLog.warning("OSC 3008: invalid character 0x{:02x} in context ID", static_cast<std::uint8_t>(*bad));
        return std::nullopt;
    }
    return OscCommand{signal};
}

bool isEscapeCodeSafeUtf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        // Printable ASCII, the common case, sixteen bytes at a time.
        if (size - i >= 16 && std::all_of(data + i, data + i + 16, [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; })) {
            i += 16;
            continue;
        }
        const std::uint8_t lead = data[i];
        // A block that is too short or holds a non-printable byte falls through to this
        // byte-by-byte check, which also covers the bytes after the last full block.
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F) return false;
            ++i;
            continue;
        }
        const std::size_t length = utf8SequenceLength(lead);
        // A non-ASCII byte whose length comes out as 1 cannot start a sequence. A sequence whose
        // maximal subpart is shorter than its lead claims is also rejected, and the test cases
        // show this covers truncated, overlong, surrogate and above-U+10FFFF forms.
        if (length == 1 || MaximalSubpart(data + i, size - i) != length) return false;
        // Two-byte forms are the only ones that can reach the C1 range.
        if (length == 2) {
            // Decodes the two-byte form: C2 80 gives (0x02 << 6) | 0x00 = 0x80 and is rejected,
            // while C2 A0 gives 0xA0 and is accepted.
            const std::uint32_t codePoint = (static_cast<std::uint32_t>(lead & 0x1F) << 6) | (data[i + 1] & 0x3F);
            if (codePoint <= 0x9F) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace vessa::osc
