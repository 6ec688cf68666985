/*
 * Drives glyph-protocol strings through the same path the stream uses: an `ApcHandler` builds the
 * command, `GlyphProtocol::execute` runs it on a test terminal, and the reply is encoded and
 * stripped of its framing. The first test is a table whose cases run in order against one
 * terminal, so registrations and clears carry over from case to case. The second registers each
 * option set on a fresh terminal and compares the stored constraint, metrics and outline. The
 * third checks which verbs set the dirty flag, how the registry evicts entries at capacity, and
 * that a full reset empties it.
 */
#include "protocols/glyph_protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "protocols/glyph_test_support.h"
#include "terminal/terminal_test_support.h"

namespace vessa {
namespace {

using test_support::base64;
using test_support::simpleGlyf;
using test_support::zigzagOutline;

// Runs one glyph string (the bytes after "25a1;") as the stream would: the reply without its
// ESC _ 25a1; and ESC \ framing, "none" when there is none, "dropped" when the string made no command.
std::string execute(TerminalState& terminal, std::string_view payload) {
    ApcHandler handler;
    handler.start();
    handler.feed(std::span(reinterpret_cast<const std::uint8_t*>("25a1;"), 5));
    handler.feed(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    // finish yields nothing for envelope errors such as an unknown verb, and this helper reports
    // that as "dropped".
    auto command = handler.finish();
    if (!command) return "dropped";
    const auto reply = GlyphProtocol::execute(terminal, std::get<GlyphProtocolCommand>(command->command));
    if (!reply) return "none";
    ReplyBuffer buffer;
    EXPECT_TRUE(reply->encode(buffer));
    std::string text(buffer.text());
    EXPECT_TRUE(text.starts_with("\x1b_25a1;") && text.ends_with("\x1b\\")) << text;
    // Drops the seven leading characters ESC _ 2 5 a 1 ; and the two of ESC \, hence the length of
    // size minus 9.
    return text.substr(7, text.size() - 9);
}

std::string glyphData(std::size_t points) {
    // The data part of a registration: a single-contour zigzag of `points` on-curve points, in the
    // base64 form registrations carry.
    const auto bytes = simpleGlyf(zigzagOutline(points));
    return base64(bytes);
}

TEST(GlyphProtocol, PayloadsAndReplies) {
    const std::string glyph = glyphData(4);
    // Ten bytes whose first two, the glyf contour count, read as -1 in big-endian int16; a
    // negative count marks a composite glyph.
    std::vector<std::uint8_t> composite(10, 0);
    composite[0] = 0xFF;
    composite[1] = 0xFF;
    // Three instruction bytes make the same outline a hinted glyph.
    const std::string hinted = base64(simpleGlyf(zigzagOutline(4), 3));
    struct Case {
        std::string payload;
        std::string reply;
    };
    // Worked sizes: 87,384 plain 'A's decode to 87,384 / 4 * 3 = 65,538 bytes, which is over the
    // 65,536 limit. 87,380 'A's plus "AA==" give 65,538 - 2 = 65,536, exactly at the limit.
    // fmt=colrv1 passes option parsing but fails the format check, and its UnsupportedFormat
    // replies as malformed_payload. reply=7 behaves like reply=1, and the later of two reply
    // options wins.
    const Case cases[] = {
        {"s", "s;fmt=glyf"},
        {"s;cp=e000", "s;fmt=glyf"},
        {"q", "none"},
        {"q;cp=zz", "none"},
        {"q;cp=e000", "q;cp=e000;status="},
        {"r;cp=e000;" + glyph, "r;cp=e000;status=0"},
        {"q;cp=E000", "q;cp=e000;status=glossary"},
        {"q;cp=+e_000;cp=e001", "q;cp=e001;status="},
        {"q;x;cp=e000", "q;cp=e000;status=glossary"},
        {"c;cp=41", "c;status=1;reason=out_of_namespace"},
        {"c;cp=zz", "c;status=1;reason=malformed_payload"},
        {"c;cp=e000", "c;status=0"},
        {"q;cp=e000", "q;cp=e000;status="},
        {"c;cp=e000", "c;status=0"},
        {"r;cp=10fffd;" + glyph, "r;cp=10fffd;status=0"},
        {"c", "c;status=0"},
        {"q;cp=10fffd", "q;cp=10fffd;status="},
        // Envelope errors make no command.
        {"r;AAAA", "dropped"},
        {"x;cp=e000", "dropped"},
        // Options, in the order their errors win.
        {"r;fmt=glyf;" + glyph, "r;cp=0;status=1;reason=malformed_payload"},
        {"r;cp=200000;" + glyph, "r;cp=0;status=1;reason=malformed_payload"},
        {"r;fmt=bad;" + glyph, "r;cp=0;status=1;reason=malformed_payload"},
        {"r;cp=e000;fmt=colrv1;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;fmt=svg;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;upm=0;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;aw=-1;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;lh=x;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;width=3;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;size=big;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;align=center;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;align=center,top;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;align=start,end,end;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;pad=0.5;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;pad=0,0,0,1.5;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;pad=0,0,.,0;" + glyph, "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=41;" + glyph, "r;cp=41;status=1;reason=out_of_namespace"},
        {"q;cp=41", "q;cp=41;status="},
        // Outline data.
        {"r;cp=e000;" + glyph.substr(1), "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;" + std::string(87384, 'A'), "r;cp=e000;status=1;reason=payload_too_large"},
        // Exactly 65,536 zero bytes: a glyph without contours.
        {"r;cp=e000;" + std::string(87380, 'A') + "AA==", "r;cp=e000;status=0"},
        {"r;cp=e000;AA*A", "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;", "r;cp=e000;status=1;reason=malformed_payload"},
        {"r;cp=e000;" + base64(composite), "r;cp=e000;status=1;reason=composite_unsupported"},
        {"r;cp=e000;" + hinted, "r;cp=e000;status=1;reason=hinting_unsupported"},
        {"r;cp=e000;" + glyphData(5461), "r;cp=e000;status=0"},
        {"r;cp=e001;" + glyphData(5462), "r;cp=e001;status=1;reason=payload_too_large"},
        // Reply modes.
        {"r;cp=e002;reply=0;" + glyph, "none"},
        {"r;cp=41;reply=0;" + glyph, "none"},
        {"r;cp=e003;reply=2;" + glyph, "none"},
        {"r;cp=41;reply=2;" + glyph, "r;cp=41;status=1;reason=out_of_namespace"},
        {"r;cp=e004;reply=7;" + glyph, "r;cp=e004;status=0"},
        {"r;reply=0;cp=e005;reply=1;" + glyph, "r;cp=e005;status=0"},
        {"q;cp=e003", "q;cp=e003;status=glossary"},
        {"q;cp=e001", "q;cp=e001;status="},
    };
    // All cases share one terminal. So "q;cp=e003" near the end finds the entry that reply=2
    // registered silently, and "q;cp=e001" finds nothing because the 5,462-point registration
    // failed.
    auto terminal = test_support::makeTerminal(10, 4);
    for (const Case& c : cases) {
        // The payload is cut to 60 characters in failure messages because some cases carry tens of
        // thousands.
        EXPECT_EQ(execute(*terminal, c.payload), c.reply) << c.payload.substr(0, 60);
    }
}

TEST(GlyphProtocol, OptionsBecomeTheStoredConstraintAndMetrics) {
    using A = GlyphConstraint::Align;
    using S = GlyphConstraint::Size;
    struct Case {
        std::string options;
        S size;
        A horizontal;
        A vertical;
        std::array<double, 4> pads;  // top, right, bottom, left
        std::array<std::uint32_t, 4> metrics;  // upm, aw, lh, cells
    };
    // Metric defaults chain: upm defaults to 1000, and aw and lh default to upm. "upm=1_000" shows
    // that the decimal parser accepts separators. The last three cases drop all pads because a
    // pair sums to exactly 1, with -0 read as 0 and 1 itself allowed.
    const Case cases[] = {
        {"", S::None, A::Center, A::Center, {0, 0, 0, 0}, {1000, 1000, 1000, 1}},
        {"size=advance;upm=2048", S::None, A::Center, A::Center, {0, 0, 0, 0}, {2048, 2048, 2048, 1}},
        {"size=contain;upm=1_000;aw=600;lh=1200;width=2", S::Fit, A::Center, A::Center, {0, 0, 0, 0}, {1000, 600, 1200, 2}},
        {"size=cover;align=start,baseline", S::Fit, A::Start, A::Start, {0, 0, 0, 0}, {1000, 1000, 1000, 1}},
        {"size=stretch;align=end,end", S::Stretch, A::End, A::End, {0, 0, 0, 0}, {1000, 1000, 1000, 1}},
        {"align=center,start;pad=0.25,+.5,0.5,0", S::None, A::Center, A::Start, {0.25, 0.5, 0.5, 0}, {1000, 1000, 1000, 1}},
        {"pad=0.5,0,0.5,0", S::None, A::Center, A::Center, {0, 0, 0, 0}, {1000, 1000, 1000, 1}},
        {"pad=0,0.4,0,0.6", S::None, A::Center, A::Center, {0, 0, 0, 0}, {1000, 1000, 1000, 1}},
        {"pad=-0,1,0,0", S::None, A::Center, A::Center, {0, 0, 0, 0}, {1000, 1000, 1000, 1}},
    };
    const std::string glyph = glyphData(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // A fresh terminal per case, so no case sees an entry left by another.
        auto terminal = test_support::makeTerminal(10, 4);
        ASSERT_EQ(execute(*terminal, "r;cp=f0000;" + c.options + ";" + glyph), "r;cp=f0000;status=0");
        const RegisteredGlyph* stored = terminal->glyphs.find(0xF0000);
        ASSERT_NE(stored, nullptr);
        GlyphConstraint expected;
        expected.size = c.size;
        expected.alignHorizontal = c.horizontal;
        expected.alignVertical = c.vertical;
        expected.padTop = c.pads[0];
        expected.padRight = c.pads[1];
        expected.padBottom = c.pads[2];
        expected.padLeft = c.pads[3];
        EXPECT_EQ(stored->constraint, expected);
        EXPECT_EQ((std::array<std::uint32_t, 4>{stored->upm, stored->advanceWidth, stored->lineHeight, stored->cells}),
                  c.metrics);
        // zigzagOutline(3) comes back unchanged from the encode, base64 and read round trip.
        EXPECT_EQ(stored->outline, zigzagOutline(3));
    }
}

TEST(GlyphProtocol, RegistryChangesMarkTheTerminalAndFullResetEmptiesIt) {
    auto terminal = test_support::makeTerminal(10, 4);
    const std::string glyph = glyphData(3);
    struct Step {
        std::string payload;
        bool dirty;
    };
    // Only support and query leave the flag clear. A registration with an out-of-namespace cp, one
    // whose data "AAA" is not a multiple of four long, and a clear of an absent entry all still
    // set it.
    const Step steps[] = {
        {"s", false}, {"q;cp=e000", false}, {"r;cp=e000;" + glyph, true}, {"r;cp=41;" + glyph, true},
        {"r;cp=e000;reply=0;AAA", true}, {"c;cp=e001", true}, {"c", true},
    };
    for (const Step& step : steps) {
        // The flag is reset before each step so the check sees only that step's effect.
        terminal->flags.set(TerminalFlags::kGlyphsDirty, false);
        execute(*terminal, step.payload);
        EXPECT_EQ(terminal->flags.has(TerminalFlags::kGlyphsDirty), step.dirty) << step.payload;
    }

    // The 1,025th code point drops the oldest; re-registering makes an entry the newest.
    for (std::uint32_t i = 0; i < GlyphRegistry::kMaxEntries; ++i)
        execute(*terminal, fmt::format("r;cp={:x};reply=0;{}", 0xE000 + i, glyph));
    // Trace: the earlier "c" emptied the registry, so after the loop e000 is the oldest entry of a
    // full registry. Re-registering e000 makes it the newest, so adding f0000 evicts e001 and
    // leaves e002 at the front.
    execute(*terminal, "r;cp=e000;reply=0;" + glyph);
    execute(*terminal, "r;cp=f0000;reply=0;" + glyph);
    EXPECT_EQ(terminal->glyphs.size(), GlyphRegistry::kMaxEntries);
    EXPECT_EQ(execute(*terminal, "q;cp=e000"), "q;cp=e000;status=glossary");
    EXPECT_EQ(execute(*terminal, "q;cp=e001"), "q;cp=e001;status=");
    EXPECT_EQ(terminal->glyphs.entries().front().codePoint, 0xE002u);

    terminal->flags.set(TerminalFlags::kGlyphsDirty, false);
    // The flag was cleared just before, so its being set here can only come from fullReset.
    terminal->fullReset();
    EXPECT_TRUE(terminal->glyphs.empty());
    EXPECT_TRUE(terminal->flags.has(TerminalFlags::kGlyphsDirty));
}

}  // namespace
}  // namespace vessa
