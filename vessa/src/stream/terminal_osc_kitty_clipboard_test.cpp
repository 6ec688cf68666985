// OSC 5522 through a stream: what reaches the clipboard callbacks and the exact replies. The
// base64 texts in the tables come from coreutils' base64.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/clipboard_protocol.h"
#include "screen/failing_page_memory.h"
#include "simd/base64.h"
#include "stream/terminal_session_test_support.h"

namespace vessa {
namespace {

using test_support::smallTerminal;

using Outcome = ClipboardReadResult::Outcome;

// Records what reaches the clipboard callbacks; reads are answered with `answers` inside the
// callback, and the completion is kept for later when `keep` is set.
struct KittySession : test_support::TerminalSession {
    // Hooks both clipboard callbacks and the truncation flag into the handler. The lambdas capture
    // this, so a session must stay at the address where it was built.
    explicit KittySession(PageMemory& memory = PageMemory::system()) : TerminalSession(memory, smallTerminal()) {
        handler().protocols.truncationWarned = &truncationWarned;
        // Each write becomes one event line: "write", then " primary" when the primary location is
        // targeted, then each item as mime=data in request order. The return value is writeResult,
        // which the protocol turns into the reply's status.
        handler().callbacks.clipboardWrite = [this](const ClipboardWriteRequest& request) {
            std::string event = request.location == ClipboardLocation::primary ? "write primary" : "write";
            for (const ClipboardItem& item : request.items) event += fmt::format(" {}={}", item.mimeType, item.data);
            events.push_back(event);
            return writeResult;
        };
        handler().callbacks.clipboardRead = [this](const ClipboardReadRequest& request) {
            // Each read becomes one event showing the requested types, the three flags, the
            // auxiliary name and a primary marker. The tables compare against these exact strings.
            events.push_back(fmt::format("read [{}] list={} granted={} password={} name={}{}",
                                         fmt::join(request.mimeTypes, ","),
                                         request.flags[ClipboardReadRequest::kWantsTypeList],
                                         request.flags[ClipboardReadRequest::kGranted],
                                         request.flags[ClipboardReadRequest::kHasPassword], request.auxiliary,
                                         request.location == ClipboardLocation::primary ? " primary" : ""));
            // Completes once per queued answer, inside the callback. With no answers the read is
            // never completed, and the Reads table then expects EPERM. With two answers, only the
            // first produces a reply.
            for (const ClipboardReadResult& answer : answers) request.complete(answer);
            // Keeps the completion so a test can call it after the callback has returned.
            if (keep) kept = request.complete;
        };
    }

