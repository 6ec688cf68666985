/*
 * Turns parsed glyph-protocol commands into changes of the terminal's glyph registry and into
 * reply records, and writes those replies out. `execute` dispatches on the verb: support and query
 * only read, while clear and register go through helpers that edit the registry. A registration
 * runs `parseOptions`, which reads the code point and each `;`-separated option through `option`,
 * where the last occurrence of a key wins. It then checks the format, base64-decodes into a fixed
 * stack buffer, runs the outline reader and finally checks the private-use range, so an earlier
 * failure hides any later one. Failures carry an `Error`, which `glyphReasonFor` folds into the
 * smaller set of reply reasons.
 */
#include "protocols/glyph_protocol.h"

#include <array>
#include <charconv>
#include <new>
#include <string_view>
#include <utility>

#include "protocols/glyf_outline.h"
#include "os/integer_text.h"
#include "vessa/simd.h"

namespace vessa {

namespace {

// Decoded outline data of one registration.
constexpr std::size_t kMaxOutlineBytes = 65536;
// Upper bound of a `cp` value. Numbers above it are malformed, while in-range code points outside
// the private-use areas fail later as out of namespace: cp=200000 is malformed and cp=41 is out of
// namespace.
constexpr std::uint32_t kMaxCodePoint = 0x1FFFFF;

// The value of the last `key=` field of `;`-separated options; fields without '=' are skipped.
std::optional<std::string_view> option(std::string_view options, std::string_view key) {
    std::optional<std::string_view> found;
    while (true) {
        const std::size_t end = options.find(';');
        const std::string_view field = options.substr(0, end);
        const std::size_t equals = field.find('=');
        // The whole name before '=' is compared, so a key that is only a prefix of a field's name
        // does not match. A later match overwrites `found`, so "cp=1;cp=2" yields "2".
        if (equals != std::string_view::npos && field.substr(0, equals) == key) found = field.substr(equals + 1);
        // The last field has no ';' after it. Returning here also covers an empty string, which
        // yields no value.
        if (end == std::string_view::npos) return found;
        options.remove_prefix(end + 1);
    }
}

std::optional<std::uint32_t> parseCodePoint(std::string_view text) {
    // Read as hexadecimal; a value above kMaxCodePoint is treated the same as unparsable text.
    const auto value = parseInteger<std::uint32_t>(text, IntegerBase::Hexadecimal);
    if (!value || *value > kMaxCodePoint) return std::nullopt;
    return *value;
}

// A positive 32-bit decimal option, or its default when absent.
std::expected<std::uint32_t, Error> metric(std::string_view options, std::string_view key, std::uint32_t fallback) {
    const auto text = option(options, key);
    // An absent key yields the caller's default, which lets aw and lh follow upm. A present value
    // that does not parse as decimal, or is zero, is an error rather than the default.
    if (!text) return fallback;
    const auto value = parseInteger<std::uint32_t>(*text, IntegerBase::Decimal);
    if (!value || *value == 0) return std::unexpected(Error::InvalidOptions);
    return *value;
}

// A pad value: optional sign, digits, optional '.' and fraction digits; from 0 to 1.
std::optional<double> parsePad(std::string_view text) {
    // The sign is handled by hand because std::from_chars does not accept a leading '+', so only a
    // '-' may reach it.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // The character check runs on the text without its '-' and allows only digits and at most one
    // '.', so exponents, "inf" and "nan" never reach from_chars.
    const std::string_view unsigned_ = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    std::size_t digits = 0;
    bool point = false;
    for (const char c : unsigned_) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // At least one digit is required, so "." or "-" alone is rejected.
    if (digits == 0) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // A negative value such as -0.25 parses but fails this range test; 1 itself is allowed.
    if (!(value >= 0 && value <= 1)) return std::nullopt;
    return value + 0.0;  // -0 reads as 0
}

// Splits "a,b,..." into exactly N parts.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> splitComma(std::string_view text) {
    std::array<std::string_view, N> parts;
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t comma = text.find(',');
        // Every part but the last needs a comma after it, and the last must have none. For N=2,
        // "center" fails at i=0 because there is no comma, and "start,end,end" fails at i=1
        // because a comma remains.
        if ((comma == std::string_view::npos) != (i == N - 1)) return std::nullopt;
        parts[i] = text.substr(0, comma);
        if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    }
    return parts;
}

