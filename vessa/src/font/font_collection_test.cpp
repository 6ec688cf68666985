/*
 * Tests how FontCollection indexes, stores, loads and sizes faces, and how DeferredFace reports a
 * name and traits. Two helpers make faces: one loads embedded font data at a size, and the other
 * asks fontconfig to describe a fixture or installed file. Most tests start from a collection
 * whose regular list already holds an embedded primary face at index 0. Deferred entries load when
 * getFace reaches them, so each test adds first and then reads back. Several cases read fonts from
 * fixed system paths.
 */
#include "font/font_collection.h"

#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <array>
#include <string>
#include <string_view>

#include "font/embedded_fonts.h"
#include "font/fontconfig_test_support.h"

namespace vessa::font {
namespace {

using testing_support::fixture;
using testing_support::kSize;


// Loads embedded font data as a ready face; the size defaults to the shared test size.
Face embedded(EmbeddedFont font, DesiredSize size = kSize) {
    auto face = Face::initFromMemory(embeddedFontData(font), size);
    EXPECT_TRUE(face.has_value());
    return std::move(*face);
}

// A deferred face of a fixture or installed file, as fontconfig describes it.
DeferredFace deferred(const std::string& path) {
    int count = 0;
    // Describes face 0 of the file. The pattern is destroyed right after, so fromPattern must read
    // all it needs before the destroy call.
    FcPattern* pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), 0, nullptr, &count);
    EXPECT_NE(pattern, nullptr) << path;
    auto face = DeferredFace::fromPattern(pattern, {});
    FcPatternDestroy(pattern);
    EXPECT_TRUE(face.has_value()) << path;
    return std::move(*face);
}


// A collection with load options at kSize, so deferred entries can load, and the embedded regular
// face at index 0.
FontCollection withPrimary() {
    FontCollection collection(LoadOptions{kSize, {}});
    Face primary = embedded(EmbeddedFont::regular);
    EXPECT_TRUE(collection.add(primary, {FontStyle::regular, SizeAdjustment::none, false}).has_value());
    return collection;
}

// The expected indexes show the layout: the low three bits hold the style (regular 0, bold 1,
// italic 2, bold italic 3) and the higher bits hold the position. The second italic face sits at
// position 1, so its index is 1 * 8 + 2 = 10.
TEST(FontCollection, IndexesNameStyleAndPosition) {
    FontCollection collection = withPrimary();
    Face first = embedded(EmbeddedFont::italic);
    Face second = embedded(EmbeddedFont::italic);
    EXPECT_EQ(collection.add(first, {FontStyle::italic}), FontIndex{2});
    EXPECT_EQ(collection.add(second, {FontStyle::italic}), FontIndex{10});
    // The sprite index is special and has no face to return.
    EXPECT_EQ(collection.getFace(FontIndex::sprite()), std::unexpected(Error::SpecialHasNoFace));
    // The regular list holds only the primary face, so position 1 is past its end; the bold list
    // below is empty, so even position 0 is out of bounds.
    EXPECT_EQ(collection.getFace(FontIndex::make(FontStyle::regular, 1)), std::unexpected(Error::IndexOutOfBounds));
    EXPECT_EQ(collection.getFace(FontIndex::make(FontStyle::bold, 0)), std::unexpected(Error::IndexOutOfBounds));
    // The pointer getFace returns points at the face stored in the list entry itself.
    EXPECT_EQ(collection.getFace(FontIndex{2}).value(), &*collection.faces(FontStyle::italic)[0].face);
}

