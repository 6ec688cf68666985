/*
 * Checks the SIMD UTF-8 decoder, which stops at ESC, against fixed expected results and against
 * the byte-at-a-time reference, on every SIMD target this processor runs. decodeWith wraps both
 * decoders behind one function-pointer signature and packs the bytes consumed and the code points
 * into Decoded, so results compare with one EXPECT_EQ. forEachTarget forces each target in turn,
 * runs the body and then returns to the best target. The tests cover known cases, random and
 * mutated text, resuming after a held tail, and the two control scans, each checked against a
 * std::find_if oracle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "simd/control_scan.h"
#include "simd/utf8_reference.h"
#include "simd/utf8_targets.h"
#include "vessa/simd.h"

namespace vessa {
namespace {

// Bytes consumed plus the code points emitted; the defaulted == compares both, and PrintTo, found
// by argument-dependent lookup, makes gtest print failures as U+ hex lists.
struct Decoded {
    std::size_t consumed;
    std::vector<std::uint32_t> codePoints;
    bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& d, std::ostream* os) {
    *os << "consumed " << d.consumed << " [";
    // Code points go out in hex; the std::dec after the loop puts the stream back to decimal for
    // whatever gtest prints next.
    for (auto cp : d.codePoints) *os << std::hex << "U+" << cp << ' ';
    *os << std::dec << ']';
}

using DecodeFn = std::size_t (*)(const std::uint8_t*, std::size_t, std::uint32_t*, std::size_t*);

Decoded decodeWith(DecodeFn fn, const std::string& bytes) {
    // One slot per input byte plus one, each holding a sentinel; the extra slot keeps out.data()
    // non-null even for empty input.
    std::vector<std::uint32_t> out(bytes.size() + 1, 0xDEADBEEF);
    // Starts non-zero so a decoder that never writes count yields a huge sentinel-filled vector
    // and fails, instead of passing as an empty result.
    std::size_t count = 12345;
    const std::size_t consumed = fn(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out.data(), &count);
    // Trims to the reported count, dropping the unwritten sentinel slots.
    out.resize(count);
    return {consumed, out};
}

// Calls the exported kernel, which runs on whichever target forEachTarget has forced at the
// moment.
Decoded simd(const std::string& bytes) { return decodeWith(vessa_simd_decode_utf8_until_control_seq, bytes); }
Decoded reference(const std::string& bytes) { return decodeWith(decodeUtf8UntilControlSeqReference, bytes); }

// Runs `body` once per SIMD target this processor has, with that target forced.
template <typename Body>
void forEachTarget(Body body) {
    const auto targets = utf8DecodeTargets();
    // With no targets the test fails here and returns before any target is forced.
    ASSERT_FALSE(targets.empty());
    for (const std::int64_t target : targets) {
        forceUtf8DecodeTarget(target);
        SCOPED_TRACE(std::string(utf8DecodeTargetName(target)));
        body();
    }
    // Zero goes back to the best target, so later tests do not inherit the last forced one.
    forceUtf8DecodeTarget(0);
}

// Each byte becomes one code point, which is what the decoder yields for ASCII input.
std::vector<std::uint32_t> ascii(const std::string& text) { return {text.begin(), text.end()}; }

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct Case {
    const char* name;
    std::string input;
    Decoded expected;
};

const std::string kPad16(16, 'x');  // pushes a case past the first vector block

std::vector<Case> cases() {
    // U+FFFD, written into the expected lists wherever a byte or maximal subpart is rejected.
    const std::uint32_t R = 0xFFFD;
    // Examples: "ab\xe2\x82" at the end of input consumes 2 and holds the valid tail for more
    // bytes; with ESC after it the tail can never complete, so it becomes one R and consumption
    // stops at the ESC (2); "\xe0\x80" can never become valid, so it is replaced rather than held;
    // "\xf0\x9f\x98\x41" gives one R for the three-byte subpart, then 'A'.
    return {
        {"empty", "", {0, {}}},
        {"stops at ESC", "ab\x1b[m", {2, {'a', 'b'}}},
        {"ascii with controls", "0123456789\n\t\r\x07" "abcdef", {20, ascii("0123456789\n\t\r\x07" "abcdef")}},
        {"ESC first", "\x1b", {0, {}}},
        {"valid multi-byte", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {9, {0xE9, 0x20AC, 0x1F600}}},
        {"incomplete tail held", "ab\xe2\x82", {2, {'a', 'b'}}},
        {"incomplete four-byte tail held", "\xf0\x9f\x98", {0, {}}},
        {"tail cut by ESC", "\xe2\x82\x1b", {2, {R}}},
        {"invalid continuation", "\xe2\x41", {2, {R, 'A'}}},
        {"overlong lead", "\xc0\x80", {2, {R, R}}},
        {"four-byte cut short", "\xf0\x9f\x98\x41", {4, {R, 'A'}}},
        {"encoded surrogate", "\xed\xa0\x80", {3, {R, R, R}}},
        {"lone continuation", "\x80z", {2, {R, 'z'}}},
        {"above U+10FFFF", "\xf4\x90\x80\x80" "", {4, {R, R, R, R}}},
        {"F5 lead", "\xf5" "\x80", {2, {R, R}}},
        {"impossible tail not held", "a\xe0\x80", {3, {'a', R, R}}},
        {"complete then continuation at end", "\xc3\xa9\x80", {3, {0xE9, R}}},
        {"after a block", kPad16 + "\xe2\x41", {18, [&] { auto v = ascii(kPad16); v.push_back(R); v.push_back('A'); return v; }()}},
        {"ESC after a block", kPad16 + "\xe2\x82\xac\x1b" + kPad16,
         {19, [&] { auto v = ascii(kPad16); v.push_back(0x20AC); return v; }()}},
        {"ESC inside the first block", "abc\x1b" + kPad16, {3, ascii("abc")}},
        {"two-byte run", "\xd0\x96" + std::string("\xd0\x96\xd0\x96\xd0\x96\xd0\x96\xd0\x96\xd0\x96\xd0\x96\xd0\x96"),
         {18, std::vector<std::uint32_t>(9, 0x416)}},
        {"three-byte run", repeat("\xe6\x97\xa5", 6), {18, std::vector<std::uint32_t>(6, 0x65E5)}},
        {"surrogate inside a three-byte run", "\xe6\x97\xa5\xe6\x97\xa5\xed\xa0\x80\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5",
         {18, {0x65E5, 0x65E5, R, R, R, 0x65E5, 0x65E5, 0x65E5}}},
        {"three-byte run broken at its last byte", repeat("\xe4\xb8\xad", 4) + "\xe4\xb8\x41xyz",
         {18, {0x4E2D, 0x4E2D, 0x4E2D, 0x4E2D, R, 'A', 'x', 'y', 'z'}}},
        {"two-byte run broken at its last byte", repeat("\xd0\xaf", 7) + "\xd0\x41xyz",
         {19, {0x42F, 0x42F, 0x42F, 0x42F, 0x42F, 0x42F, 0x42F, R, 'A', 'x', 'y', 'z'}}},
        {"overlong inside a two-byte run", "\xd0\x96\xd0\x96\xc1\x81\xd0\x96\xd0\x96\xd0\x96\xd0\x96\xd0\x96",
         {16, {0x416, 0x416, R, R, 0x416, 0x416, 0x416, 0x416, 0x416}}},
    };
}

// The reference is held to the same expectations first, so it and the kernel are both pinned to
// one contract.
TEST(Utf8Decode, KnownCasesOnEveryTarget) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reference(c.input), c.expected);
        forEachTarget([&] { EXPECT_EQ(simd(c.input), c.expected); });
    }
}

// Random text made of pieces that hit every branch: ASCII runs long enough
// for whole vector blocks, valid sequences of each length, ESC, and broken or
// truncated sequences.
std::string randomText(std::mt19937& rng, std::size_t pieces) {
    static const std::vector<std::string> kPieces = {
        "a", "hello world, plain ASCII text ", "\n", "\x1b", "\xc3\xa9", "\xe2\x82\xac", "\xe6\x97\xa5",
        "\xf0\x9f\x98\x80", "\xc2\x85", "\x80", "\xbf", "\xc0", "\xc1\xbf", "\xe0\x80", "\xed\xa0\x80",
        "\xf4\x90", "\xf5", "\xff", "\xe2\x82", "\xf0\x9f\x98", "\xf0\x9f", std::string("\0", 1), "\x7f",
        // long runs of two- and three-byte sequences, with the leads that
        // need range checks (E0, ED) among them
        repeat("\xe6\x97\xa5", 24), repeat("\xd0\x96", 20), repeat("\xe0\xa0\x80\xed\x9f\xbf\xef\xbf\xbd", 6),
        repeat("\xc2\x80\xdf\xbf", 9),
    };
    std::string out;
    std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
    // Pieces are drawn uniformly and joined, so truncated sequences end up next to arbitrary
    // following bytes.
    for (std::size_t i = 0; i < pieces; ++i) out += kPieces[pick(rng)];
    return out;
}

std::string mutate(std::mt19937& rng, std::string text) {
    // Empty text returns early; otherwise size() - 1 would wrap to the largest size_t.
    if (text.empty()) return text;
    std::uniform_int_distribution<std::size_t> at(0, text.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    // Three random positions, possibly the same one, get random bytes, usually breaking valid
    // sequences.
    for (int i = 0; i < 3; ++i) text[at(rng)] = static_cast<char>(byte(rng));
    return text;
}

TEST(Utf8Decode, AgreesWithReferenceOnRandomAndMutatedText) {
    // Fixed seed, so a failing input is reproducible.
    std::mt19937 rng(1234);
    std::vector<std::string> inputs;
    for (int i = 0; i < 300; ++i) {
        // Texts cycle from 1 to 40 pieces; each is kept both as generated and mutated.
        std::string text = randomText(rng, 1 + i % 40);
        inputs.push_back(text);
        inputs.push_back(mutate(rng, text));
    }
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 100; ++i) {
        // Pure noise of 1 to 100 bytes.
        std::string noise(1 + i, '\0');
        for (char& c : noise) c = static_cast<char>(byte(rng));
        inputs.push_back(noise);
    }
    forEachTarget([&] {
        for (const std::string& input : inputs) {
            // ASSERT stops at the first mismatch on a target, and the size helps locate the input.
            ASSERT_EQ(simd(input), reference(input)) << "input of " << input.size() << " bytes";
        }
    });
}

// Whatever prefix the decoder consumes, decoding the rest afterwards must give
// the same code points as decoding everything at once.
TEST(Utf8Decode, HeldTailCompletesWithMoreInput) {
    const std::string text = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80!";
    // Every cut from 0 to the full length, including cuts in the middle of the two-, three- and
    // four-byte sequences.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const Decoded first = simd(text.substr(0, cut));
        // Resumes at first.consumed, not at cut, so a held tail is read again together with the
        // bytes that complete it; cutting after "caf\xc3" consumes 3 and the rest starts at \xc3,
        // yielding U+E9.
        const Decoded rest = simd(text.substr(first.consumed));
        std::vector<std::uint32_t> all = first.codePoints;
        all.insert(all.end(), rest.codePoints.begin(), rest.codePoints.end());
        EXPECT_EQ(all, simd(text).codePoints) << "cut at " << cut;
    }
}

TEST(ControlScan, FindsTheFirstControlOrDelOnEveryTarget) {
    std::mt19937 rng(77);
    std::uniform_int_distribution<std::uint32_t> text(0x20, 0x10FFFF);
    std::uniform_int_distribution<std::uint32_t> control(0, 0x1F);
    // Empty gives 0, a lone DEL gives 0, and C1 code points are not stops, so {0x41, 0x80, 0x9F}
    // gives 3.
    std::vector<std::vector<std::uint32_t>> inputs = {{}, {0x7F}, {0x41, 0x80, 0x9F}};
    // Lengths 1 to 69 cross the block edges of every vector width; each length yields a clean run,
    // a control in the middle, then DEL at the end as well, which leaves the middle as the answer
    // except at length 1, where DEL replaces the control.
    for (std::size_t length = 1; length < 70; ++length) {
        std::vector<std::uint32_t> run(length);
        for (auto& cp : run) {
            cp = text(rng);
            if (cp == 0x7F) cp = 0x41;
        }
        inputs.push_back(run);
        run[length / 2] = control(rng);
        inputs.push_back(run);
        run[length - 1] = 0x7F;
        inputs.push_back(run);
    }
    forEachTarget([&] {
        for (const auto& input : inputs) {
            // Index of the first code point below 0x20 or equal to 0x7F, or the length when there
            // is none.
            const auto expected = static_cast<std::size_t>(
                std::find_if(input.begin(), input.end(), [](std::uint32_t cp) { return cp < 0x20 || cp == 0x7F; }) -
                input.begin());
            ASSERT_EQ(findControlCodePoint(input), expected) << "length " << input.size();
        }
    });
}

TEST(ControlScan, FindsTheEndOfStringDataOnEveryTarget) {
    std::mt19937 rng(78);
    std::uniform_int_distribution<int> data(0x00, 0x7F);
    std::uniform_int_distribution<int> any(0x00, 0xFF);
    // Stop bytes: CAN, SUB, ESC, and any byte with the high bit set.
    const auto isStop = [](std::uint8_t b) { return b == 0x18 || b == 0x1A || b == 0x1B || b >= 0x80; };
    std::vector<std::vector<std::uint8_t>> inputs = {{}};
    for (std::size_t length = 1; length < 70; ++length) {
        std::vector<std::uint8_t> run(length);
        for (auto& b : run) {
            // Fills with data bytes by drawing from 0 to 0x7F until the draw is not a stop.
            do b = static_cast<std::uint8_t>(data(rng));
            while (isStop(b));
        }
        inputs.push_back(run);
        // One random position gets any byte, which may or may not be a stop.
        run[rng() % length] = static_cast<std::uint8_t>(any(rng));
        inputs.push_back(run);
        // The same run is reused, so each of these inputs differs only in its final byte.
        for (const std::uint8_t stop : {0x18, 0x1A, 0x1B, 0x80, 0xFF}) {
            run[length - 1] = stop;
            inputs.push_back(run);
        }
    }
    forEachTarget([&] {
        for (const auto& input : inputs) {
            const auto expected = static_cast<std::size_t>(std::find_if(input.begin(), input.end(), isStop) - input.begin());
            ASSERT_EQ(findStringDataStop(input), expected) << "length " << input.size();
        }
    });
}

}  // namespace
}  // namespace vessa
