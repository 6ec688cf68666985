/*
 * Checks font discovery against fontconfig's own command-line tools, run under the same private
 * configuration that FontconfigFixture builds, so expected files come from fc-list and fc-match
 * instead of fixed lists. The helpers drain a DiscoverIterator into (file, style) pairs and turn
 * both that result and a tool's output lines into sets, so most checks compare which files are
 * found while separate assertions check the leading rank order. Each test builds its own fixture
 * and FontDiscovery; the fallback tests first add a DejaVu Sans Mono face to a FontCollection
 * before asking for code points.
 */
#include "font/font_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "font/fontconfig_test_support.h"
#include "os/log_capture.h"

namespace vessa::font {
namespace {

using testing_support::FontconfigFixture;

// A descriptor that asks only for a family name, with every other field left at its default.
FontDescriptor family(const char* name) {
    FontDescriptor descriptor;
    descriptor.family = name;
    return descriptor;
}

// One yielded candidate, kept as plain strings so results can be compared after the iterator is
// gone.
struct Found {
    std::string file;
    std::string style;
};

// Takes the iterator by value and calls next until it yields nothing, so the vector keeps rank
// order and the iterator is used up.
std::vector<Found> all(DiscoverIterator iterator) {
    std::vector<Found> found;
    while (auto face = iterator.next()) found.push_back({face->file(), face->style()});
    return found;
}

// A set drops both order and duplicates, so comparisons through it check membership only; rank is
// checked separately against the styles vector.
std::set<std::string> files(const std::vector<Found>& found) {
    std::set<std::string> result;
    for (const Found& f : found) result.insert(f.file);
    return result;
}

// Puts tool output lines into a set so they compare directly with files().
std::set<std::string> lines(const std::vector<std::string>& list) { return {list.begin(), list.end()}; }

TEST(FontDiscovery, QueryKeepsWhatTheDescriptorAsks) {
    FontDescriptor sized;
    sized.size = 12.4f;
    // 12.4 rounds down to 12 while 12.5 rounds up to 13, so halves round away from zero here.
    EXPECT_EQ(DiscoveryQuery::fromDescriptor(sized).size, 12);
    sized.size = 12.5f;
    EXPECT_EQ(DiscoveryQuery::fromDescriptor(sized).size, 13);
    sized.size = 1e30f;
    // A size far past the int range saturates at 2147483647 instead of overflowing.
    EXPECT_EQ(DiscoveryQuery::fromDescriptor(sized).size, 2147483647);
    sized.size = std::numeric_limits<float>::quiet_NaN();
    // NaN yields no size at all rather than a number.
    EXPECT_EQ(DiscoveryQuery::fromDescriptor(sized).size, std::nullopt);
    // A default descriptor asks for nothing, so its query reports empty.
    EXPECT_TRUE(DiscoveryQuery::fromDescriptor(FontDescriptor{}).empty());
    FontDescriptor full = family("A");
    full.style = "Bold";
    full.codepoint = 0x416;
    full.bold = full.italic = full.monospace = true;
    const DiscoveryQuery query = DiscoveryQuery::fromDescriptor(full);
    // The fields are family, style, code point, size, then the bold, italic and monospace flags;
    // the size stays unset because full never set one.
    EXPECT_EQ(query, (DiscoveryQuery{"A", "Bold", 0x416, std::nullopt, true, true, true}));
}

// Each row: what is asked, the styles expected in rank order (fontconfig's own list, filtered by the traits,
// decides which files belong), and the fc-list pattern that names the same files.
TEST(FontDiscovery, RanksCandidates) {
    FontconfigFixture fonts;
    FontDiscovery discovery(fonts.config());
    struct Case {
        const char* name;
        FontDescriptor descriptor;
        std::vector<std::string> styles;  // the leading styles, in order
        const char* fcList;               // nullptr: no file may be found
    };
    // Takes the descriptor by value, so each case edits its own copy of the family descriptor.
    auto with = [](FontDescriptor d, auto change) {
        change(d);
        return d;
    };
    const Case cases[] = {
        {"family alone: the plain face first", family("DejaVu Sans Mono"), {"Book"}, "DejaVu Sans Mono"},
        {"bold: Bold before Bold Oblique", with(family("DejaVu Sans Mono"), [](auto& d) { d.bold = true; }),
         {"Bold", "Bold Oblique"}, "DejaVu Sans Mono:weight=200"},
        {"bold italic", with(family("DejaVu Sans Mono"), [](auto& d) { d.bold = d.italic = true; }),
         {"Bold Oblique"}, "DejaVu Sans Mono:weight=200:slant=110"},
        {"italic", with(family("DejaVu Sans Mono"), [](auto& d) { d.italic = true; }),
         {"Oblique", "Bold Oblique"}, "DejaVu Sans Mono:slant=110"},
        {"style name", with(family("DejaVu Sans Mono"), [](auto& d) { d.style = "Oblique"; }), {"Oblique"},
         "DejaVu Sans Mono:style=Oblique"},
        {"exact style name wins", family("Fira Code"), {"Regular"}, "Fira Code"},
        {"bold is weight 200 and up", with(family("Fira Code"), [](auto& d) { d.bold = true; }), {"Bold"},
         "Fira Code:weight=200"},
        {"absent family", family("No Such Family"), {}, nullptr},
        {"monospace filters proportional faces", with(family("DejaVu Sans"), [](auto& d) { d.monospace = true; }),
         {}, nullptr},
        {"code point alone", with(FontDescriptor{}, [](auto& d) { d.codepoint = 0x6C34; }), {}, ":charset=6c34"},
    };
    for (const Case& c : cases) {
        // discover must return an iterator even for an absent family; emptiness shows up as no
        // candidates, not as a missing iterator.
        auto iterator = discovery.discover(c.descriptor);
        ASSERT_TRUE(iterator.has_value()) << c.name;
        const auto found = all(std::move(*iterator));
        // Guards the indexing below: without it a short result would read past the end of found.
        ASSERT_GE(found.size(), c.styles.size()) << c.name;
        for (std::size_t i = 0; i < c.styles.size(); ++i) EXPECT_EQ(found[i].style, c.styles[i]) << c.name;
        // Cases with no fc-list pattern expect no candidates at all, such as monospace asked of
        // the proportional DejaVu Sans.
        if (c.fcList == nullptr) {
            EXPECT_TRUE(found.empty()) << c.name;
        } else {
            // The pattern prints the file property only, one per line, so the set compares exactly
            // with the files discovery returned.
            EXPECT_EQ(files(found), lines(fonts.tool({"fc-list", c.fcList, "file", "--format=%{file}\n"})))
                << c.name;
        }
    }
}

// Monospaced faces outrank proportional ones, and a face that covers the wanted code point outranks all.
TEST(FontDiscovery, MonospaceAndCoverageRankFirst) {
    FontconfigFixture fonts;
    FontDiscovery discovery(fonts.config());
    FontDescriptor cyrillic;
    cyrillic.codepoint = 0x416;
    // A code point alone, with no family, still yields candidates; the result is dereferenced
    // unchecked.
    auto found = all(*discovery.discover(cyrillic));
    ASSERT_FALSE(found.empty());
    // spacing=100 selects the monospaced files under this configuration, giving the reference for
    // isMono.
    const auto monospaced = lines(fonts.tool({"fc-list", ":spacing=100", "--format=%{file}\n"}));
    ASSERT_FALSE(monospaced.empty());
    auto isMono = [&](const std::string& file) { return monospaced.count(file) == 1; };
    // The top candidate must be monospaced as well as covering the Cyrillic letter.
    EXPECT_TRUE(isMono(found.front().file)) << found.front().file;
    // Every monospaced candidate comes before every proportional one.
    bool sawProportional = false;
    // Once a proportional face is seen, any later monospaced face fails, which checks that the two
    // groups never interleave.
    for (const Found& f : found) {
        if (!isMono(f.file)) sawProportional = true;
        else EXPECT_FALSE(sawProportional) << f.file << " ranks after a proportional face";
    }

    // Scores one file directly: fontconfig reads face 0 of the path into a pattern, a deferred
    // face is built from it, and the pattern is destroyed before scoring.
    const auto scoreOf = [&](const char* path, FontDescriptor d) {
        int count = 0;
        FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path), 0, nullptr, &count);
        auto face = DeferredFace::fromPattern(pattern, {});
        FcPatternDestroy(pattern);
        return FontDiscovery::score(d, *face);
    };
    FontDescriptor snowman;
    snowman.codepoint = 0x2603;
    // DejaVu Sans covers U+2603 and Fira Code does not, which separates the coverage bit from the
    // rest of the score.
    const DiscoveryScore covers = scoreOf("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", snowman);
    const DiscoveryScore lacks = scoreOf("/usr/share/fonts/truetype/firacode/FiraCode-Regular.ttf", snowman);
    // Bit 28 is set only for the face covering the code point.
    EXPECT_NE(covers & (1u << 28), 0u);
    EXPECT_EQ(lacks & (1u << 28), 0u);
    // The lacking face still has bit 27 set, yet scores lower, so the coverage bit outweighs it.
    EXPECT_NE(lacks & (1u << 27), 0u);
    EXPECT_GT(covers, lacks);
}

