/*
 * Checks that EnvMap keeps first-insertion order, that removing a name and putting it again moves
 * it to the end, that an empty value differs from an absent one, and how fromEntries splits and
 * deduplicates entries.
 */
#include "io/env_map.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vessa {
namespace {

using Block = std::vector<std::string>;

TEST(EnvMap, KeepsFirstInsertionOrder) {
    EnvMap map;
    map.put("B", "1");
    map.put("A", "2");
    map.put("B", "3");  // replaced where it stands
    map.remove("MISSING");
    EXPECT_EQ(map.environmentBlock(), (Block{"B=3", "A=2"}));
    map.remove("B");
    map.put("B", "");
    EXPECT_EQ(map.environmentBlock(), (Block{"A=2", "B="}));
    EXPECT_EQ(map.get("B"), "");
    EXPECT_FALSE(map.get("C"));
}

TEST(EnvMap, FromEntriesSplitsAtTheFirstEqualsAndKeepsTheFirstOfTwo) {
    char a[] = "A=1=2";
    char b[] = "NOEQUALS";
    char c[] = "EMPTY=";
    char d[] = "A=second";
    char* entries[] = {a, b, c, d, nullptr};
    EXPECT_EQ(EnvMap::fromEntries(entries).environmentBlock(), (Block{"A=1=2", "EMPTY="}));
    EXPECT_TRUE(EnvMap::fromEntries(nullptr).entries().empty());
}

}  // namespace
}  // namespace vessa
