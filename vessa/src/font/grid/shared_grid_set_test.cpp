/*
 * Tests for SharedGridSet. They cover the order in which buildCollection fills each style's face
 * list and what it logs, how SharedGridKey::make lays out descriptors and hashes them, how acquire
 * and release share and count grids, and how a SharedGrid's getIndex caches answers, including
 * failed loads and use from several threads. The helpers turn a configuration or a result into
 * plain values (family strings, filtered log entries) so that each case is one exact comparison.
 * Most tests run over a FontconfigFixture's configuration, while the key tests build keys alone.
 */
#include "font/grid/shared_grid_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "font/fontconfig_test_support.h"
#include "os/log_capture.h"

namespace vessa::font {
namespace {

using testing_support::fixture;
using testing_support::kSize;

using testing_support::FontconfigFixture;

using Answer = std::expected<std::optional<FontIndex>, Error>;

// Names one family for the regular style only (index 0, in the order regular, bold, italic,
// bold-italic) and leaves every other setting at its default.
GridFontConfig regularFamily(const char* family) {
    GridFontConfig config;
    config.families[0].items = {family};
    return config;
}

// The entries of the build's scopes, in order.
std::vector<LogEntry> buildLog(const LogCapture& log) {
    std::vector<LogEntry> entries;
    for (const LogEntry& entry : log.entries()) {
        // Keeps only the two build scopes, in their logged order, so entries from any other scope
        // cannot break the exact comparison of whole lists.
        if (entry.scope == "font_shared_grid_set" || entry.scope == "font_collection") entries.push_back(entry);
    }
    return entries;
}

// The family of each entry of a style list, "alias" for an alias and "synthetic" marks.
std::vector<std::string> describe(FontCollection& collection, FontStyle style) {
    // Walks the style's list by index up to collection.size(style). Each entry is checked as an
    // alias first, then as a deferred face, then as a loaded face.
    std::vector<std::string> result;
    for (std::size_t i = 0; i < collection.size(style); ++i) {
        const CollectionEntry& entry = collection.faces(style)[i];
        if (entry.alias) {
            // An alias prints the index it points to; with synthesis off, every missing style
            // reads "alias 0", the regular list's first entry.
            result.push_back("alias " + std::to_string(entry.alias->value));
            continue;
        }
        std::string text;
        // A deferred entry has no loaded face yet, so only its family is known. A loaded face gets
        // " +bold" and " +italic" from its synthetic flags, for example "DejaVu Sans Mono +bold".
        if (entry.deferred) {
            text = entry.deferred->family();
        } else {
            text = std::string(entry.face->familyName());
            if (entry.face->synthetic_bold) text += " +bold";
            if (entry.face->synthetic_italic) text += " +italic";
        }
        result.push_back(text);
    }
    return result;
}

using Lists = std::array<std::vector<std::string>, kFontStyleCount>;

// Table-driven. Each case builds one collection and compares the four style lists and the build
// log against expected values.
TEST(SharedGridSet, BuildsTheCollectionInLookupOrder) {
    FontconfigFixture fonts;
    using Info = LogLevel;
    const LogLevel W = LogLevel::Warning;
    const LogLevel I = Info::Info;
    struct Case {
        const char* name;
        GridFontConfig config;
        Lists lists;
        std::vector<LogEntry> log;
    };
    // A regular-only configuration with the given synthetic bits; the "synthesis off" case passes
    // 0, which turns every missing style into an alias instead of a synthetic face.
    auto synthetic = [](const char* family, std::uint8_t bits) {
        GridFontConfig config = regularFamily(family);
        config.synthetic_style.bits = bits;
        return config;
    };
    // Names the family for bold as well as regular, so bold gets a real face and only italic and
    // bold-italic are synthesized.
    GridFontConfig withBold = regularFamily("DejaVu Sans Mono");
    withBold.families[1].items = {"DejaVu Sans Mono"};
    const std::string jb = "JetBrains Mono";
    const std::string emoji = "Noto Color Emoji";
    const std::string symbols = "FontAwesome";
    const std::string dv = "DejaVu Sans Mono";
    // Across the cases, the regular list always ends with JetBrains Mono, FontAwesome and the
    // emoji face, and the other styles end with JetBrains Mono alone. In "a real bold face",
    // bold-italic is synthesized from the bold face, so it reads "+italic" where the plain case
    // reads "+bold".
    const Case cases[] = {
        {"nothing configured", GridFontConfig{}, Lists{{{jb, symbols, emoji}, {jb}, {jb}, {jb}}}, {}},
        {"missing family", regularFamily("No Such Family"), Lists{{{jb, symbols, emoji}, {jb}, {jb}, {jb}}},
         {{W, "font_shared_grid_set", "font-family regular not found: No Such Family"}}},
        {"synthetic styles",
         regularFamily("DejaVu Sans Mono"),
         Lists{{{dv, jb, symbols, emoji}, {dv + " +bold", jb}, {dv + " +italic", jb}, {dv + " +bold", jb}}},
         {{I, "font_shared_grid_set", "font regular: DejaVu Sans Mono"},
          {I, "font_collection", "font synthetic italic created family=DejaVu Sans Mono"},
          {I, "font_collection", "synthetic italic face created"},
          {I, "font_collection", "font synthetic bold created family=DejaVu Sans Mono"},
          {I, "font_collection", "synthetic bold face created"},
          {I, "font_collection", "font synthetic bold created family=DejaVu Sans Mono"},
          {I, "font_collection", "synthetic bold italic face created from italic"}}},
        {"synthesis off", synthetic("DejaVu Sans Mono", 0),
         Lists{{{dv, jb, symbols, emoji}, {"alias 0", jb}, {"alias 0", jb}, {"alias 0", jb}}},
         {{I, "font_shared_grid_set", "font regular: DejaVu Sans Mono"},
          {I, "font_collection", "italic style not available and synthetic italic disabled"},
          {I, "font_collection", "bold style not available and synthetic bold disabled"},
          {I, "font_collection", "bold italic style not available and synthetic bold italic disabled"}}},
        {"a real bold face", withBold,
         Lists{{{dv, jb, symbols, emoji}, {dv, jb}, {dv + " +italic", jb}, {dv + " +italic", jb}}},
         {{I, "font_shared_grid_set", "font regular: DejaVu Sans Mono"},
          {I, "font_shared_grid_set", "font bold: DejaVu Sans Mono Bold"},
          {I, "font_collection", "font synthetic italic created family=DejaVu Sans Mono"},
          {I, "font_collection", "synthetic italic face created"},
          {I, "font_collection", "font synthetic italic created family=DejaVu Sans Mono"},
          {I, "font_collection", "synthetic bold italic face created from bold"}}},
    };
    for (const Case& c : cases) {
        // A fresh set per case, with the capture started after the set exists, so one case's build
        // and entries never show up in the next.
        SharedGridSet set(fonts.config());
        LogCapture log;
        auto key = SharedGridKey::make(c.config, kSize);
        // The synthetic style travels beside the key, because it is not part of the key.
        auto collection = set.buildCollection(key, kSize, c.config.synthetic_style);
        ASSERT_TRUE(collection.has_value()) << c.name;
        for (std::size_t style = 0; style < kFontStyleCount; ++style) {
            // The cast from a loop index to FontStyle relies on the styles being numbered 0 to 3
            // in list order.
            EXPECT_EQ(describe(*collection, static_cast<FontStyle>(style)), c.lists[style])
                << c.name << " style " << style;
        }
        EXPECT_EQ(buildLog(log), c.log) << c.name;
    }
}

// A fallback family with a regular face alone, named for every style as the configuration fills them in: two
// panes at different scales build two grids, a third shares one, and each missing style is named once.
TEST(SharedGridSet, NamesAMissingStyleOnce) {
    FontconfigFixture fonts;
    SharedGridSet set(fonts.config());
    GridFontConfig config;
    // Every style lists both families. The log shows "DejaVu Sans" is missing for bold, italic and
    // bold_italic.
    config.families.fill(StringList{{"DejaVu Sans Mono", "DejaVu Sans"}});
    LogCapture log;
    // The first and third sizes are equal, so the third acquire shares the first grid: two builds
    // in all.
    for (const DesiredSize size : {kSize, DesiredSize{12.0f, 72, 72}, kSize}) {
        ASSERT_TRUE(set.acquire(config, size).has_value());
    }
    EXPECT_EQ(set.size(), 2u);
    std::vector<std::string> missing;
    for (const LogEntry& entry : buildLog(log)) {
        // Two builds ran, yet exactly three "not found" messages are expected, one per missing
        // style in the order bold, italic, bold_italic.
        if (entry.message.find("not found") != std::string::npos) missing.push_back(entry.message);
    }
    EXPECT_EQ(missing, (std::vector<std::string>{"font-family bold not found: DejaVu Sans",
                                                 "font-family italic not found: DejaVu Sans",
                                                 "font-family bold_italic not found: DejaVu Sans"}));
}

// A colour-only emoji face as the regular family makes buildCollection fail with
// DefaultUnavailable. acquire returns the same error and adds no grid.
TEST(SharedGridSet, ColourOnlyRegularFaceCannotBeTheSynthesisBase) {
    FontconfigFixture fonts;
    SharedGridSet set(fonts.config());
    GridFontConfig config = regularFamily("Noto Color Emoji");
    auto key = SharedGridKey::make(config, kSize);
    EXPECT_EQ(set.buildCollection(key, kSize, config.synthetic_style).error(), Error::DefaultUnavailable);
    EXPECT_EQ(set.acquire(config, kSize).error(), Error::DefaultUnavailable);
    EXPECT_EQ(set.size(), 0u);
}

// Checks the descriptor layout produced by SharedGridKey::make.
TEST(SharedGridSet, KeysDescribeEveryStyle) {
    GridFontConfig config;
    config.families = {StringList{{"R"}}, StringList{{"B1", "B2"}}, StringList{{"I"}}, StringList{{"BI"}}};
    config.styles[1] = FontStyleSetting{FontStyleSetting::Kind::Name, "Heavy"};
    config.variations[2].items = {{0.5, openTypeTag("ital")}};
    const SharedGridKey key = SharedGridKey::make(config, kSize);
    // Cumulative ends: regular has 1 descriptor (end 1), bold has B1 and B2 (end 3), italic 1 (end
    // 4), bold-italic 1 (end 5).
    EXPECT_EQ(key.style_ends, (std::array<std::size_t, 4>{1, 3, 4, 5}));
    struct Expected {
        const char* family;
        std::optional<std::string> style;
        bool bold;
        bool italic;
        std::size_t variations;
    };
    // The named style "Heavy" applies to both bold descriptors and replaces the bold flag. The
    // variation is kept only on the italic descriptor.
    const Expected expected[] = {
        {"R", std::nullopt, false, false, 0},  {"B1", "Heavy", false, false, 0}, {"B2", "Heavy", false, false, 0},
        {"I", std::nullopt, false, true, 1},   {"BI", std::nullopt, true, true, 0},
    };
    ASSERT_EQ(key.descriptors.size(), std::size(expected));
    for (std::size_t i = 0; i < key.descriptors.size(); ++i) {
        const FontDescriptor& d = key.descriptors[i];
        EXPECT_EQ(d.family, expected[i].family);
        EXPECT_EQ(d.style, expected[i].style) << i;
        EXPECT_EQ(d.bold, expected[i].bold) << i;
        EXPECT_EQ(d.italic, expected[i].italic) << i;
        EXPECT_EQ(d.variations.items.size(), expected[i].variations) << i;
        EXPECT_EQ(d.size, 12.0f);
        // Every descriptor takes the point size from kSize and carries no code point.
        EXPECT_EQ(d.codepoint, 0u);
    }
    // Bold without a style name asks for bold.
    GridFontConfig bold;
    bold.families[1].items = {"B"};
    // Only bold is configured, so descriptor 0 is the bold family's descriptor.
    EXPECT_TRUE(SharedGridKey::make(bold, kSize).descriptors[0].bold);
}

TEST(SharedGridSet, SharesGridsByKey) {
    FontconfigFixture fonts;
    SharedGridSet set(fonts.config());
    GridFontConfig config;
    auto first = set.acquire(config, kSize);
    ASSERT_TRUE(first.has_value());
    // A cell width above one shows the metrics were measured when the grid was built.
    EXPECT_GT(first->grid->metrics.cell_width, 1u);

    // Settings outside the key do not separate grids; the content scale does.
    GridFontConfig otherSynthetic = config;
    // The synthetic bits are not part of the key, so this acquire returns the same grid and raises
    // its count to 2.
    otherSynthetic.synthetic_style.bits = 0;
    auto second = set.acquire(otherSynthetic, kSize);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->grid, first->grid);
    EXPECT_EQ(set.references(*first->key), 2u);
    // A different DesiredSize yields a different key, and therefore a second grid.
    auto scaled = set.acquire(config, DesiredSize{12.0f, 72, 72});
    ASSERT_TRUE(scaled.has_value());
    EXPECT_NE(scaled->grid, first->grid);
    EXPECT_EQ(set.size(), 2u);