    // Returned from clipboardWrite; the Writes table sets it per case to check how each result
    // maps to a reply status.
    ClipboardWriteResult writeResult = ClipboardWriteResult::done;
    std::vector<ClipboardReadResult> answers;
    bool keep = false;
    // Set by the protocol through the pointer bound in the constructor.
    bool truncationWarned = false;
    std::function<void(const ClipboardReadResult&)> kept;
    // One entry per callback call, in call order.
    std::vector<std::string> events;
};

std::string osc5522(std::string_view body) { return fmt::format("\x1b]5522;{}\x1b\\", body); }

// Encodes into a buffer sized by base64EncodedLength, so the string holds exactly the encoded text
// and no padding zeros.
std::string base64(std::string_view text) {
    std::string out(base64EncodedLength(text.size()), '\0');
    base64Encode(std::as_bytes(std::span(text.data(), text.size())), out.data());
    return out;
}

// The shared write sequence is type=write with id a, one or more wdata chunks, then kCommit.
// kCommit is a wdata with no mime and no payload; it closes the write and runs the callback.
const std::string kWrite = osc5522("type=write:id=a");
const std::string kPlainHello = osc5522("type=wdata:mime=dGV4dC9wbGFpbg==;aGVsbG8=");
const std::string kPlainWorld = osc5522("type=wdata:mime=dGV4dC9wbGFpbg==;d29ybGQ=");
const std::string kHtmlWorld = osc5522("type=wdata:mime=dGV4dC9odG1s;d29ybGQ=");
// The id on this closing wdata is not echoed. Replies carry the id given on type=write, as kDoneA
// with id=a shows.
const std::string kCommit = osc5522("type=wdata:id=zz");
const std::string kDoneA = "\x1b]5522;type=write:status=DONE:id=a\x1b\\";

TEST(TerminalOscKittyClipboard, Writes) {
    struct Case {
        const char* name;
        std::vector<std::string> input;
        std::vector<std::string> events;
        std::vector<std::string> writes;
        ClipboardWriteResult result = ClipboardWriteResult::done;
    };
    // Chunks of one type append (hello then world). Switching to html and back restarts plain, so
    // plain ends as world. Aliases copy their target's data and may chain. An alias to a missing
    // type is dropped, and one named like an existing item overwrites that item's data. Bad base64
    // in an alias refuses the whole write with EINVAL, while a bad data chunk is just skipped. A
    // second type=write discards the first.
    const std::vector<Case> cases = {
        {"one item", {kWrite, kPlainHello, kCommit}, {"write text/plain=hello"}, {kDoneA}},
        {"BEL and primary",
         {"\x1b]5522;type=write:loc=primary\x07", kPlainHello, "\x1b]5522;type=wdata\x07"},
         {"write primary text/plain=hello"},
         {"\x1b]5522;type=write:status=DONE\x07"}},
        {"chunks of one type concatenate",
         {kWrite, kPlainHello, kPlainWorld, kCommit},
         {"write text/plain=helloworld"},
         {kDoneA}},
        {"a type switched and back starts over",
         {kWrite, kPlainHello, kHtmlWorld, kPlainWorld, kCommit},
         {"write text/plain=world text/html=world"},
         {kDoneA}},
        {"aliases of aliases",
         {kWrite, kPlainHello, osc5522("type=walias:mime=dGV4dC9wbGFpbg==;VVRGOF9TVFJJTkc="),
          osc5522("type=walias:mime=VVRGOF9TVFJJTkc=;U1RSSU5H"), kCommit},
         {"write text/plain=hello UTF8_STRING=hello STRING=hello"},
         {kDoneA}},
        {"an alias without a target is dropped",
         {kWrite, kPlainHello, osc5522("type=walias:mime=aW1hZ2UvcG5n;U1RSSU5H"), kCommit},
         {"write text/plain=hello"},
         {kDoneA}},
        {"an alias named like an item replaces its data",
         {kWrite, kPlainHello, kHtmlWorld, osc5522("type=walias:mime=dGV4dC9wbGFpbg==;dGV4dC9odG1s"), kCommit},
         {"write text/plain=hello text/html=hello"},
         {kDoneA}},
        {"an alias with invalid base64 refuses the write",
         {kWrite, kPlainHello, osc5522("type=walias:mime=dGV4dC9wbGFpbg==;!!"), kCommit},
         {},
         {"\x1b]5522;type=write:status=EINVAL:id=a\x1b\\"}},
        {"a chunk with invalid base64 is skipped",
         {kWrite, kPlainHello, osc5522("type=wdata:mime=dGV4dC9wbGFpbg==;!!"), kCommit},
         {"write text/plain=hello"},
         {kDoneA}},
        {"a new write discards the pending one",
         {kWrite, kPlainHello, osc5522("type=write:id=b"), kHtmlWorld, kCommit},
         {"write text/html=world"},
         {"\x1b]5522;type=write:status=DONE:id=b\x1b\\"}},
        {"data without a write is ignored", {kPlainHello, kCommit}, {}, {}},
        {"an empty write", {kWrite, kCommit}, {"write"}, {kDoneA}},
        {"denied", {kWrite, kCommit}, {"write"}, {"\x1b]5522;type=write:status=EPERM:id=a\x1b\\"},
         ClipboardWriteResult::denied},
        {"unsupported", {kWrite, kCommit}, {"write"}, {"\x1b]5522;type=write:status=ENOSYS:id=a\x1b\\"},
         ClipboardWriteResult::unsupported},
        {"busy", {kWrite, kCommit}, {"write"}, {"\x1b]5522;type=write:status=EBUSY:id=a\x1b\\"},
         ClipboardWriteResult::busy},
        {"invalid", {kWrite, kCommit}, {"write"}, {"\x1b]5522;type=write:status=EINVAL:id=a\x1b\\"},
         ClipboardWriteResult::invalid},
        {"an unknown answer is an I/O failure", {kWrite, kCommit}, {"write"},
         {"\x1b]5522;type=write:status=EIO:id=a\x1b\\"}, static_cast<ClipboardWriteResult>(9)},
    };
    // A fresh session per case, so no write state carries from one case into the next.
    for (const Case& c : cases) {
        KittySession session;
        session.writeResult = c.result;
        for (const std::string& bytes : c.input) session.feed(bytes);
        EXPECT_EQ(session.events, c.events) << c.name;
        EXPECT_EQ(session.writes, c.writes) << c.name;
        // Whatever the outcome, nothing is left pending once the input has been fed.
        EXPECT_EQ(session.handler().protocols.pendingWrite, nullptr) << c.name;
    }
}

TEST(TerminalOscKittyClipboard, WriteWithoutCallbackIsUnsupported) {
    KittySession session;
    // Without a write callback the commit is still answered, with ENOSYS, and keeps the write's
    // id.
    session.handler().callbacks.clipboardWrite = nullptr;
    session.feed(kWrite + kPlainHello + kCommit);
    EXPECT_EQ(session.writes, std::vector<std::string>{"\x1b]5522;type=write:status=ENOSYS:id=a\x1b\\"});
}

TEST(TerminalOscKittyClipboard, SixtyFifthTypeIsDropped) {
    KittySession session;
    session.feed(kWrite);
    // Sends 65 types, t/0 to t/64, each with the same one-byte payload. The first 64 are kept and
    // the 65th is dropped with one warning naming it.
    for (int k = 0; k < 65; ++k) {
        session.feed(osc5522(fmt::format("type=wdata:mime={};eA==", base64(fmt::format("t/{}", k)))));
    }
    session.feed(kCommit);
    ASSERT_EQ(session.events.size(), 1u);
    // The leading space makes this match the item t/63 and not some longer name that ends the same
    // way.
    EXPECT_NE(session.events[0].find(" t/63=x"), std::string::npos);
    EXPECT_EQ(session.events[0].find("t/64"), std::string::npos);
    EXPECT_EQ(session.warnings(),
              std::vector<std::string>{"kitty_clipboard: clipboard write has too many MIME types, ignoring mime=t/64"});
}

TEST(TerminalOscKittyClipboard, OversizedWriteIsCutAndWarnsOnce) {
    KittySession session;
    // Worked sizes: this chunk leaves 2 bytes free. The next chunk brings 6 bytes, so only "ab" is
    // kept, and the data reaches exactly kMaxDataBytes. That cut is the one that warns.
    const std::string big(PendingClipboardWrite::kMaxDataBytes - 2, 'a');
    const std::string bigText = base64(big);
    // Hands metadata and payload to the handler already split, without going through the stream's
    // byte parser.
    const auto data = [&](std::string_view payload) {
        session.handler().kittyClipboardProtocol(
            osc::KittyClipboardProtocol{"type=wdata:mime=dGV4dC9wbGFpbg==", payload, OscTerminator::st});
    };
    // The first cut warns; the second, once the data is full, is silent.
    session.feed(kWrite);
    data(bigText);
    data("YWJjZGVm");  // "abcdef": 4 bytes do not fit
    // Arrives when the data is already full, so it is dropped without a second warning.
    data("YWJj");
    std::size_t size = 0;
    std::string tail;
    // Swapped in before the commit, since the callback only runs when kCommit closes the write.
    session.handler().callbacks.clipboardWrite = [&](const ClipboardWriteRequest& request) {
        size = request.items[0].data.size();
        // The last three bytes are one 'a' from the big chunk followed by the two kept bytes "ab".
        tail = request.items[0].data.substr(size - 3);
        return ClipboardWriteResult::done;
    };
    session.feed(kCommit);
    EXPECT_EQ(size, PendingClipboardWrite::kMaxDataBytes);
    EXPECT_EQ(tail, "aab");
    // The warning quotes the limit, 33554432 bytes, and appears once although two chunks were cut.
    EXPECT_EQ(session.warnings(),
              std::vector<std::string>{"kitty_clipboard: clipboard write exceeds 33554432 bytes, truncating"});
}

const ClipboardItem kPlainText{"text/plain", "abc"};
const ClipboardItem kPng{"image/png", "PNG"};
// The png item comes before plain text, so a reply holding only plain text shows that items are
// picked by requested type and not by position.
const ClipboardItem kItems[] = {kPng, kPlainText};
const std::string_view kAvailable[] = {"text/plain", "text/html"};

TEST(TerminalOscKittyClipboard, Reads) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<ClipboardReadResult> answers;
        std::vector<std::string> events;
        std::vector<std::string> writes;
    };
    // Answers with both the items and the available-type list. Matches for requested types are
    // looked up among the items, and a type-list request reports the available types.
    const ClipboardReadResult items{Outcome::items, kItems, kAvailable};
    const std::string read = "type=read:id=r;dGV4dC9wbGFpbg==";
    // A successful reply is OK, then one DATA per matching requested type carrying its mime and
    // data, then DONE, all with the request's id.
    const std::string pieces = "\x1b]5522;type=read:status=OK:id=r\x1b\\"
                               "\x1b]5522;type=read:status=DATA:id=r:mime=dGV4dC9wbGFpbg==;YWJj\x1b\\"
                               "\x1b]5522;type=read:status=DONE:id=r\x1b\\";
    const std::string event = "read [text/plain] list=false granted=false password=false name=";
    // Worked outcomes: a read asking for more types reaches the callback with four at most
    // (a,b,c,d). The id "a/b?c" is echoed as "abc", and a 600-char id is cut to 512. A password
    // counts only together with a name, and a 176-char password arrives as empty. A 348-char name,
    // a non-UTF-8 name, malformed metadata or an invalid payload drop the request with no event
    // and no reply.
    const std::vector<Case> cases = {
        {"one type", osc5522(read), {items}, {event}, {pieces}},
        {"no completion is a refusal", osc5522(read), {}, {event}, {"\x1b]5522;type=read:status=EPERM:id=r\x1b\\"}},
        {"completed twice answers once", osc5522(read), {items, items}, {event}, {pieces}},
        {"denied", osc5522(read), {{Outcome::denied}}, {event}, {"\x1b]5522;type=read:status=EPERM:id=r\x1b\\"}},
        {"unavailable", osc5522(read), {{Outcome::unavailable}}, {event},
         {"\x1b]5522;type=read:status=ENOSYS:id=r\x1b\\"}},
        {"busy", osc5522(read), {{Outcome::busy}}, {event}, {"\x1b]5522;type=read:status=EBUSY:id=r\x1b\\"}},
        {"failed", osc5522(read), {{Outcome::failed}}, {event}, {"\x1b]5522;type=read:status=EIO:id=r\x1b\\"}},
        {"no match", osc5522("type=read:id=r;dGV4dC9odG1s"), {items},
         {"read [text/html] list=false granted=false password=false name="},
         {"\x1b]5522;type=read:status=OK:id=r\x1b\\\x1b]5522;type=read:status=DONE:id=r\x1b\\"}},
        {"type list and primary, BEL", "\x1b]5522;type=read:loc=primary;Lg==\x07", {items},
         {"read [] list=true granted=false password=false name= primary"},
         {"\x1b]5522;type=read:status=OK:loc=primary\x07"
          "\x1b]5522;type=read:status=DATA:mime=Lg==;dGV4dC9wbGFpbiB0ZXh0L2h0bWwK\x07"
          "\x1b]5522;type=read:status=DONE\x07"}},
        {"type list with nothing available", osc5522("type=read;Lg=="), {{Outcome::items, kItems}},
         {"read [] list=true granted=false password=false name="},
         {"\x1b]5522;type=read:status=OK\x1b\\\x1b]5522;type=read:status=DATA:mime=Lg==\x1b\\"
          "\x1b]5522;type=read:status=DONE\x1b\\"}},
        {"four types at most, dots anywhere", osc5522("type=read;LiBhIGIgYyBkIGUgLg=="), {},
         {"read [a,b,c,d] list=true granted=false password=false name="},
         {"\x1b]5522;type=read:status=EPERM\x1b\\"}},
        {"a type named twice is sent twice", osc5522("type=read:id=r;dGV4dC9wbGFpbiB0ZXh0L3BsYWlu"), {items},
         {"read [text/plain,text/plain] list=false granted=false password=false name="},
         {"\x1b]5522;type=read:status=OK:id=r\x1b\\"
          "\x1b]5522;type=read:status=DATA:id=r:mime=dGV4dC9wbGFpbg==;YWJj\x1b\\"
          "\x1b]5522;type=read:status=DATA:id=r:mime=dGV4dC9wbGFpbg==;YWJj\x1b\\"
          "\x1b]5522;type=read:status=DONE:id=r\x1b\\"}},
        {"metadata ending in ':' is ignored", osc5522("type=read:id=r:;dGV4dC9wbGFpbg=="), {items}, {}, {}},
        {"a field without '=' is ignored", osc5522("type=read:id;dGV4dC9wbGFpbg=="), {items}, {}, {}},
        {"an unknown type is ignored", osc5522("type=copy;dGV4dC9wbGFpbg=="), {items}, {}, {}},
        {"no type is ignored", osc5522("id=r;dGV4dC9wbGFpbg=="), {items}, {}, {}},
        {"invalid payload is ignored", osc5522("type=read;!!"), {items}, {}, {}},
        {"id filtered", osc5522("type=read:id=a/b?c"), {}, {"read [] list=false granted=false password=false name="},
         {"\x1b]5522;type=read:status=EPERM:id=abc\x1b\\"}},
        {"id cut", osc5522("type=read:id=" + std::string(600, 'i')), {},
         {"read [] list=false granted=false password=false name="},
         {"\x1b]5522;type=read:status=EPERM:id=" + std::string(512, 'i') + "\x1b\\"}},
        {"password with a name", osc5522("type=read:pw=c2VjcmV0:name=bWU="), {},
         {"read [] list=false granted=false password=true name=me"}, {"\x1b]5522;type=read:status=EPERM\x1b\\"}},
        {"password without a name does not count", osc5522("type=read:pw=c2VjcmV0"), {},
         {"read [] list=false granted=false password=false name="}, {"\x1b]5522;type=read:status=EPERM\x1b\\"}},
        {"a password too long is empty", osc5522("type=read:name=bWU=:pw=" + std::string(176, 'Q')), {},
         {"read [] list=false granted=false password=false name=me"}, {"\x1b]5522;type=read:status=EPERM\x1b\\"}},
        {"a password of invalid base64 is ignored", osc5522("type=read:name=bWU=:pw=!!!!"), {}, {}, {}},
        {"a name too long is ignored", osc5522("type=read:name=" + std::string(348, 'Q')), {}, {}, {}},
        {"a name that is not UTF-8 is ignored", osc5522("type=read:name=/w=="), {}, {}, {}},
    };
    // A fresh session per case; its answers are set before any bytes are fed.
    for (const Case& c : cases) {
        KittySession session;
        session.answers = c.answers;
        session.feed(c.input);
        EXPECT_EQ(session.events, c.events) << c.name;
        EXPECT_EQ(session.writes, c.writes) << c.name;
    }
}

