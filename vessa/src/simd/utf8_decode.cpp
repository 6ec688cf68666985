// The SIMD kernels of the text path: UTF-8 decoding up to the next ESC, and
// the scans for where printable text and string data end. They are compiled
// once per SIMD target and share one choice of target, made on first use.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simd/utf8_decode.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "unicode/utf8.h"

HWY_BEFORE_NAMESPACE();
namespace vessa {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint32_t kReplacement = 0xFFFD;

// Blocks of 16 bytes where the target has 128-bit vectors; the one-lane
// scalar fallback walks the same loops a byte at a time.
using Bytes = hn::CappedTag<std::uint8_t, 16>;
using CodePoints = hn::CappedTag<std::uint32_t, 4>;
using CodePointBytes = hn::Rebind<std::uint8_t, CodePoints>;

HWY_INLINE std::size_t blockSize() { return hn::Lanes(Bytes()); }

// Widens one block of bytes into code points without a per-byte branch.
HWY_INLINE void widenBlock(const std::uint8_t* in, std::uint32_t* out) {
    const CodePointBytes narrow;
    const CodePoints wide;
    const std::size_t step = hn::Lanes(wide);
    for (std::size_t k = 0; k < blockSize(); k += step) {
        hn::StoreU(hn::PromoteTo(wide, hn::LoadU(narrow, in + k)), wide, out + k);
    }
}

// Lanes that hold ESC or a byte of 0x80 or above.
HWY_INLINE auto stopMask(Bytes d, hn::Vec<Bytes> v) {
    const hn::RebindToSigned<Bytes> signedBytes;
    const auto nonAscii = hn::RebindMask(d, hn::Lt(hn::BitCast(signedBytes, v), hn::Zero(signedBytes)));
    return hn::Or(hn::Eq(v, hn::Set(d, kEsc)), nonAscii);
}

#if HWY_TARGET != HWY_SCALAR && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Runs of two- and three-byte sequences (Greek, Cyrillic, Hebrew, CJK, ...)
// are decoded a vector at a time when a whole block follows the pattern; any
// other block goes through the byte-wise path, which handles errors.
constexpr bool kRunBlocks = true;

using Block = hn::Full128<std::uint8_t>;

// Eight sequences C2-DF, 80-BF in 16 bytes; writes 8 code points.
HWY_INLINE bool twoByteBlock(const std::uint8_t* in, std::uint32_t* out) {
    const Block d;
    const auto v = hn::LoadU(d, in);
    alignas(16) static constexpr std::uint8_t kEven[16] = {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0,
                                                           0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0};
    const auto even = hn::Load(d, kEven);
    const auto lead = hn::AndNot(hn::VecFromMask(d, hn::Or(hn::Eq(v, hn::Set(d, std::uint8_t{0xC0})),
                                                           hn::Eq(v, hn::Set(d, std::uint8_t{0xC1})))),
                                 hn::VecFromMask(d, hn::Eq(hn::And(v, hn::Set(d, std::uint8_t{0xE0})),
                                                           hn::Set(d, std::uint8_t{0xC0}))));
    const auto continuation =
        hn::VecFromMask(d, hn::Eq(hn::And(v, hn::Set(d, std::uint8_t{0xC0})), hn::Set(d, std::uint8_t{0x80})));
    const auto fits = hn::Or(hn::And(even, lead), hn::AndNot(even, continuation));
    if (!hn::AllTrue(d, hn::Eq(fits, hn::Set(d, std::uint8_t{0xFF})))) return false;

    const hn::Full128<std::uint16_t> d16;
    const auto pairs = hn::BitCast(d16, v);  // lead in the low byte, continuation in the high byte
    const auto codePoints = hn::Or(hn::ShiftLeft<6>(hn::And(pairs, hn::Set(d16, std::uint16_t{0x1F}))),
                                   hn::And(hn::ShiftRight<8>(pairs), hn::Set(d16, std::uint16_t{0x3F})));
    const hn::Full128<std::uint32_t> d32;
    hn::StoreU(hn::PromoteTo(d32, hn::LowerHalf(codePoints)), d32, out);
    hn::StoreU(hn::PromoteTo(d32, hn::UpperHalf(hn::Half<decltype(d16)>(), codePoints)), d32, out + 4);
    return true;
}

// Five sequences with leads E1-EC or EE-EF (whose continuations need no range
// check) in the first 15 of 16 bytes; writes 5 code points (8 slots).
HWY_INLINE bool threeByteBlock(const std::uint8_t* in, std::uint32_t* out) {
    const Block d;
    const auto v = hn::LoadU(d, in);
    alignas(16) static constexpr std::uint8_t kLead[16] = {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0,
                                                           0,    0xFF, 0, 0, 0xFF, 0, 0, 0};
    alignas(16) static constexpr std::uint8_t kContinuation[16] = {0, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0, 0xFF,
                                                                   0xFF, 0, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0};
    alignas(16) static constexpr std::uint8_t kIgnored[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    const auto lead = hn::AndNot(hn::VecFromMask(d, hn::Or(hn::Eq(v, hn::Set(d, std::uint8_t{0xE0})),
                                                           hn::Eq(v, hn::Set(d, std::uint8_t{0xED})))),
                                 hn::VecFromMask(d, hn::Eq(hn::And(v, hn::Set(d, std::uint8_t{0xF0})),
                                                           hn::Set(d, std::uint8_t{0xE0}))));
    const auto continuation =
        hn::VecFromMask(d, hn::Eq(hn::And(v, hn::Set(d, std::uint8_t{0xC0})), hn::Set(d, std::uint8_t{0x80})));
    const auto fits = hn::Or(hn::Or(hn::And(hn::Load(d, kLead), lead), hn::And(hn::Load(d, kContinuation), continuation)),
                             hn::Load(d, kIgnored));
    if (!hn::AllTrue(d, hn::Eq(fits, hn::Set(d, std::uint8_t{0xFF})))) return false;

    // Gather each sequence into the low three bytes of a 32-bit lane.
    alignas(16) static constexpr std::uint8_t kFirstFour[16] = {0, 1, 2, 0x80, 3, 4, 5, 0x80,
                                                                6, 7, 8, 0x80, 9, 10, 11, 0x80};
    alignas(16) static constexpr std::uint8_t kFifth[16] = {12, 13, 14, 0x80, 0x80, 0x80, 0x80, 0x80,
                                                            0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
    const hn::Full128<std::uint32_t> d32;
    const auto decode = [&](const std::uint8_t* indices) {
        const auto x = hn::BitCast(d32, hn::TableLookupBytesOr0(v, hn::Load(d, indices)));
        return hn::Or(hn::Or(hn::ShiftLeft<12>(hn::And(x, hn::Set(d32, 0x0Fu))),
                             hn::And(hn::ShiftRight<2>(x), hn::Set(d32, 0xFC0u))),
                      hn::And(hn::ShiftRight<16>(x), hn::Set(d32, 0x3Fu)));
    };
    hn::StoreU(decode(kFirstFour), d32, out);
    hn::StoreU(decode(kFifth), d32, out + 4);
    return true;
}
#else
constexpr bool kRunBlocks = false;
HWY_INLINE bool twoByteBlock(const std::uint8_t*, std::uint32_t*) { return false; }
HWY_INLINE bool threeByteBlock(const std::uint8_t*, std::uint32_t*) { return false; }
#endif

// Converts a range that holds no ESC; returns the number of code points
// written. Valid sequences are decoded whole; an ill-formed one yields one
// U+FFFD per maximal subpart, so a sequence cut short at the range's end (by
// an ESC) becomes a single U+FFFD.
HWY_INLINE std::size_t convertRange(const std::uint8_t* in, std::size_t length, std::uint32_t* out) {
    const Bytes d;
    const std::size_t block = blockSize();
    const hn::RebindToSigned<Bytes> signedBytes;
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < length) {
        if (in[i] < 0x80) {
            if (i + block <= length) {
                // Widen the whole block, keep its ASCII prefix. The output has
                // room: o never passes i, and i + block fits the input.
                const auto v = hn::LoadU(d, in + i);
                widenBlock(in + i, out + o);
                const intptr_t first =
                    hn::FindFirstTrue(d, hn::RebindMask(d, hn::Lt(hn::BitCast(signedBytes, v), hn::Zero(signedBytes))));
                const std::size_t ascii = first < 0 ? block : static_cast<std::size_t>(first);
                i += ascii;
                o += ascii;
            } else {
                out[o++] = in[i++];
            }
            continue;
        }
        const std::uint8_t lead = in[i];
        const std::size_t rest = length - i;
        if (kRunBlocks && rest >= 16) {
            // Output room as above: o + 8 never passes i + 16. The byte where
            // the next sequence must start is checked first, so that a lone
            // accented letter in Latin text costs no vector test.
            if (lead < 0xE0 && in[i + 2] >= 0xC2 && in[i + 2] <= 0xDF && twoByteBlock(in + i, out + o)) {
                i += 16;
                o += 8;
                continue;
            }
            if (lead >= 0xE1 && lead <= 0xEF && in[i + 3] >= 0xE1 && in[i + 3] <= 0xEF &&
                threeByteBlock(in + i, out + o)) {
                i += 15;
                o += 5;
                continue;
            }
        }
        // The common well-formed cases first; everything else by maximal subpart.
        if (lead >= 0xC2 && lead <= 0xDF && rest >= 2 && (in[i + 1] & 0xC0) == 0x80) {
            out[o++] = (std::uint32_t{lead} & 0x1F) << 6 | (in[i + 1] & 0x3F);
            i += 2;
            continue;
        }
        // Three-byte leads other than E0 and ED accept any continuation bytes.
        if (rest >= 3 && lead >= 0xE1 && lead <= 0xEF && lead != 0xED && (in[i + 1] & 0xC0) == 0x80 &&
            (in[i + 2] & 0xC0) == 0x80) {
            out[o++] = (std::uint32_t{lead} & 0x0F) << 12 | std::uint32_t(in[i + 1] & 0x3F) << 6 | (in[i + 2] & 0x3F);
            i += 3;
            continue;
        }
        const std::size_t expected = utf8SequenceLength(lead);
        const std::size_t subpart = MaximalSubpart(in + i, rest);
        if (subpart != expected || expected == 1) {
            out[o++] = kReplacement;
            i += subpart;
            continue;
        }
        if (expected == 3) {
            out[o++] = (std::uint32_t{lead} & 0x0F) << 12 | std::uint32_t(in[i + 1] & 0x3F) << 6 | (in[i + 2] & 0x3F);
        } else {
            out[o++] = (std::uint32_t{lead} & 0x07) << 18 | std::uint32_t(in[i + 1] & 0x3F) << 12 |
                       std::uint32_t(in[i + 2] & 0x3F) << 6 | (in[i + 3] & 0x3F);
        }
        i += expected;
    }
    return o;
}

}  // namespace

// Everything before `position` is ASCII and already stored at equal indices.
std::size_t DecodeNonAsciiUntilControlSeq(const std::uint8_t* in, std::size_t length, std::size_t position,
                                          std::uint32_t* out, std::size_t* count) {
    const Bytes d;
    const std::size_t block = blockSize();
    std::size_t j = position;
    std::size_t esc = length;
    while (j + block <= length) {
        const intptr_t first = hn::FindFirstTrue(d, hn::Eq(hn::LoadU(d, in + j), hn::Set(d, kEsc)));
        if (first >= 0) {
            esc = j + static_cast<std::size_t>(first);
            break;
        }
        j += block;
    }
    if (esc == length) {
        for (; j < length; ++j) {
            if (in[j] == kEsc) {
                esc = j;
                break;
            }
        }
    }
    if (esc != length) {
        *count = position + convertRange(in + position, esc - position, out + position);
        return esc;
    }

    // No ESC: hold back a valid but unfinished sequence at the end.
    std::size_t convertible = length - position;
    const std::size_t lookback = convertible < 4 ? convertible : 4;
    for (std::size_t k = 1; k <= lookback; ++k) {
        const std::uint8_t byte = in[length - k];
        if (byte >= 0x80 && byte <= 0xBF) continue;
        if (byte >= 0xC2 && byte <= 0xF4 && k < utf8SequenceLength(byte) &&
            MaximalSubpart(in + length - k, k) == k) {
            convertible -= k;
        }
        break;
    }
    *count = position + convertRange(in + position, convertible, out + position);
    return position + convertible;
}

std::size_t DecodeUTF8UntilControlSeq(const std::uint8_t* in, std::size_t length, std::uint32_t* out,
                                      std::size_t* count) {
    const Bytes d;
    const std::size_t block = blockSize();
    std::size_t i = 0;
    for (; i + block <= length; i += block) {
        const auto v = hn::LoadU(d, in + i);
        widenBlock(in + i, out + i);
        const intptr_t first = hn::FindFirstTrue(d, stopMask(d, v));
        if (first < 0) continue;
        const std::size_t stop = i + static_cast<std::size_t>(first);
        if (in[stop] == kEsc) {
            *count = stop;
            return stop;
        }
        return DecodeNonAsciiUntilControlSeq(in, length, stop, out, count);
    }
    for (; i < length; ++i) {
        if (in[i] == kEsc) break;
        if (in[i] >= 0x80) return DecodeNonAsciiUntilControlSeq(in, length, i, out, count);
        out[i] = in[i];
    }
    *count = i;
    return i;
}

// Index of the first code point below 0x20 or equal to 0x7F, or `count`.
std::size_t FindControlCodePoint(const std::uint32_t* codePoints, std::size_t count) {
    const hn::ScalableTag<std::uint32_t> d;
    const std::size_t lanes = hn::Lanes(d);
    const auto space = hn::Set(d, 0x20u);
    const auto del = hn::Set(d, 0x7Fu);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const auto v = hn::LoadU(d, codePoints + i);
        const intptr_t first = hn::FindFirstTrue(d, hn::Or(hn::Lt(v, space), hn::Eq(v, del)));
        if (first >= 0) return i + static_cast<std::size_t>(first);
    }
    for (; i < count; ++i) {
        if (codePoints[i] < 0x20 || codePoints[i] == 0x7F) return i;
    }
    return count;
}

