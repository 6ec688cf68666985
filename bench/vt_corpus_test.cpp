#include "vt_corpus.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "screen/screen_formatter.h"
#include "screen/screen_invariants.h"
#include "stream/stream.h"
#include "stream/terminal_stream_handler.h"
#include "terminal/terminal_test_support.h"

namespace wendlow::bench {
namespace {

constexpr std::size_t kSize = 64 * 1024;

// What each kind must hold for its numbers to mean what their names say.
struct KindCase {
    VtCorpus corpus;
    const char* name;
    std::vector<std::string> contains;
    std::string endsWith;
};

const std::vector<KindCase>& kind_cases() {
    static const std::vector<KindCase> cases = {
        {VtCorpus::Ascii, "ascii", {"\r\n"}, "\r\n"},
        {VtCorpus::Sgr,
         "sgr",
         {";38;5;", ";48;5;", ";38;2;", ";38:2::", ";48;2;", ";1", "\x1b[0m", "\x1b[m", "\x1b[0;9", "\x1b[0;3"},
         "\x1b[0m\r\n"},
        {VtCorpus::CjkEmoji,
         "cjk_emoji",
         {"\xE2\x80\x8D" /* ZWJ */, "\xEF\xB8\x8F" /* VS16 */, "\xE4", "\xF0\x9F\x98"},
         "\r\n"},
        {VtCorpus::CursorUpdates, "cursor_updates", {"\x1b[H", "\x1b[1;1H", "\x1b[50;1H", "\x1b[K"}, ""},
        {VtCorpus::StyleChurn,
         "style_churn",
         {"\x1b[0m\x1b[38;2;", "\x1b[0m\x1b[1;3", "\x1b[0m\x1b[4;38;5;", "\x1b[0m\x1b[7;"},
         "\x1b[0m\r\n"},
        {VtCorpus::Graphemes,
         "graphemes",
         {"\xE2\x80\x8D" /* ZWJ */, "\xF0\x9F\x8F\xBD" /* skin tone */, "\xF0\x9F\x87\xAB" /* flag */,
          "\xCC\x81" /* combining acute */, "\xE4"},
         "\r\n"},
    };
    return cases;
}

TEST(VtCorpus, EachKindHoldsWhatItIsNamedFor) {
    for (const KindCase& c : kind_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vt_corpus_named(c.name), c.corpus);
        const std::string corpus = generate_vt_corpus(c.corpus, kSize);
        EXPECT_GE(corpus.size(), kSize);
        EXPECT_LT(corpus.size(), kSize + 16 * 1024) << "at most one more line or screen update";
        for (const std::string& piece : c.contains) {
            EXPECT_NE(corpus.find(piece), std::string::npos) << testing::PrintToString(piece);
        }
        EXPECT_TRUE(corpus.ends_with(c.endsWith));
        if (c.corpus == VtCorpus::Ascii) {
            for (const char byte : corpus) ASSERT_TRUE(byte == '\r' || byte == '\n' || (byte >= ' ' && byte < 0x7F));
        }
    }
    EXPECT_EQ(vt_corpus_kinds().size(), kind_cases().size());
    EXPECT_EQ(vt_corpus_named("ASCII"), std::nullopt);
}

// Numbers from different runs and machines compare only when the bytes are the same.
TEST(VtCorpus, SameSeedSameBytesOtherSeedOtherBytes) {
    for (const VtCorpusKind& kind : vt_corpus_kinds()) {
        SCOPED_TRACE(kind.name);
        const std::string first = generate_vt_corpus(kind.corpus, kSize, 7);
        EXPECT_EQ(generate_vt_corpus(kind.corpus, kSize, 7), first);
        EXPECT_NE(generate_vt_corpus(kind.corpus, kSize, 8), first);
        // A longer corpus starts with the shorter one.
        EXPECT_TRUE(generate_vt_corpus(kind.corpus, 2 * kSize, 7).starts_with(first));
    }
}

// A frame of the cursor corpus covers the whole 200 x 50 screen, as a full redraw does.
TEST(VtCorpus, CursorUpdatesFillEveryRowOfTheScreen) {
    auto terminal = vessa::test_support::makeTerminal(200, 50);
    vessa::Stream<vessa::TerminalStreamHandler> stream{vessa::TerminalStreamHandler{*terminal}};
    stream.nextSlice(generate_vt_corpus(VtCorpus::CursorUpdates, kSize));
    for (std::uint32_t y = 0; y < 50; ++y) {
        if (y == 4) continue;  // the blank line between the summary and the process list
        EXPECT_NE(vessa::test_support::renderRow(terminal->screen(), y).substr(0, 4), "....") << "row " << y;
    }
    EXPECT_TRUE(vessa::screenInvariantViolations(terminal->screen()).empty());
}

// Feeds output with every printable code point printed on its own, the way text went through
// the terminal before runs were written in bulk: escape sequences and controls go through a
// stream as usual, text is decoded here and printed one code point at a time.
void feed_per_codepoint(vessa::TerminalState& terminal, std::string_view bytes) {
    vessa::Stream<vessa::TerminalStreamHandler> stream{vessa::TerminalStreamHandler{terminal}};
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0x1B) {
            // The corpora's sequences are all CSI: through the final byte.
            std::size_t end = i + 2;
            while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
            stream.nextSlice(bytes.substr(i, end + 1 - i));
            i = end + 1;
        } else if (byte < 0x20) {
            stream.nextSlice(bytes.substr(i, 1));
            ++i;
        } else {
            const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            std::uint32_t codepoint = length == 1 ? byte : byte & (0x7F >> length);
            for (std::size_t k = 1; k < length; ++k) codepoint = codepoint << 6 | (bytes[i + k] & 0x3F);
            ASSERT_TRUE(terminal.print(codepoint).has_value()) << "at byte " << i;
            i += length;
        }
    }
}