// Everything a registration takes from its options, with the values used when a key is absent.
// Once set from an option, `format` views the command's option text, so it is valid only while the
// command lives.
struct GlyphOptions {
    std::uint32_t codePoint = 0;
    std::string_view format = "glyf";
    std::uint32_t upm = 1000;
    std::uint32_t advanceWidth = 1000;
    std::uint32_t lineHeight = 1000;
    std::uint8_t cells = 1;
    GlyphConstraint constraint;
};

// Maps one word of align. `vertical` says which of the two words is being read, because only the
// vertical word accepts "baseline".
std::optional<GlyphConstraint::Align> alignOf(std::string_view word, bool vertical) {
    if (word == "start") return GlyphConstraint::Align::Start;
    if (word == "center") return GlyphConstraint::Align::Center;
    if (word == "end") return GlyphConstraint::Align::End;
    // Outlines are placed from the baseline up, which is the start of the cell's height.
    if (vertical && word == "baseline") return GlyphConstraint::Align::Start;
    return std::nullopt;
}

// Steps 1 to 7 of a registration: the code point and every option, in the order their errors win.
std::expected<GlyphOptions, Error> parseOptions(const GlyphProtocolCommand& command) {
    const std::string_view options = command.options();
    GlyphOptions result;
    // The code point is read first, so a missing or unparsable cp outranks every option error and
    // becomes MalformedPayload.
    const auto codePoint = GlyphProtocol::findCodepoint(command);
    if (!codePoint) return std::unexpected(Error::MalformedPayload);
    result.codePoint = *codePoint;

    // Only the names are checked here. colrv0 and colrv1 pass this check, and registerGlyph then
    // rejects any format but glyf.
    if (const auto format = option(options, "fmt")) {
        if (*format != "glyf" && *format != "colrv0" && *format != "colrv1")
            return std::unexpected(Error::InvalidOptions);
        result.format = *format;
    }
    const auto upm = metric(options, "upm", 1000);
    if (!upm) return std::unexpected(upm.error());
    // aw and lh default to the upm just read, so "upm=2048" alone gives 2048 for all three.
    const auto advance = metric(options, "aw", *upm);
    if (!advance) return std::unexpected(advance.error());
    const auto lineHeight = metric(options, "lh", *upm);
    if (!lineHeight) return std::unexpected(lineHeight.error());
    result.upm = *upm;
    result.advanceWidth = *advance;
    result.lineHeight = *lineHeight;

    if (const auto width = option(options, "width")) {
        // Only the exact strings "1" and "2" are accepted as a cell count; "01" or "3" fail.
        if (*width != "1" && *width != "2") return std::unexpected(Error::InvalidOptions);
        result.cells = *width == "1" ? 1 : 2;
    }

    GlyphConstraint& constraint = result.constraint;
    // An absent size counts as "height". Words map in pairs: height and advance both give None,
    // and contain and cover both give Fit.
    const std::string_view size = option(options, "size").value_or("height");
    if (size == "height" || size == "advance") {
        constraint.size = GlyphConstraint::Size::None;
    } else if (size == "contain" || size == "cover") {
        constraint.size = GlyphConstraint::Size::Fit;
    } else if (size == "stretch") {
        constraint.size = GlyphConstraint::Size::Stretch;
    } else {
        return std::unexpected(Error::InvalidOptions);
    }

    // Both alignments default to centre when align is absent.
    constraint.alignHorizontal = GlyphConstraint::Align::Center;
    constraint.alignVertical = GlyphConstraint::Align::Center;
    if (const auto align = option(options, "align")) {
        // align needs exactly two words, horizontal first and then vertical.
        const auto words = splitComma<2>(*align);
        if (!words) return std::unexpected(Error::InvalidOptions);
        const auto horizontal = alignOf((*words)[0], false);
        const auto vertical = alignOf((*words)[1], true);
        if (!horizontal || !vertical) return std::unexpected(Error::InvalidOptions);
        constraint.alignHorizontal = *horizontal;
        constraint.alignVertical = *vertical;
    }

    if (const auto pad = option(options, "pad")) {
        const auto numbers = splitComma<4>(*pad);
        if (!numbers) return std::unexpected(Error::InvalidOptions);
        std::array<double, 4> values{};  // top, right, bottom, left
        for (std::size_t i = 0; i < 4; ++i) {
            const auto value = parsePad((*numbers)[i]);
            if (!value) return std::unexpected(Error::InvalidOptions);
            values[i] = *value;
        }
        // Pads that leave no room for the glyph are dropped together.
        if (values[0] + values[2] >= 1 || values[1] + values[3] >= 1) values = {};
        // For pad=0.5,0,0.5,0, top plus bottom is 1, so all four pads become 0, not only the
        // vertical pair.
        constraint.padTop = values[0];
        constraint.padRight = values[1];
        constraint.padBottom = values[2];
        constraint.padLeft = values[3];
    }
    // These fields take no option and get the same fixed values on every registration.
    constraint.relativeWidth = 1;
    constraint.relativeHeight = 1;
    constraint.relativeX = 0;
    constraint.relativeY = 0;
    constraint.maxXyRatio.reset();
    constraint.maxConstraintWidth = 2;
    return result;
}

