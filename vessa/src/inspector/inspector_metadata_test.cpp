/*
 * Checks that metadata encoding of parsed OSC commands produces the expected key/value entries for
 * each command kind, and that a failed allocation stops encoding with OutOfMemory. A helper feeds
 * an OSC body to a parser one byte at a time and ends it with a chosen terminator. It then encodes
 * the resulting command into a fresh arena and renders the entries as "key=value" pairs joined by
 * "; ", in insertion order.
 */
#include "inspector/inspector_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/failing_page_memory.h"
#include "stream/osc/osc_parser.h"

namespace vessa {
namespace {

// The entries of one OSC string's command, "key=value" in insertion order; every value must be
// NUL-terminated.
std::string describe(std::string_view body, std::uint8_t terminator = 0x07) {
    OscParser parser;
    parser.alloc = &PageMemory::system();
    parser.max_bytes = OscParser::kTerminalMaxBytes;
    for (const char c : body) parser.next(static_cast<std::uint8_t>(c));
    // The terminator byte sets the "terminator" entry for the kinds that record one: the default
    // 0x07 shows as "bel", and 0x1B, used in the last check of the first test, shows as "st".
    const OscCommand* command = parser.end(terminator);
    // A body the parser turns into no command reads as "no command", so such a case fails as a
    // plain string mismatch instead of dereferencing null.
    if (command == nullptr) return "no command";
    InspectorArena arena;
    InspectorMetadata metadata;
    EXPECT_TRUE(InspectorMetadata::encode(arena, PageMemory::system(), metadata, *command));
    std::string out;
    for (const InspectorMetadata::Entry& entry : metadata.entries()) {
        // Reading one byte past the view checks the NUL that the inspector's filter relies on when
        // it passes values as C strings. A missing NUL is reported for that key, but the entry
        // still joins the output.
        if (entry.value.data()[entry.value.size()] != '\0') ADD_FAILURE() << entry.key << " unterminated";
        out += fmt::format("{}{}={}", out.empty() ? "" : "; ", entry.key, entry.value);
    }
    // Freed only after rendering, because every key and value view points into this arena.
    arena.deinit(PageMemory::system());
    return out;
}

TEST(InspectorMetadata, EntriesPerOscKind) {
    const struct {
        std::string body;
        std::string entries;
    } cases[] = {
        {"2;title", "data=title"},
        {"2;a\xff", "data=a\xff"},
        {"1;icon", "data=icon"},
        {"133;A;k=s", "action=fresh_line_new_prompt; options_unvalidated=k=s"},
        {"133;D", "action=end_command; options_unvalidated="},
        {"52;c;aGk=", "kind=99; data=aGk=; terminator=bel"},
        {"7;file:///x", "value=file:///x"},
        {"22;pointer", "value=pointer"},
        {"4;1;?", "op=osc_4; requests=osc.color.RequestList; terminator=bel"},
        {"112", "op=osc_112; requests=osc.color.RequestList; terminator=bel"},
        {"21;foreground=?", "list=osc.kitty_color.RequestList; terminator=bel"},
        {"9;hello", "title=; body=hello"},
        {"777;notify;T;B", "title=T; body=B"},
        {"8;;https://x", "id=(unset); uri=https://x"},
        {"8;id=7;https://x", "id=7; uri=https://x"},
        {"8;;", ""},
        {"9;1;250", "duration_ms=250"},
        {"9;2;box", "data=box"},
        {"9;3;", "data=reset"},
        {"9;3;tab", "value=tab"},
        {"9;4;1;0", "state=set; progress=0"},
        {"9;4;2", "state=error; progress=(unset)"},
        {"9;5", ""},
        {"9;6;m", "data=m"},
        {"9;7;p", "data=p"},
        {"9;8;v", "data=v"},
        {"9;10;2", "keyboard=(unset); output=false"},
        {"9;10", "keyboard=true; output=true"},
        {"9;11;c", "data=c"},
        {"66;s=2:v=2:h=1;ab", "scale=2; width=0; numerator=0; denominator=0; valign=center; halign=right; text=ab"},
        {"5522;type=read", "metadata=type=read; payload=(unset); terminator=bel"},
        {"72;t=a;data", "metadata=t=a; payload=data; terminator=bel"},
        {"3008;end=abc;k=v", "action=end; id=abc; metadata=k=v"},
        {"99;i=1;", "metadata=i=1; payload=; terminator=bel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(describe(c.body), c.entries);
    }
    // The same OSC 99 body ended by ESC instead of BEL must change only the terminator entry, to
    // "st".
    EXPECT_EQ(describe("99;i=1;x", 0x1B), "metadata=i=1; payload=x; terminator=st");
}

// A failed value stops the encoder; what was put stays and is freed with the arena.
TEST(InspectorMetadata, AllocationFailureKeepsEarlierValues) {
    const OscCommand command{osc::ShowDesktopNotification{"T", "B"}};
    // Each of the first three allocations is made to fail in turn, and every one of them must make
    // encode return OutOfMemory.
    for (int failAt = 0; failAt <= 2; ++failAt) {
        SCOPED_TRACE(failAt);
        FailingPageMemory memory;
        memory.arm(failAt);
        InspectorArena arena;
        InspectorMetadata metadata;
        const auto result = InspectorMetadata::encode(arena, memory, metadata, command);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Error::OutOfMemory);
        // A notification encodes two entries, title and body, so at most the first can be present
        // when encoding stops.
        EXPECT_LT(metadata.entries().size(), 2u);
        // The arena frees whatever was put before the failure, through the same failing memory it
        // was allocated from.
        arena.deinit(memory);
    }
}

}  // namespace
}  // namespace vessa
