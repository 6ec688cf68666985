/*
 * Tests ApcHandler by feeding each string three ways and requiring the same outcome from all: byte
 * by byte, as one run, and as random runs mixed with single bytes. An outcome is a short text
 * describing the finished command, plus the warnings logged under two scopes. One handler is
 * reused across runs, so every run also checks that start and finish left nothing behind from the
 * string before. The tables cover identification, values, actions, quiet levels, payloads at and
 * just over the limits, glyph envelopes, disabled kinds and small configured limits.
 */
#include "protocols/apc_handler.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "os/log_capture.h"

namespace vessa {
namespace {

// Indexed by the action's enum value, so this order has to follow that enum.
constexpr const char* kActionNames[] = {"query", "transmit", "transmit_and_display", "display",
                                        "delete", "animation_frame", "animation_control", "compose"};

// What a finished string became, in a few words: enough to tell every case of the table apart.
std::string describe(const std::optional<ApcCommand>& command) {
    // A missing command reads "none". Glyph verbs print as the letter fromPayload reads, indexed
    // by the verb's enum value.
    if (!command) return "none";
    if (const auto* glyph = std::get_if<GlyphProtocolCommand>(&command->command)) {
        const char verbs[] = {'s', 'q', 'r', 'c'};
        // Texts over 24 bytes show only their length, which keeps at-limit payloads out of failure
        // messages.
        const auto shorten = [](std::string_view text) {
            return text.size() > 24 ? fmt::format("<{} bytes>", text.size()) : std::string(text);
        };
        std::string out = fmt::format("glyph {}", verbs[static_cast<int>(glyph->verb)]);
        // The support query keeps no payload, so it prints no options.
        if (glyph->verb != GlyphVerb::Support) out += fmt::format(" opts={}", shorten(glyph->options()));
        if (glyph->verb == GlyphVerb::Register) out += fmt::format(" data={}", shorten(glyph->data()));
        return out;
    }
    const auto& graphics = std::get<GraphicsCommand>(command->command);
    // A graphics command prints its action and quiet level, then the fields of whichever
    // transmission, display or delete record it carries.
    std::string out = fmt::format("{} q{}", kActionNames[static_cast<int>(graphics.action)], graphics.quiet);
    if (const GraphicsTransmission* t = graphics.transmission()) {
        out += fmt::format(" i={} s={} f{}{} t{} o{} m{}", t->imageId, t->width, static_cast<int>(t->format),
                           t->formatUnsupported ? "!" : "", static_cast<int>(t->medium),
                           static_cast<int>(t->compression), t->moreChunks ? 1 : 0);
    }
    if (const GraphicsDisplay* d = graphics.display()) out += fmt::format(" z={} H={}", d->z, d->parentOffsetH);
    // The delete selector prints as its variant index, followed by '!' when deleteData is set.
    if (const auto* d = std::get_if<GraphicsDelete>(&graphics.control))
        out += fmt::format(" d{}{}", d->selector.index(), d->deleteData ? "!" : "");
    // The payload here is the decoded bytes, which for the table's short cases read as plain text.
    if (graphics.payload.size() > 24) {
        out += fmt::format(" payload=<{} bytes>", graphics.payload.size());
    } else if (!graphics.payload.empty()) {
        out += " payload=" + std::string(graphics.payload.begin(), graphics.payload.end());
    }
    return out;
}

// The three ways one string is delivered to the handler.
enum class Feeding { ByteByByte, OneRun, RandomRuns };

// Strings above this size are fed mostly in bulk, so the megabyte limit cases stay fast.
constexpr std::size_t kBulkAbove = 1 << 20;

// Compared as a whole, so a different command text or any extra, missing or reworded warning fails
// the check.
struct Outcome {
    std::string command;
    std::vector<std::string> warnings;
    bool operator==(const Outcome&) const = default;
};

// Lets gtest print an Outcome in failure messages.
void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << outcome.command << " [" << fmt::format("{}", fmt::join(outcome.warnings, " | ")) << "]";
}

// Runs one string from start to finish and returns what it produced, along with the warnings
// logged while it ran.
Outcome run(ApcHandler& handler, std::string_view string, Feeding feeding, std::mt19937& random) {
    LogCapture capture;
    // start comes first, as it would for a real string; it also clears whatever the previous run
    // left.
    handler.start();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(string.data());
    switch (feeding) {
        case Feeding::ByteByByte: {
            // Strings of many megabytes go byte by byte only where their limit is reached.
            const std::size_t bulk = string.size() > kBulkAbove ? string.size() - 64 : 0;
            if (bulk > 0) handler.feed(std::span(bytes, bulk));
            for (std::size_t i = bulk; i < string.size(); ++i) handler.putByte(bytes[i]);
            break;
        }
        case Feeding::OneRun: handler.feed(std::span(bytes, string.size())); break;
        case Feeding::RandomRuns:
            for (std::size_t i = 0; i < string.size();) {
                // Runs of up to 9 bytes make splits land inside identifiers, keys and values; the
                // large strings use runs of up to kBulkAbove.
                const std::size_t longest = string.size() > kBulkAbove ? kBulkAbove : 9;
                const std::size_t length = std::min<std::size_t>(
                    string.size() - i, std::uniform_int_distribution<std::size_t>(0, longest)(random));
                // A draw of 0 sends one byte through putByte, so both entry points mix within one
                // string.
                if (length == 0) {
                    handler.putByte(bytes[i++]);
                } else {
                    handler.feed(std::span(bytes + i, length));
                    i += length;
                }
            }
            break;
    }
    // finish is called in every state, including Ignore, and must then yield no command and no new
    // warning.
    Outcome outcome{describe(handler.finish()), {}};
    // Whatever happened, finish has to leave the handler Inactive.
    EXPECT_EQ(handler.state(), ApcState::Inactive);
    // Only these two scopes count, so unrelated log output cannot change an outcome.
    for (const LogEntry& entry : capture.entries())
        if (entry.scope == "terminal_apc" || entry.scope == "kitty_gfx") outcome.warnings.push_back(entry.message);
    return outcome;
}

// The byte-by-byte run is the reference that the other two must match.
Outcome runEveryWay(ApcHandler& handler, std::string_view string) {
    // The fixed seed makes the random splits repeat on every test run.
    std::mt19937 random(7);
    const Outcome first = run(handler, string, Feeding::ByteByByte, random);
    EXPECT_EQ(run(handler, string, Feeding::OneRun, random), first);
    EXPECT_EQ(run(handler, string, Feeding::RandomRuns, random), first);
    return first;
}

// An error prints as "error." followed by its name, so expected warnings read like "...:
// error.InvalidFormat".
const std::string kGraphicsError = "kitty graphics protocol error: error.";
const std::string kGlyphError = "glyph protocol error: error.";

// Each string must give exactly the listed command and warnings, however it is split.
TEST(ApcHandler, StringsBecomeOneCommandOrOneWarning) {
    struct Case {
        std::string string;
        std::string command;
        std::vector<std::string> warnings;
    };
    // Exactly the default graphics limit of base64 text after "Ga=t;". The case with one more 'A'
    // expects OutOfMemory.
    const std::string graphicsAtLimit(ApcHandler::kDefaultGraphicsLimit, 'A');
    // Two less than the glyph limit because that limit counts the whole payload after "25a1;", and
    // "q;" takes two of its bytes.
    const std::string glyphAtLimit(ApcHandler::kDefaultGlyphLimit - 2, 'x');
    // For example, "25a1" without ';' never leaves identification and gives none with no warning.
    // "G" alone is identified as graphics, and its build fails with InvalidFormat. "25a1;s"
    // differs from "25A1;s" only by case and is the one that yields a command.
    const Case cases[] = {
        // Identification.
        {"G", "none", {kGraphicsError + "InvalidFormat"}},
        {"25a1", "none", {}},
        {"25A1;s", "none", {}},
        {"xGa=q", "none", {}},
        {"25a1x;s", "none", {}},
        {";Ga=q", "none", {}},
        {"", "none", {}},
        {"25a1;s", "glyph s", {}},
        // Values.
        {"Gi=-5", "none", {kGraphicsError + "Overflow"}},
        {"Ga=p,z=-5", "display q0 z=-5 H=0", {}},
        {"Ga=p,H=+7", "display q0 z=0 H=7", {}},
        {"Gs=1_000", "transmit q0 i=0 s=1000 f1 t0 o0 m0", {}},
        {"Gs=_1", "none", {kGraphicsError + "InvalidCharacter"}},
        {"Gs=1_", "none", {kGraphicsError + "InvalidCharacter"}},
        {"Gs=,a=q", "none", {kGraphicsError + "InvalidCharacter"}},
        {"Gs=;AAAA", "none", {kGraphicsError + "InvalidCharacter"}},
        {"Gs=4294967295", "transmit q0 i=0 s=4294967295 f1 t0 o0 m0", {}},
        {"Gs=4294967296", "none", {kGraphicsError + "Overflow"}},
        {"Gz=-2147483648,a=p", "display q0 z=-2147483648 H=0", {}},
        {"Gi=-0", "transmit q0 i=0 s=0 f1 t0 o0 m0", {}},
        // Long values, long keys and repeated keys.
        {"Gi=7,s=123456789012,a=T,i=9;QUJD", "transmit q0 i=7 s=0 f1 t0 o0 m0 payload=ABC", {}},
        {"Gi=7,ab=1,a=T;QUJD", "transmit q0 i=7 s=0 f1 t0 o0 m0 payload=ABC", {}},
        {"Gabcdefghijkl,a=T;QUJD", "transmit q0 i=0 s=0 f1 t0 o0 m0 payload=ABC", {}},
        {"Gi=1,i=2", "transmit q0 i=2 s=0 f1 t0 o0 m0", {}},
        {"G?=5,1=5,i=3", "transmit q0 i=3 s=0 f1 t0 o0 m0", {}},
        {"G?=x1", "none", {kGraphicsError + "InvalidCharacter"}},
        {"Ga=q,", "none", {kGraphicsError + "InvalidFormat"}},
        {"Ga=116", "transmit q0 i=0 s=0 f1 t0 o0 m0", {}},
        // Actions and their records.
        {"Ga=q", "query q0 i=0 s=0 f1 t0 o0 m0", {}},
        {"Ga=x", "none", {kGraphicsError + "InvalidFormat"}},
        {"Gf=8", "transmit q0 i=0 s=0 f1! t0 o0 m0", {}},
        {"Gf=24,o=z", "transmit q0 i=0 s=0 f0 t0 o1 m0", {}},
        {"Gf=100,t=s", "transmit q0 i=0 s=0 f2 t3 o0 m0", {}},
        {"Gt=x", "none", {kGraphicsError + "InvalidFormat"}},
        {"Go=y", "none", {kGraphicsError + "InvalidFormat"}},
        {"Ga=d,d=b", "none", {kGraphicsError + "InvalidFormat"}},
        {"Ga=d", "delete q0 d0", {}},
        {"Ga=d,d=Z", "delete q0 d10!", {}},
        {"Gm=1,t=f", "transmit q0 i=0 s=0 f1 t1 o0 m0", {}},
        {"Gm=1", "transmit q0 i=0 s=0 f1 t0 o0 m1", {}},
        {"Ga=T,m=1,t=t", "transmit_and_display q0 i=0 s=0 f1 t2 o0 m0 z=0 H=0", {}},
        // Quiet levels.
        {"Gq=1", "transmit q1 i=0 s=0 f1 t0 o0 m0", {}},
        {"Gq=2", "transmit q2 i=0 s=0 f1 t0 o0 m0", {}},
        {"Gq=7", "transmit q2 i=0 s=0 f1 t0 o0 m0", {}},
        {"Gq=x", "transmit q2 i=0 s=0 f1 t0 o0 m0", {}},
        // Payloads.
        {"Ga=q;", "query q0 i=0 s=0 f1 t0 o0 m0", {}},
        {"Ga=t;QUJDRA==", "transmit q0 i=0 s=0 f1 t0 o0 m0 payload=ABCD", {}},
        {"Ga=t;QUJ*", "none",
         {"failed to decode base64 payload data: error.Base64Invalid", kGraphicsError + "InvalidData"}},
        {"G;QUJD", "transmit q0 i=0 s=0 f1 t0 o0 m0 payload=ABC", {}},
        {"Ga=t;" + graphicsAtLimit, "transmit q0 i=0 s=0 f1 t0 o0 m0 payload=<51118080 bytes>", {}},
        {"Ga=t;" + graphicsAtLimit + "A", "none", {kGraphicsError + "OutOfMemory"}},
        // Glyph envelopes.
        {"25a1;q", "glyph q opts=", {}},
        {"25a1;q;cp=e000;x", "glyph q opts=cp=e000;x", {}},
        {"25a1;r;AAAA", "none", {kGlyphError + "InvalidFormat"}},
        {"25a1;r;cp=e000;AAAA", "glyph r opts=cp=e000 data=AAAA", {}},
        {"25a1;r;;", "glyph r opts= data=", {}},
        {"25a1;", "none", {kGlyphError + "InvalidFormat"}},
        {"25a1;x", "none", {kGlyphError + "InvalidFormat"}},
        {"25a1;sx", "none", {kGlyphError + "InvalidFormat"}},
        {"25a1;q;" + glyphAtLimit, "glyph q opts=<1048574 bytes>", {}},
        {"25a1;q;" + glyphAtLimit + "x", "none", {kGlyphError + "OutOfMemory"}},
    };
    // One handler for all cases, so anything a case left behind would show up in the next one.
    ApcHandler handler;
    for (const Case& c : cases) {
        // The trace is cut to 60 characters so that megabyte strings do not flood the output.
        SCOPED_TRACE(c.string.size() > 60 ? c.string.substr(0, 60) + "..." : c.string);
        EXPECT_EQ(runEveryWay(handler, c.string), (Outcome{c.command, c.warnings}));
    }
}

TEST(ApcHandler, DisabledKindsAndUnfinishedStringsLeaveNothing) {
    ApcHandler handler;
    // With only glyphs enabled, a graphics string is dropped silently, without a command or a
    // warning.
    handler.enabled = ApcHandler::kGlyph;
    EXPECT_EQ(runEveryWay(handler, "Ga=q"), (Outcome{"none", {}}));
    handler.enabled = ApcHandler::kGraphics;
    // The same holds the other way round for a glyph string when only graphics is enabled.
    EXPECT_EQ(runEveryWay(handler, "25a1;s"), (Outcome{"none", {}}));

    // A string that never finished is freed by the next start.
    handler.start();
    // Nine bytes reach the payload, and the string is left without a finish.
    handler.feed(std::span(reinterpret_cast<const std::uint8_t*>("Ga=t;AAAA"), 9));
    EXPECT_EQ(handler.state(), ApcState::Graphics);
    // The second start must free that parser and return to identification.
    handler.start();
    EXPECT_EQ(handler.state(), ApcState::Identify);
    // finish straight from Identify yields no command.
    EXPECT_EQ(describe(handler.finish()), "none");
}

TEST(ApcHandler, SmallLimitsApplyOnlyWhileTheirBitIsSet) {
    ApcHandler handler;
    handler.graphicsLimit = 4;
    handler.glyphLimit = 3;
    // "QUJD" is 4 bytes of base64 text, exactly the graphics limit of 4.
    EXPECT_EQ(runEveryWay(handler, "Ga=t;QUJD").command, "transmit q0 i=0 s=0 f1 t0 o0 m0 payload=ABC");
    // Five bytes of text exceed the limit, giving one OutOfMemory warning and no command.
    EXPECT_EQ(runEveryWay(handler, "Ga=t;QUJDR"), (Outcome{"none", {kGraphicsError + "OutOfMemory"}}));
    // The glyph payload "q;c" is 3 bytes, exactly the glyph limit of 3, while "q;cp" is 4.
    EXPECT_EQ(runEveryWay(handler, "25a1;q;c").command, "glyph q opts=c");
    EXPECT_EQ(runEveryWay(handler, "25a1;q;cp"), (Outcome{"none", {kGlyphError + "OutOfMemory"}}));
    // With limitsSet at 0 the small fields are ignored and the defaults apply, so the 8-byte
    // "QUJDRA==" passes.
    handler.limitsSet = 0;
    EXPECT_EQ(runEveryWay(handler, "Ga=t;QUJDRA==").command, "transmit q0 i=0 s=0 f1 t0 o0 m0 payload=ABCD");
}

// Random strings, valid and broken, with payloads around small limits: however the bytes are
// split, the outcome is the same.
TEST(ApcHandler, SplittingNeverChangesTheOutcome) {
    // The heads include both kinds, a bare identifier, a graphics string with an empty control
    // part, and strings that are dropped at once.
    const std::vector<std::string> heads = {"G", "25a1;", "25a1", "G;", "x", ";", "25a1;r;cp=e000;", "25a1;q;cp=",
                                            "25a1;c", "25a1;s"};
    // The pieces mix valid keys, broken values, separators, payload text and two control bytes,
    // all fed as ordinary string bytes.
    const std::vector<std::string> pieces = {"a=T", "a=q", "i=5",  "z=-3", "s=1_0", ",",   "=",     "i=123456789012",
                                             "q=2", "f=8", "t=x",  "d=b",  "ab=1",  "a=d", "m=1",   "H=+4",
                                             ";",   "e0",  "AAAA", "QUJD", "==",    "*",   "\x1b", "\x07"};
    // A fixed seed builds the same 3000 strings on every run.
    std::mt19937 random(20261214);
    ApcHandler handler;
    // Small limits, so that the padding added below often lands just under or just over them.
    handler.graphicsLimit = 16;
    handler.glyphLimit = 20;
    for (int round = 0; round < 3000; ++round) {
        std::string string = heads[random() % heads.size()];
        const std::size_t count = random() % 12;
        for (std::size_t i = 0; i < count; ++i) string += pieces[random() % pieces.size()];
        // Half of the strings get 14 to 21 copies of one of 'A', 'B', '=' or 'x', which brings
        // their payload close to the limits of 16 and 20.
        if (random() % 2) string += std::string(14 + random() % 8, "AB=x"[random() % 4]);
        SCOPED_TRACE(string);
        // Each round seeds its splits from the round number, so a failing round can be repeated on
        // its own.
        std::mt19937 splits(round);
        const Outcome bytes = run(handler, string, Feeding::ByteByByte, splits);
        // At most two warnings per string: the handler's one from fail or finish, plus possibly
        // one such as the base64 failure seen in the table.
        EXPECT_LE(bytes.warnings.size(), 2u);
        // ASSERT stops at the first mismatch, so one bad round does not flood the output with
        // thousands of failures.
        ASSERT_EQ(run(handler, string, Feeding::OneRun, splits), bytes);
        ASSERT_EQ(run(handler, string, Feeding::RandomRuns, splits), bytes);
    }
}

}  // namespace
}  // namespace vessa