// A damaged table is one warning per table and candidate; the candidate still ranks.
TEST(FontDiscovery, DamagedTablesWarnAndStillScore) {
    FontconfigFixture fonts;
    FontDiscovery discovery(fonts.config());
    LogCapture log;
    // The log capture is live while discovery runs, so warnings from parsing candidates land in
    // it.
    auto found = all(*discovery.discover(family("Fixture")));
    // The damaged fixtures still appear among the candidates, matching fc-list for the family.
    EXPECT_EQ(files(found), lines(fonts.tool({"fc-list", "Fixture", "--format=%{file}\n"})));
    std::vector<LogEntry> discoveryEntries;
    for (const LogEntry& entry : log.entries()) {
        // Only discovery's own entries are compared, so messages from other scopes do not affect
        // the test.
        if (entry.scope == "discovery") discoveryEntries.push_back(entry);
    }
    // Exactly one warning is expected; a repeated warning for the same table would make the list
    // longer and fail.
    EXPECT_EQ(discoveryEntries,
              (std::vector<LogEntry>{{LogLevel::Warning, "discovery", "error parsing OS/2 table: error.EndOfStream"}}));
}

TEST(FontDiscovery, VariationsTravelWithTheCandidates) {
    FontconfigFixture fonts;
    FontDiscovery discovery(fonts.config());
    FontDescriptor descriptor = family("Fixture");
    descriptor.variations.items = {{700.0, openTypeTag("wght")}};
    auto iterator = discovery.discover(descriptor);
    ASSERT_TRUE(iterator.has_value());
    // A nonzero size guarantees the loop below runs at least once, so the variation checks are not
    // vacuous.
    ASSERT_GT(iterator->size(), 0u);
    while (auto face = iterator->next()) {
        ASSERT_EQ(face->variations().size(), 1u);
        EXPECT_EQ(face->variations()[0].id, openTypeTag("wght"));
        EXPECT_EQ(face->variations()[0].value, 700.0);
    }
    // An exhausted iterator keeps yielding nothing on further calls.
    EXPECT_FALSE(iterator->next().has_value());
}