// A list stops at 8190 entries, so no stored index can reach the special range from 0xfff8 up.
TEST(FontCollection, ListIsFullAt8190Entries) {
    FontCollection collection(LoadOptions{kSize, {}});
    const std::string file = fixture("use_typo.ttf");
    // Fills positions 0 through 8188. The same file is described again for each entry because
    // every addDeferred takes its own face.
    for (std::size_t i = 0; i < FontCollection::kMaxEntries - 1; ++i) {
        DeferredFace face = deferred(file);
        ASSERT_TRUE(collection.addDeferred(face, {FontStyle::bold_italic}).has_value());
    }
    DeferredFace last = deferred(file);
    // The last position, 8189, gives 8189 * 8 = 0xffe8 with the bold italic style bits 3.
    EXPECT_EQ(collection.addDeferred(last, {FontStyle::bold_italic}), FontIndex{0xffe8 | 3});
    DeferredFace refused = deferred(file);
    EXPECT_EQ(collection.addDeferred(refused, {FontStyle::bold_italic}), std::unexpected(Error::CollectionFull));
    EXPECT_EQ(refused.file(), file);  // still the caller's
    Face loaded = embedded(EmbeddedFont::bold_italic);
    // A loaded face is refused the same way once the list is full.
    EXPECT_EQ(collection.add(loaded, {FontStyle::bold_italic}), std::unexpected(Error::CollectionFull));
    EXPECT_EQ(collection.size(FontStyle::bold_italic), FontCollection::kMaxEntries);
}

// A default collection has no load options. Loaded faces still join at their own size, but
// deferred faces cannot join.
TEST(FontCollection, WithoutLoadOptionsOnlyLoadedFacesJoin) {
    FontCollection collection;
    Face face = embedded(EmbeddedFont::regular, DesiredSize{20.0f, 72, 72});
    ASSERT_EQ(collection.add(face, {FontStyle::regular}), FontIndex{0});
    // The face keeps the size it was loaded at, 20 points at 72 dpi, not a collection size.
    EXPECT_EQ(collection.getFace(FontIndex{0}).value()->size(), (DesiredSize{20.0f, 72, 72}));
    DeferredFace later = deferred(fixture("use_typo.ttf"));
    EXPECT_EQ(collection.addDeferred(later, {FontStyle::regular}),
              std::unexpected(Error::DeferredLoadingUnavailable));
    // After the refusal the deferred face still names its file, so the caller can use it
    // elsewhere.
    EXPECT_EQ(later.file(), fixture("use_typo.ttf"));

    // A deferred entry whose collection lost its load options stays deferred.
    FontCollection lost = withPrimary();
    DeferredFace face2 = deferred(fixture("use_typo.ttf"));
    auto index = lost.addDeferred(face2, {FontStyle::regular});
    ASSERT_TRUE(index.has_value());
    // Load options are dropped after the add, so the entry was accepted but can no longer load.
    lost.load_options.reset();
    EXPECT_EQ(lost.getFace(*index), std::unexpected(Error::DeferredLoadingUnavailable));
    EXPECT_FALSE(lost.entry(*index)->loaded());
    EXPECT_TRUE(lost.entry(*index)->deferred.has_value());
}

// Log lines name a face through a fixed buffer; a name that does not fit is an error the caller can log past.
TEST(DeferredFace, NameFitsTheBufferOrFails) {
    // Reads an installed DejaVu file, so the test relies on that font being present.
    DeferredFace face = deferred("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf");
    std::array<char, 256> buffer{};
    EXPECT_EQ(face.name(buffer), std::string_view("DejaVu Sans Mono Bold"));
    std::array<char, 4> small{};
    // Four bytes cannot hold the 21-character name.
    EXPECT_EQ(face.name(small), std::unexpected(Error::OutputTooSmall));
    EXPECT_TRUE(face.bold());
    EXPECT_FALSE(face.italic());
    EXPECT_TRUE(face.monospace());
}

// An alias is appended to the bold list at position 0, so its index is 0 * 8 + 1 = 1.
TEST(FontCollection, AliasStandsForItsTarget) {
    FontCollection collection = withPrimary();
    auto alias = collection.appendAlias(FontStyle::bold, FontIndex{0});
    ASSERT_EQ(alias, FontIndex{1});
    EXPECT_EQ(collection.getFace(FontIndex{1}).value(), collection.getFace(FontIndex{0}).value());
    // Looking up the alias gives the target's entry, not the alias slot.
    EXPECT_EQ(collection.entry(FontIndex{1}), collection.entry(FontIndex{0}));
    // The alias entry holds no face of its own: destroying the collection releases the face once (ASan).
    EXPECT_FALSE(collection.faces(FontStyle::bold)[0].face.has_value());
}

