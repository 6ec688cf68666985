/*
 * Parses the payloads of the xterm colour commands (OSC 4, 5, 10 to 19, 104 and 110 to 119) into a
 * RequestList of queries, sets and resets. The list keeps its first kInline requests inline and
 * spills the rest into segments of 4, 8, 16 and so on, taken from PageMemory through a pointer
 * table allocated on the first spill. clear gives all of it back. Parsing stops quietly at the
 * first field it cannot use and keeps the requests before it; only a failed append is reported, as
 * out_of_memory.
 */
#include "stream/osc/color_request.h"

#include <bit>
#include <new>

#include "stream/osc/decimal.h"

namespace vessa::osc::color {
namespace {

// Segment i holds 4 << i requests and starts at request 4 * (2^i - 1) after the inline ones.
std::size_t segmentOf(std::size_t spilled) { return std::bit_width(spilled / 4 + 1) - 1; }
// Worked example with spilled 11: 11 / 4 + 1 is 3, whose bit width is 2, so segment 1. That
// segment starts at 4 and holds 8, which puts the request at offset 7.
std::size_t segmentStart(std::size_t segment) { return 4 * ((std::size_t{1} << segment) - 1); }
std::size_t segmentLength(std::size_t segment) { return std::size_t{4} << segment; }

}  // namespace

bool RequestList::append(PageMemory& memory, const Request& request) {
    if (size_ < kInline) {
        inline_[size_++] = request;
        return true;
    }
    const std::size_t spilled = size_ - kInline;
    const std::size_t segment = segmentOf(spilled);
    // All kMaxSegments segments are full, so the list refuses further requests.
    if (segment >= kMaxSegments) return false;
    // Appends are sequential, so reaching a segment not yet allocated means this is its first
    // request.
    if (segment == segmentCount_) {
        if (segments_ == nullptr) {
            void* table = memory.allocate(kMaxSegments * sizeof(Request*));
            if (table == nullptr) return false;
            segments_ = static_cast<Request**>(table);
            // The first spill's memory is kept, and later segments and clear use it rather than
            // the memory argument.
            memory_ = &memory;
        }
        void* block = memory_->allocate(segmentLength(segment) * sizeof(Request));
        // On failure size_ is unchanged, and a table already allocated stays for clear to free.
        if (block == nullptr) return false;
        segments_[segmentCount_++] = static_cast<Request*>(block);
    }
    // Requests are trivially destructible, so a segment is raw storage filled by placement.
    static_assert(std::is_trivially_destructible_v<Request>);
    new (segments_[segment] + (spilled - segmentStart(segment))) Request(request);
    ++size_;
    return true;
}

// Expects index below the list's size.
const Request& RequestList::operator[](std::size_t index) const {
    if (index < kInline) return inline_[index];
    const std::size_t spilled = index - kInline;
    const std::size_t segment = segmentOf(spilled);
    return segments_[segment][spilled - segmentStart(segment)];
}

void RequestList::clear() {
    if (segments_ != nullptr) {
        for (std::size_t i = 0; i < segmentCount_; ++i) {
            // Each segment is given back with the length it was allocated with, recomputed from
            // its number.
            memory_->deallocate(segments_[i], segmentLength(i) * sizeof(Request));
        }
        memory_->deallocate(segments_, kMaxSegments * sizeof(Request*));
    }
    // Resetting every field leaves the list empty and ready to spill into a new PageMemory.
    segments_ = nullptr;
    segmentCount_ = 0;
    size_ = 0;
    memory_ = nullptr;
}

std::optional<std::uint16_t> parseIndex(std::string_view text) {
    // The narrowing below relies on 511 being the bound handed to parseDecimal.
    const std::optional<std::uint32_t> value = parseDecimal(text, 511);
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// Leading separators are skipped, so empty fields vanish: ;;a;b yields a, then b, then nothing.
// The separator after a token stays for the next call to skip.
std::optional<std::string_view> TokenIterator::next() {
    while (!rest_.empty() && rest_.front() == ';') rest_.remove_prefix(1);
    if (rest_.empty()) return std::nullopt;
    const std::size_t end = rest_.find(';');
    const std::string_view token = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
    return token;
}

AppendResult parseDynamicColorRequests(PageMemory& memory, std::uint8_t first, TokenIterator& tokens,
                                       RequestList& requests) {
    // Values go to consecutive dynamic numbers, starting from first. For OSC 10, a colour followed
    // by ? sets 10 and queries 11. Tokens past 19 are ignored, and a colour that does not parse
    // ends the list.
    for (std::uint8_t n = first; n <= 19; ++n) {
        const std::optional<std::string_view> token = tokens.next();
        if (!token) break;
        const ColorTarget target{ColorTarget::Kind::dynamic, n};
        Request request = Query{target};
        if (*token != "?") {
            const auto color = Rgb::parse(*token);
            if (!color) break;
            request = Set{*color, target};
        }
        if (!requests.append(memory, request)) return AppendResult::out_of_memory;
    }
    return AppendResult::done;
}

namespace {

// OSC 4 and 5: index and value pairs. `special` reads the index as the special colour number.
AppendResult parseIndexedRequests(PageMemory& memory, bool special, TokenIterator& tokens, RequestList& requests) {
    while (true) {
        const std::optional<std::string_view> indexText = tokens.next();
        const std::optional<std::string_view> value = tokens.next();
        // A trailing index with no value after it is dropped.
        if (!indexText || !value) return AppendResult::done;
        const std::optional<std::uint16_t> index = parseIndex(*indexText);
        if (!index) return AppendResult::done;
        ColorTarget target;
        // OSC 5 numbers special colours 0 to 4 directly. OSC 4 places them after the palette, so
        // 258 is special 2.
        if (special) {
            if (*index > 4) return AppendResult::done;
            target = {ColorTarget::Kind::special, static_cast<std::uint8_t>(*index)};
        } else if (*index < 256) {
            target = {ColorTarget::Kind::palette, static_cast<std::uint8_t>(*index)};
        } else if (*index <= 260) {
            target = {ColorTarget::Kind::special, static_cast<std::uint8_t>(*index - 256)};
        } else {
            // Indices above 260 end the command.
            return AppendResult::done;
        }
        Request request = Query{target};
        if (*value != "?") {
            const auto color = Rgb::parse(*value);
            if (!color) return AppendResult::done;
            request = Set{*color, target};
        }
        if (!requests.append(memory, request)) return AppendResult::out_of_memory;
    }
}

AppendResult parsePaletteResets(PageMemory& memory, TokenIterator& tokens, RequestList& requests) {
    while (const std::optional<std::string_view> token = tokens.next()) {
        const std::optional<std::uint16_t> index = parseIndex(*token);
        // Unusable or out-of-range indices are skipped here, unlike in OSC 4, which stops at them.
        if (!index || *index > 260) continue;
        const ColorTarget target = *index < 256
                                       ? ColorTarget{ColorTarget::Kind::palette, static_cast<std::uint8_t>(*index)}
                                       : ColorTarget{ColorTarget::Kind::special, static_cast<std::uint8_t>(*index - 256)};
        if (!requests.append(memory, Reset{target})) return AppendResult::out_of_memory;
    }
    // When the list is still empty, from an empty payload or only bad indices, the command resets
    // the whole palette.
    if (requests.empty() && !requests.append(memory, ResetPalette{})) return AppendResult::out_of_memory;
    return AppendResult::done;
}

}  // namespace

AppendResult parseColorRequests(PageMemory& memory, std::uint16_t osc, std::string_view payload,
                                RequestList& requests) {
    TokenIterator tokens(payload);
    if (osc == 4 || osc == 5) return parseIndexedRequests(memory, osc == 5, tokens, requests);
    if (osc >= 10 && osc <= 19) {
        return parseDynamicColorRequests(memory, static_cast<std::uint8_t>(osc), tokens, requests);
    }
    if (osc == 104) return parsePaletteResets(memory, tokens, requests);
    if (osc >= 110 && osc <= 119) {
        // Only a bare reset: any field in the payload leaves the command empty.
        if (payload.find_first_not_of(';') != std::string_view::npos) return AppendResult::done;
        // The reset targets the dynamic colour 100 below the command number, so 112 resets 12.
        const ColorTarget target{ColorTarget::Kind::dynamic, static_cast<std::uint8_t>(osc - 100)};
        if (!requests.append(memory, Reset{target})) return AppendResult::out_of_memory;
    }
    // Any other command number adds nothing.
    return AppendResult::done;
}

}  // namespace vessa::osc::color