TEST(FontDiscovery, StringFallbackFollowsFontconfigsOrder) {
    FontconfigFixture fonts;
    FontDiscovery discovery(fonts.config());
    FontCollection collection(LoadOptions{DesiredSize{}, {}});
    FontDescriptor water;
    water.codepoint = 0x6C34;
    // With an empty collection there is no base face to fall back from, so the call fails with
    // IndexOutOfBounds.
    EXPECT_EQ(discovery.discoverCodepoint(collection, water).error(), Error::IndexOutOfBounds);

    auto first = discovery.discover(family("DejaVu Sans Mono"))->next();
    ASSERT_TRUE(first.has_value());
    // Adds the first DejaVu Sans Mono candidate as the collection's base face for the fallback
    // queries below.
    ASSERT_TRUE(collection.addDeferred(*first, {}).has_value());

    struct Case {
        std::uint32_t codepoint;
        std::optional<Error> error;
    };
    for (std::uint32_t codepoint : {0x6C34u, 0x2603u, 0x1F600u}) {
        FontDescriptor d;
        d.codepoint = codepoint;
        auto found = discovery.discoverCodepoint(collection, d);
        // Success needs both layers: no error, and an actual face found.
        ASSERT_TRUE(found.has_value() && found->has_value()) << std::hex << codepoint;
        // fontconfig's own sorted list for the base family, first entry that covers the code point.
        char pattern[64];
        // fontconfig writes the charset value in hex, hence %x.
        std::snprintf(pattern, sizeof pattern, "DejaVu Sans Mono:charset=%x", codepoint);
        // fc-match -s prints the whole list fontconfig sorts for the pattern, best first.
        const auto sorted = fonts.tool({"fc-match", "-s", pattern, "--format=%{file}\n"});
        char query[64];
        std::snprintf(query, sizeof query, ":charset=%x", codepoint);
        const auto covers = lines(fonts.tool({"fc-list", query, "--format=%{file}\n"}));
        // The expected answer is the first sorted file that fc-list confirms covers the code
        // point.
        auto covering = std::find_if(sorted.begin(), sorted.end(),
                                     [&](const std::string& file) { return covers.count(file) == 1; });
        ASSERT_NE(covering, sorted.end());
        EXPECT_EQ((*found)->file(), *covering) << std::hex << codepoint;
    }
    // A lone surrogate and a value above U+10FFFF are rejected as errors before any search.
    const Case errors[] = {{0xD800, Error::Utf8CannotEncodeSurrogateHalf}, {0x110000, Error::CodepointTooLarge}};
    for (const Case& c : errors) {
        FontDescriptor d;
        d.codepoint = c.codepoint;
        EXPECT_EQ(discovery.discoverCodepoint(collection, d).error(), *c.error) << std::hex << c.codepoint;
    }
    // No font covers a noncharacter: nothing, not an error.
    FontDescriptor none;
    none.codepoint = 0xFFFF;
    auto nothing = discovery.discoverCodepoint(collection, none);
    ASSERT_TRUE(nothing.has_value());
    // A noncharacter gives success holding no face, not an error.
    EXPECT_FALSE(nothing->has_value());
}