// Step 9: the base64 outline data, decoded into `out`; its decoded length.
std::expected<std::size_t, Error> decodeOutlineData(std::string_view data, std::span<char> out) {
    // Only padded base64 is accepted, so the length must be a multiple of four. An unpadded tail
    // is malformed before any decoding.
    if (data.size() % 4 != 0) return std::unexpected(Error::MalformedPayload);
    // Each four characters give three bytes, less one for each '=' among the last two characters,
    // so "AA==" gives 3 - 2 = 1.
    std::size_t size = data.size() / 4 * 3;
    for (std::size_t i = data.size() >= 2 ? data.size() - 2 : 0; i < data.size(); ++i)
        if (data[i] == '=') --size;
    // The limit is checked on this computed size before anything is written, which lets the
    // caller's buffer have a fixed size. For example, 87,384 characters without padding give
    // 65,538 bytes and fail here.
    if (size > kMaxOutlineBytes) return std::unexpected(Error::PayloadTooLarge);
    // Empty data skips the decoder and yields a zero-length outline for the outline reader to
    // judge.
    if (data.empty()) return 0;
    const std::ptrdiff_t decoded = vessa_simd_base64_decode(data.data(), data.size(), out.data());
    // A negative return from the decoder marks text it could not decode.
    if (decoded < 0) return std::unexpected(Error::MalformedPayload);
    return static_cast<std::size_t>(decoded);
}

std::string_view reasonWord(GlyphReason reason) {
    switch (reason) {
        // appendStatus asks for a word only when the status is non-zero. The trailing return
        // covers values outside the listed enumerators.
        case GlyphReason::None: return "";
        case GlyphReason::OutOfNamespace: return "out_of_namespace";
        case GlyphReason::CompositeUnsupported: return "composite_unsupported";
        case GlyphReason::HintingUnsupported: return "hinting_unsupported";
        case GlyphReason::MalformedPayload: return "malformed_payload";
        case GlyphReason::PayloadTooLarge: return "payload_too_large";
        case GlyphReason::OutOfMemory: return "out_of_memory";
    }
    return "";
}

// Success prints ";status=0" alone. Any other status also prints the reason word, as in
// ";status=1;reason=out_of_namespace".
void appendStatus(ReplyBuffer& out, std::uint8_t status, GlyphReason reason) {
    out.append(";status=");
    out.appendDecimal(status);
    if (status != 0) {
        out.append(";reason=");
        out.append(reasonWord(reason));
    }
}