    // Acquire, acquire, release, release: the grid goes at the second release.
    const SharedGridKey key = *first->key;
    set.release(key);
    EXPECT_EQ(set.size(), 2u);
    set.release(key);
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(set.references(key), 0u);
    // The key no longer has an entry, so this third release changes nothing.
    set.release(key);  // unknown now: ignored
    EXPECT_EQ(set.size(), 1u);
    // The set's end destroys the grid still referenced (ASan checks nothing leaks).
}

// Each case changes a single keyed setting from the base. Both the hash and field-by-field
// equality must tell it apart.
TEST(SharedGridSet, KeyHashFollowsEveryKeyedSetting) {
    const GridFontConfig base = regularFamily("A");
    const SharedGridKey reference = SharedGridKey::make(base, kSize);
    struct Case {
        const char* name;
        GridFontConfig config;
        DesiredSize size;
    };
    auto changed = [&](auto change) {
        GridFontConfig config = base;
        change(config);
        return config;
    };
    MetricAdjustment percent;
    percent.kind = MetricAdjustment::Kind::Percent;
    percent.factor = 1.2;
    const Case cases[] = {
        {"family", changed([](auto& c) { c.families[0].items = {"B"}; }), kSize},
        {"size", base, DesiredSize{13.0f, 144, 144}},
        {"dpi", base, DesiredSize{12.0f, 72, 144}},
        {"style", changed([](auto& c) { c.styles[0] = {FontStyleSetting::Kind::Name, "Bold"}; }), kSize},
        {"variation", changed([](auto& c) { c.variations[0].items = {{700, openTypeTag("wght")}}; }), kSize},
        {"codepoint map", changed([](auto& c) { (void)c.codepoint_map.parse("U+E000=Sym"); }), kSize},
        {"metric", changed([&](auto& c) { c.metric_modifiers[0] = percent; }), kSize},
    };
    for (const Case& c : cases) {
        const SharedGridKey key = SharedGridKey::make(c.config, c.size);
        EXPECT_NE(key.hash(), reference.hash()) << c.name;
        EXPECT_FALSE(key == reference) << c.name;
    }
    // Making the same key twice must hash the same.
    EXPECT_EQ(SharedGridKey::make(base, kSize).hash(), reference.hash());
}

TEST(SharedGridLookups, CachesAnswersPerQuestion) {
    FontconfigFixture fonts;
    SharedGridSet set(fonts.config());
    auto acquired = set.acquire(GridFontConfig{}, kSize);
    ASSERT_TRUE(acquired.has_value());
    SharedGrid& grid = *acquired->grid;

    // Without and with a presentation are separate questions with separate answers.
    auto plain = grid.getIndex(0x1F600, FontStyle::regular, std::nullopt);
    auto asText = grid.getIndex(0x1F600, FontStyle::regular, Presentation::text);
    ASSERT_TRUE(plain.has_value() && plain->has_value());
    ASSERT_TRUE(asText.has_value() && asText->has_value());
    EXPECT_NE(**plain, **asText);
    EXPECT_EQ(grid.codepoints.size(), 2u);
    // hasCodepoint checks the face under a presentation: the face of the plain answer holds
    // U+1F600 as emoji but not as text.
    EXPECT_TRUE(grid.hasCodepoint(**plain, 0x1F600, Presentation::emoji));
    EXPECT_FALSE(grid.hasCodepoint(**plain, 0x1F600, Presentation::text));
    EXPECT_TRUE(grid.hasCodepoint(**asText, 0x1F600, std::nullopt));

    // The sprite face is cached without loading anything, and has no code points of its own.
    EXPECT_EQ(grid.getIndex(0x2500, FontStyle::regular, Presentation::emoji), Answer{FontIndex::sprite()});
    EXPECT_FALSE(grid.hasCodepoint(FontIndex::sprite(), 0x2500, std::nullopt));
    // A face index past the end of the bold list and style bits naming no list both answer false.
    EXPECT_FALSE(grid.hasCodepoint(FontIndex::make(FontStyle::bold, 4000), 'A', std::nullopt));
    EXPECT_FALSE(grid.hasCodepoint(FontIndex{4}, 'A', std::nullopt));  // style bits that name no list

    // No face at all: absent, and the second answer comes from the cache without a new search.
    const std::size_t regularFaces = grid.resolver.collection.size(FontStyle::regular);
    EXPECT_EQ(grid.getIndex(0xFFFF, FontStyle::regular, std::nullopt), Answer{});
    const std::size_t cached = grid.codepoints.size();
    // A cache hit never reaches the resolver: make its answer different to tell.
    grid.resolver.sprite.reset();
    grid.resolver.collection.load_options.reset();
    EXPECT_EQ(grid.getIndex(0x2500, FontStyle::regular, Presentation::emoji), Answer{FontIndex::sprite()});
    EXPECT_EQ(grid.getIndex(0xFFFF, FontStyle::regular, std::nullopt), Answer{});
    EXPECT_EQ(grid.codepoints.size(), cached);
    EXPECT_EQ(grid.resolver.collection.size(FontStyle::regular), regularFaces);
}

// A face that disappears between discovery and loading fails the lookup, which is not cached: the next call
// asks again (and fails again while the file stays away).
TEST(SharedGridLookups, FailedLoadIsAskedAgain) {
    FontconfigFixture fonts;
    SharedGridSet set(fonts.config());
    GridFontConfig config;
    // Maps U+0048 ('H') to the fixture family, so looking up 'H' has to load a fixture face.
    ASSERT_EQ(config.codepoint_map.parse("U+0048=Fixture"), Error::None);
    auto acquired = set.acquire(config, kSize);
    ASSERT_TRUE(acquired.has_value());
    SharedGrid& grid = *acquired->grid;
    // The files are removed after acquire, so discovery has already found them but loading them
    // fails.
    for (const char* fixture : testing_support::kFixtureFonts) {
        std::filesystem::remove(std::filesystem::path(fonts.fontsDirectory()) / fixture);
    }
    // Both attempts fail with FileNotFound and leave the cache empty, so an error is never stored
    // as an answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto index = grid.getIndex('H', FontStyle::regular, std::nullopt);
        ASSERT_FALSE(index.has_value()) << attempt;
        EXPECT_EQ(index.error(), Error::FileNotFound) << attempt;
        EXPECT_TRUE(grid.codepoints.empty()) << attempt;
    }
    // Other questions are unaffected.
    EXPECT_TRUE(grid.getIndex('x', FontStyle::regular, std::nullopt).has_value());
}

