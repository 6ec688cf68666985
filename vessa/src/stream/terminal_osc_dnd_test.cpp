// OSC 72 through a stream: the replies, notifications and state each command sequence leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/terminal_session_test_support.h"

namespace vessa {
namespace {

using test_support::smallTerminal;

// With callbacks, each notification is pushed into `writes` as a marker, so its order against the
// replies is checked in one list.
struct DndSession : test_support::TerminalSession {
    explicit DndSession(bool withCallbacks = true) : TerminalSession(PageMemory::system(), smallTerminal(), withCallbacks) {
        // Without callbacks the session has no write callback and no notification callback.
        if (withCallbacks) {
            handler().callbacks.dragAndDrop = [this](DndNotification notification) {
                writes.push_back(notification == DndNotification::state_changed ? "<state_changed>"
                                                                                : "<type_list_ready>");
            };
        }
    }
    // The state as one line: "none", or the offer and type list sizes, id, operation and flags.
    std::string state() const {
        // A null state means no offer is held.
        const DndState* dnd = terminal->dnd.get();
        if (!dnd) return "none";
        return fmt::format("offer={} types={} id={} op={} in_progress={} continuing={}", dnd->offer.size(),
                           dnd->typeList.size(), dnd->id, dnd->operation, dnd->typeListInProgress, dnd->continuing);
    }
};

// Wraps a body in OSC 72 with an ST terminator.
std::string osc72(std::string_view body) { return fmt::format("\x1b]72;{}\x1b\\", body); }

TEST(TerminalOscDnd, CommandsRepliesAndState) {
    // Exactly the largest type list accepted. A stored list is one byte longer than its input, as
    // "text/plain text/html" (20 bytes) stores 21.
    const std::string big(DndState::kMaxTypeListBytes, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> input;
        std::vector<std::string> writes;
        std::string state;
    };
    // Replies echo the request's terminator, and refusals answer with t=E or t=R and an error
    // text. Chunks sent with m=1 keep the first chunk's keys until m=0; a chunk after that is a
    // command of its own.
    const std::vector<Case> cases = {
        {"query with id", {osc72("t=q:i=7")}, {"\x1b]72;t=q:i=7\x1b\\"}, "none"},
        {"query without id, BEL", {"\x1b]72;t=q\x07"}, {"\x1b]72;t=q\x07"}, "none"},
        {"drag out refused",
         {osc72("t=P:i=3")},
         {"\x1b]72;t=E:i=3:m=0;EPERM:drag out is not supported by this terminal\x1b\\"},
         "none"},
        {"o with x=0 refused like P",
         {osc72("t=o")},
         {"\x1b]72;t=E:m=0;EPERM:drag out is not supported by this terminal\x1b\\"},
         "none"},
        {"o with x=5 does nothing", {osc72("t=o:x=5")}, {}, "none"},
        {"accepted commands do nothing", {osc72("t=E"), osc72("t=M"), osc72("t=R"), osc72("t=e"), osc72("t=k")}, {}, "none"},
        {"no t does nothing", {osc72("i=3")}, {}, "none"},
        {"data request before any offer",
         {osc72("t=r:x=1")},
         {"\x1b]72;t=R:x=1:m=0;ENOENT:no drop data available\x1b\\"},
         "none"},
        {"remote data with y",
         {osc72("t=r:x=1:y=2")},
         {"\x1b]72;t=R:x=1:y=2:m=0;EINVAL:remote drop data is not supported\x1b\\"},
         "none"},
        {"remote data with Y wins over y",
         {osc72("t=a:i=9;o"), osc72("t=r:x=-1:y=2:Y=-3")},
         {"<state_changed>", "\x1b]72;t=R:x=-1:Y=-3:i=9:m=0;EINVAL:remote drop data is not supported\x1b\\"},
         "offer=1 types=0 id=9 op=0 in_progress=false continuing=false"},
        {"offer without items answers no data",
         {osc72("t=a:i=4;abc"), osc72("t=r:x=2")},
         {"<state_changed>", "\x1b]72;t=R:x=2:i=4:m=0;ENOENT:no drop data available\x1b\\"},
         "offer=3 types=0 id=4 op=0 in_progress=false continuing=false"},
        {"three offer chunks keep the first keys and notify once",
         {osc72("t=a:i=5:m=1;ab"), osc72("t=q:i=9:m=1;cd"), osc72("m=0;ef")},
         {"<state_changed>"},
         "offer=6 types=0 id=5 op=0 in_progress=false continuing=false"},
        {"a fourth chunk is a command of its own",
         {osc72("t=a:i=5:m=1;ab"), osc72("m=1;cd"), osc72("m=0;ef"), osc72("t=q:i=2;gh")},
         {"<state_changed>", "\x1b]72;t=q:i=2\x1b\\"},
         "offer=6 types=0 id=5 op=0 in_progress=false continuing=false"},
        {"an offer with x=1 changes nothing", {osc72("t=a:x=1;abc")}, {}, "none"},
        {"a type list needs a state", {osc72("t=m;text/plain")}, {}, "none"},
        {"type list ready",
         {osc72("t=a;x"), osc72("t=m:o=2;text/plain text/html")},
         {"<state_changed>", "<type_list_ready>"},
         "offer=1 types=21 id=0 op=2 in_progress=false continuing=false"},
        {"type list of the full size",
         {osc72("t=a;x"), osc72("t=m;" + big)},
         {"<state_changed>", "<type_list_ready>"},
         "offer=1 types=1048577 id=0 op=0 in_progress=false continuing=false"},
        {"type list one byte too long is dropped and stays in progress",
         {osc72("t=a;x"), osc72("t=m;" + big + "y")},
         {"<state_changed>"},
         "offer=1 types=0 id=0 op=0 in_progress=true continuing=false"},
        {"r with x=0 ends a type list in progress",
         {osc72("t=a;x"), osc72("t=m:o=1;" + big + "y"), osc72("t=r")},
         {"<state_changed>"},
         "offer=1 types=0 id=0 op=0 in_progress=false continuing=false"},
        {"a chunk continues with the first chunk's t",
         {osc72("t=a;x"), osc72("t=m:o=1:m=1;a b"), osc72("t=r")},
         {"<state_changed>", "<type_list_ready>"},
         "offer=1 types=4 id=0 op=1 in_progress=false continuing=false"},
        {"remove without a state", {osc72("t=A")}, {}, "none"},
        {"remove with a state", {osc72("t=a;x"), osc72("t=A")}, {"<state_changed>", "<state_changed>"}, "none"},
        {"full reset in the middle of a chunk",
         {osc72("t=a:i=5:m=1;ab"), "\x1b" "c", osc72("t=q:i=8")},
         {"\x1b]72;t=q:i=8\x1b\\"},
         "offer=2 types=0 id=5 op=0 in_progress=false continuing=false"},
        {"grammar violation ignored", {osc72("t=q:i=7:")+osc72("t=q:i=4294967296")}, {"\x1b]72;t=q:i=7\x1b\\"}, "none"},
    };
    // A fresh session per case, with each input fed separately.
    for (const Case& c : cases) {
        DndSession session;
        for (const std::string& bytes : c.input) session.feed(bytes);
        EXPECT_EQ(session.writes, c.writes) << c.name;
        EXPECT_EQ(session.state(), c.state) << c.name;
    }
}

TEST(TerminalOscDnd, TypeListHoldsNulTerminatedTypes) {
    DndSession session;
    // Spaces split the types across chunks, and each type is stored with a NUL after it:
    // "text/plain " plus "image/png" stores 21 bytes.
    session.feed(osc72("t=a;x") + osc72("t=m:m=1;text/plain ") + osc72("m=0;image/png"));
    EXPECT_EQ(session.terminal->dnd->typeList, std::string("text/plain\0image/png\0", 21));
}

TEST(TerminalOscDnd, ItemDataGoesInBase64Chunks) {
    DndSession session;
    session.feed(osc72("t=a:i=2;x"));
    // The item is added directly. Its 3075 bytes encode to 4100 base64 characters.
    session.terminal->dnd->items.push_back({"text/plain", std::string(3072 + 3, 'a')});
    // Drops the state_changed marker from the offer, so only the two replies remain.
    session.writes.clear();
    session.feed(osc72("t=r:x=1") + osc72("t=r:x=2"));
    ASSERT_EQ(session.writes.size(), 2u);
    // The first chunk holds 4096 characters (3072 bytes) with m=1, the last 4 characters follow
    // with m=0, and an empty message closes the item. x counts from 1, so x=2 is past the single
    // item.
    const std::string expected = "\x1b]72;t=r:x=1:i=2:m=1;" + std::string(4096, 'Y').replace(0, 4096, [] {
        std::string s;
        for (int k = 0; k < 1024; ++k) s += "YWFh";
        return s;
    }()) + "\x1b\\" + "\x1b]72;t=r:x=1:i=2:m=0;YWFh\x1b\\" + "\x1b]72;t=r:x=1:i=2\x1b\\";
    EXPECT_EQ(session.writes[0], expected);
    EXPECT_EQ(session.writes[1], "\x1b]72;t=R:x=2:i=2:m=0;ENOENT:drop data request index out of bounds\x1b\\");
}

// With no callbacks nothing is written, yet the offer still sets the state.
TEST(TerminalOscDnd, WithoutCallbacksOnlyTheStateChanges) {
    DndSession session(false);
    session.feed(osc72("t=q:i=1") + osc72("t=a:i=3;abc") + osc72("t=P"));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_EQ(session.state(), "offer=3 types=0 id=3 op=0 in_progress=false continuing=false");
}

}  // namespace
}  // namespace vessa
