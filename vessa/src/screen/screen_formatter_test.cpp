/*
 * Tests the screen formatter end to end: blanks and newlines in plain and VT output, the pin map
 * of a small output, joining soft-wrapped rows, SGR sequences with and without a palette, the VT
 * extras, and HTML escaping, spans and link filtering. Two seeded random round trips check that
 * replaying VT output onto a fresh screen gives back the same text and styles, and that HTML
 * output with tags stripped and entities decoded equals plain output.
 */
#include "screen/screen_formatter.h"

#include <gtest/gtest.h>

#include <random>

#include "screen/screen_test_support.h"

namespace vessa {
namespace {



// Formats the whole screen with no selection and no extras.
std::string format(Screen& screen, FormatterFormat kind, bool join = false, bool trim = false, PinMap* map = nullptr) {
    ScreenFormatter formatter;
    formatter.screen = &screen;
    formatter.options.format = kind;
    formatter.options.joinWrappedRows = join;
    formatter.options.trimSpaces = trim;
    formatter.pinMap = map;
    std::string out;
    formatter.format(out);
    return out;
}

TEST(ScreenFormatter, BlanksAndNewlines) {
    struct Case {
        const char* name;
        std::vector<std::tuple<std::uint16_t, std::uint16_t, std::string>> writes;
        std::string plain;
        std::string vt;
    };
    // Trailing blanks are never written, inner blanks become spaces, each row between text gives
    // one newline ("\r\n" in VT), and spaces written as text are kept. "x" on row 0 and "y" on row
    // 4 give four newlines: one ending row 0 and three blank rows.
    const Case cases[] = {
        {"trailing blanks and no final newline", {{0, 0, "ab"}}, "ab", "ab"},
        {"inner blanks", {{0, 0, "a"}, {4, 0, "b"}}, "a   b", "a   b"},
        {"blank rows between", {{0, 0, "x"}, {0, 4, "y"}}, "x\n\n\n\ny", "x\r\n\r\n\r\n\r\ny"},
        {"spaces kept", {{0, 0, "a  "}, {0, 1, "b"}}, "a  \nb", "a  \r\nb"},
    };
    for (const Case& c : cases) {
        auto screen = makeScreen(10, 6);
        for (const auto& [x, y, text] : c.writes) write(*screen, x, y, text);
        EXPECT_EQ(format(*screen, FormatterFormat::Plain), c.plain) << c.name;
        EXPECT_EQ(format(*screen, FormatterFormat::Vt), c.vt) << c.name;
    }
    auto trimmed = makeScreen(10, 3);
    write(*trimmed, 0, 0, "a  ");
    write(*trimmed, 0, 1, "b");
    // trimSpaces changes Plain only: Plain drops the trailing spaces, VT keeps them.
    EXPECT_EQ(format(*trimmed, FormatterFormat::Plain, false, true), "a\nb");
    EXPECT_EQ(format(*trimmed, FormatterFormat::Vt, false, true), "a  \r\nb");
}

TEST(ScreenFormatter, PinMapOfBlanksAndNewlines) {
    auto screen = makeScreen(10, 4);
    write(*screen, 0, 0, "a");
    write(*screen, 4, 0, "b");
    write(*screen, 0, 2, "c");
    PinMap map;
    const std::string out = format(*screen, FormatterFormat::Plain, false, false, &map);
    ASSERT_EQ(out, "a   b\n\nc");
    ASSERT_EQ(map.entries.size(), out.size());
    // "a" at (0,0), blanks at columns 1 to 3, "b" at (4,0), the first newline on the last cell
    // (4,0), the second on column 0 of row 1, then "c" at (0,2): eight bytes, eight entries.
    const std::vector<PinMap::Entry> expected = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 0}, {0, 1}, {0, 2}};
    EXPECT_EQ(map.entries, expected);
    // Byte 7 lies in the only page node.
    EXPECT_EQ(map.pinOf(7).node, screen->pages().first());
}