TEST(TerminalOscKittyClipboard, ReadWithoutCallbackIsRefused) {
    KittySession session;
    session.handler().callbacks.clipboardRead = nullptr;
    // Without a read callback the request is refused with EPERM, and the reply keeps the id x.
    session.feed(osc5522("type=read:id=x;dGV4dC9wbGFpbg=="));
    EXPECT_EQ(session.writes, std::vector<std::string>{"\x1b]5522;type=read:status=EPERM:id=x\x1b\\"});
}

TEST(TerminalOscKittyClipboard, SecondAndLateCompletionsAreLoggedAndDropped) {
    KittySession session;
    const ClipboardReadResult items{Outcome::items, kItems};
    session.answers = {items, items};
    session.keep = true;
    session.feed(osc5522("type=read;dGV4dC9wbGFpbg=="));
    // The second in-callback completion and this late call each log a warning; only the first
    // completion wrote a reply.
    session.kept(items);
    EXPECT_EQ(session.writes.size(), 1u);
    EXPECT_EQ(session.warnings(), std::vector<std::string>(2, "stream_terminal: clipboard read replied more than once, ignoring"));
}

// The payloads of the DATA replies among the replies in `bytes`, decoded.
std::vector<std::string> dataPayloads(std::string_view bytes) {
    std::vector<std::string> payloads;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\x1b\\", start);
        const std::string_view reply = bytes.substr(start, end - start);
        if (reply.find("status=DATA") != std::string_view::npos) {
            // Starting at 7 skips the ';' at index 6, right after "\x1b]5522", so this finds the
            // separator in front of the payload.
            const std::string_view text = reply.substr(reply.find(';', 7) + 1);
            // Sized by the decoder's upper bound, then shrunk to the byte count the decoder
            // returns.
            std::string decoded(vessa_simd_base64_max_length(text.data(), text.size()), '\0');
            decoded.resize(static_cast<std::size_t>(vessa_simd_base64_decode(text.data(), text.size(), decoded.data())));
            payloads.push_back(decoded);
        }
        start = end + 2;
    }
    return payloads;
}

