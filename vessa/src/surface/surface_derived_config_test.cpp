/*
 * Checks that SurfaceDerivedConfig::init copies plain settings out of a Config, turns the click
 * repeat interval from milliseconds into nanoseconds and compiles each link rule into a regex. It
 * also checks that a rule whose pattern fails to compile makes init fail with an error other than
 * OutOfMemory.
 */
#include "surface/surface_derived_config.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(SurfaceDerivedConfigInit, CopiesValuesAndCompilesLinks) {
    auto config = Config::initDefault();
    ASSERT_TRUE(config);
    config->click_repeat_interval = 500;
    config->title = "fixed";
    config->clipboard_write = config::ClipboardAccess::ask;
    config->link.rules.push_back({"[0-9]+", 1, 0, 1});
    auto derived = SurfaceDerivedConfig::init(*config);
    ASSERT_TRUE(derived);
    // 500 ms times 1'000'000 gives 500'000'000 ns.
    EXPECT_EQ(derived->click_repeat_interval_ns, 500'000'000u);
    EXPECT_EQ(derived->title, "fixed");
    EXPECT_EQ(derived->clipboard_write, config::ClipboardAccess::ask);
    ASSERT_EQ(derived->links.size(), config->link.rules.size());
    // The pushed rule comes after the default rules, so it is the last compiled link.
    const SurfaceLink& last = derived->links.back();
    EXPECT_EQ(last.highlight, 1);
    EXPECT_EQ(last.action, 1);
    auto found = last.regex.search("abc 42");
    ASSERT_TRUE(found);
    // The match begins at the first digit of "abc 42", offset 4.
    EXPECT_EQ(found->start(0), 4);
    // The copy is the surface's own: changing the record afterwards changes nothing.
    config->title = "changed";
    EXPECT_EQ(derived->title, "fixed");
}

TEST(SurfaceDerivedConfigInit, PatternThatDoesNotCompileFailsTheBuild) {
    auto config = Config::initDefault();
    ASSERT_TRUE(config);
    config->link.rules.push_back({"(unclosed", 0, 0, 0});
    auto derived = SurfaceDerivedConfig::init(*config);
    ASSERT_FALSE(derived);
    EXPECT_NE(derived.error(), Error::OutOfMemory);
}

}  // namespace
}  // namespace vessa