// Ideographs ask the string fallback before descriptor discovery; other code points after it.
TEST(FontDiscovery, FallbackOrder) {
    FontconfigFixture fonts;
    FontDiscovery discovery(fonts.config());
    FontCollection collection(LoadOptions{DesiredSize{}, {}});
    auto first = discovery.discover(family("DejaVu Sans Mono"))->next();
    ASSERT_TRUE(collection.addDeferred(*first, {}).has_value());

    FontDescriptor water;
    water.codepoint = 0x6C34;
    // 0x6C34 is a CJK ideograph, so the string fallback answers first.
    auto ideograph = discovery.discoverFallback(collection, water);
    ASSERT_TRUE(ideograph.has_value());
    // Only one candidate comes back, showing the string fallback's single answer is returned
    // instead of the ranked list.
    EXPECT_EQ(ideograph->size(), 1u);  // the one string-fallback answer, not the whole list

    FontDescriptor zhe;
    zhe.codepoint = 0x416;
    auto cyrillic = discovery.discoverFallback(collection, zhe);
    ASSERT_TRUE(cyrillic.has_value());
    // A Cyrillic code point falls through to descriptor discovery, so the whole covering set is
    // returned, matching fc-list for that charset.
    EXPECT_EQ(files(all(std::move(*cyrillic))), lines(fonts.tool({"fc-list", ":charset=416", "--format=%{file}\n"})));
}

}  // namespace
}  // namespace vessa::font