TEST(ScreenFormatter, JoinedSoftWraps) {
    auto screen = makeScreen(5, 3);
    write(*screen, 0, 0, "ab");
    write(*screen, 0, 1, "cd");
    Page& page = screen->pages().first()->page();
    page.row(0).set(Row::kWrap, true);
    page.row(1).set(Row::kWrapContinuation, true);
    // Row 0 has three unwritten cells after "ab" in five columns; joined, they carry into the
    // continuation row as spaces, while unjoined they are dropped before the newline.
    EXPECT_EQ(format(*screen, FormatterFormat::Plain, true), "ab   cd");
    EXPECT_EQ(format(*screen, FormatterFormat::Plain, false), "ab\ncd");
}

TEST(ScreenFormatter, VtStyles) {
    auto screen = makeScreen(10, 3);
    ASSERT_TRUE(screen->setAttribute(SgrAttribute::ofPalette(SgrAttribute::Tag::Fg256, 1)));
    write(*screen, 0, 0, "ab");
    ASSERT_TRUE(screen->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Unset)));
    printText(*screen, "c");
    // The move from palette colour 1 back to the default style writes a bare reset before "c".
    EXPECT_EQ(format(*screen, FormatterFormat::Vt), "\x1b[0m\x1b[38;5;1mab\x1b[0mc");
    std::array<Rgb, 256> palette{};
    palette[1] = {205, 0, 0};
    ScreenFormatter withPalette;
    withPalette.screen = screen.get();
    withPalette.options.format = FormatterFormat::Vt;
    withPalette.options.palette = &palette;
    std::string out;
    withPalette.format(out);
    // With a palette, index 1 resolves to RGB and is written as 38;2.
    EXPECT_EQ(out, "\x1b[0m\x1b[38;2;205;0;0mab\x1b[0mc");

    Style style;
    style.set(Style::Bold, true);
    style.setUnderline(Style::Underline::Double);
    std::string sgr;
    writeStyleSgr(style, nullptr, sgr);
    // Bold then double underline in its colon form, with no colours.
    EXPECT_EQ(sgr, "\x1b[0m\x1b[1m\x1b[4:2m");

    // A styled row end resets before the newline; the next styled cell re-emits.
    auto rows = makeScreen(10, 3);
    ASSERT_TRUE(rows->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Bold)));
    write(*rows, 0, 0, "x");
    write(*rows, 0, 1, "y");
    EXPECT_EQ(format(*rows, FormatterFormat::Vt), "\x1b[0m\x1b[1mx\x1b[0m\r\n\x1b[0m\x1b[1my\x1b[0m");
}

