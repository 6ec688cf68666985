/*
 * Parses tmux's layout string into a tree of TmuxLayout nodes. parse checks the four hex digits of
 * the checksum against the body, then hands the body to the recursive parseNode. parseNode reads
 * one cell and moves a shared position index past it; a list recurses once per child, with depth
 * capped at kMaxDepth. parse then requires the root to have used up the whole body. Every node's
 * child vector allocates from the caller's memory resource, and an allocation failure becomes
 * Error::OutOfMemory.
 */
#include "tmux/control/tmux_layout.h"

#include <new>

#include <fmt/format.h>

#include "os/integer_text.h"

namespace vessa::tmux {

namespace {

std::expected<std::uint64_t, Error> number(std::string_view text) {
    const auto value = parseInteger<std::uint64_t>(text, IntegerBase::Decimal);
    // Any text parseInteger rejects, including an empty field, becomes SyntaxError.
    if (!value) return std::unexpected(Error::SyntaxError);
    return *value;
}

// The bytes from `position` up to the first of `stops`, and the position moved past them.
std::expected<std::string_view, Error> fieldUpTo(std::string_view body, std::size_t& position, char stop) {
    const std::size_t end = body.find(stop, position);
    // When the stop byte is missing the position is left unchanged and the result is an error.
    if (end == std::string_view::npos) return std::unexpected(Error::SyntaxError);
    const std::string_view field = body.substr(position, end - position);
    position = end + 1;
    return field;
}

}  // namespace

std::uint16_t TmuxLayout::checksum(std::string_view body) {
    std::uint16_t sum = 0;
    for (const char byte : body) {
        // Rotate right by one bit. Tracing "abc": 0+97=97; rotating gives 32816, +98=32914;
        // rotating gives 16457, +99=16556, which is 0x40ac.
        sum = static_cast<std::uint16_t>((sum >> 1) | ((sum & 1) << 15));
        sum = static_cast<std::uint16_t>(sum + static_cast<unsigned char>(byte));
    }
    return sum;
}

std::expected<TmuxLayout, Error> TmuxLayout::parse(std::pmr::memory_resource& memory, std::string_view layout) {
    // "b25e" is too short, so it fails here with SyntaxError. "b25e," passes this check, but its
    // empty body sums to 0 and gives ChecksumMismatch.
    if (layout.size() < 5 || layout[4] != ',') return std::unexpected(Error::SyntaxError);
    const std::string_view body = layout.substr(5);
    // Lowercase hex padded to four digits, so an uppercase checksum such as "B25E" never matches.
    const std::string expected = fmt::format("{:04x}", checksum(body));
    if (layout.substr(0, 4) != expected) return std::unexpected(Error::ChecksumMismatch);
    std::size_t position = 0;
    auto root = parseNode(memory, body, position);
    if (!root) return root;
    // A root pane leaves the position at the byte after its id, so "80x24,0,0,1,80x24,0,0,2" stops
    // at the second comma and is refused.
    if (position != body.size()) return std::unexpected(Error::SyntaxError);
    return root;
}

std::expected<TmuxLayout, Error> TmuxLayout::parseNode(std::pmr::memory_resource& memory, std::string_view body,
                                                       std::size_t& position, std::size_t depth) {
    // The root has depth 0 and each nested list adds one, which bounds the recursion on input such
    // as 300 nested braces.
    if (depth >= kMaxDepth) return std::unexpected(Error::SyntaxError);
    TmuxLayout node{.children = std::pmr::vector<TmuxLayout>(&memory)};
    // 1-3. Width, height and x, each ended by its separator.
    const auto width = fieldUpTo(body, position, 'x');
    if (!width) return std::unexpected(width.error());
    const auto height = fieldUpTo(body, position, ',');
    if (!height) return std::unexpected(height.error());
    const auto x = fieldUpTo(body, position, ',');
    if (!x) return std::unexpected(x.error());
    // 4. y, ended by what follows it.
    if (position >= body.size()) return std::unexpected(Error::SyntaxError);
    // y ends at ',' for a pane, '{' for a side-by-side list or '[' for a stacked one; "80x24,0,0"
    // has none of these and fails.
    const std::size_t yEnd = body.find_first_of(",[{", position);
    if (yEnd == std::string_view::npos) return std::unexpected(Error::SyntaxError);
    const std::string_view y = body.substr(position, yEnd - position);
    // All four numbers are converted only after y's end is found, so a bad number and a bad
    // structure give the same SyntaxError.
    for (const auto& [field, text] : {std::pair{&node.width, *width}, std::pair{&node.height, *height},
                                      std::pair{&node.x, *x}, std::pair{&node.y, y}}) {
        const auto value = number(text);
        if (!value) return std::unexpected(value.error());
        *field = *value;
    }
    const char opener = body[yEnd];
    // 5. A pane: its id runs to the next separator or closing byte, which is left for the caller.
    if (opener == ',') {
        // With no separator left, the id runs to the end of the body: in "80x24,0,0,1" it is "1"
        // and position becomes body.size(). An empty id, as in "80x24,0,0,", fails in number.
        const std::size_t idEnd = std::min(body.find_first_of(",]}", yEnd + 1), body.size());
        const auto id = number(body.substr(yEnd + 1, idEnd - yEnd - 1));
        if (!id) return std::unexpected(id.error());
        node.content = Content::pane;
        node.pane = *id;
        position = idEnd;
        return node;
    }
    // 6. A list of cells up to its own closing byte.
    node.content = opener == '{' ? Content::horizontal : Content::vertical;
    position = yEnd;
    // push_back can throw from the memory resource or from the vector's size limit; both are
    // turned into OutOfMemory rather than escaping parse.
    try {
        do {
            ++position;  // past the opening byte or the ','
            auto child = parseNode(memory, body, position, depth + 1);
            if (!child) return std::unexpected(child.error());
            node.children.push_back(std::move(*child));
            // After a child the position is at its separator or closer; reaching the end here
            // means the list is unclosed, as in "{40x24,0,0,1".
            if (position >= body.size()) return std::unexpected(Error::SyntaxError);
        } while (body[position] == ',');
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // The closer must match the opener, so "{...]" fails. An empty list "{}" has already failed,
    // because the child parse starts at '}'.
    if (body[position] != (opener == '{' ? '}' : ']')) return std::unexpected(Error::SyntaxError);
    ++position;
    return node;
}

}  // namespace vessa::tmux
