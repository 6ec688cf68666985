/*
 * Checks the resolver against a fontconfig fixture and the real shared grid collection builder. A
 * table of cases pins down the resolution order: which family answers each request and which
 * resolver log lines appear. Both must stay the same when the same question is asked twice.
 * Further tests check that fallback faces are appended to the regular list and sized by ideograph
 * width. They also check how resolution degrades without load options and when the regular list is
 * already full.
 */
#include "font/grid/codepoint_resolver.h"

#include <gtest/gtest.h>

#include <set>

#include "font/embedded_fonts.h"
#include "font/fontconfig_test_support.h"
#include "font/grid/shared_grid_set.h"
#include "os/log_capture.h"

namespace vessa::font {
namespace {

using testing_support::kSize;

using testing_support::FontconfigFixture;


// Keeps only the resolver's own log scope, so lines from discovery or face loading do not disturb
// the expected lists.
std::vector<LogEntry> resolverLog(const LogCapture& log) {
    std::vector<LogEntry> entries;
    for (const LogEntry& entry : log.entries()) {
        if (entry.scope == "font_codepoint_resolver") entries.push_back(entry);
    }
    return entries;
}

// The family of the face an answer names.
std::string familyOf(FontCollection& collection, std::optional<FontIndex> index) {
    if (!index) return "none";
    if (index->special()) return "sprite";
    const CollectionEntry* entry = collection.entry(*index);
    if (entry == nullptr) return "bad index";
    return entry->deferred ? entry->deferred->family() : std::string(entry->face->familyName());
}

// Builds a resolver the way the grid does, from a SharedGridKey made of the config. The key and
// discovery live in the same object because the resolver keeps raw pointers to key.codepoint_map
// and discovery.
struct Built {
    SharedGridSet set;
    SharedGridKey key;
    FontDiscovery discovery;
    std::optional<CodepointResolver> resolver;