TEST(ScreenFormatter, Extras) {
    auto screen = makeScreen(20, 10);
    screen->cursorAbsolute(9, 4);
    ScreenFormatter formatter;
    formatter.screen = screen.get();
    formatter.options.format = FormatterFormat::Vt;
    formatter.writeContent = false;
    formatter.extras = ScreenFormatter::CursorPosition;
    std::string out;
    formatter.format(out);
    // cursorAbsolute(9, 4) means column 9, row 4, written 1-based as row 5, column 10.
    EXPECT_EQ(out, "\x1b[5;10H");
    ASSERT_TRUE(screen->startHyperlink("https://x.example", "id1"));
    formatter.extras = ScreenFormatter::CursorHyperlink;
    out.clear();
    formatter.format(out);
    EXPECT_EQ(out, "\x1b]8;id=id1;https://x.example\x1b\\");
    formatter.extras = ScreenFormatter::KeyboardFlags;
    out.clear();
    formatter.format(out);
    // No keyboard flags set writes nothing.
    EXPECT_EQ(out, "");
    // All five low flag bits are set.
    screen->keyboardFlags.flags[0] = 31;
    out.clear();
    formatter.format(out);
    EXPECT_EQ(out, "\x1b[=31;1u");

    struct CharsetCase {
        CharsetState state;
        std::string expected;
    };
    // DecSpecial in G0 gives "0"; British in G1 and Ascii in G3 with G1 in GL and G3 in GR give
    // two designators, SO and ESC |; G2 in GL and G1 in GR give ESC n and ESC ~; G0 in GR writes
    // nothing.
    const CharsetCase charsets[] = {
        {{{Charset::DecSpecial, Charset::Utf8, Charset::Utf8, Charset::Utf8}, CharsetSlot::G0, CharsetSlot::G2}, "\x1b(0"},
        {{{Charset::Utf8, Charset::British, Charset::Utf8, Charset::Ascii}, CharsetSlot::G1, CharsetSlot::G3},
         "\x1b)A\x1b+B\x0e\x1b|"},
        {{{Charset::Utf8, Charset::Utf8, Charset::Utf8, Charset::Utf8}, CharsetSlot::G2, CharsetSlot::G1}, "\x1bn\x1b~"},
        // G0 cannot be shifted into GR: nothing claims G1 there.
        {{{Charset::Utf8, Charset::Utf8, Charset::Utf8, Charset::Utf8}, CharsetSlot::G3, CharsetSlot::G0}, "\x1bo"},
    };
    formatter.extras = ScreenFormatter::Charsets;
    for (const CharsetCase& c : charsets) {
        screen->charsets = c.state;
        out.clear();
        formatter.format(out);
        EXPECT_EQ(out, c.expected);
    }
    formatter.options.format = FormatterFormat::Plain;
    // Plain output writes no extras even with every bit requested.
    formatter.extras = 0x3F;
    out.clear();
    formatter.format(out);
    EXPECT_EQ(out, "");
}

// Replays the subset of VT our formatter writes: text, "\r\n" and SGR sequences.
void replay(Screen& screen, std::string_view vt) {
    std::size_t i = 0;
    while (i < vt.size()) {
        if (vt.substr(i, 2) == "\r\n") {
            screen.cursorAbsolute(0, static_cast<std::uint16_t>(screen.cursor.y + 1));
            i += 2;
            continue;
        }
        if (vt[i] == '\x1b') {
            const std::size_t end = vt.find('m', i);
            std::string params(vt.substr(i + 2, end - i - 2));
            i = end + 1;
            std::vector<int> values;
            std::size_t start = 0;
            // The loop runs one step past the last separator so the final parameter is parsed too.
            while (start <= params.size()) {
                const std::size_t stop = std::min(params.find_first_of(";:", start), params.size());
                values.push_back(std::stoi(params.substr(start, stop - start)));
                start = stop + 1;
            }
            using Tag = SgrAttribute::Tag;
            if (values[0] == 0) (void)screen.setAttribute(SgrAttribute::of(Tag::Unset));
            if (values[0] == 1) (void)screen.setAttribute(SgrAttribute::of(Tag::Bold));
            if (values[0] == 3) (void)screen.setAttribute(SgrAttribute::of(Tag::Italic));
            if (values[0] == 38 && values[1] == 5) (void)screen.setAttribute(SgrAttribute::ofPalette(Tag::Fg256, static_cast<std::uint8_t>(values[2])));
            if (values[0] == 48 && values[1] == 2) {
                (void)screen.setAttribute(SgrAttribute::ofRgb(Tag::DirectColorBg, static_cast<std::uint8_t>(values[2]),
                                                              static_cast<std::uint8_t>(values[3]), static_cast<std::uint8_t>(values[4])));
            }
            continue;
        }
        printCodepoint(screen, static_cast<unsigned char>(vt[i]));
        ++i;
    }
}