// Index of the first byte that ends the data of an SOS, PM or APC string
// (CAN, SUB, ESC or 0x80 and above), or `length`.
std::size_t FindStringDataStop(const std::uint8_t* bytes, std::size_t length) {
    const Bytes d;
    const std::size_t block = blockSize();
    const hn::RebindToSigned<Bytes> signedBytes;
    std::size_t i = 0;
    for (; i + block <= length; i += block) {
        const auto v = hn::LoadU(d, bytes + i);
        const auto high = hn::RebindMask(d, hn::Lt(hn::BitCast(signedBytes, v), hn::Zero(signedBytes)));
        const auto stop = hn::Or(hn::Or(hn::Eq(v, hn::Set(d, std::uint8_t{0x18})), hn::Eq(v, hn::Set(d, std::uint8_t{0x1A}))),
                                 hn::Or(hn::Eq(v, hn::Set(d, kEsc)), high));
        const intptr_t first = hn::FindFirstTrue(d, stop);
        if (first >= 0) return i + static_cast<std::size_t>(first);
    }
    for (; i < length; ++i) {
        const std::uint8_t b = bytes[i];
        if (b == 0x18 || b == 0x1A || b == kEsc || b >= 0x80) return i;
    }
    return length;
}

}  // namespace HWY_NAMESPACE
}  // namespace vessa
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <atomic>
#include <vector>