// Four threads share one grid: acquiring and releasing it, and asking hits, misses and face questions at once.
TEST(SharedGridLookups, ConcurrentUse) {
    FontconfigFixture fonts;
    SharedGridSet set(fonts.config());
    auto owner = set.acquire(GridFontConfig{}, kSize);
    ASSERT_TRUE(owner.has_value());
    SharedGrid* grid = owner->grid;
    // Caches one hit before the threads start, so the threads mix cache hits with fresh lookups.
    ASSERT_TRUE(grid->getIndex('A', FontStyle::regular, std::nullopt).has_value());

    // A mix of likely hits, a sprite code point, emoji, a code point with no face (0xFFFF) and
    // assorted scripts.
    const std::uint32_t codepoints[] = {'A', 'b', 0x2500, 0x1F600, 0x2603, 0x416, 0x6C34, 0xFFFF, 0x3B1, 0x263A};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                auto extra = set.acquire(GridFontConfig{}, kSize);
                // The owner still holds a reference, so every extra acquire must return this same
                // grid, and it is never destroyed while the threads run.
                if (!extra || extra->grid != grid) ++failures;
                for (std::size_t i = 0; i < std::size(codepoints); ++i) {
                    // Offsetting by t and round makes the threads ask different questions at once;
                    // for example t=1, round=2, i=0 picks codepoints[3], U+1F600.
                    const std::uint32_t cp = codepoints[(i + t + round) % std::size(codepoints)];
                    const auto style = static_cast<FontStyle>((round + t) % 4);
                    // Every third round asks with text presentation, which adds a separate cache
                    // question for the same code point.
                    auto index = grid->getIndex(cp, style, round % 3 == 0 ? std::optional(Presentation::text)
                                                                          : std::nullopt);
                    if (!index) {
                        ++failures;
                    } else if (*index) {
                        (void)grid->hasCodepoint(**index, cp, std::nullopt);
                    }
                }
                // Releases only what this round acquired; a failed acquire has already been
                // counted as a failure.
                if (extra) set.release(*extra->key);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    // All 200 extra references have been released, leaving only the owner's.
    EXPECT_EQ(set.references(*owner->key), 1u);
}

}  // namespace
}  // namespace vessa::font