TEST(ScreenFormatter, VtReplayReproducesCells) {
    // A fixed seed makes any failure reproduce with the same screen.
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        auto source = makeScreen(12, 6);
        for (int i = 0; i < 40; ++i) {
            const int kind = static_cast<int>(random() % 5);
            if (kind == 0) (void)source->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Unset));
            if (kind == 1) (void)source->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Bold));
            if (kind == 2) (void)source->setAttribute(SgrAttribute::ofPalette(SgrAttribute::Tag::Fg256, static_cast<std::uint8_t>(random() % 256)));
            if (kind == 3) (void)source->setAttribute(SgrAttribute::ofRgb(SgrAttribute::Tag::DirectColorBg, 1, 2, static_cast<std::uint8_t>(random() % 256)));
            source->cursorAbsolute(static_cast<std::uint16_t>(random() % 12), static_cast<std::uint16_t>(random() % 6));
            printCodepoint(*source, 'a' + random() % 26);
        }
        const std::string vt = format(*source, FormatterFormat::Vt);
        auto copy = makeScreen(12, 6);
        replay(*copy, vt);
        for (std::uint16_t y = 0; y < 6; ++y) {
            for (std::uint16_t x = 0; x < 12; ++x) {
                const Pin a = *source->pages().pin(Point{PointTag::Active, x, y});
                const Pin b = *copy->pages().pin(Point{PointTag::Active, x, y});
                const Cell& ca = a.node->page().cell(a.y, x);
                const Cell& cb = b.node->page().cell(b.y, x);
                // Blank cells come back as spaces.
                auto text = [](const Cell& cell) { return cell.hasText() && cell.codepoint() != ' ' ? cell.codepoint() : 0u; };
                // Unstyled blanks come back as spaces or as nothing, so spaces and empty cells
                // compare equal.
                ASSERT_EQ(text(ca), text(cb)) << round << " " << y << "," << x << "\n" << vt;
                // Style is compared only for cells with text; styled blanks are written as spaces
                // and are skipped here.
                if (text(ca) == 0) continue;
                const Style sa = ca.styleId() ? a.node->page().styles.get(a.node->page().memory, ca.styleId()) : Style{};
                const Style sb = cb.styleId() ? b.node->page().styles.get(b.node->page().memory, cb.styleId()) : Style{};
                ASSERT_TRUE(sa.eql(sb)) << round << " " << y << "," << x;
            }
        }
    }
}

}  // namespace
}  // namespace vessa

namespace vessa {
namespace {

std::string html(Screen& screen, std::optional<Rgb> background = std::nullopt, std::optional<Rgb> foreground = std::nullopt) {
    ScreenFormatter formatter;
    formatter.screen = &screen;
    formatter.options.format = FormatterFormat::Html;
    formatter.options.background = background;
    formatter.options.foreground = foreground;
    std::string out;
    formatter.format(out);
    return out;
}

// Opening wrapper when no default colours are given.
const std::string kOpen = "<div style=\"font-family: monospace; white-space: pre;\">";

TEST(HtmlFormatter, WrapperEscapesAndSpans) {
    auto screen = makeScreen(10, 3);
    write(*screen, 0, 0, "a<b");
    EXPECT_EQ(html(*screen), kOpen + "a&lt;b</div>");
    // Rgb{30,30,30} becomes #1e1e1e and Rgb{255,255,255} #ffffff.
    EXPECT_EQ(html(*screen, Rgb{30, 30, 30}, Rgb{255, 255, 255}),
              "<div style=\"font-family: monospace; white-space: pre;background-color: #1e1e1e;color: #ffffff;\">a&lt;b</div>");

    auto styled = makeScreen(10, 3);
    ASSERT_TRUE(styled->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Bold)));
    ASSERT_TRUE(styled->setAttribute(SgrAttribute::ofPalette(SgrAttribute::Tag::Fg256, 1)));
    write(*styled, 0, 0, "x");
    // Palette colour 1 with no palette becomes a CSS variable, and colour comes before font weight
    // whatever order the attributes were set in.
    EXPECT_EQ(html(*styled), kOpen + "<div style=\"display: inline;color: var(--vt-palette-1);font-weight: bold;\">x</div></div>");

    auto decorated = makeScreen(10, 3);
    ASSERT_TRUE(decorated->setAttribute(SgrAttribute::ofUnderline(Style::Underline::Curly)));
    ASSERT_TRUE(decorated->setAttribute(SgrAttribute::of(SgrAttribute::Tag::Strikethrough)));
    write(*decorated, 0, 0, "y");
    // Underline and strikethrough share one text-decoration-line declaration, followed by the
    // curly underline as wavy.
    EXPECT_NE(html(*decorated).find("text-decoration-line: underline line-through;text-decoration-style: wavy;"),
              std::string::npos);

