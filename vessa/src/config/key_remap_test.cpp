/*
 * Tests ModifierSpec parsing and KeyRemapSet entries and masks. The case tables give, for each
 * text, the expected modifier and side or the expected entries and mask. The last test runs
 * several parses on one set to show that repeated sources are replaced, mask bits accumulate, and
 * empty or absent values reset everything.
 */
#include "config/key_remap.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

using Map = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

TEST(ModifierSpec, NamesAndSides) {
    using S = ModifierSpec::Side;
    struct Case {
        std::string_view text;
        std::optional<std::uint16_t> modifier;
        S side;
        bool sideGiven;
    };
    // Unsided names default to Left with sideGiven false. Bad names, wrong case, unknown sides and
    // a bare "left_" must all fail with InvalidMod.
    const Case cases[] = {
        {"shift", Mods::kShift, S::Left, false},
        {"ctrl", Mods::kCtrl, S::Left, false},
        {"control", Mods::kCtrl, S::Left, false},
        {"alt", Mods::kAlt, S::Left, false},
        {"opt", Mods::kAlt, S::Left, false},
        {"option", Mods::kAlt, S::Left, false},
        {"super", Mods::kSuper, S::Left, false},
        {"cmd", Mods::kSuper, S::Left, false},
        {"command", Mods::kSuper, S::Left, false},
        {"left_alt", Mods::kAlt, S::Left, true},
        {"right_super", Mods::kSuper, S::Right, true},
        {"_ctrl", Mods::kCtrl, S::Left, false},
        {"hyper", std::nullopt, S::Left, false},
        {"Ctrl", std::nullopt, S::Left, false},
        {"middle_ctrl", std::nullopt, S::Left, false},
        {"left_", std::nullopt, S::Left, false},
        {"", std::nullopt, S::Left, false},
    };
    for (const Case& c : cases) {
        auto spec = ModifierSpec::parse(c.text);
        if (!c.modifier) {
            EXPECT_EQ(spec.error(), Error::InvalidMod) << c.text;
            continue;
        }
        ASSERT_TRUE(spec.has_value()) << c.text;
        EXPECT_EQ(spec->modifier, *c.modifier) << c.text;
        EXPECT_EQ(spec->side, c.side) << c.text;
        EXPECT_EQ(spec->sideGiven, c.sideGiven) << c.text;
    }
}

TEST(KeyRemapSet, EntriesAndMask) {
    struct Case {
        std::string_view text;
        Error error;
        Map map;
        std::uint16_t mask;
    };
    // Masks follow bit | bit<<4 | bit<<8 for an unsided source, so ctrl gives 0x222; right_alt
    // gives 0x404 and left_shift 0x011. Failures leave the map empty and the mask at 0.
    const Case cases[] = {
        {"ctrl=super", Error::None, Map{{Mods::kCtrl, Mods::kSuper}, {Mods::kCtrl | Mods::kRightCtrl, Mods::kSuper}}, 0x222},
        {"right_alt=left_ctrl", Error::None, Map{{Mods::kAlt | Mods::kRightAlt, Mods::kCtrl}}, 0x404},
        {"left_shift=right_ctrl", Error::None, Map{{Mods::kShift, Mods::kCtrl | Mods::kRightCtrl}}, 0x011},
        {"_ctrl=alt", Error::None, Map{{Mods::kCtrl, Mods::kAlt}, {Mods::kCtrl | Mods::kRightCtrl, Mods::kAlt}}, 0x222},
        {"hyper=ctrl", Error::InvalidValue, Map{}, 0},
        {"ctrl", Error::InvalidValue, Map{}, 0},
        {"ctrl=", Error::InvalidValue, Map{}, 0},
    };
    for (const Case& c : cases) {
        KeyRemapSet set;
        EXPECT_EQ(set.parse(c.text), c.error) << c.text;
        EXPECT_EQ(set.map, c.map) << c.text;
        EXPECT_EQ(set.mask, c.mask) << c.text;
    }
}

TEST(KeyRemapSet, LaterEntriesReplaceAndMaskBitsOnlyGrowUntilEmptied) {
    KeyRemapSet set;
    // left_ctrl=alt stores kCtrl→alt with mask 0x22. ctrl=super then replaces that entry's target
    // and adds the right-side entry, so the map holds 2 entries and the mask is 0x22|0x222=0x222.
    ASSERT_EQ(set.parse("left_ctrl=alt"), Error::None);
    ASSERT_EQ(set.parse("ctrl=super"), Error::None);
    EXPECT_EQ(set.find(Mods::kCtrl), Mods::kSuper);
    EXPECT_EQ(set.find(Mods::kCtrl | Mods::kRightCtrl), Mods::kSuper);
    EXPECT_EQ(set.map.size(), 2u);
    EXPECT_EQ(set.mask, 0x222);
    // Only an empty or absent value clears the mask; later entries only OR bits in.
    ASSERT_EQ(set.parse(""), Error::None);
    EXPECT_TRUE(set.map.empty());
    EXPECT_EQ(set.mask, 0);
    ASSERT_EQ(set.parse("alt=ctrl"), Error::None);
    // An absent value clears the set too, unlike the other list values where it is an error.
    ASSERT_EQ(set.parse(std::nullopt), Error::None);
    EXPECT_TRUE(set.map.empty());
}

}  // namespace
}  // namespace vessa