// Without a cp option the whole registry is emptied. With one, a single entry is removed after the
// same range and namespace checks a registration uses, so "c;cp=41" fails as out of namespace and
// "c;cp=zz" as malformed.
GlyphReply clear(GlyphRegistry& registry, const GlyphProtocolCommand& command) {
    const auto field = option(command.options(), "cp");
    if (!field) {
        registry.clear();
        return {GlyphReply::Clear{}};
    }
    const auto codePoint = parseCodePoint(*field);
    if (!codePoint) return {GlyphReply::Clear{1, GlyphReason::MalformedPayload}};
    if (!isPrivateUseCodePoint(*codePoint)) return {GlyphReply::Clear{1, GlyphReason::OutOfNamespace}};
    // Removing a code point that has no entry still answers status 0, as the test's second
    // "c;cp=e000" shows.
    registry.remove(*codePoint);
    return {GlyphReply::Clear{}};
}

std::optional<GlyphReply> registerAndReply(GlyphRegistry& registry, const GlyphProtocolCommand& command) {
    // 0 never, 1 always (also for any unknown value), 2 on failure only.
    const std::string_view mode = option(command.options(), "reply").value_or("1");
    const bool replySuccess = mode != "0" && mode != "2";
    const bool replyFailure = mode != "0";
    const auto registered = GlyphProtocol::registerGlyph(registry, command);
    if (registered) {
        if (!replySuccess) return std::nullopt;
        return GlyphReply{GlyphReply::Register{*registered, 0, GlyphReason::None}};
    }
    if (!replyFailure) return std::nullopt;
    // A failed registration may have no usable cp, and then the reply names code point 0.
    return GlyphReply{GlyphReply::Register{GlyphProtocol::findCodepoint(command).value_or(0), 1,
                                           glyphReasonFor(registered.error())}};
}

}  // namespace

bool isPrivateUseCodePoint(std::uint32_t codePoint) {
    // These are the three Unicode private-use areas: U+E000–U+F8FF in the BMP, plus planes 15 and
    // 16. The last two code points of each of those planes are noncharacters and are excluded.
    return (codePoint >= 0xE000 && codePoint <= 0xF8FF) || (codePoint >= 0xF0000 && codePoint <= 0xFFFFD) ||
           (codePoint >= 0x100000 && codePoint <= 0x10FFFD);
}

GlyphReason glyphReasonFor(Error error) {
    // Any error not listed, including UnsupportedFormat and InvalidOptions, is reported as
    // malformed_payload, so a reply does not tell a bad option from bad data.
    switch (error) {
        case Error::OutOfNamespace: return GlyphReason::OutOfNamespace;
        case Error::CompositeUnsupported: return GlyphReason::CompositeUnsupported;
        case Error::HintingUnsupported: return GlyphReason::HintingUnsupported;
        case Error::PayloadTooLarge: return GlyphReason::PayloadTooLarge;
        case Error::OutOfMemory: return GlyphReason::OutOfMemory;
        default: return GlyphReason::MalformedPayload;
    }
}

std::expected<void, Error> GlyphReply::encode(ReplyBuffer& out) const {
    out.append("\x1b_25a1;");
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Support>) {
                out.append("s;fmt=");
                bool first = true;
                // Set bits are listed in a fixed order, glyf then colrv0 then colrv1, separated by
                // commas with none trailing. For example, formats 1|4 prints "glyf,colrv1".
                for (const auto& [bit, name] : {std::pair{kGlyf, "glyf"}, std::pair{kColrv0, "colrv0"},
                                                std::pair{kColrv1, "colrv1"}}) {
                    if ((value.formats & bit) == 0) continue;
                    if (!first) out.append(",");
                    out.append(name);
                    first = false;
                }
            } else if constexpr (std::is_same_v<T, Query>) {
                out.append("q;cp=");
                out.appendHex(value.codePoint);
                out.append(";status=");
                // An unregistered code point leaves the status empty, giving "q;cp=e000;status=".
                if (value.registered) out.append("glossary");
            } else if constexpr (std::is_same_v<T, Register>) {
                out.append("r;cp=");
                out.appendHex(value.codePoint);
                appendStatus(out, value.status, value.reason);
            } else {
                // Clear is the only alternative left, so it takes the else branch.
                out.append("c");
                appendStatus(out, value.status, value.reason);
            }
        },
        reply);
    out.append("\x1b\\");
    return out.status();
}

