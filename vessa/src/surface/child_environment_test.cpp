/*
 * Tests the environment a surface's child starts from and the surface id text. Each table case
 * gives a process environment and parent id and compares the resulting entries with the expected
 * list, which always ends with the surface id for 0xff. The cases cover first-wins duplicates,
 * LANGUAGE dropped for a system or app launch, launcher variables dropped only for a non-empty
 * build path, and replacement of an inherited id.
 */
#include "surface/child_environment.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

TEST(ChildEnvironment, RemovalsAndTheSurfaceId) {
    struct Case {
        const char* name;
        std::vector<std::string> process;
        pid_t parent;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {"shell launch keeps LANGUAGE",
         {"HOME=/h", "LANGUAGE=de", "VESSA_LOG=stderr", "HOME=/second"},
         4242,
         {{"HOME", "/h"}, {"LANGUAGE", "de"}, {"VESSA_SURFACE_ID", "0x00000000000000ff"}}},
        {"launched by the system",
         {"LANGUAGE=de", "A=1"},
         1,
         {{"A", "1"}, {"VESSA_SURFACE_ID", "0x00000000000000ff"}}},
        {"launched as an app",
         {"VESSA_MAC_LAUNCH_SOURCE=app", "LANGUAGE=de"},
         4242,
         {{"VESSA_SURFACE_ID", "0x00000000000000ff"}}},
        {"other launch source",
         {"VESSA_MAC_LAUNCH_SOURCE=cli", "LANGUAGE=de"},
         4242,
         {{"LANGUAGE", "de"}, {"VESSA_SURFACE_ID", "0x00000000000000ff"}}},
        {"development launcher",
         {"__XCODE_BUILT_PRODUCTS_DIR_PATHS=/b", "LD_LIBRARY_PATH=/l", "XPC_SERVICE_NAME=x", "KEEP=1"},
         4242,
         {{"KEEP", "1"}, {"VESSA_SURFACE_ID", "0x00000000000000ff"}}},
        {"empty launcher value keeps the rest",
         {"__XCODE_BUILT_PRODUCTS_DIR_PATHS=", "LD_LIBRARY_PATH=/l"},
         4242,
         {{"__XCODE_BUILT_PRODUCTS_DIR_PATHS", ""}, {"LD_LIBRARY_PATH", "/l"}, {"VESSA_SURFACE_ID", "0x00000000000000ff"}}},
        {"a surface id from the process is replaced",
         {"VESSA_SURFACE_ID=0x1", "no-equals-sign"},
         4242,
         {{"VESSA_SURFACE_ID", "0x00000000000000ff"}}},
    };
    // Surface id 0xff is written as 0x00000000000000ff, padded to 16 digits.
    for (const Case& c : cases) {
        EXPECT_EQ(childEnvironment(c.process, c.parent, 0xff).entries(), c.expected) << c.name;
    }
}

TEST(ChildEnvironment, SurfaceIdIsSixteenLowercaseDigits) {
    // Letters come out lowercase, and small ids are zero-padded to the full 16 digits.
    EXPECT_EQ(surfaceIdText(0xDEADBEEF01234567u), "0xdeadbeef01234567");
    EXPECT_EQ(surfaceIdText(1), "0x0000000000000001");
}

}  // namespace
}  // namespace vessa