TEST(TerminalOscKittyClipboard, LongContentInPiecesAndTypeListCut) {
    // 10000 bytes go out in 4096-byte DATA pieces: 4096 + 4096 + 1808.
    const std::string data(10000, 'd');
    const ClipboardItem item{"text/plain", data};
    const std::string a(2047, 'a');
    const std::string b(2047, 'b');
    // The type list is cut: a (2047) + space + b (2047) + newline makes 4096 bytes, so "c" and "d"
    // no longer fit and are left out.
    const std::string_view available[] = {a, b, "c", "d"};
    KittySession session;
    session.answers = {{Outcome::items, std::span(&item, 1), available}};
    session.feed(osc5522("type=read;LiB0ZXh0L3BsYWlu"));
    ASSERT_EQ(session.writes.size(), 1u);
    EXPECT_EQ(dataPayloads(session.writes[0]),
              (std::vector<std::string>{a + " " + b + "\n", std::string(4096, 'd'), std::string(4096, 'd'),
                                        std::string(1808, 'd')}));
}

TEST(TerminalOscKittyClipboard, GrantsRememberedOldestDropped) {
    KittySession session;
    // Reads with the name and the password pw<n>. remember asks for the grant to be kept after
    // this read. The return value tells whether the request reached the callback flagged granted.
    const auto readWith = [&](int password, bool remember) {
        ClipboardReadResult result{Outcome::items, {}};
        result.remember = remember;
        session.answers = {result};
        session.events.clear();
        session.feed(osc5522(fmt::format("type=read:name=bWU=:pw={}", base64(fmt::format("pw{}", password)))));
        return session.events.at(0).find("granted=true") != std::string::npos;
    };
    // There is no grant yet, so this read is not granted; it then stores one.
    EXPECT_FALSE(readWith(0, true));
    EXPECT_TRUE(readWith(0, false));
    // Later reads with the same password are granted, and remembering again does not add a second
    // grant.
    EXPECT_TRUE(readWith(0, true));
    EXPECT_EQ(session.handler().protocols.clipboardReadGrants.size(), 1u);
    // 32 new grants arrive. The store keeps 32 and drops the oldest, pw0, which the next line
    // shows.
    for (int k = 1; k <= 32; ++k) readWith(k, true);
    EXPECT_EQ(session.handler().protocols.clipboardReadGrants.size(), 32u);
    EXPECT_FALSE(readWith(0, false));
    EXPECT_TRUE(readWith(1, false));
    EXPECT_TRUE(readWith(32, false));
    // Denied reads and reads without a name remember nothing.
    session.answers = {{Outcome::denied}};
    // ESC c, the full reset, empties the grants.
    session.feed("\x1b" "c");
    EXPECT_TRUE(session.handler().protocols.clipboardReadGrants.empty());
    // After the reset pw1 is no longer granted.
    EXPECT_FALSE(readWith(1, false));
}

