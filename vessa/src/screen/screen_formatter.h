/*
 * Declares the formatter types: options shared by every output format, the PinMap that ties each
 * output byte back to a page cell, PageFormatter for a range of rows on one page, and
 * ScreenFormatter for a whole screen or a selection plus optional VT state extras. A
 * ScreenFormatter runs one PageFormatter per page chunk and passes each PageFormatResult on to the
 * next, so pending blanks and newlines cross page borders.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "color/rgb.h"
#include "screen/screen.h"

namespace vessa {

enum class FormatterFormat : std::uint8_t { Plain = 0, Vt = 1, Html = 2 };

// Code points replaced on output; the last entry whose range holds a code point wins.
struct CodepointReplacementRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::variant<std::uint32_t, std::string> replacement;
};
using CodepointReplacements = std::vector<CodepointReplacementRange>;

struct FormatterOptions {
    // Borrowed pointers; null means no replacements, and no palette leaves palette colours as
    // indexes or CSS variables.
    const CodepointReplacements* codepointMap = nullptr;
    const std::array<Rgb, 256>* palette = nullptr;
    std::optional<Rgb> background;
    std::optional<Rgb> foreground;
    FormatterFormat format = FormatterFormat::Plain;
    // joinWrappedRows writes soft-wrapped rows without a line break between them; trimSpaces
    // affects Plain output only.
    bool joinWrappedRows = false;
    bool trimSpaces = false;
};

// For every output byte, the cell that produced it.
struct PinMap {
    // x is a column and y a row within the page that the matching node holds.
    struct Entry {
        std::uint16_t x = 0;
        std::uint32_t y = 0;
        bool operator==(const Entry&) const = default;
    };
    // Index into entries where this node's bytes begin.
    struct NodeStart {
        std::uint64_t firstEntry = 0;
        PageNode* node = nullptr;
    };
    std::vector<Entry> entries;
    std::vector<NodeStart> nodes;

    void appendNode(PageNode* node);
    Pin pinOf(std::size_t byte) const;
};

// Newlines and blanks not yet written at the end of a page, handed to the next chunk.
struct PageFormatResult {
    std::uint64_t pendingNewlines = 0;
    std::uint64_t pendingBlanks = 0;
};

// Formats a range of rows of one page.
struct PageFormatter {
    const Page* page = nullptr;
    FormatterOptions options;
    PinMap* pinMap = nullptr;
    std::optional<PageFormatResult> carried;
    std::uint16_t startX = 0;
    std::uint16_t startY = 0;
    // End positions are inclusive and default to the page's last column and row.
    std::optional<std::uint16_t> endX;
    std::optional<std::uint16_t> endY;
    bool rectangle = false;

    PageFormatResult format(std::string& out) const;
};

// Formats a screen's content, or a selection of it, page by page.
struct ScreenFormatter {
    // Bits for extras, written only in VT output after the content.
    enum Extra : std::uint8_t {
        CursorPosition = 1 << 0,
        CursorStyle = 1 << 1,
        CursorHyperlink = 1 << 2,
        Protection = 1 << 3,
        KeyboardFlags = 1 << 4,
        Charsets = 1 << 5,
    };

    Screen* screen = nullptr;
    FormatterOptions options;
    std::optional<Selection> selection;
    bool writeContent = true;
    PinMap* pinMap = nullptr;
    std::uint8_t extras = 0;

    void format(std::string& out) const;
};

void writeCursorPosition(std::string& out, std::uint32_t row, std::uint32_t col);
void writeStyleSgr(const Style& style, const std::array<Rgb, 256>* palette, std::string& out);

}  // namespace vessa
