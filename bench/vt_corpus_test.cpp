#include "vt_corpus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    auto terminal = vessa::testing::makeTerminal(200, 50);
    vessa::Stream<vessa::TerminalStreamHandler> stream{vessa::TerminalStreamHandler{*terminal}};
    stream.nextSlice(generate_vt_corpus(VtCorpus::CursorUpdates, kSize));
    for (std::uint32_t y = 0; y < 50; ++y) {
        if (y == 4) continue;  // the blank line between the summary and the process list
        EXPECT_NE(vessa::testing::renderRow(terminal->screen(), y).substr(0, 4), "....") << "row " << y;
    }
    EXPECT_TRUE(vessa::screenInvariantViolations(terminal->screen()).empty());
}

}  // namespace
}  // namespace wendlow::bench