TEST(TerminalOscKittyClipboard, OutOfMemoryAnswersIoErrorAndFreesTheWrite) {
    const std::string big(3000, 'z');
    const ClipboardItem item{"text/plain", big};
    // One sequence with many allocations: a write with an alias and a 3000-byte html chunk, then a
    // read answered with a 3000-byte item.
    const std::string sequence = kWrite + kPlainHello + osc5522("type=walias:mime=dGV4dC9wbGFpbg==;U1RSSU5H") +
                                 osc5522("type=wdata:mime=dGV4dC9odG1s;" + base64(big)) + kCommit +
                                 osc5522("type=read:id=r;dGV4dC9wbGFpbg==");
    // Each round fails the allocation at index failAt. The loop ends on the first round where no
    // failure was triggered, so every allocation point along the sequence is tried once.
    for (std::uint64_t failAt = 0;; ++failAt) {
        FailingPageMemory memory;
        KittySession session(memory);
        session.answers = {{Outcome::items, std::span(&item, 1)}};
        memory.arm(failAt);
        session.feed(sequence);
        // Even a failed allocation leaves no pending write behind.
        EXPECT_EQ(session.handler().protocols.pendingWrite, nullptr) << failAt;
        if (!memory.failed()) break;
        // A failure turns a reply into EIO and never into any other status.
        for (const std::string& reply : session.writes) {
            const bool complete = reply.find("status=DONE") != std::string::npos;
            const bool failed = reply.find("status=EIO") != std::string::npos;
            EXPECT_TRUE(complete || failed) << failAt << ": " << reply;
        }
        // Every round that hit a failure logs at least one warning.
        EXPECT_FALSE(session.warnings().empty()) << failAt;
        session.stream.reset();
    }
}