    Built(FcConfig* config, const GridFontConfig& fonts) : set(config), discovery(config) {
        key = SharedGridKey::make(fonts, kSize);
        auto collection = set.buildCollection(key, kSize, fonts.synthetic_style);
        EXPECT_TRUE(collection.has_value());
        std::array<bool, kFontStyleCount> styles{true, true, true, true};
        // Index 0 is regular and stays enabled; each other style is disabled only when its setting
        // kind is False.
        for (std::size_t s = 1; s < kFontStyleCount; ++s) {
            styles[s] = fonts.styles[s].kind != FontStyleSetting::Kind::False;
        }
        resolver.emplace(std::move(*collection), &discovery, &key.codepoint_map, styles);
        // The sprite face is set explicitly, because getIndex only consults sprite draw functions
        // when one is present.
        resolver->sprite = SpriteFace{};
    }
};

TEST(CodepointResolver, ResolutionOrder) {
    FontconfigFixture fonts;
    struct Case {
        const char* name;
        std::vector<const char*> regular;
        std::vector<const char*> codepointMap;
        bool boldDisabled;
        std::uint32_t codepoint;
        FontStyle style;
        std::optional<Presentation> presentation;
        std::string family;
        std::vector<LogEntry> log;
    };
    const LogLevel W = LogLevel::Warning;
    // Each case gives the regular families, map entries, whether bold is disabled, the request,
    // the expected family and the exact resolver log; empty lists mean the system defaults and no
    // log lines.
    const Case cases[] = {
        {"the style's own list", {"DejaVu Sans Mono"}, {}, false, 'A', FontStyle::bold, {}, "DejaVu Sans Mono", {}},
        {"a disabled style asks regular", {"DejaVu Sans Mono"}, {}, true, 'A', FontStyle::bold, {},
         "DejaVu Sans Mono", {}},
        {"the later map entry wins", {}, {"U+0048=DejaVu Sans Mono", "U+0040-U+0050=Fixture"}, false, 'H',
         FontStyle::bold, {}, "Fixture", {}},
        {"a map face without the glyph is passed over silently", {}, {"U+0041=Fixture"}, false, 'A',
         FontStyle::regular, {}, "JetBrains Mono", {}},
        {"a map family that is not installed", {}, {"U+0041=No Such Family"}, false, 'A', FontStyle::regular, {},
         "JetBrains Mono",
         {{W, "font_codepoint_resolver", "font lookup for codepoint map failed codepoint=65 err=FontNotFound"}}},
        {"the sprite face, whatever the presentation", {}, {}, false, 0x2500, FontStyle::regular,
         Presentation::emoji, "sprite", {}},
        {"a map entry claims a sprite code point", {}, {"U+2500=DejaVu Sans Mono"}, false, 0x2500,
         FontStyle::regular, {}, "DejaVu Sans Mono", {}},
        {"a configured face is not bound by the default emoji presentation", {"DejaVu Sans"}, {}, false, 0x1F600,
         FontStyle::regular, {}, "DejaVu Sans", {}},
        {"the emoji face for an emoji", {}, {}, false, 0x1F600, FontStyle::italic, {}, "Noto Color Emoji", {}},
        {"asked as text, the emoji face is skipped", {}, {}, false, 0x1F600, FontStyle::regular, Presentation::text,
         "DejaVu Sans",
         {{LogLevel::Info, "font_codepoint_resolver", "found codepoint 0x1F600 in fallback face=DejaVu Sans"}}},
        {"nothing has it", {}, {}, false, 0xFFFF, FontStyle::regular, {}, "none", {}},
    };
    for (const Case& c : cases) {
        GridFontConfig config;
        for (const char* family : c.regular) config.families[0].items.push_back(family);
        for (const char* entry : c.codepointMap) ASSERT_EQ(config.codepoint_map.parse(entry), Error::None);
        // Style slot 1 is the one switched off, matching the bold requests of the disabled-style
        // case.
        if (c.boldDisabled) config.styles[1] = FontStyleSetting{FontStyleSetting::Kind::False, {}};
        Built built(fonts.config(), config);
        LogCapture log;
        auto index = built.resolver->getIndex(c.codepoint, c.style, c.presentation);
        EXPECT_EQ(familyOf(built.resolver->collection, index), c.family) << c.name;
        EXPECT_EQ(resolverLog(log), c.log) << c.name;
        // A disabled style must give the very same index as a regular request, not just the same
        // family.
        if (c.boldDisabled) {
            EXPECT_EQ(index, built.resolver->getIndex(c.codepoint, FontStyle::regular, c.presentation)) << c.name;
        }
        // Asking again answers the same and logs nothing: failures of the map are remembered.
        log.clear();
        // Repeating the request must not add faces or log again; for the not-installed family this
        // relies on the cached nullopt descriptor.
        EXPECT_EQ(built.resolver->getIndex(c.codepoint, c.style, c.presentation), index) << c.name;
        EXPECT_TRUE(resolverLog(log).empty()) << c.name;
    }
}

TEST(CodepointResolver, FallbackFacesJoinTheRegularList) {
    FontconfigFixture fonts;
    Built built(fonts.config(), GridFontConfig{});
    CodepointResolver& resolver = *built.resolver;
    FontCollection& collection = resolver.collection;
    const auto snowmanFiles = fonts.tool({"fc-list", ":charset=2603", "--format=%{file}\n"});

    LogCapture log;
    // The size is taken before the search so the appended face's expected position is `before`,
    // and the next one `before + 1`.
    const std::size_t before = collection.size(FontStyle::regular);
    // Asked in bold, the search still runs for regular, where the face joins.
    auto snowman = resolver.getIndex(0x2603, FontStyle::bold, std::nullopt);
    ASSERT_TRUE(snowman.has_value());
    EXPECT_EQ(*snowman, FontIndex::make(FontStyle::regular, before));
    EXPECT_TRUE(collection.entry(*snowman)->fallback);
    const std::string file = collection.entry(*snowman)->deferred->file();
    // The file is checked against fc-list's own answer for U+2603 rather than a fixed path, so any
    // installed face with the snowman passes.
    EXPECT_NE(std::find(snowmanFiles.begin(), snowmanFiles.end(), file), snowmanFiles.end()) << file;
    EXPECT_TRUE(familyOf(collection, snowman).starts_with("DejaVu")) << familyOf(collection, snowman);
    std::array<char, 256> name{};
    const std::string snowmanName(collection.entry(*snowman)->deferred->name(name).value());

    auto water = resolver.getIndex(0x6C34, FontStyle::regular, std::nullopt);
    ASSERT_TRUE(water.has_value());
    EXPECT_TRUE(familyOf(collection, water).starts_with("Noto Sans")) << familyOf(collection, water);
    EXPECT_EQ(*water, FontIndex::make(FontStyle::regular, before + 1));
    // Sized so that its ideograph is as wide as the primary face's ideograph width.
    const double primaryWidth = collection.getFace(FontIndex{0}).value()->metrics().icWidth();
    auto face = collection.getFace(*water);
    ASSERT_TRUE(face.has_value());
    EXPECT_NEAR((*face)->metrics().ic_width.value(), primaryWidth, 0.5);
    // Exactly two faces were appended, one per fallback search.
    EXPECT_EQ(collection.size(FontStyle::regular), before + 2);

    const auto entries = resolverLog(log);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (LogEntry{LogLevel::Info, "font_codepoint_resolver",
                                    "found codepoint 0x2603 in fallback face=" + snowmanName}));
    EXPECT_TRUE(entries[1].message.starts_with("found codepoint 0x6C34 in fallback face=Noto Sans")) << entries[1].message;

