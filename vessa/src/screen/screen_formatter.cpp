/*
 * Turns page cells into plain text, VT escape sequences or HTML, and can record in a PinMap which
 * cell produced each output byte. ScreenFormatter::format walks the selected rows with a
 * PageIterator, builds a PageFormatter for each page chunk and hands each chunk's
 * PageFormatResult, the newlines and blanks still pending at its end, to the next chunk, so blank
 * runs and line breaks are written only when later text follows. PageRun holds the state of one
 * page call: the open style, the open link and those pending counts. After the content, VT output
 * can append cursor, style, link, protection, keyboard and charset state.
 */
#include "screen/screen_formatter.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "unicode/utf8.h"

namespace vessa {
namespace {

// Cells can hold any value; a surrogate or out-of-range one is written as U+FFFD.
void appendCodepoint(std::string& out, std::uint32_t codepoint) {
    if ((codepoint >= 0xD800 && codepoint <= 0xDFFF) || codepoint > 0x10FFFF) codepoint = 0xFFFD;
    appendUtf8(out, codepoint);
}

// A colour as RGB when it has one: a direct colour, or a palette entry when the palette is given.
std::optional<Rgb> resolvedRgb(const StyleColor& color, const std::array<Rgb, 256>* palette) {
    if (color.tag == StyleColor::Tag::Rgb) {
        // The payload packs red in the low byte, green in the next and blue in bits 16 to 23;
        // payload 0x030201 gives r=1, g=2, b=3.
        return Rgb{static_cast<std::uint8_t>(color.payload & 0xFF), static_cast<std::uint8_t>((color.payload >> 8) & 0xFF),
                   static_cast<std::uint8_t>((color.payload >> 16) & 0xFF)};
    }
    // The palette index is the low byte of the payload; with no palette the result is empty and
    // callers fall back to the index.
    if (color.tag == StyleColor::Tag::Palette && palette) return (*palette)[static_cast<std::uint8_t>(color.payload)];
    return std::nullopt;
}

// Writes one SGR colour for the given selector (38, 48 or 58 from writeStyleSgr): "2;r;g;b" when
// an RGB value resolves, else "5;n" with the palette index. Palette entry 1 with no palette gives
// "\x1b[38;5;1m", with a palette holding {205,0,0} it gives "\x1b[38;2;205;0;0m".
void appendColor(std::string& out, int selector, const StyleColor& color, const std::array<Rgb, 256>* palette) {
    if (color.tag == StyleColor::Tag::None) return;
    if (const auto rgb = resolvedRgb(color, palette)) {
        fmt::format_to(std::back_inserter(out), "\x1b[{};2;{};{};{}m", selector, rgb->r, rgb->g, rgb->b);
    } else {
        fmt::format_to(std::back_inserter(out), "\x1b[{};5;{}m", selector, static_cast<std::uint8_t>(color.payload));
    }
}

// The five markup characters become named or numeric entities, other ASCII is written as is, and
// everything from 0x80 up becomes a decimal reference, so HTML output stays ASCII; 0xE9 becomes
// "&#233;".
void appendEscaped(std::string& out, std::uint32_t codepoint) {
    switch (codepoint) {
    case '"': out += "&quot;"; return;
    case '&': out += "&amp;"; return;
    case '\'': out += "&#39;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    default: break;
    }
    if (codepoint < 0x80) {
        out.push_back(static_cast<char>(codepoint));
    } else {
        fmt::format_to(std::back_inserter(out), "&#{};", codepoint);
    }
}

// Decodes UTF-8 leniently: a byte that does not start a valid sequence becomes U+FFFD.
template <typename Visit>
void forEachCodepoint(std::string_view text, Visit visit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is
        // 4; continuation bytes and anything else give 0.
        const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        // A bad lead byte or a sequence running past the end yields one U+FFFD and advances a
        // single byte, so decoding resumes at the next byte.
        if (length == 0 || i + length > text.size()) {
            visit(0xFFFDu);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits: 0x7F >> 2 is 0x1F for two bytes, 0x0F for
        // three, 0x07 for four.
        std::uint32_t codepoint = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            // Each continuation byte must look like 10xxxxxx; if one does not, the whole sequence
            // becomes one U+FFFD and only the lead byte is consumed.
            valid &= (next >> 6) == 2;
            codepoint = (codepoint << 6) | (next & 0x3F);
        }
        visit(valid ? codepoint : 0xFFFDu);
        i += valid ? static_cast<std::size_t>(length) : 1;
    }
}

// Links from program output reach the clipboard as live anchors: only well-known schemes get one.
bool linkSchemeAllowed(std::string_view uri) {
    // Without a colon there is no scheme, so the link gets no anchor.
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(uri.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto" || scheme == "file";
}

// CSS form of appendColor: an RGB value becomes rgb(r, g, b), an unresolved palette entry a
// var(--vt-palette-n) reference left for the surrounding stylesheet.
void appendCssColor(std::string& out, std::string_view name, const StyleColor& color, const std::array<Rgb, 256>* palette) {
    if (color.tag == StyleColor::Tag::None) return;
    if (const auto rgb = resolvedRgb(color, palette)) {
        fmt::format_to(std::back_inserter(out), "{}: rgb({}, {}, {});", name, rgb->r, rgb->g, rgb->b);
    } else {
        fmt::format_to(std::back_inserter(out), "{}: var(--vt-palette-{});", name, static_cast<std::uint8_t>(color.payload));
    }
}

// Colours come first, then a single text-decoration-line listing every line kind present (blink
// included), then the underline style, then weight, slant, faintness, visibility and inversion.
void appendStyleDeclarations(std::string& out, const Style& style, const std::array<Rgb, 256>* palette) {
    appendCssColor(out, "color", style.fg, palette);
    appendCssColor(out, "background-color", style.bg, palette);
    appendCssColor(out, "text-decoration-color", style.underlineColor, palette);
    const bool underline = style.underline() != Style::Underline::None;
    if (underline || style.has(Style::Strikethrough) || style.has(Style::Overline) || style.has(Style::Blink)) {
        out += "text-decoration-line:";
        if (underline) out += " underline";
        if (style.has(Style::Strikethrough)) out += " line-through";
        if (style.has(Style::Overline)) out += " overline";
        if (style.has(Style::Blink)) out += " blink";
        out += ";";
    }
    switch (style.underline()) {
    case Style::Underline::None: break;
    case Style::Underline::Single: out += "text-decoration-style: solid;"; break;
    case Style::Underline::Double: out += "text-decoration-style: double;"; break;
    case Style::Underline::Curly: out += "text-decoration-style: wavy;"; break;
    case Style::Underline::Dotted: out += "text-decoration-style: dotted;"; break;
    case Style::Underline::Dashed: out += "text-decoration-style: dashed;"; break;
    }
    if (style.has(Style::Bold)) out += "font-weight: bold;";
    if (style.has(Style::Italic)) out += "font-style: italic;";
    if (style.has(Style::Faint)) out += "opacity: 0.5;";
    if (style.has(Style::Invisible)) out += "visibility: hidden;";
    if (style.has(Style::Inverse)) out += "filter: invert(100%);";
}

// Spacers hold no text of their own; the formatter skips them so each wide character is written
// once, from its first cell.
bool isSpacer(const Cell& cell) {
    return cell.wide() == Cell::Wide::SpacerTail || cell.wide() == Cell::Wide::SpacerHead;
}

// A background-only cell stores a colour in place of text.
bool isBackgroundOnly(const Cell& cell) {
    return cell.contentTag() == Cell::ContentTag::BgPalette || cell.contentTag() == Cell::ContentTag::BgRgb;
}

// Empty means neither text nor a background colour.
bool isEmpty(const Cell& cell) { return !isBackgroundOnly(cell) && cell.codepoint() == 0; }

// Builds a style with only the background set, from the cell's palette index or RGB value, so
// background cells go through the same style path as text.
Style backgroundStyle(const Cell& cell) {
    Style style;
    style.bg = cell.contentTag() == Cell::ContentTag::BgPalette ? StyleColor::palette(cell.bgPalette())
                                                               : StyleColor{StyleColor::Tag::Rgb, {}, cell.bgRgb()};
    return style;
}

// The run state of one page formatting call.
class PageRun {
public:
    // The formatter's page is dereferenced here, so it must be set before format is called.
    PageRun(const PageFormatter& formatter, std::string& out) : f_(formatter), page_(*formatter.page), out_(out) {}

    PageFormatResult run();

private:
    // Adds one entry for each byte written since from, keeping the pin map's entries in step with
    // out byte for byte; without a pin map it does nothing.
    void mapBytes(std::size_t from, PinMap::Entry entry) {
        if (!f_.pinMap) return;
        for (std::size_t i = from; i < out_.size(); ++i) f_.pinMap->entries.push_back(entry);
    }
    // Closing tags and resets map to the cell of the last byte written in this call; before any
    // byte of this call, to the default entry (0,0).
    PinMap::Entry lastEntry() const {
        if (f_.pinMap && f_.pinMap->entries.size() > pinMapStart_) return f_.pinMap->entries.back();
        return {};
    }
    // HTML gets escaped ASCII; the other formats get UTF-8 with invalid values replaced.
    void emit(std::uint32_t codepoint) {
        if (html()) {
            appendEscaped(out_, codepoint);
        } else {
            appendCodepoint(out_, codepoint);
        }
    }
    bool html() const { return f_.options.format == FormatterFormat::Html; }
    void writeCodepoint(std::uint32_t codepoint) {
        if (f_.options.codepointMap) {
            // Entries are searched from the back so a later range overrides an earlier overlapping
            // one. A single code point goes through emit; a string is decoded and escaped for HTML
            // and copied raw otherwise.
            for (auto entry = f_.options.codepointMap->rbegin(); entry != f_.options.codepointMap->rend(); ++entry) {
                if (codepoint < entry->first || codepoint > entry->last) continue;
                if (const auto* single = std::get_if<std::uint32_t>(&entry->replacement)) {
                    emit(*single);
                } else if (html()) {
                    forEachCodepoint(std::get<std::string>(entry->replacement), [&](std::uint32_t c) { emit(c); });
                } else {
                    out_ += std::get<std::string>(entry->replacement);
                }
                return;
            }
        }
        emit(codepoint);
    }
    // styleChange opens a div only for a non-default style, so only then is one closed. Id 0 then
    // stands for the default style as the current one.
    void closeSpan() {
        if (activeStyle_ && !activeStyle_->isDefault()) {
            const std::size_t from = out_.size();
            out_ += "</div>";
            mapBytes(from, lastEntry());
        }
        activeStyle_.reset();
        activeStyleId_ = std::uint16_t{0};
    }
    // A link counts only if the page knows it and its URI passes linkSchemeAllowed; any other link
    // is treated as no link, so its text is written without an anchor. Staying on the same link
    // writes nothing, any change closes the open anchor first, and the opening tag's bytes map to
    // this cell.
    void linkChange(const Cell& cell, std::uint16_t x, std::uint32_t y) {
        std::optional<std::uint16_t> id;
        if (cell.hyperlink()) {
            id = page_.lookupHyperlink(cell);
            if (id && !linkSchemeAllowed(page_.stringOf(page_.hyperlinkSet.get(page_.memory, *id).uri))) id.reset();
        }
        if (openLink_ && id == openLink_) return;
        const std::size_t from = out_.size();
        if (openLink_) {
            out_ += "</a>";
            mapBytes(from, lastEntry());
        }
        openLink_ = id;
        if (!id) return;
        const std::size_t start = out_.size();
        out_ += "<a href=\"";
        forEachCodepoint(page_.stringOf(page_.hyperlinkSet.get(page_.memory, *id).uri),
                         [&](std::uint32_t c) { appendEscaped(out_, c); });
        out_ += "\">";
        mapBytes(start, {x, y});
    }
    // Writes the base code point and then any grapheme extras, each through the replacement map,
    // with every byte mapped to this cell. With spaceWhenEmpty a cell without text, such as a
    // background-only one, becomes a space so its colour can show.
    void writeText(const Cell& cell, std::uint16_t x, std::uint32_t y, bool spaceWhenEmpty) {
        const std::size_t from = out_.size();
        if (cell.hasText()) {
            writeCodepoint(cell.codepoint());
            if (cell.hasGrapheme()) {
                if (auto codepoints = page_.lookupGrapheme(cell)) {
                    for (std::uint32_t codepoint : *codepoints) writeCodepoint(codepoint);
                }
            }
        } else if (spaceWhenEmpty) {
            out_.push_back(' ');
        }
        mapBytes(from, {x, y});
    }
    // The pending blanks are placed on the cells just before (x, y): with x=4, y=0 and three
    // blanks they map to columns 1, 2 and 3 of row 0. Past column 0 they continue from the last
    // column of the row above, and a position above the page's row 0 maps to the default entry.
    void writeBlanks(std::uint16_t x, std::uint32_t y) {
        // The blanks stand for the cells just before this one, continuing on the row above.
        std::vector<PinMap::Entry> positions;
        std::int64_t column = x;
        std::int64_t row = y;
        for (std::uint64_t i = 0; i < pendingBlanks_; ++i) {
            --column;
            if (column < 0) {
                column = page_.size.cols - 1;
                --row;
            }
            positions.push_back(row < 0 ? PinMap::Entry{} : PinMap::Entry{static_cast<std::uint16_t>(column), static_cast<std::uint32_t>(row)});
        }
        // Positions were collected right to left, so they are reversed to match the order the
        // spaces are written.
        std::reverse(positions.begin(), positions.end());
        for (const auto& position : positions) {
            const std::size_t from = out_.size();
            out_.push_back(' ');
            mapBytes(from, position);
        }
        pendingBlanks_ = 0;
    }
    // Before a line break, VT resets a non-default style and HTML closes its span, so no
    // attributes span the break and the next styled cell writes its style again. The first newline
    // maps to the last written cell and each later one to column 0 of the following row; after "b"
    // at (4,0) two newlines map to (4,0) and (0,1).
    void writeNewlines() {
        if (pendingNewlines_ == 0) return;
        if (f_.options.format == FormatterFormat::Vt && activeStyle_ && !activeStyle_->isDefault()) {
            const std::size_t from = out_.size();
            out_ += "\x1b[0m";
            mapBytes(from, lastEntry());
        }
        if (html()) {
            closeSpan();
        } else {
            activeStyle_.reset();
            // The id becomes empty rather than 0, so the next styleChange compares whole styles
            // against the default.
            activeStyleId_.reset();
        }
        const PinMap::Entry base = lastEntry();
        const char* newline = f_.options.format == FormatterFormat::Vt ? "\r\n" : "\n";
        for (std::uint64_t k = 0; k < pendingNewlines_; ++k) {
            const std::size_t from = out_.size();
            out_ += newline;
            mapBytes(from, k == 0 ? base : PinMap::Entry{0, static_cast<std::uint32_t>(base.y + k)});
        }
        pendingNewlines_ = 0;
    }
    // The style comes from the background colour, the default for id 0, or the page's style table.
    // With a known active id, text cells compare ids, which stand for the same style within a
    // page; otherwise whole styles are compared.
    void styleChange(const Cell& cell, std::uint16_t x, std::uint32_t y) {
        const bool background = isBackgroundOnly(cell);
        const Style style = background ? backgroundStyle(cell)
                            : cell.styleId() == 0 ? Style{}
                                                  : page_.styles.get(page_.memory, cell.styleId());
        const std::optional<std::uint16_t> id = background ? std::nullopt : std::optional(cell.styleId());
        const Style previous = activeStyle_.value_or(Style{});
        const bool same = (background || !activeStyleId_) ? previous.eql(style) : *activeStyleId_ == *id;
        activeStyle_ = style;
        activeStyleId_ = id;
        if (same) return;
        const std::size_t from = out_.size();
        // HTML closes the previous non-default div, opens a new one only for a non-default style,
        // and maps the opening bytes to this cell.
        if (html()) {
            if (!previous.isDefault()) {
                out_ += "</div>";
                mapBytes(from, lastEntry());
            }
            const std::size_t opening = out_.size();
            if (!style.isDefault()) {
                out_ += "<div style=\"display: inline;";
                appendStyleDeclarations(out_, style, f_.options.palette);
                out_ += "\">";
            }
            mapBytes(opening, {x, y});
            return;
        }
        // A default style needs only a reset; writeStyleSgr also starts with a reset, so
        // attributes of the previous style never carry over.
        if (style.isDefault()) {
            out_ += "\x1b[0m";
        } else {
            writeStyleSgr(style, f_.options.palette, out_);
        }
        mapBytes(from, {x, y});
    }

    const PageFormatter& f_;
    const Page& page_;
    std::string& out_;
    // Index of this call's first pin map entry, so lastEntry never returns an entry from an
    // earlier page.
    std::size_t pinMapStart_ = 0;
    // Newlines and blanks seen but not yet written; they are written only before later text, so
    // trailing blanks and blank final rows never appear.
    std::uint64_t pendingNewlines_ = 0;
    std::uint64_t pendingBlanks_ = 0;
    std::optional<Style> activeStyle_;
    // Starting at id 0 makes leading default-styled cells write no style sequence.
    std::optional<std::uint16_t> activeStyleId_{std::uint16_t{0}};
    std::optional<std::uint16_t> openLink_;
};

PageFormatResult PageRun::run() {
    pinMapStart_ = f_.pinMap ? f_.pinMap->entries.size() : 0;
    const std::uint16_t cols = page_.size.cols;
    const std::uint16_t rows = page_.size.rows;
    // When nothing is formatted, the carried result is returned unchanged so its pending counts
    // reach the next chunk.
    PageFormatResult initial = f_.carried.value_or(PageFormatResult{});
    if (cols == 0 || rows == 0 || f_.startX >= cols || f_.startY >= rows) return initial;
    std::uint16_t endY = std::min<std::uint16_t>(f_.endY.value_or(rows - 1), rows - 1);
    if (endY < f_.startY) return initial;
    std::uint16_t endX = std::min<std::uint16_t>(f_.endX.value_or(cols - 1), cols - 1);
    // When joining wrapped rows, a range ending on a spacer head is extended to column 0 of the
    // next row, so the wide character pushed onto that row is included.
    if (f_.options.joinWrappedRows && !f_.rectangle && page_.cell(endY, endX).wide() == Cell::Wide::SpacerHead &&
        endY + 1 < rows) {
        ++endY;
        endX = 0;
    }
    if (f_.startY == endY && endX < f_.startX) return initial;
    // Carried counts apply only when this chunk begins at the page's first row, directly after the
    // previous page's last row.
    if (f_.carried && f_.startY == 0) {
        pendingNewlines_ = f_.carried->pendingNewlines;
        pendingBlanks_ = f_.carried->pendingBlanks;
    }
    // The wrapper div may set default colours as hex, e.g. Rgb{30,30,30} becomes #1e1e1e.
    if (html()) {
        const std::size_t from = out_.size();
        out_ += "<div style=\"font-family: monospace; white-space: pre;";
        if (f_.options.background) {
            out_ += fmt::format("background-color: #{:02x}{:02x}{:02x};", f_.options.background->r,
                                f_.options.background->g, f_.options.background->b);
        }
        if (f_.options.foreground) {
            out_ += fmt::format("color: #{:02x}{:02x}{:02x};", f_.options.foreground->r, f_.options.foreground->g,
                                f_.options.foreground->b);
        }
        out_ += "\">";
        mapBytes(from, {});
    }
    // OSC 10 and 11 set the default foreground and background as rgb:rr/gg/bb, each ended by ST;
    // their bytes map to the default entry.
    if (f_.options.format == FormatterFormat::Vt) {
        const std::size_t from = out_.size();
        if (f_.options.foreground) {
            out_ += fmt::format("\x1b]10;rgb:{:02x}/{:02x}/{:02x}\x1b\\", f_.options.foreground->r,
                                f_.options.foreground->g, f_.options.foreground->b);
        }
        if (f_.options.background) {
            out_ += fmt::format("\x1b]11;rgb:{:02x}/{:02x}/{:02x}\x1b\\", f_.options.background->r,
                                f_.options.background->g, f_.options.background->b);
        }
        mapBytes(from, {});
    }
    for (std::uint16_t y = f_.startY; y <= endY; ++y) {
        const Row& row = page_.row(y);
        const Cell* cells = page_.cells(row);
        // Only the first row starts at startX and only the last stops at endX, unless the range is
        // a rectangle, where every row uses both.
        std::uint16_t first = (y == f_.startY || f_.rectangle) ? f_.startX : 0;
        const std::uint16_t last = (y == endY || f_.rectangle) ? endX : cols - 1;
        // A start on a spacer head skips the row without counting a newline; a start on a spacer
        // tail steps back to the wide character's first cell.
        if (first > 0 && first < cols) {
            if (cells[first].wide() == Cell::Wide::SpacerHead) continue;
            if (cells[first].wide() == Cell::Wide::SpacerTail) --first;
        }
        // A row holding only empty or background-only cells in range adds a pending newline and
        // nothing else, so its colours are not written.
        bool blank = first > last;
        if (!blank) {
            blank = true;
            for (std::uint16_t x = first; x <= last && blank; ++x) {
                blank = isBackgroundOnly(cells[x]) || isEmpty(cells[x]);
            }
        }
        if (blank) {
            ++pendingNewlines_;
            continue;
        }
        writeNewlines();
        // Blanks from the previous row survive only into a soft-wrap continuation when joining; 5
        // columns of "ab" then "cd" give "ab   cd".
        if (!(row.wrapContinuation() && f_.options.joinWrappedRows)) pendingBlanks_ = 0;
        // The row's own line break becomes pending and is dropped when the row soft-wraps under
        // joining.
        pendingNewlines_ = row.wrap() && f_.options.joinWrappedRows ? 0 : 1;
        for (std::uint16_t x = first; x <= last; ++x) {
            const Cell& cell = cells[x];
            if (isSpacer(cell)) continue;
            // In VT and HTML only unstyled, empty, narrow cells become pending blanks;
            // background-only and styled empty cells are written as spaces so their colours
            // survive.
            if (f_.options.format != FormatterFormat::Plain) {
                const bool blankCell = isEmpty(cell) && cell.styleId() == 0 && cell.wide() == Cell::Wide::Narrow;
                if (blankCell) {
                    ++pendingBlanks_;
                    continue;
                }
                writeBlanks(x, y);
                styleChange(cell, x, y);
                if (html()) linkChange(cell, x, y);
                writeText(cell, x, y, true);
                continue;
            }
            // Plain treats empty and background-only cells as blank, and with trimSpaces plain
            // spaces too; trailing ones are then dropped and inner ones return as blanks, so "a  "
            // over "b" gives "a\nb".
            const bool blankCell = isEmpty(cell) || isBackgroundOnly(cell) ||
                                   (f_.options.trimSpaces && cell.hasText() && cell.codepoint() == ' ' && !cell.hasGrapheme());
            if (blankCell) {
                ++pendingBlanks_;
                continue;
            }
            writeBlanks(x, y);
            writeText(cell, x, y, false);
        }
    }
    // A style still active at the end is reset so it does not leak into whatever follows the
    // output.
    if (f_.options.format == FormatterFormat::Vt && activeStyle_ && !activeStyle_->isDefault()) {
        const std::size_t from = out_.size();
        out_ += "\x1b[0m";
        mapBytes(from, lastEntry());
    }
    // HTML closes the open span, any open anchor and the wrapper.
    if (html()) {
        closeSpan();
        const std::size_t from = out_.size();
        if (openLink_) out_ += "</a>";
        out_ += "</div>";
        mapBytes(from, lastEntry());
        // The end of the block already ends a line.
        return {pendingNewlines_ > 0 ? pendingNewlines_ - 1 : 0, pendingBlanks_};
    }
    return {pendingNewlines_, pendingBlanks_};
}

}  // namespace

// Records where a node's entries begin; a repeat of the last node adds nothing, so nodes stay
// sorted by firstEntry for pinOf's binary search.
void PinMap::appendNode(PageNode* node) {
    if (!nodes.empty() && nodes.back().node == node) return;
    nodes.push_back({entries.size(), node});
}

// Finds the last node whose entries start at or before byte; a byte before every node gets a null
// node. The entry's row is narrowed to 16 bits.
Pin PinMap::pinOf(std::size_t byte) const {
    auto it = std::upper_bound(nodes.begin(), nodes.end(), byte,
                               [](std::size_t value, const NodeStart& start) { return value < start.firstEntry; });
    PageNode* node = it == nodes.begin() ? nullptr : std::prev(it)->node;
    const Entry& entry = entries[byte];
    return Pin{node, static_cast<std::uint16_t>(entry.y), entry.x, false};
}

// CUP takes a 1-based row and then a column, so callers add 1 to 0-based positions.
void writeCursorPosition(std::string& out, std::uint32_t row, std::uint32_t col) {
    fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", row, col);
}

// Always starts with a reset so the result does not depend on earlier output; underline kinds
// other than single use the colon forms 4:2 to 4:5, and colours come last.
void writeStyleSgr(const Style& style, const std::array<Rgb, 256>* palette, std::string& out) {
    out += "\x1b[0m";
    if (style.has(Style::Bold)) out += "\x1b[1m";
    if (style.has(Style::Faint)) out += "\x1b[2m";
    if (style.has(Style::Italic)) out += "\x1b[3m";
    if (style.has(Style::Blink)) out += "\x1b[5m";
    if (style.has(Style::Inverse)) out += "\x1b[7m";
    if (style.has(Style::Invisible)) out += "\x1b[8m";
    if (style.has(Style::Strikethrough)) out += "\x1b[9m";
    if (style.has(Style::Overline)) out += "\x1b[53m";
    switch (style.underline()) {
    case Style::Underline::None: break;
    case Style::Underline::Single: out += "\x1b[4m"; break;
    case Style::Underline::Double: out += "\x1b[4:2m"; break;
    case Style::Underline::Curly: out += "\x1b[4:3m"; break;
    case Style::Underline::Dotted: out += "\x1b[4:4m"; break;
    case Style::Underline::Dashed: out += "\x1b[4:5m"; break;
    }
    appendColor(out, 38, style.fg, palette);
    appendColor(out, 48, style.bg, palette);
    appendColor(out, 58, style.underlineColor, palette);
}

PageFormatResult PageFormatter::format(std::string& out) const { return PageRun(*this, out).run(); }

// Without a selection the whole screen is formatted, from row 0 column 0 of the first node to the
// bottom right of the Screen area.
void ScreenFormatter::format(std::string& out) const {
    PageList& list = screen->pages();
    if (writeContent) {
        Pin topLeft{list.first(), 0, 0, false};
        Pin bottomRight = *list.bottomRight(PointTag::Screen);
        bool rectangle = false;
        if (selection) {
            topLeft = selection->topLeft(list);
            bottomRight = selection->bottomRight(list);
            rectangle = selection->rectangle;
        }
        // Each chunk covers rows of one page; chunk->end is exclusive, hence endY is end - 1.
        PageIterator rows = PageIterator::toRow(Direction::Forward, topLeft, bottomRight);
        std::optional<PageFormatResult> carried;
        while (auto chunk = rows.next()) {
            PageFormatter page;
            page.page = &chunk->node->page();
            page.options = options;
            page.pinMap = pinMap;
            page.carried = carried;
            page.rectangle = rectangle;
            // startX applies to the first chunk and endX to the last, or to every chunk of a
            // rectangle; elsewhere the page run uses its full width.
            page.startX = (rectangle || chunk->node == topLeft.node) ? topLeft.x : 0;
            if (rectangle || chunk->node == bottomRight.node) page.endX = bottomRight.x;
            page.startY = chunk->start;
            page.endY = static_cast<std::uint16_t>(chunk->end - 1);
            // A chunk that starts below the page's first row carries nothing over.
            if (chunk->start != 0) page.carried.reset();
            // The node is recorded before formatting so pinOf maps this chunk's bytes to it.
            if (pinMap) pinMap->appendNode(chunk->node);
            carried = page.format(out);
        }
    }
    // Extras are written only in VT format; 0x3F covers all six Extra bits, so asking for none
    // returns here.
    if (options.format != FormatterFormat::Vt || (extras & 0x3F) == 0) return;
    const std::size_t from = out.size();
    const ScreenCursor& cursor = screen->cursor;
    if (extras & CursorPosition) {
        // A pending wrap at the last column is restored by placing the cursor there and printing
        // that cell again, which leaves the terminal waiting to wrap. A spacer tail there belongs
        // to a wide character starting one column left, so the cursor goes to that column (the
        // 1-based value cursor.x) first.
        if (cursor.pendingWrap && cursor.x + 1u == list.cols()) {
            const bool tail = cursor.pageCell->wide() == Cell::Wide::SpacerTail;
            writeCursorPosition(out, cursor.y + 1u, tail ? cursor.x : cursor.x + 1u);
            PageFormatter cell;
            cell.page = &screen->cursorPage();
            cell.options = options;
            cell.startX = cursor.pagePin->x;
            cell.endX = cursor.pagePin->x;
            cell.startY = cursor.pagePin->y;
            cell.endY = cursor.pagePin->y;
            cell.format(out);
        } else {
            // The 0-based cursor (x 9, y 4) becomes "\x1b[5;10H".
            writeCursorPosition(out, cursor.y + 1u, cursor.x + 1u);
        }
    }
    // No palette is passed, so palette colours stay as indexes.
    if (extras & CursorStyle) writeStyleSgr(cursor.style, nullptr, out);
    if ((extras & CursorHyperlink) && cursor.hyperlink) {
        // OSC 8 without an id for implicit links; explicit links repeat their id.
        if (cursor.hyperlink->kind == Hyperlink::Kind::Implicit) {
            out += "\x1b]8;;" + cursor.hyperlink->uri + "\x1b\\";
        } else {
            out += "\x1b]8;id=" + cursor.hyperlink->explicitId + ";" + cursor.hyperlink->uri + "\x1b\\";
        }
    }
    if ((extras & Protection) && cursor.protectedMode) out += "\x1b[1\"q";
    if (extras & KeyboardFlags) {
        // Only the low five flag bits are written, with mode 1, which sets the flags to exactly
        // this value; zero writes nothing.
        if (const std::uint8_t flags = screen->keyboardFlags.current() & 0x1F; flags != 0) {
            fmt::format_to(std::back_inserter(out), "\x1b[={};1u", flags);
        }
    }
    if (extras & Charsets) {
        const CharsetState& state = screen->charsets;
        // G0 to G3 designators; UTF-8 slots write nothing, Ascii is "B", British "A" and any other
        // charset "0".
        static constexpr const char* kDesignate[] = {"\x1b(", "\x1b)", "\x1b*", "\x1b+"};
        for (std::size_t slot = 0; slot < 4; ++slot) {
            const Charset charset = state.charsets[slot];
            if (charset == Charset::Utf8) continue;
            out += kDesignate[slot];
            out += charset == Charset::Ascii ? "B" : charset == Charset::British ? "A" : "0";
        }
        // Locking shifts into GL: SO for G1, ESC n for G2, ESC o for G3; G0 needs none.
        switch (state.gl) {
        case CharsetSlot::G0: break;
        case CharsetSlot::G1: out += "\x0e"; break;
        case CharsetSlot::G2: out += "\x1bn"; break;
        case CharsetSlot::G3: out += "\x1bo"; break;
        }
        // Locking shifts into GR exist for G1, G2 and G3 only; G0 and the default G2 need none.
        switch (state.gr) {
        case CharsetSlot::G0:
        case CharsetSlot::G2: break;
        case CharsetSlot::G1: out += "\x1b~"; break;
        case CharsetSlot::G3: out += "\x1b|"; break;
        }
    }
    // Extra bytes map to the last content entry, or the default one, under the node of the last
    // content byte, or the first page when there was no content, so entries still match out byte
    // for byte.
    if (pinMap) {
        PageNode* node = pinMap->entries.empty() ? list.first() : pinMap->pinOf(pinMap->entries.size() - 1).node;
        const PinMap::Entry last = pinMap->entries.empty() ? PinMap::Entry{} : pinMap->entries.back();
        pinMap->appendNode(node);
        for (std::size_t i = from; i < out.size(); ++i) pinMap->entries.push_back(last);
    }
}

}  // namespace vessa
