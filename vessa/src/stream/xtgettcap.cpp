/*
 * Answers XTGETTCAP queries. A name already in upper-case hex is looked up in the generated
 * capability table through a by-length index that is built once. The terminal-name query is
 * answered by hex-encoding the name into a reply built here.
 */
#include "stream/xtgettcap.h"

#include "os/by_length_index.h"

namespace vessa {

namespace {

// Names are 2 to 7 characters long, 4 to 14 in hexadecimal.
constexpr std::size_t kShortestName = 4;
constexpr std::size_t kLongestName = 14;

const ByLengthIndex<XtgettcapCapability, 273, kLongestName>& capabilityIndex() {
    static const auto index = ByLengthIndex<XtgettcapCapability, 273, kLongestName>::build(XTGETTCAP_CAPABILITIES);
    return index;
}

}  // namespace

// Lengths outside 4 to 14 are refused before the index is touched, and only the entries the index
// lists under the name's length are compared.
std::optional<std::string_view> xtgettcapLookup(std::string_view name) {
    if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
    for (const XtgettcapCapability& capability : capabilityIndex().ofLength(name.size()))
        if (capability.name == name) return capability.reply;
    return std::nullopt;
}

std::optional<std::string> xtgettcapTerminalName(std::string_view terminalName) {
    if (terminalName.empty() || terminalName.size() > 128) return std::nullopt;
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string reply = "\x1bP1+r544E=";
    // Each byte becomes two upper-case digits, high nibble first: 'A' (0x41) gives 4 then 1, so a
    // 128-byte name makes 256 digits.
    for (const char c : terminalName) {
        const auto byte = static_cast<unsigned char>(c);
        reply += kDigits[byte >> 4];
        reply += kDigits[byte & 15];
    }
    reply += "\x1b\\";
    return reply;
}

}  // namespace vessa