std::optional<std::uint32_t> GlyphProtocol::findCodepoint(const GlyphProtocolCommand& command) {
    // Query, registration and failure replies all use this helper, so each reads cp the same way:
    // last occurrence, hexadecimal, at most kMaxCodePoint.
    const auto field = option(command.options(), "cp");
    if (!field) return std::nullopt;
    return parseCodePoint(*field);
}

std::expected<std::uint32_t, Error> GlyphProtocol::registerGlyph(GlyphRegistry& registry,
                                                                 const GlyphProtocolCommand& command) {
    const auto options = parseOptions(command);
    if (!options) return std::unexpected(options.error());
    // This format check follows every option check. So fmt=colrv1 with a valid glyph fails here
    // with UnsupportedFormat, which replies name malformed_payload.
    if (options->format != "glyf") return std::unexpected(Error::UnsupportedFormat);

    // Its size limit guarantees that the data fits; the slack covers the decoder's last group.
    std::array<char, kMaxOutlineBytes + 4> decoded;
    const auto size = decodeOutlineData(command.data(), decoded);
    if (!size) return std::unexpected(size.error());
    // The decoded buffer is viewed as bytes, limited to the decoded length rather than the whole
    // array.
    auto outline = readGlyfOutline(std::span(reinterpret_cast<const std::uint8_t*>(decoded.data()), *size));
    if (!outline) return std::unexpected(outline.error());
    // The namespace is checked only after the outline is read. So cp=41 with broken data reports
    // the data error, while cp=41 with a good glyph reports out_of_namespace.
    if (!isPrivateUseCodePoint(options->codePoint)) return std::unexpected(Error::OutOfNamespace);

    RegisteredGlyph glyph;
    glyph.outline = std::move(*outline);
    glyph.constraint = options->constraint;
    glyph.upm = options->upm;
    glyph.advanceWidth = options->advanceWidth;
    glyph.lineHeight = options->lineHeight;
    glyph.cells = options->cells;
    // Only std::bad_alloc thrown by put becomes OutOfMemory; any other exception passes on to the
    // caller.
    try {
        registry.put(options->codePoint, std::move(glyph));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return options->codePoint;
}

std::optional<GlyphReply> GlyphProtocol::execute(TerminalState& terminal, const GlyphProtocolCommand& command) {
    switch (command.verb) {
        // Support ignores every option and always advertises only glyf, the one format
        // registerGlyph accepts.
        case GlyphVerb::Support: return GlyphReply{GlyphReply::Support{GlyphReply::kGlyf}};
        case GlyphVerb::Query: {
            const auto codePoint = findCodepoint(command);
            // A query without a valid cp gets no reply at all. Clear and register, by contrast,
            // answer a bad cp with a failure status.
            if (!codePoint) return std::nullopt;
            return GlyphReply{GlyphReply::Query{*codePoint, terminal.glyphs.contains(*codePoint)}};
        }
        case GlyphVerb::Clear: {
            GlyphReply reply = clear(terminal.glyphs, command);
            terminal.flags.set(TerminalFlags::kGlyphsDirty, true);
            return reply;
        }
        case GlyphVerb::Register: {
            auto reply = registerAndReply(terminal.glyphs, command);
            terminal.flags.set(TerminalFlags::kGlyphsDirty, true);
            return reply;
        }
    }
    return std::nullopt;
}

}  // namespace vessa
