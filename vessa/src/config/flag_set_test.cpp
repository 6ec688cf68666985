/*
 * Tests parseFlagSet on comma-separated flag texts. Each item names a flag or is "no-" plus a
 * name, and the items are applied in order on top of the type's default set rather than the
 * field's current value. Boolean words set every bit or clear them all. Items are trimmed of
 * blanks, empty items fail, and names are case-sensitive. The last test also checks the default
 * bits of several flag types.
 */
#include "config/flag_set.h"

#include <gtest/gtest.h>

#include "config/flag_sets.h"

namespace vessa {
namespace {

template <typename T>
struct FlagCase {
    // std::nullopt stands for a key given with no value at all, which must fail with
    // ValueRequired.
    std::optional<std::string_view> text;
    // Holds either the expected bits, compared as a byte, or the error the parse must return.
    std::expected<std::uint8_t, Error> bits;
};

template <typename T>
void expectFlags(std::initializer_list<FlagCase<T>> cases) {
    for (const auto& c : cases) {
        auto result = parseFlagSet<T>(c.text);
        // Absent texts are labelled "<absent>" so that a failure message still identifies the
        // case.
        std::string label{c.text.value_or("<absent>")};
        if (c.bits) {
            // ASSERT returns from expectFlags, so one failing case skips the rest and result is
            // never dereferenced while empty.
            ASSERT_TRUE(result.has_value()) << label;
            EXPECT_EQ(result->bits, *c.bits) << label;
        } else {
            ASSERT_FALSE(result.has_value()) << label;
            EXPECT_EQ(result.error(), c.bits.error()) << label;
        }
    }
}

// "no-title" giving only attention and "border" giving attention, title and border show that each
// parse starts from attention|title. "system,no-system" shows that later items override earlier
// ones.
TEST(FlagSet, BellFeaturesStartFromTheDefaultsNotTheField) {
    using B = config::BellFeatures;
    expectFlags<B>({
        {"no-title", B::attention},
        {"true", 0x1f},
        {"T", 0x1f},
        {"false", 0},
        {"0", 0},
        {"yes", std::unexpected(Error::InvalidValue)},
        {"border", B::attention | B::title | B::border},
        {"no-attention,no-title,system", B::system},
        {"system,no-system", B::attention | B::title},
        {std::nullopt, std::unexpected(Error::ValueRequired)},
        {"", std::unexpected(Error::InvalidValue)},
        {"no-", std::unexpected(Error::InvalidValue)},
        {"Title", std::unexpected(Error::InvalidValue)},
    });
}

// Spaces and tabs around an item are trimmed, but a blank inside it ("no -sudo") is not, so that
// item fails. Clearing sudo when it is already off, or setting title when it is already on, leaves
// the defaults unchanged.
TEST(FlagSet, ItemsAreTrimmedAndEmptyItemsFail) {
    using S = config::ShellIntegrationFeatures;
    expectFlags<S>({
        {"cursor,", std::unexpected(Error::InvalidValue)},
        {",cursor", std::unexpected(Error::InvalidValue)},
        {"no-sudo , title", S::cursor | S::title | S::path},
        {" \tsudo\t ", S::cursor | S::sudo | S::title | S::path},
        {"no -sudo", std::unexpected(Error::InvalidValue)},
    });
}

TEST(FlagSet, DefaultsOfEveryType) {
    EXPECT_EQ(config::FreetypeLoadFlags{}.bits, config::FreetypeLoadFlags::hinting |
                                                    config::FreetypeLoadFlags::autohint |
                                                    config::FreetypeLoadFlags::light);
    // "monochrome" is added to the default hinting, autohint and light bits rather than replacing
    // them.
    expectFlags<config::FreetypeLoadFlags>(
        {{"monochrome", config::FreetypeLoadFlags::hinting | config::FreetypeLoadFlags::monochrome |
                            config::FreetypeLoadFlags::autohint | config::FreetypeLoadFlags::light}});
    EXPECT_EQ(config::FontSyntheticStyle{}.bits, 0x7);
    EXPECT_EQ(config::SplitPreserveZoom{}.bits, 0);
    EXPECT_EQ(config::AppNotifications{}.bits, 0x3);
    EXPECT_EQ(config::ScrollToBottom{}.bits, config::ScrollToBottom::keystroke);
    EXPECT_EQ(config::NotifyOnCommandFinishAction{}.bits, config::NotifyOnCommandFinishAction::bell);
    EXPECT_EQ(config::FontShapingBreak{}.bits, config::FontShapingBreak::cursor);
}

}  // namespace
}  // namespace vessa