std::string formatted(vessa::TerminalState& terminal, vessa::FormatterFormat format) {
    vessa::ScreenFormatter formatter;
    formatter.screen = &terminal.screen();
    formatter.options.format = format;
    std::string out;
    formatter.format(out);
    return out;
}

// The bulk print path against printing each code point, on the shapes that make pages grow:
// many distinct styles, and graphemes. The scrollback is kept small so that pages are recycled
// and start with carried capacities many times over; the screen, the history's text and its
// styles (in the VT formatter's output) must come out identical.
TEST(VtCorpus, BulkPrintingEqualsPrintingEachCodepoint) {
    struct Case {
        VtCorpus corpus;
        std::uint32_t seed;
        std::uint16_t cols;
        std::uint16_t rows;
    };
    const Case cases[] = {
        {VtCorpus::StyleChurn, 3, 200, 50}, {VtCorpus::StyleChurn, 4, 97, 31},
        {VtCorpus::Graphemes, 3, 200, 50},  {VtCorpus::Graphemes, 4, 97, 31},
        {VtCorpus::CjkEmoji, 5, 200, 50},   {VtCorpus::Sgr, 5, 120, 40},
    };
    constexpr std::uint64_t kScrollbackBytes = 3 * 409'600;
    for (const Case& c : cases) {
        const std::string corpus = generate_vt_corpus(c.corpus, 1536 * 1024, c.seed);
        SCOPED_TRACE(fmt::format("{} seed {} on {}x{}", static_cast<int>(c.corpus), c.seed, c.cols, c.rows));
        auto bulk = vessa::test_support::makeTerminal(c.cols, c.rows, kScrollbackBytes);
        auto reference = vessa::test_support::makeTerminal(c.cols, c.rows, kScrollbackBytes);
        vessa::Stream<vessa::TerminalStreamHandler> stream{vessa::TerminalStreamHandler{*bulk}};
        // Reads of random lengths, so that they also end inside code points and sequences.
        std::mt19937 readLengths(c.seed);
        for (std::size_t i = 0; i < corpus.size();) {
            const std::size_t length = std::uniform_int_distribution<std::size_t>(1, 9000)(readLengths);
            stream.nextSlice(std::string_view(corpus).substr(i, length));
            i += length;
        }
        feed_per_codepoint(*reference, corpus);

        EXPECT_EQ(bulk->screen().pages().totalRows(), reference->screen().pages().totalRows());
        EXPECT_EQ(bulk->cursor().x, reference->cursor().x);
        EXPECT_EQ(bulk->cursor().y, reference->cursor().y);
        const std::string plain = formatted(*bulk, vessa::FormatterFormat::Plain);
        EXPECT_GT(bulk->screen().pages().totalRows(), 3u * c.rows) << "the history holds pages";
        EXPECT_TRUE(plain == formatted(*reference, vessa::FormatterFormat::Plain)) << "plain text differs";
        EXPECT_TRUE(formatted(*bulk, vessa::FormatterFormat::Vt) == formatted(*reference, vessa::FormatterFormat::Vt))
            << "VT output (text and styles) differs";
        EXPECT_TRUE(vessa::screenInvariantViolations(bulk->screen()).empty());
        EXPECT_TRUE(vessa::screenInvariantViolations(reference->screen()).empty());
    }
}

}  // namespace
}  // namespace wendlow::bench