#include "simd/control_scan.h"
#include "simd/utf8_targets.h"
#include "vessa/simd.h"

namespace vessa {

HWY_EXPORT(DecodeUTF8UntilControlSeq);
HWY_EXPORT(FindControlCodePoint);
HWY_EXPORT(FindStringDataStop);

namespace {

using DecodeFunction = std::size_t (*)(const std::uint8_t*, std::size_t, std::uint32_t*, std::size_t*);
using ScanFunction = std::size_t (*)(const std::uint32_t*, std::size_t);
using StopFunction = std::size_t (*)(const std::uint8_t*, std::size_t);

// The chosen members, looked up once: text arrives in many short runs and
// each lookup would otherwise cost a call into the dispatch library.
std::atomic<DecodeFunction> chosenDecode{nullptr};
std::atomic<ScanFunction> chosenScan{nullptr};
std::atomic<StopFunction> chosenStop{nullptr};

void choose() {
    hwy::ChosenTarget& target = hwy::GetChosenTarget();
    if (!target.IsInitialized()) target.Update(hwy::SupportedTargets());
    const std::size_t index = target.GetIndex();
    chosenDecode.store(HWY_DISPATCH_TABLE(DecodeUTF8UntilControlSeq)[index], std::memory_order_release);
    chosenScan.store(HWY_DISPATCH_TABLE(FindControlCodePoint)[index], std::memory_order_release);
    chosenStop.store(HWY_DISPATCH_TABLE(FindStringDataStop)[index], std::memory_order_release);
}

DecodeFunction decodeFunction() {
    DecodeFunction function = chosenDecode.load(std::memory_order_acquire);
    if (function == nullptr) {
        choose();
        function = chosenDecode.load(std::memory_order_acquire);
    }
    return function;
}

ScanFunction scanFunction() {
    ScanFunction function = chosenScan.load(std::memory_order_acquire);
    if (function == nullptr) {
        choose();
        function = chosenScan.load(std::memory_order_acquire);
    }
    return function;
}

StopFunction stopFunction() {
    StopFunction function = chosenStop.load(std::memory_order_acquire);
    if (function == nullptr) {
        choose();
        function = chosenStop.load(std::memory_order_acquire);
    }
    return function;
}

}  // namespace

std::size_t findStringDataStop(std::span<const std::uint8_t> bytes) {
    return stopFunction()(bytes.data(), bytes.size());
}

std::size_t findControlCodePoint(std::span<const std::uint32_t> codePoints) {
    return scanFunction()(codePoints.data(), codePoints.size());
}

std::vector<std::int64_t> utf8DecodeTargets() { return hwy::SupportedAndGeneratedTargets(); }

void forceUtf8DecodeTarget(std::int64_t target) {
    hwy::SetSupportedTargetsForTest(target);
    hwy::GetChosenTarget().Update(hwy::SupportedTargets());
    choose();
}

std::string_view utf8DecodeTargetName(std::int64_t target) { return hwy::TargetName(target); }

}  // namespace vessa

extern "C" size_t vessa_simd_decode_utf8_until_control_seq(const uint8_t* input, size_t input_length,
                                                           uint32_t* output, size_t* output_count) {
    return vessa::decodeFunction()(input, input_length, output, output_count);
}
#endif