// A large write and read leave their buffers to the next ones: the next ones must not grow
// buffers again, and must carry nothing over from them.
TEST(TerminalOscKittyClipboard, LaterTransfersReuseBuffersWithoutLeftovers) {
    const std::string large(40000, 'L');
    std::vector<std::string> chunks;
    std::string largeWrite = kWrite;
    // 40000 bytes in 3000-byte chunks make 14 chunks, the last one holding 1000 bytes.
    for (std::size_t offset = 0; offset < large.size(); offset += 3000) {
        chunks.push_back(base64(large.substr(offset, 3000)));
        largeWrite += osc5522("type=wdata:mime=dGV4dC9wbGFpbg==;" + chunks.back());
    }
    largeWrite += kCommit;
    const std::string read = osc5522("type=read:id=r;dGV4dC9wbGFpbg==");
    const std::string smallReply = "\x1b]5522;type=read:status=OK:id=r\x1b\\"
                                   "\x1b]5522;type=read:status=DATA:id=r:mime=dGV4dC9wbGFpbg==;aGk=\x1b\\"
                                   "\x1b]5522;type=read:status=DONE:id=r\x1b\\";
    FailingPageMemory memory;
    KittySession session(memory);
    const ClipboardItem largeItem{"text/plain", large};
    const ClipboardItem smallItem{"text/plain", "hi"};
    session.answers = {{Outcome::items, std::span(&largeItem, 1)}};

    // Straight to the handler, so that only the protocol's own allocations are counted.
    const auto send = [&](std::string_view metadata, std::string_view payload) {
        session.handler().kittyClipboardProtocol(osc::KittyClipboardProtocol{metadata, payload, OscTerminator::st});
    };
    // Counts the allocations that memory records while run executes.
    const auto allocationsOf = [&](auto&& run) {
        const std::uint64_t before = memory.count();
        run();
        return memory.count() - before;
    };
    const auto writeLarge = [&] {
        send("type=write:id=a", {});
        for (const std::string& chunk : chunks) send("type=wdata:mime=dGV4dC9wbGFpbg==", chunk);
        // An empty wdata with no mime closes the write, as kCommit does.
        send("type=wdata", {});
    };
    const auto readLarge = [&] { send("type=read:id=r", "dGV4dC9wbGFpbg=="); };
    const std::uint64_t firstWrite = allocationsOf(writeLarge);
    const std::uint64_t secondWrite = allocationsOf(writeLarge);
    // The second write allocates fewer times because it reuses the buffers the first one grew.
    EXPECT_LT(secondWrite, firstWrite);
    const std::uint64_t firstRead = allocationsOf(readLarge);
    const std::uint64_t secondRead = allocationsOf(readLarge);
    EXPECT_LT(secondRead, firstRead);
    // Two write replies, then two read replies; each pair must be identical, so nothing carried
    // over.
    ASSERT_EQ(session.writes.size(), 4u);
    EXPECT_EQ(session.writes[1], session.writes[0]);
    EXPECT_EQ(session.writes[3], session.writes[2]);
    // 40000 bytes read back as 9 pieces of 4096 (36864 bytes) plus 3136.
    std::vector<std::string> pieces(9, std::string(4096, 'L'));
    pieces.push_back(std::string(3136, 'L'));
    EXPECT_EQ(dataPayloads(session.writes[3]), pieces);
    // Two write events, then two read events. Event 1 shows the whole 40000 bytes arrived intact
    // after reuse.
    ASSERT_EQ(session.events.size(), 4u);
    EXPECT_EQ(session.events[1], "write text/plain=" + large);

    struct Case {
        const char* name;
        std::string input;
        std::string event;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"a small write", kWrite + kPlainHello + kCommit, "write text/plain=hello", kDoneA},
        {"a write abandoned for another",
         kWrite + kPlainHello + kPlainWorld + osc5522("type=write:id=a") + kHtmlWorld + kCommit,
         "write text/html=world", kDoneA},
        {"a write refused for bad aliases, then a small one",
         kWrite + kPlainHello + osc5522("type=walias:mime=dGV4dC9wbGFpbg==;!!") + kWrite + kPlainWorld + kCommit,
         "write text/plain=world", kDoneA},
        {"a small read", read, "read [text/plain] list=false granted=false password=false name=", smallReply},
    };
    // From here reads are answered with the two-byte item, including the trailing read of each
    // round.
    session.answers = {{Outcome::items, std::span(&smallItem, 1)}};
    for (const Case& c : cases) {
        session.events.clear();
        session.writes.clear();
        session.feed(c.input);
        // Events and replies were cleared before the feed, so the last of each comes from this
        // case's own input.
        ASSERT_FALSE(session.events.empty()) << c.name;
        EXPECT_EQ(session.events.back(), c.event) << c.name;
        ASSERT_FALSE(session.writes.empty()) << c.name;
        EXPECT_EQ(session.writes.back(), c.reply) << c.name;
        // Leaves a large write behind, so the next case also starts on grown buffers.
        session.feed(largeWrite + read);
    }
}

TEST(TerminalOscKittyClipboard, PaneStreamWithoutCallbacksWritesNothing) {
    // Built with the third argument false. Neither the OSC 5522 nor the three OSC 72 messages get
    // any reply, though the terminal still has dnd state.
    test_support::TerminalSession session(PageMemory::system(), smallTerminal(), false);
    session.feed(kWrite + kPlainHello + kCommit + osc5522("type=read;dGV4dC9wbGFpbg==") +
                 "\x1b]72;t=q:i=1\x1b\\\x1b]72;t=a;x\x1b\\\x1b]72;t=r:x=1\x1b\\");
    EXPECT_TRUE(session.writes.empty());
    EXPECT_NE(session.terminal->dnd, nullptr);
}

}  // namespace
}  // namespace vessa