    // A found face serves later lookups from the list itself.
    log.clear();
    // The second lookup succeeds from the regular list itself, so there is no new log line and the
    // list size does not grow.
    EXPECT_EQ(resolver.getIndex(0x2603, FontStyle::regular, std::nullopt), snowman);
    EXPECT_TRUE(resolverLog(log).empty());
    EXPECT_EQ(collection.size(FontStyle::regular), before + 2);
}

TEST(CodepointResolver, WithoutDiscoveryOrLoadOptions) {
    FontCollection collection;
    // The collection is built by hand from embedded data, so it has no load options; the map's
    // face then cannot be added deferred.
    auto face = Face::initFromMemory(embeddedFontData(EmbeddedFont::regular), kSize);
    ASSERT_TRUE(face.has_value());
    ASSERT_TRUE(collection.add(*face, {FontStyle::regular, SizeAdjustment::none, true}).has_value());
    FontconfigFixture fonts;
    FontDiscovery discovery(fonts.config());
    CodepointFontMap map;
    ASSERT_EQ(map.parse("U+0041=DejaVu Sans Mono"), Error::None);
    // Discovery and the map are present, so the override step runs and reaches the
    // missing-load-options error.
    CodepointResolver resolver(std::move(collection), &discovery, &map, {true, true, true, true});

    LogCapture log;
    // The map's face cannot be added without load options; the step is logged and resolution goes on. As an
    // emoji, with no colour face anywhere, the last resort is the first face with any glyph.
    EXPECT_EQ(resolver.getIndex('A', FontStyle::regular, Presentation::emoji), FontIndex{0});
    EXPECT_EQ(resolverLog(log), (std::vector<LogEntry>{{LogLevel::Warning, "font_codepoint_resolver",
                                                        "codepoint override failed codepoint=65 "
                                                        "err=error.DeferredLoadingUnavailable"}}));
    // No fallback search runs either.
    EXPECT_EQ(resolver.getIndex(0x2603, FontStyle::regular, std::nullopt), std::optional<FontIndex>{});
    EXPECT_EQ(resolver.collection.size(FontStyle::regular), 1u);
}

// A full regular list takes no more fallback faces; lookups end at the last resort.
TEST(CodepointResolver, FullRegularListEndsAtTheLastResort) {
    FontconfigFixture fonts;
    Built built(fonts.config(), GridFontConfig{});
    FontCollection& collection = built.resolver->collection;
    int count = 0;
    FcPattern* pattern = FcFreeTypeQuery(
        reinterpret_cast<const FcChar8*>("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"), 0, nullptr, &count);
    // Fills the regular list to kMaxEntries with copies of one face, so any further addDeferred
    // from the fallback search fails.
    while (collection.size(FontStyle::regular) < FontCollection::kMaxEntries) {
        auto face = DeferredFace::fromPattern(pattern, {});
        ASSERT_TRUE(collection.addDeferred(*face, {FontStyle::regular, SizeAdjustment::none, true}).has_value());
    }
    FcPatternDestroy(pattern);
    // The snowman is in DejaVu Sans Mono (a fallback entry, so text presentation binds): found in the list.
    EXPECT_TRUE(built.resolver->getIndex(0x2603, FontStyle::regular, std::nullopt).has_value());
    // U+6C34 is in no listed face and no face can be added.
    EXPECT_EQ(built.resolver->getIndex(0x6C34, FontStyle::regular, std::nullopt), std::optional<FontIndex>{});
    EXPECT_EQ(collection.size(FontStyle::regular), FontCollection::kMaxEntries);
}

}  // namespace
}  // namespace vessa::font