// Faces found for code points are sized so that the adjustment's metric matches the primary face's.
TEST(FontCollection, DeferredFacesAreScaledToThePrimaryFace) {
    // The primary metrics are read once; each case compares against them.
    FontCollection collection = withPrimary();
    const FaceMetrics primary = collection.getFace(FontIndex{0}).value()->metrics();
    struct Case {
        const char* file;
        SizeAdjustment kind;
        // Returns the primary face's metric for the case and writes the loaded face's matching
        // metric into `actual`.
        double (*expected)(const FaceMetrics& primary, const FaceMetrics& loaded, double& actual);
    };
    const Case cases[] = {
        // The fixture's U+6C34 is one em wide: matched on the ideograph width.
        {"use_typo.ttf", SizeAdjustment::ic_width,
         [](const FaceMetrics& p, const FaceMetrics& l, double& actual) {
             actual = l.ic_width.value_or(0);
             return p.icWidth();
         }},
        // A U+6C34 wider than its advance gives no ideograph width: matched on the x-height.
        {"wide_water.ttf", SizeAdjustment::ic_width,
         [](const FaceMetrics& p, const FaceMetrics& l, double& actual) {
             actual = l.exHeight();
             return p.exHeight();
         }},
        // DejaVu Sans Mono has no U+6C34: matched on the x-height.
        {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", SizeAdjustment::ic_width,
         [](const FaceMetrics& p, const FaceMetrics& l, double& actual) {
             actual = l.exHeight();
             return p.exHeight();
         }},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", SizeAdjustment::cap_height,
         [](const FaceMetrics& p, const FaceMetrics& l, double& actual) {
             actual = l.capHeight();
             return p.capHeight();
         }},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", SizeAdjustment::line_height,
         [](const FaceMetrics& p, const FaceMetrics& l, double& actual) {
             actual = l.lineHeight();
             return p.lineHeight();
         }},
    };
    for (const Case& c : cases) {
        // Paths that start with a slash are installed fonts; the rest are fixture names.
        const std::string path = c.file[0] == '/' ? c.file : fixture(c.file);
        DeferredFace face = deferred(path);
        auto index = collection.addDeferred(face, {FontStyle::regular, c.kind, true});
        ASSERT_TRUE(index.has_value());
        auto loaded = collection.getFace(*index);
        ASSERT_TRUE(loaded.has_value()) << path;
        double actual = 0;
        const double expected = c.expected(primary, (*loaded)->metrics(), actual);
        // Sizes are set in 1/64 pixel and outlines are measured unhinted: half a pixel is ample.
        EXPECT_NEAR(actual, expected, 0.5) << path << " kind " << int(c.kind);
        // Once the entry is loaded, its size adjustment holds the scale factor as a double rather
        // than the kind it was added with.
        EXPECT_TRUE(std::holds_alternative<double>(collection.entry(*index)->size_adjustment));
    }
    // A factor of exactly 1 leaves the face at the load size.
    DeferredFace same = deferred(fixture("use_typo.ttf"));
    auto index = collection.addDeferred(same, {FontStyle::regular, SizeAdjustment::none, true});
    EXPECT_EQ(collection.getFace(*index).value()->size(), kSize);
}