    auto accented = makeScreen(10, 3);
    accented->cursorAbsolute(0, 0);
    printCodepoint(*accented, 0xE9);
    EXPECT_EQ(html(*accented), kOpen + "&#233;</div>");
}

TEST(HtmlFormatter, LinksOnlyForKnownSchemes) {
    struct Case {
        const char* uri;
        bool anchor;
    };
    // Allowed schemes match in any case, so "FILE:" gets an anchor; javascript and custom schemes
    // produce plain text.
    const Case cases[] = {{"https://example.com/\xc3\xa9", true}, {"mailto:a@b.c", true}, {"FILE:///tmp/x", true},
                          {"javascript:alert(1)", false}, {"x-custom:thing", false}};
    for (const Case& c : cases) {
        auto screen = makeScreen(10, 3);
        ASSERT_TRUE(screen->startHyperlink(c.uri, std::nullopt));
        write(*screen, 0, 0, "ab");
        screen->endHyperlink();
        // "c" is printed after the link ends, so the anchor must close before it.
        printText(*screen, "c");
        const std::string out = html(*screen);
        if (c.anchor) {
            EXPECT_NE(out.find("<a href=\""), std::string::npos) << c.uri;
            EXPECT_NE(out.find("ab</a>c"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, kOpen + "abc</div>") << c.uri;
        }
    }
    auto accented = makeScreen(10, 3);
    ASSERT_TRUE(accented->startHyperlink("https://e.example/\xc3\xa9", std::nullopt));
    write(*accented, 0, 0, "z");
    // The URI's UTF-8 bytes are decoded and escaped like text, so the accented letter becomes
    // "&#233;".
    EXPECT_EQ(html(*accented), kOpen + "<a href=\"https://e.example/&#233;\">z</a></div>");
}

// The text of the HTML output, with tags dropped and entities decoded.
std::string htmlText(const std::string& markup) {
    std::string text;
    for (std::size_t i = 0; i < markup.size(); ++i) {
        if (markup[i] == '<') {
            i = markup.find('>', i);
            continue;
        }
        if (markup[i] == '&') {
            const std::size_t end = markup.find(';', i);
            const std::string entity = markup.substr(i + 1, end - i - 1);
            if (entity == "lt") text += '<';
            else if (entity == "gt") text += '>';
            else if (entity == "amp") text += '&';
            else if (entity == "quot") text += '"';
            else if (entity == "#39") text += '\'';
            i = end;
            continue;
        }
        text += markup[i];
    }
    return text;
}

TEST(HtmlFormatter, TextEqualsPlainOutput) {
    std::mt19937 random(11);
    // The alphabet includes every character the HTML output escapes, plus a space.
    const std::string alphabet = "ab<>&\"' xyz";
    for (int round = 0; round < 20; ++round) {
        auto screen = makeScreen(12, 6);
        for (int i = 0; i < 30; ++i) {
            if (random() % 4 == 0) {
                (void)screen->setAttribute(SgrAttribute::ofPalette(SgrAttribute::Tag::Fg256, static_cast<std::uint8_t>(random() % 8)));
            }
            if (random() % 6 == 0) (void)screen->startHyperlink("https://l.example/" + std::to_string(random() % 3), std::nullopt);
            if (random() % 6 == 0) screen->endHyperlink();
            screen->cursorAbsolute(static_cast<std::uint16_t>(random() % 12), static_cast<std::uint16_t>(random() % 6));
            printCodepoint(*screen, static_cast<unsigned char>(alphabet[random() % alphabet.size()]));
        }
        // Tags and entities are the only differences between the two outputs for these screens, so
        // stripping and decoding must give back the plain text.
        EXPECT_EQ(htmlText(html(*screen)), format(*screen, FormatterFormat::Plain)) << round;
    }
}

}  // namespace
}  // namespace vessa
