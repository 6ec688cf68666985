// The drag-and-drop metadata grammar: which texts are commands and the keys they carry.
#include "protocols/dnd_protocol.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace vessa {
namespace {

// Renders parsed keys as one comparable line. It prints "ignored" when parsing failed and "no t"
// when t was absent.
std::string describe(const std::optional<DndKeys>& keys) {
    if (!keys) return "ignored";
    std::string text = keys->tGiven ? fmt::format("t={}", keys->t) : "no t";
    fmt::format_to(std::back_inserter(text), " i={} m={} o={} x={} y={} X={} Y={}", keys->i, keys->m, keys->o,
                   keys->x, keys->y, keys->X, keys->Y);
    return text;
}

// Among the cases: "Y=-0" reads as 0, "X=2147483648" wraps to -2147483648, a trailing ':' is
// accepted but a doubled one is not, and "i=1:i=2:t=r:t=q" shows that later duplicates win.
TEST(DndMetadata, Grammar) {
    struct Case {
        std::string_view metadata;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", "no t i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=q", "t=q i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=A", "t=A i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=E", "t=E i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=M", "t=M i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=P", "t=P i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=R", "t=R i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=a", "t=a i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=e", "t=e i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=k", "t=k i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=m", "t=m i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=o", "t=o i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=p", "t=p i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=r", "t=r i=0 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=z", "ignored"},
        {"t=qq", "ignored"},
        {"t=", "ignored"},
        {"i=4294967295:m=1:o=2", "no t i=4294967295 m=1 o=2 x=0 y=0 X=0 Y=0"},
        {"i=0000000007", "no t i=7 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"i=00000000007", "ignored"},
        {"i=4294967296", "ignored"},
        {"i=-1", "ignored"},
        {"x=4294967295", "no t i=0 m=0 o=0 x=-1 y=0 X=0 Y=0"},
        {"x=-5:y=-2147483648:X=2147483648:Y=-0", "no t i=0 m=0 o=0 x=-5 y=-2147483648 X=-2147483648 Y=0"},
        {"x=4294967296", "ignored"},
        {"x=-4294967296", "ignored"},
        {"x=-", "ignored"},
        {"x=1a", "ignored"},
        {"t=q:i=7:", "t=q i=7 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=q::i=7", "ignored"},
        {":t=q", "ignored"},
        {"t=q:i=", "ignored"},
        {"t=q:i", "ignored"},
        {"i=1:i=2:t=r:t=q", "t=q i=2 m=0 o=0 x=0 y=0 X=0 Y=0"},
        {"t=q:z=1", "ignored"},
        {"tt=q", "ignored"},
    };
    // Each failure message names its metadata, so a failing row can be told apart.
    for (const Case& c : cases) {
        EXPECT_EQ(describe(DndProtocol::parseMetadata(c.metadata)), c.expected) << c.metadata;
    }
}

}  // namespace
}  // namespace vessa