// Synthetic faces are built from an existing entry and keep their shear or stroke after they join
// a list.
TEST(FontCollection, SyntheticFacesKeepTheirStrokeAndShear) {
    FontCollection collection = withPrimary();
    auto italic = collection.synthesizeItalic(FontIndex{0});
    ASSERT_TRUE(italic.has_value());
    // The italic shear is the fixed value 0.267949, about the tangent of 15 degrees.
    EXPECT_DOUBLE_EQ(italic->synthetic_italic.value(), 0.267949);
    EXPECT_FALSE(italic->synthetic_bold.has_value());
    auto bold = collection.synthesizeBold(FontIndex{0});
    ASSERT_TRUE(bold.has_value());
    EXPECT_DOUBLE_EQ(bold->synthetic_bold.value(), 1.0);  // max(12 / 14, 1)
    // Moves the synthetic bold face into the empty bold list, so it lands at index 1.
    ASSERT_TRUE(collection.appendLoaded(std::move(*bold), FontStyle::bold).has_value());
    EXPECT_DOUBLE_EQ(collection.getFace(FontIndex{1}).value()->synthetic_bold.value(), 1.0);

    FontCollection large(LoadOptions{DesiredSize{28.0f, 72, 72}, {}});
    Face primary = embedded(EmbeddedFont::regular);
    ASSERT_TRUE(large.add(primary, {}).has_value());
    // At 28 points the stroke is max(28 / 14, 1) = 2.
    EXPECT_DOUBLE_EQ(large.synthesizeBold(FontIndex{0})->synthetic_bold.value(), 2.0);

    FontCollection unloadable;
    Face face = embedded(EmbeddedFont::regular);
    ASSERT_TRUE(unloadable.add(face, {}).has_value());
    // Without load options no synthetic face can be made, even from a loaded entry.
    EXPECT_EQ(unloadable.synthesizeItalic(FontIndex{0}), std::unexpected(Error::DeferredLoadingUnavailable));
}

TEST(FontCollection, EntriesAnswerForCodepointsByPresentation) {
    FontCollection collection = withPrimary();
    // The emoji entry is added with the last option true and the DejaVu entry with it false. These
    // cases compare how each answers under the default presentation.
    DeferredFace emoji = deferred("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf");
    auto emojiIndex = collection.addDeferred(emoji, {FontStyle::regular, SizeAdjustment::none, true});
    ASSERT_TRUE(emojiIndex.has_value());
    DeferredFace plain = deferred("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    auto plainIndex = collection.addDeferred(plain, {FontStyle::regular, SizeAdjustment::none, false});
    ASSERT_TRUE(plainIndex.has_value());

    using K = PresentationMode::Kind;
    const PresentationMode textMode{K::explicit_, Presentation::text};
    const PresentationMode emojiMode{K::explicit_, Presentation::emoji};
    const PresentationMode preferEmoji{K::default_, Presentation::emoji};
    struct Case {
        FontIndex index;
        std::uint32_t codepoint;
        PresentationMode mode;
        bool expected;
    };
    const Case cases[] = {
        {*emojiIndex, 0x1F600, emojiMode, true},
        {*emojiIndex, 0x1F600, textMode, false},
        {*emojiIndex, 0x1F600, PresentationMode::any(), true},
        {*emojiIndex, 'A', PresentationMode::any(), false},
        // The default presentation binds fallback entries only.
        {*emojiIndex, 0x1F600, preferEmoji, true},
        {*plainIndex, 0x1F600, preferEmoji, true},
        {*plainIndex, 0x1F600, emojiMode, false},
        {*plainIndex, 0x1F600, textMode, true},
        {FontIndex{0}, 'A', textMode, true},
        {FontIndex{0}, 'A', emojiMode, false},
        {FontIndex{0}, 0x6C34, PresentationMode::any(), false},
    };
    auto check = [&](const char* stage) {
        for (const Case& c : cases) {
            // Every case asks about the same entry object the collection holds, so the second pass
            // sees the entries after they are loaded.
            EXPECT_EQ(hasCodepoint(collection, *collection.entry(c.index), c.codepoint, c.mode), c.expected)
                << stage << " index " << c.index.value << " U+" << std::hex << c.codepoint;
        }
    };
    // At this point both added entries are still deferred and answer from what fontconfig
    // described.
    check("deferred");
    // Loaded entries answer the same from their glyphs.
    ASSERT_TRUE(collection.getFace(*emojiIndex).has_value());
    ASSERT_TRUE(collection.getFace(*plainIndex).has_value());
    check("loaded");
}

}  // namespace
}  // namespace vessa::font
