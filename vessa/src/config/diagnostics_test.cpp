/*
 * Tests the text form of a configuration diagnostic for each location shape, and that
 * DiagnosticList keeps every record next to the text formatted from it.
 */
#include "config/diagnostics.h"

#include <gtest/gtest.h>

namespace vessa {
namespace {

// A file location prints "path:line:" and a command-line one prints "cli:N:". A key follows
// directly, then ": ". With no key, one space separates the location from the message. With no
// location, nothing comes before the key or the message.
TEST(ConfigDiagnostic, TextFormOfEachLocationShape) {
    struct Case {
        DiagnosticLocation location;
        std::string key;
        std::string_view text;
    };
    const Case cases[] = {
        {std::monostate{}, "", "msg"},
        {std::monostate{}, "font-size", "font-size: msg"},
        {FileLocation{"/c/vessa.conf", 12}, "", "/c/vessa.conf:12: msg"},
        {FileLocation{"/c/vessa.conf", 3}, "font-size", "/c/vessa.conf:3:font-size: msg"},
        {CliLocation{7}, "", "cli:7: msg"},
        {CliLocation{0}, "theme", "cli:0:theme: msg"},
    };
    for (const Case& c : cases) {
        ConfigDiagnostic diagnostic{c.location, c.key, "msg"};
        std::string text;
        diagnostic.format(text);
        EXPECT_EQ(text, c.text);
    }
}

TEST(DiagnosticList, KeepsRecordsAndTextsInStep) {
    DiagnosticList list;
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(list.add({FileLocation{"f", 1}, "a", "first"}), Error::None);
    ASSERT_EQ(list.add({std::monostate{}, "", "second"}), Error::None);
    ASSERT_EQ(list.records().size(), 2u);
    ASSERT_EQ(list.texts().size(), 2u);
    // Every stored text must equal a fresh format of the record at the same index, so the two
    // lists stay in step.
    for (std::size_t index = 0; index < list.size(); ++index) {
        std::string text;
        list.records()[index].format(text);
        EXPECT_EQ(list.texts()[index], text);
    }
    EXPECT_EQ(list.texts()[0], "f:1:a: first");
}

}  // namespace
}  // namespace vessa
